/*
 * Builds a DFT^P03 message definition and generates repeatable HL7 messages, each paired with the
 * text the writer is expected to give back. AddDftDefinition registers every segment through
 * addSegment, whose El entries carry field, component and subcomponent numbers. MakeMessage seeds
 * an Rng from the seed and index, draws values from fixed pools, and passes each Seg to render,
 * which appends the input text and the expected text side by side. MakeCorpus calls MakeMessage
 * for indices 0 to count - 1. DftDefinitionBytes stores a fresh list that holds only this
 * definition.
 */
#include "dft_corpus.h"

#include "engine/HL7Message.h"

#include <QBuffer>

#include <map>

namespace dftcorpus {

namespace {

// ---------------------------------------------------------------------------
// Definition

struct El {
    // Used as both the id and the name of the element definition.
    const char *id;
    // Field, component and subcomponent numbers; a zero component or subcomponent places the
    // element at the coarser level.
    int f, c, s;
    ThdtDataType type;
};

// Adds one segment definition to msg, with one optional element per El entry.
void addSegment(THL7MessageDef *msg, const char *segId, const char *name, bool canRepeat,
                std::initializer_list<El> elements)
{
    THL7SegmentDef *seg = msg->AddSegmentDef(QString::fromLatin1(segId), QString::fromLatin1(name), true, canRepeat);
    for (const El &e : elements) {
        THL7ElementDef *d = seg->AddElement(QString::fromLatin1(e.id), QString::fromLatin1(e.id), e.type, 0,
                                            hopOptional, false, 0, QString(), QString());
        d->FieldNumber = e.f;
        d->ComponentNumber = e.c;
        d->SubComponentNumber = e.s;
        // The deepest nonzero number picks the level: {"PID-5.1.2", 5, 1, 2} is a subcomponent,
        // {"PID-3.1", 3, 1, 0} a component and {"PID-1", 1, 0, 0} a whole field.
        d->FieldCompSubType = e.s ? fcsSubComponent : (e.c ? fcsComponent : fcsField);
    }
}

// ---------------------------------------------------------------------------
// Message text

// splitmix64: the same numbers on every platform.
class Rng {
public:
    // The seed is the whole state, so equal seeds give equal sequences.
    explicit Rng(quint64 seed) : m_state(seed) {}
    quint64 next()
    {
        // Each call advances the state by a fixed step, then mixes the new state into the returned
        // value.
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Returns 0 to n - 1 by modulo, so n must be positive.
    int below(int n) { return static_cast<int>(next() % static_cast<quint64>(n)); }
    // True for 'percent' of the 100 possible values; chance(20) holds when below(100) returns 0 to
    // 19.
    bool chance(int percent) { return below(100) < percent; }
    template <size_t N>
    QByteArray pick(const char *const (&pool)[N])
    {
        // The template deduces N from the array, so every pool entry can be drawn.
        return QByteArray(pool[below(static_cast<int>(N))]);
    }
    QByteArray digits(int n)
    {
        // Returns n random decimal digits, which may start with '0'; gives an empty array when n
        // is zero or less.
        QByteArray r;
        for (int i = 0; i < n; ++i)
            r.append(static_cast<char>('0' + below(10)));
        return r;
    }

private:
    quint64 m_state;
};

// HL7 escaping of a plain value.
QByteArray esc(const QByteArray &raw)
{
    QByteArray r;
    for (char c : raw) {
        switch (c) {
        case '\\': r.append("\\E\\"); break;
        case '|': r.append("\\F\\"); break;
        case '^': r.append("\\S\\"); break;
        case '&': r.append("\\T\\"); break;
        case '~': r.append("\\R\\"); break;
        default: r.append(c);
        }
    }
    return r;
}

// One segment: each field has its input text and the text the writer gives back.
class Seg {
public:
    explicit Seg(const char *id) : m_id(id) {}
    // Same text both ways.
    Seg &f(int n, const QByteArray &text) { return f(n, text, text); }
    // Setting the same field number a second time replaces the earlier pair.
    Seg &f(int n, const QByteArray &in, const QByteArray &out)
    {
        m_fields[n] = {in, out};
        return *this;
    }
    // Repetitions: only the first one is written back.
    Seg &rep(int n, const QList<QByteArray> &reps)
    {
        // Joins the repetitions with '~' for the input; an empty list gives an empty field,
        // because value(0) returns an empty array.
        QByteArray in;
        for (int i = 0; i < reps.size(); ++i) {
            if (i)
                in.append('~');
            in.append(reps.at(i));
        }
        return f(n, in, reps.value(0));
    }
    void render(QByteArray &in, QByteArray &out, int padding) const
    {
        // MSH starts at field 2 because the first '|' written is MSH-1 itself; Seg("MSH").f(2,
        // "^~\\&") renders as "MSH|^~\&".
        const bool msh = m_id == "MSH";
        // Fields that were never set, up to the highest one set, come out empty: fields 1 and 3
        // give "PID|1||x".
        int maxF = 0;
        for (const auto &kv : m_fields)
            maxF = std::max(maxF, kv.first);
        QByteArray i = m_id, o = m_id;
        for (int n = msh ? 2 : 1; n <= maxF; ++n) {
            auto it = m_fields.find(n);
            i.append('|');
            o.append('|');
            if (it != m_fields.end()) {
                i.append(it->second.first);
                o.append(it->second.second);
            }
        }
        // Padding only adds trailing '|' to the input, so the expected text is unchanged.
        for (int k = 0; k < padding; ++k)
            i.append('|');
        // Trailing empty fields, components and subcomponents are cut from the expected text:
        // "X|a||" becomes "X|a". This happens only at the end of the segment, so inner empties
        // stay.
        while (o.endsWith('|') || o.endsWith('^') || o.endsWith('&'))
            o.chop(1);
        // Each segment is ended by a carriage return in both texts.
        in.append(i).append('\r');
        out.append(o).append('\r');
    }

private:
    QByteArray m_id;
    // Ordered by field number; each entry holds the input text first and the output text second.
    std::map<int, std::pair<QByteArray, QByteArray>> m_fields;
};

// Some entries hold spaces, apostrophes, hyphens or non-ASCII bytes.
const char *const Surnames[] = {"Smith", "Johnson", "Williams", "Brown", "Jones", "Garcia", "Miller",
                                "Davis", "Rodriguez", "Martinez", "Hern\xe1ndez", "Lopez", "Gonzalez",
                                "Wilson", "Anderson", "Thomas", "Taylor", "Moore", "Jackson", "M\xfcller",
                                "O'Brien", "Van der Berg", "Smith-Jones", "Nguyen"};
const char *const Given[] = {"James", "Mary", "Robert", "Patricia", "John", "Jennifer", "Michael", "Linda",
                             "David", "Elizabeth", "William", "Barbara", "Richard", "Susan", "Joseph",
                             "Jessica", "Zo\xeb", "Ren\xe9"};
const char *const Streets[] = {"Main St", "Oak Ave", "Maple Dr", "Cedar Ln", "Elm St", "Washington Blvd",
                               "Lake View Rd", "Pine Ct", "Sunset Blvd", "2nd St"};
const char *const Cities[] = {"Springfield", "Riverside", "Franklin", "Greenville", "Bristol", "Clinton",
                              "Fairview", "Salem", "Madison", "Georgetown"};
const char *const States[] = {"IL", "CA", "TX", "NY", "OH", "PA", "FL", "WA", "GA", "NC"};
// Two entries contain '&' and '|', so they only reach the output unchanged through esc.
const char *const Insurers[] = {"Blue Cross Blue Shield", "Aetna Health", "United Healthcare",
                                "Cigna & Partners", "Humana", "Medicare Part B", "Kaiser Permanente",
                                "Anthem | Select"};
// Pairs of code and description; descriptions are escaped where they are used.
const char *const Diagnoses[][2] = {{"I10", "Essential (primary) hypertension"},
                                    {"E11.9", "Type 2 diabetes mellitus without complications"},
                                    {"M54.5", "Low back pain"},
                                    {"J06.9", "Acute upper respiratory infection, unspecified"},
                                    {"Z00.00", "Encounter for general adult medical examination"},
                                    {"R51", "Headache"},
                                    {"K21.9", "Gastro-esophageal reflux disease w/o esophagitis"},
                                    {"F41.1", "Generalized anxiety disorder"}};
const char *const Procedures[][2] = {{"99213", "Office/outpatient visit, established, low"},
                                     {"99214", "Office/outpatient visit, established, moderate"},
                                     {"99203", "Office/outpatient visit, new, low"},
                                     {"93000", "Electrocardiogram, routine ECG w/ interpretation"},
                                     {"36415", "Collection of venous blood by venipuncture"},
                                     {"81002", "Urinalysis, non-automated, w/o microscopy"},
                                     {"90471", "Immunization administration"},
                                     {"97110", "Therapeutic exercises, each 15 minutes"}};
// Each row holds an identifier, a surname and a given name.
const char *const Doctors[][3] = {{"1234567890", "Carter", "Gregory"}, {"2345678901", "Chen", "Lisa"},
                                  {"3456789012", "Patel", "Raj"},      {"4567890123", "Okafor", "Ngozi"},
                                  {"5678901234", "Lindqvist", "Erik"}};

// Returns YYYYMMDD with the year in fromYear to fromYear + years - 1. The month is 101 + 0..11 cut
// to two digits, giving "01" to "12". The day is capped at 28 so that every month is valid. A year
// draw of 1, a month draw of 4 and a day draw of 9, with fromYear 2022, give "20230510".
QByteArray date(Rng &r, int fromYear, int years)
{
    return QByteArray::number(fromYear + r.below(years)) + QByteArray::number(101 + r.below(12)).right(2) +
           QByteArray::number(101 + r.below(28)).right(2);
}

// Returns HHMMSS with the hour from 107 + 0..10 cut to "07" to "17"; minutes and seconds run from
// "00" to "59". An hour draw of 3 gives 110, which is "10".
QByteArray timeOfDay(Rng &r)
{
    return QByteArray::number(100 + 7 + r.below(11)).right(2) + QByteArray::number(100 + r.below(60)).right(2) +
           QByteArray::number(100 + r.below(60)).right(2);
}

} // namespace

void AddDftDefinition(THL7MessageList &list)
{
    auto owned = std::make_unique<THL7MessageDef>();
    // The list takes ownership; msg stays a pointer into it for the calls below.
    THL7MessageDef *msg = list.MessageDefList.Add(std::move(owned));
    msg->SetMessageType(QStringLiteral("DFT"));
    msg->SetTriggerEvent(QStringLiteral("P03"));
    msg->Description = QStringLiteral("Post detail financial transaction");

    // MSH-1 and MSH-2 are whole fields, and fields 3 to 7 only have their first component defined.
    addSegment(msg, "MSH", "Message Header", false,
               {{"MSH-1", 1, 0, 0, hdtST},    {"MSH-2", 2, 0, 0, hdtST},    {"MSH-3.1", 3, 1, 0, hdtIS},
                {"MSH-4.1", 4, 1, 0, hdtIS},  {"MSH-5.1", 5, 1, 0, hdtIS},  {"MSH-6.1", 6, 1, 0, hdtIS},
                {"MSH-7.1", 7, 1, 0, hdtDTM}, {"MSH-9.1", 9, 1, 0, hdtID},  {"MSH-9.2", 9, 2, 0, hdtID},
                {"MSH-9.3", 9, 3, 0, hdtID},  {"MSH-10", 10, 0, 0, hdtST},  {"MSH-11.1", 11, 1, 0, hdtID},
                {"MSH-12.1", 12, 1, 0, hdtID}});
    addSegment(msg, "EVN", "Event Type", false,
               {{"EVN-1", 1, 0, 0, hdtID}, {"EVN-2.1", 2, 1, 0, hdtDTM}, {"EVN-5.1", 5, 1, 0, hdtST},
                {"EVN-5.2", 5, 2, 0, hdtST}, {"EVN-5.3", 5, 3, 0, hdtST}});
    // PID-6 is left out here; MakeMessage relies on that by always expecting it to be empty.
    addSegment(msg, "PID", "Patient Identification", false,
               {{"PID-1", 1, 0, 0, hdtSI},      {"PID-2.1", 2, 1, 0, hdtST},     {"PID-3.1", 3, 1, 0, hdtST},
                {"PID-3.4", 3, 4, 0, hdtST},    {"PID-3.5", 3, 5, 0, hdtID},     {"PID-5.1.1", 5, 1, 1, hdtST},
                {"PID-5.1.2", 5, 1, 2, hdtST},  {"PID-5.2", 5, 2, 0, hdtST},     {"PID-5.3", 5, 3, 0, hdtST},
                {"PID-7.1", 7, 1, 0, hdtDT},    {"PID-8", 8, 0, 0, hdtIS},       {"PID-10.1", 10, 1, 0, hdtST},
                {"PID-11.1", 11, 1, 0, hdtST},  {"PID-11.2", 11, 2, 0, hdtST},   {"PID-11.3", 11, 3, 0, hdtST},
                {"PID-11.4", 11, 4, 0, hdtST},  {"PID-11.5", 11, 5, 0, hdtST},   {"PID-11.6", 11, 6, 0, hdtID},
                {"PID-13.1", 13, 1, 0, hdtSNM}, {"PID-14.1", 14, 1, 0, hdtSNM},  {"PID-16.1", 16, 1, 0, hdtIS},
                {"PID-18.1", 18, 1, 0, hdtST},  {"PID-19", 19, 0, 0, hdtST}});
    addSegment(msg, "PV1", "Patient Visit", false,
               {{"PV1-1", 1, 0, 0, hdtSI},     {"PV1-2", 2, 0, 0, hdtIS},      {"PV1-3.1", 3, 1, 0, hdtIS},
                {"PV1-3.2", 3, 2, 0, hdtIS},   {"PV1-3.3", 3, 3, 0, hdtIS},    {"PV1-3.4", 3, 4, 0, hdtIS},
                {"PV1-7.1", 7, 1, 0, hdtST},   {"PV1-7.2", 7, 2, 0, hdtST},    {"PV1-7.3", 7, 3, 0, hdtST},
                {"PV1-8.1", 8, 1, 0, hdtST},   {"PV1-8.2", 8, 2, 0, hdtST},    {"PV1-8.3", 8, 3, 0, hdtST},
                {"PV1-10", 10, 0, 0, hdtIS},   {"PV1-18", 18, 0, 0, hdtIS},    {"PV1-19.1", 19, 1, 0, hdtST},
                {"PV1-44.1", 44, 1, 0, hdtDTM}});
    addSegment(msg, "GT1", "Guarantor", false,
               {{"GT1-1", 1, 0, 0, hdtSI},     {"GT1-2.1", 2, 1, 0, hdtST},    {"GT1-3.1.1", 3, 1, 1, hdtST},
                {"GT1-3.2", 3, 2, 0, hdtST},   {"GT1-3.3", 3, 3, 0, hdtST},    {"GT1-5.1", 5, 1, 0, hdtST},
                {"GT1-5.3", 5, 3, 0, hdtST},   {"GT1-5.4", 5, 4, 0, hdtST},    {"GT1-5.5", 5, 5, 0, hdtST},
                {"GT1-6.1", 6, 1, 0, hdtSNM},  {"GT1-8.1", 8, 1, 0, hdtDT},    {"GT1-9", 9, 0, 0, hdtIS},
                {"GT1-11.1", 11, 1, 0, hdtID}});
    // IN1, DG1, PR1 and FT1 may repeat, which lets MakeMessage emit one to four FT1 segments.
    addSegment(msg, "IN1", "Insurance", true,
               {{"IN1-1", 1, 0, 0, hdtSI},     {"IN1-2.1", 2, 1, 0, hdtST},    {"IN1-3.1", 3, 1, 0, hdtST},
                {"IN1-4.1", 4, 1, 0, hdtST},   {"IN1-5.1", 5, 1, 0, hdtST},    {"IN1-5.3", 5, 3, 0, hdtST},
                {"IN1-5.4", 5, 4, 0, hdtST},   {"IN1-5.5", 5, 5, 0, hdtST},    {"IN1-7.1", 7, 1, 0, hdtSNM},
                {"IN1-8", 8, 0, 0, hdtST},     {"IN1-9.1", 9, 1, 0, hdtST},    {"IN1-12", 12, 0, 0, hdtDT},
                {"IN1-15", 15, 0, 0, hdtIS},   {"IN1-16.1.1", 16, 1, 1, hdtST}, {"IN1-16.2", 16, 2, 0, hdtST},
                {"IN1-17.1", 17, 1, 0, hdtID}, {"IN1-18", 18, 0, 0, hdtDT},    {"IN1-36", 36, 0, 0, hdtST}});
    addSegment(msg, "DG1", "Diagnosis", true,
               {{"DG1-1", 1, 0, 0, hdtSI},     {"DG1-2", 2, 0, 0, hdtID},      {"DG1-3.1", 3, 1, 0, hdtST},
                {"DG1-3.2", 3, 2, 0, hdtST},   {"DG1-3.3", 3, 3, 0, hdtST},    {"DG1-5.1", 5, 1, 0, hdtDTM},
                {"DG1-6", 6, 0, 0, hdtIS}});
    addSegment(msg, "PR1", "Procedures", true,
               {{"PR1-1", 1, 0, 0, hdtSI},     {"PR1-2", 2, 0, 0, hdtIS},      {"PR1-3.1", 3, 1, 0, hdtST},
                {"PR1-3.2", 3, 2, 0, hdtST},   {"PR1-3.3", 3, 3, 0, hdtST},    {"PR1-5.1", 5, 1, 0, hdtDTM},
                {"PR1-11.1", 11, 1, 0, hdtST}, {"PR1-11.2", 11, 2, 0, hdtST},  {"PR1-11.3", 11, 3, 0, hdtST}});
    addSegment(msg, "FT1", "Financial Transaction", true,
               {{"FT1-1", 1, 0, 0, hdtSI},     {"FT1-2", 2, 0, 0, hdtST},      {"FT1-4.1", 4, 1, 0, hdtDT},
                {"FT1-5.1", 5, 1, 0, hdtDTM},  {"FT1-6", 6, 0, 0, hdtIS},      {"FT1-7.1", 7, 1, 0, hdtST},
                {"FT1-7.2", 7, 2, 0, hdtST},   {"FT1-7.3", 7, 3, 0, hdtST},    {"FT1-10", 10, 0, 0, hdtNM},
                {"FT1-11.1", 11, 1, 0, hdtNM}, {"FT1-13.1", 13, 1, 0, hdtST},  {"FT1-16.1", 16, 1, 0, hdtST},
                {"FT1-19.1", 19, 1, 0, hdtST}, {"FT1-19.2", 19, 2, 0, hdtST},  {"FT1-19.3", 19, 3, 0, hdtST},
                {"FT1-20.1", 20, 1, 0, hdtST}, {"FT1-20.2", 20, 2, 0, hdtST},  {"FT1-20.3", 20, 3, 0, hdtST},
                {"FT1-21.1", 21, 1, 0, hdtST}, {"FT1-21.2", 21, 2, 0, hdtST},  {"FT1-21.3", 21, 3, 0, hdtST},
                {"FT1-25.1", 25, 1, 0, hdtST}, {"FT1-25.2", 25, 2, 0, hdtST},  {"FT1-25.3", 25, 3, 0, hdtST},
                {"FT1-26.1", 26, 1, 0, hdtST}});
}

Message MakeMessage(quint32 seed, int index)
{
    // The seed fills the high 32 bits and the index is multiplied by a constant before the XOR, so
    // each index gives its own state.
    Rng r((static_cast<quint64>(seed) << 32) ^ static_cast<quint64>(index) * 0x2545F4914F6CDD1Dull);
    Message m;
    // In 20 of 100 segments the input gets 1 to 3 extra '|'; the segment and all its field values
    // are built before put draws this padding.
    auto put = [&](const Seg &s) { s.render(m.text, m.expected, r.chance(20) ? 1 + r.below(3) : 0); };

    // The visit date falls in 2022 to 2024, and stamp adds a time of day to it.
    const QByteArray visit = date(r, 2022, 3);
    const QByteArray stamp = visit + timeOfDay(r);
    // Taken from the index rather than the Rng: index 0 gives "TVX100000".
    const QByteArray control = "TVX" + QByteArray::number(100000 + index);
    const QByteArray surname = r.pick(Surnames);
    const QByteArray given = r.pick(Given);
    const QByteArray middle = QByteArray(1, static_cast<char>('A' + r.below(26)));
    const QByteArray mrn = "MRN" + r.digits(7);
    const QByteArray street = QByteArray::number(1 + r.below(9999)) + " " + r.pick(Streets);
    const QByteArray city = r.pick(Cities);
    const QByteArray state = r.pick(States);
    const QByteArray zip = r.digits(5);
    const QByteArray phone = "(" + r.digits(3) + ")" + r.digits(3) + "-" + r.digits(4);
    // doc and ref are drawn separately and may name the same doctor.
    const int doc = r.below(5);
    const int ref = r.below(5);

    // MSH-2 carries the encoding characters raw, without esc, and MSH-9 carries its three
    // components in one string.
    put(Seg("MSH")
             .f(2, "^~\\&")
             .f(3, "TEVIXPM")
             .f(4, "CLINIC" + r.digits(2))
             .f(5, "TEVIXLINK")
             .f(6, "PRACTICE")
             .f(7, stamp)
             .f(9, "DFT^P03^DFT_P03")
             .f(10, control)
             .f(11, "P")
             .f(12, "2.5"));
    put(Seg("EVN").f(1, "P03").f(2, stamp));

    // A surname with an own prefix is split into subcomponents; the field
    // always has further components, so the subcomponents are read as such.
    // The writer leaves out the subcomponent delimiter of an empty own prefix.
    QByteArray name = esc(surname);
    QByteArray nameOut = esc(surname);
    if (r.chance(25)) {
        // Neither prefix contains a delimiter, so neither needs escaping.
        const QByteArray prefix = r.chance(50) ? "Van" : "de la";
        name += "&" + prefix;
        nameOut += "&" + prefix;
    }
    // middle is one letter from 'A' to 'Z', so it needs no escaping.
    name += "^" + esc(given) + "^" + middle;
    nameOut += "^" + esc(given) + "^" + middle;
    // A second phone number is added 40 times in 100; rep sends both numbers but expects only the
    // first one back.
    QList<QByteArray> phones{phone};
    if (r.chance(40))
        phones.append("(" + r.digits(3) + ")" + r.digits(3) + "-" + r.digits(4));
    Seg pid("PID");
    // PID-6 carries a surname in half of the inputs but is always expected empty. PID-14 is empty
    // in 70 of 100 messages, and the later fields 16 and 18 keep it from being trimmed.
    pid.f(1, "1")
        .f(3, mrn + "^^^CLINIC^MR")
        .f(5, name, nameOut)
        .f(6, r.chance(50) ? esc(r.pick(Surnames)) : QByteArray(), QByteArray()) // not in the definition
        .f(7, date(r, 1940, 70))
        .f(8, r.chance(50) ? "F" : "M")
        .f(10, "2106-3")
        .f(11, esc(street) + "^Apt " + QByteArray::number(1 + r.below(40)) + "^" + city + "^" + state + "^" + zip +
                   "^USA")
        .rep(13, phones)
        .f(14, r.chance(30) ? "(" + r.digits(3) + ")" + r.digits(3) + "-" + r.digits(4) : QByteArray())
        .f(16, r.chance(50) ? "M" : "S")
        .f(18, "ACC" + r.digits(9));
    put(pid);

    // PV1-8 is sent with two trailing empty components and is expected without them.
    put(Seg("PV1")
             .f(1, "1")
             .f(2, "O")
             .f(3, "CLINIC^EXAM" + r.digits(1) + "^" + r.digits(1) + "^MAIN")
             .f(7, QByteArray(Doctors[doc][0]) + "^" + esc(Doctors[doc][1]) + "^" + esc(Doctors[doc][2]))
             .f(8, QByteArray(Doctors[ref][0]) + "^" + esc(Doctors[ref][1]) + "^" + esc(Doctors[ref][2]) + "^^",
                QByteArray(Doctors[ref][0]) + "^" + esc(Doctors[ref][1]) + "^" + esc(Doctors[ref][2]))
             .f(10, "MED")
             .f(18, "R")
             .f(19, "V" + r.digits(8)));

    // In 60 of 100 messages the patient is the guarantor: the guarantor reuses the patient's names
    // and GT1-11 and IN1-17 are "SEL". Otherwise new names are drawn and those fields are "SPO".
    const bool self = r.chance(60);
    const QByteArray gSurname = self ? surname : QByteArray(r.pick(Surnames));
    const QByteArray gGiven = self ? given : QByteArray(r.pick(Given));
    put(Seg("GT1")
             .f(1, "1")
             .f(2, "G" + r.digits(6))
             .f(3, esc(gSurname) + "^" + esc(gGiven) + "^" + middle)
             .f(5, esc(street) + "^^" + city + "^" + state + "^" + zip)
             .f(6, phone)
             .f(8, date(r, 1940, 60))
             .f(9, r.chance(50) ? "F" : "M")
             .f(11, self ? "SEL" : "SPO"));

    put(Seg("IN1")
             .f(1, "1")
             .f(2, "PLAN" + r.digits(3))
             .f(3, "INS" + r.digits(5))
             .f(4, esc(r.pick(Insurers)))
             .f(5, "PO Box " + r.digits(4) + "^^" + r.pick(Cities) + "^" + r.pick(States) + "^" + r.digits(5))
             .f(7, "(800)" + r.digits(3) + "-" + r.digits(4))
             .f(8, "GRP" + r.digits(6))
             .f(9, "Employer Group " + r.digits(2))
             .f(12, date(r, 2015, 8))
             .f(15, "C1")
             .f(16, esc(gSurname) + "^" + esc(gGiven))
             .f(17, self ? "SEL" : "SPO"));

    const int dx1 = r.below(8);
    // Adds 1 to 7 and wraps at 8, so dx2 never equals dx1; dx1 = 7 with a draw of 0 gives 0.
    const int dx2 = (dx1 + 1 + r.below(7)) % 8;
    put(Seg("DG1")
             .f(1, "1")
             .f(2, "I10")
             .f(3, QByteArray(Diagnoses[dx1][0]) + "^" + esc(Diagnoses[dx1][1]) + "^I10")
             .f(5, stamp)
             .f(6, "F"));

    // The first FT1 line reuses this procedure.
    const int px1 = r.below(8);
    put(Seg("PR1")
             .f(1, "1")
             .f(2, "C4")
             .f(3, QByteArray(Procedures[px1][0]) + "^" + esc(Procedures[px1][1]) + "^C4")
             .f(5, stamp));

    // Adds one to four FT1 segments, numbered 1 upward in FT1-1.
    const int lines = 1 + r.below(4);
    for (int k = 0; k < lines; ++k) {
        const int px = k == 0 ? px1 : r.below(8);
        const int units = 1 + r.below(3);
        // The amount runs from "25.00" to "424.99": 25 + 0..399, then two random digits.
        const QByteArray amount = QByteArray::number(25 + r.below(400)) + "." + r.digits(2);
        // Always lists the primary diagnosis and adds dx2 in half the lines; only the first is
        // expected back.
        QList<QByteArray> dx{QByteArray(Diagnoses[dx1][0])};
        if (r.chance(50))
            dx.append(QByteArray(Diagnoses[dx2][0]));
        QList<QByteArray> modifiers;
        // No modifiers in 60 of 100 lines, "25" in 20 and "25~59" in 20; "25~59" comes back as
        // "25".
        if (r.chance(40)) {
            modifiers.append("25");
            if (r.chance(50))
                modifiers.append("59");
        }
        Seg ft1("FT1");
        ft1.f(1, QByteArray::number(k + 1))
            .f(2, "T" + r.digits(6))
            .f(4, visit)
            .f(6, "CG")
            .f(7, QByteArray(Procedures[px][0]) + "^" + esc(Procedures[px][1]) + "^C4")
            .f(10, QByteArray::number(units))
            .f(11, amount)
            .f(13, "FAMILY MED")
            .f(16, "CLINIC")
            .rep(19, dx)
            .f(20, QByteArray(Doctors[doc][0]) + "^" + esc(Doctors[doc][1]) + "^" + esc(Doctors[doc][2]))
            .f(25, QByteArray(Procedures[px][0]));
        // Without modifiers, field 26 is not set, so the segment ends at field 25.
        if (!modifiers.isEmpty())
            ft1.rep(26, modifiers);
        put(ft1);
    }
    return m;
}

// Message i equals MakeMessage(seed, i), so any single message can be rebuilt on its own.
QList<Message> MakeCorpus(int count, quint32 seed)
{
    QList<Message> corpus;
    corpus.reserve(count);
    for (int i = 0; i < count; ++i)
        corpus.append(MakeMessage(seed, i));
    return corpus;
}

QByteArray DftDefinitionBytes()
{
    // A fresh list on each call, so the bytes hold this definition alone.
    THL7MessageList list;
    AddDftDefinition(list);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer must be open for writing before SaveDefToStream writes to it.
    buffer.open(QIODevice::WriteOnly);
    list.SaveDefToStream(buffer);
    return bytes;
}

} // namespace dftcorpus
