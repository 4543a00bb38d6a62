// The sample partner definitions built by the build: they load, hold every
// element the importers and the acknowledgement builder read, and parse
// realistic messages into the right elements.

#include "engine/HL7Message.h"
#include "core/TevixDateTime.h"
#include "data/CreateHL7Data.h"
#include "data/PracticeSchema.h"

#include <QBuffer>
#include <QDir>
#include <QMap>
#include <QTest>

// Qt Test runs each private slot as a test function, and a slot ending in _data supplies the rows
// that QFETCH reads in the slot of the same name without that ending.
class TestSamples : public QObject {
    Q_OBJECT

private slots:
    void everySampleLoads();
    void importedElementsAreDefined_data();
    void importedElementsAreDefined();
    void acknowledgementDefinition_data();
    void acknowledgementDefinition();
    void parsesRegistration_data();
    void parsesRegistration();
    void parsesCharges_data();
    void parsesCharges();
    void billingDefinition();
    void billingSourcesInCatalogue();
};

namespace {

// Joins the file name onto the folder fixed at build time by TEVIX_SAMPLE_DEFINITIONS_DIR, so the
// tests read the sample definitions the build produced and do not depend on the working directory.
QString samplePath(const QString &name)
{
    return QDir(QStringLiteral(TEVIX_SAMPLE_DEFINITIONS_DIR)).filePath(name);
}

// One segment's text from its field values; fields not given are empty.
QString segment(const QString &id, const QMap<int, QString> &fields)
{
    // MSH is special because its first field is the field separator itself. The loop starts at
    // field 2, so the '|' written before field 2 stands as MSH-1. For example, segment("MSH", {{2,
    // "^~\\&"}}) gives "MSH|^~\\&" followed by a carriage return.
    const bool msh = id == QLatin1String("MSH");
    QString out = id;
    // QMap keeps its keys sorted, so lastKey is the highest field number. Gaps in the keys become
    // empty fields: {1,"A"},{3,"C"} gives "ID|A||C". An empty map writes only the ID.
    const int last = fields.isEmpty() ? 0 : fields.lastKey();
    for (int f = msh ? 2 : 1; f <= last; ++f)
        out += QLatin1Char('|') + fields.value(f);
    // The carriage return ends each segment, so concatenated segment() results form a whole
    // message.
    return out + QLatin1Char('\r');
}

void parse(THL7MessageList &doc, const QString &text)
{
    // The messages here are plain ASCII, so Latin-1 keeps every character; a character outside
    // Latin-1 would not survive this conversion.
    QByteArray bytes = text.toLatin1();
    // The buffer reads the local byte array in place, so LoadDataFromStream must finish its
    // reading before this function returns.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Fills MessageData from the text, matched against the definitions already loaded; every
    // caller runs LoadDefFromFile first.
    doc.LoadDataFromStream(buffer);
}

// The n-th segment (from 1) with that ID.
THL7SegmentData *findSegment(const THL7MessageList &doc, const QString &id, int n)
{
    // n counts down on each segment with a matching ID. For n=2 the first DG1 brings it to 1 and
    // the second to 0, which returns that second DG1. When there are fewer matches, the result is
    // nullptr.
    for (THL7SegmentData *s : doc.MessageData()->SegmentDataList)
        if (s->SegmentID() == id && --n == 0)
            return s;
    return nullptr;
}

// Searches the segment definitions in order and returns the first element with that ID. When
// several segments define the same ID, as the repeated DG1 definitions of BAR do, only the first
// segment's element is found.
const THL7ElementDef *findElement(const THL7MessageDef *message, const QString &elementID)
{
    for (const THL7SegmentDef *s : message->SegmentDefList)
        for (const THL7ElementDef *e : s->ElementDefList)
            if (e->ElementID == elementID)
                return e;
    return nullptr;
}

// FindMessageTypeByName gives a negative index when no definition has that name; mapping it to
// nullptr lets callers test presence with QVERIFY.
const THL7MessageDef *messageDef(const THL7MessageList &doc, const QString &type)
{
    const int i = doc.FindMessageTypeByName(type);
    return i < 0 ? nullptr : doc.MessageDefList[i];
}

// A registration message that fills every field parsesRegistration checks. Two DG1 segments test
// occurrence numbers, '~' gives repetitions in PID-3 and PR1-16, and '^' and '&'-free components
// test nested IDs such as PID-5.1.1.
QString adtMessage()
{
    return segment("MSH", {{2, "^~\\&"}, {3, "SUMMITEHR"}, {4, "SUMMIT REHAB"}, {5, "TEVIX"}, {6, "CLINIC"},
                           {7, "20240312083000"}, {9, "ADT^A04^ADT_A01"}, {10, "MSG00001"}, {11, "P"}, {12, "2.5"}})
        + segment("EVN", {{1, "A04"}, {2, "20240312083000"}})
        + segment("PID", {{1, "1"}, {2, "P-1001"}, {3, "MRN4471^^^SUMMIT^MR~ALT9^^^OTHER^PI"}, {5, "DOE^JANE^Q^JR"},
                          {7, "19800512"}, {8, "F"}, {11, "12 OAK ST^APT 4^SPRINGFIELD^IL^62704^USA"},
                          {13, "^PRN^PH^^^217^5551234^12"}, {14, "^WPN^PH^^^217^5559876"}, {16, "M"},
                          {18, "ACCT-1"}, {19, "123-45-6789"}})
        + segment("PV1", {{1, "1"}, {2, "O"}, {3, "GYM^^^SUMMITMAIN"}, {7, "1234^SMITH^ROBERT^A^PT"},
                          {8, "5678^JONES^MARY^B"}, {12, "C1"}, {13, "C2"}, {19, "V100"}, {44, "20240312080000"}})
        + segment("DG1", {{1, "1"}, {3, "M54.5^LOW BACK PAIN^I10"}, {6, "F"}})
        + segment("DG1", {{1, "2"}, {3, "M25.511^PAIN IN RIGHT SHOULDER^I10"}, {6, "F"}})
        + segment("PR1", {{1, "1"}, {3, "CPT^97110^THERAPEUTIC EXERCISE"}, {5, "20240312"}, {7, "2"}, {10, "3"},
                          {15, "1"}, {16, "GP~59~KX"}})
        + segment("GT1", {{1, "1"}, {2, "G-77"}, {3, "DOE^JOHN^R^SR"}, {5, "400 ELM RD^^SPRINGFIELD^IL^62704^USA"},
                          {6, "^PRN^PH^^^217^5550001^22"}, {7, "^WPN^PH^^^217^5550002^^OFFICE"}, {8, "19750101"},
                          {9, "M"}, {11, "SPO"}, {12, "987-65-4321"}, {30, "M"}})
        + segment("IN1", {{1, "1"}, {2, "BCBS01"}, {3, "BCBSIL"}, {4, "BLUE CROSS IL"},
                          {5, "PO BOX 805107^^CHICAGO^IL^60680^USA"}, {7, "^WPN^PH^^^800^5551111^900"}, {8, "GRP100"},
                          {9, "ACME CORP"}, {16, "DOE^JOHN^R"}, {17, "SPO"}, {18, "19750101"},
                          {19, "400 ELM RD^^SPRINGFIELD^IL^62704^USA"}, {36, "POL-9"}, {43, "M"}, {49, "INS-1"},
                          {50, "P"}, {51, "20240101"}})
        + segment("ACC", {{1, "20240301"}, {2, "AA"}, {3, "HOME"}, {4, "IL"}});
}

// A charge message whose version goes into MSH-12, so the same text is checked under each
// partner's version. The second FT1 has FT1-4 with two components, and it has no FT1-7 or FT1-11.
QString dftMessage(const QString &version)
{
    return segment("MSH", {{2, "^~\\&"}, {3, "EHR"}, {4, "CLINIC"}, {7, "20240312170000"}, {9, "DFT^P03"},
                           {10, "CHG-88"}, {11, "P"}, {12, version}})
        + segment("EVN", {{1, "P03"}, {2, "20240312170000"}})
        + segment("PID", {{1, "1"}, {3, "MRN4471"}, {5, "DOE^JANE"}, {7, "19800512"}, {8, "F"}})
        + segment("PV1", {{1, "1"}, {2, "O"}, {7, "1234^SMITH^ROBERT"}})
        + segment("FT1", {{1, "1"}, {4, "20240312"}, {6, "CG"}, {7, "97110^THER EX"}, {10, "4"}, {11, "180.00"},
                          {19, "M54.5~M25.511"}, {25, "97110"}, {26, "GP~59"}})
        + segment("FT1", {{1, "2"}, {4, "20240311^20240311"}, {6, "CG"}, {10, "1"}, {19, "M54.5"}, {25, "97140"},
                          {26, "GP"}})
        + segment("GT1", {{1, "1"}, {2, "G-77"}, {3, "DOE^JOHN"}})
        + segment("IN1", {{1, "1"}, {2, "BCBS01"}, {3, "BCBSIL"}, {4, "BLUE CROSS IL"}, {17, "SEL"}});
}

} // namespace

// Loads every sample and checks three things for each: it holds message definitions, it defines
// ACK, and only webpt.hl7 carries WEBPT in its definition name.
void TestSamples::everySampleLoads()
{
    // Lists only plain files ending in .hl7 directly in the sample folder.
    const QStringList files =
        QDir(QStringLiteral(TEVIX_SAMPLE_DEFINITIONS_DIR)).entryList({QStringLiteral("*.hl7")}, QDir::Files);
    // Requiring both known samples keeps the loop below from passing on an empty folder.
    QVERIFY(files.contains(QStringLiteral("summit-rehab.hl7")));
    QVERIFY(files.contains(QStringLiteral("webpt.hl7")));
    for (const QString &name : files) {
        THL7MessageList doc;
        doc.LoadDefFromFile(samplePath(name));
        QVERIFY2(doc.MessageDefList.Count() > 0, qPrintable(name));
        QVERIFY2(messageDef(doc, QStringLiteral("ACK")), qPrintable(name));
        // A WebPT definition is recognised by its name, and only that one.
        QCOMPARE(doc.DefinitionName.toUpper().contains(QLatin1String("WEBPT")), name == QLatin1String("webpt.hl7"));
    }
    // The Summit sample must define its messages in exactly this order. MessageStructure joins
    // type and trigger, and ACK has no trigger, which gives "ACK^".
    THL7MessageList summit;
    summit.LoadDefFromFile(samplePath(QStringLiteral("summit-rehab.hl7")));
    QStringList structures;
    for (const THL7MessageDef *m : summit.MessageDefList)
        structures << m->MessageStructure();
    QCOMPARE(structures, (QStringList{"ADT^A04", "DFT^P03", "BAR^P01", "ACK^"}));
}

// Each row names a sample, a message type and the element IDs the importers read from it. An ID
// reads segment-field, then component and subcomponent after dots.
void TestSamples::importedElementsAreDefined_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("ids");

    const QStringList common = {
        "MSH-9.1", "MSH-9.2", "MSH-10",
        "PID-2.1", "PID-3.1", "PID-5.1.1", "PID-5.2", "PID-5.3", "PID-5.4", "PID-7", "PID-8", "PID-11.1.1",
        "PID-11.2", "PID-11.3", "PID-11.4", "PID-11.5", "PID-11.6", "PID-13.6", "PID-13.7", "PID-16.1",
        "PV1-3.4.1", "PV1-7.1", "PV1-7.2.1", "PV1-7.3", "PV1-7.4", "PV1-7.5", "PV1-8.1", "PV1-8.2.1", "PV1-8.3",
        "PV1-8.4", "PV1-12", "PV1-13",
        "GT1-1", "GT1-2.1", "GT1-3.1.1", "GT1-3.2", "GT1-3.3", "GT1-3.4", "GT1-5.1.1", "GT1-5.2", "GT1-5.3",
        "GT1-5.4", "GT1-5.5", "GT1-5.6", "GT1-6.6", "GT1-6.7", "GT1-6.8", "GT1-7.6", "GT1-7.7", "GT1-7.9", "GT1-8",
        "GT1-9", "GT1-12", "GT1-30.1",
        "IN1-1", "IN1-3.1", "IN1-4.1", "IN1-5.1.1", "IN1-5.2", "IN1-5.3", "IN1-5.4", "IN1-5.5", "IN1-5.6",
        "IN1-7.6", "IN1-7.7", "IN1-7.8", "IN1-8", "IN1-9", "IN1-16.1.1", "IN1-16.2", "IN1-16.3", "IN1-16.4",
        "IN1-17.1", "IN1-18", "IN1-19.1.1", "IN1-19.2", "IN1-19.3", "IN1-19.4", "IN1-19.5", "IN1-19.6", "IN1-36.1",
        "IN1-43", "IN1-49.1", "IN1-50", "IN1-51"};
    const QStringList charges = {"FT1-4.1", "FT1-10", "FT1-19.1", "FT1-25.1", "FT1-26.1"};
    const QStringList clinical = {"DG1-1", "DG1-3.1", "PR1-1", "PR1-3.2", "PR1-5", "PR1-7", "PR1-10", "PR1-15.1",
                                  "PR1-16.1", "ACC-1", "ACC-2.1"};
    // Summit defines clinical segments in both ADT and DFT, while the WebPT row expects only the
    // common and charge elements.
    QTest::newRow("summit ADT") << "summit-rehab.hl7" << "ADT" << common + clinical;
    QTest::newRow("summit DFT") << "summit-rehab.hl7" << "DFT" << common + clinical + charges;
    QTest::newRow("webpt DFT") << "webpt.hl7" << "DFT" << common + charges;
}

// Fails with the missing ID as its message, then checks element types and data functions.
void TestSamples::importedElementsAreDefined()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    QFETCH(QStringList, ids);
    THL7MessageList doc;
    doc.LoadDefFromFile(samplePath(file));
    const THL7MessageDef *m = messageDef(doc, message);
    QVERIFY(m);
    for (const QString &id : ids)
        QVERIFY2(findElement(m, id), qPrintable(id));

    // Dates are typed so that AsDate reads them; codes carry their data functions.
    for (const char *id : {"PID-7", "GT1-8", "IN1-18", "IN1-51", "FT1-4.1", "PR1-5", "ACC-1"}) {
        // The type is checked only when the element exists. Presence was already required for the
        // IDs in the row, so IDs outside the row, such as FT1-4.1 under ADT, are skipped.
        if (const THL7ElementDef *e = findElement(m, QLatin1String(id)))
            QVERIFY2(e->ElementType == hdtDT || e->ElementType == hdtDTM, id);
    }
    // The data function each element must carry. GT1-30.1 and FT1-10 must carry ffuNone, so no
    // conversion is applied to them.
    const QMap<QString, TffuDataFunction> functions = {
        {"PID-8", ffuSex}, {"PID-16.1", ffuMaritalStatus}, {"GT1-9", ffuSex}, {"GT1-30.1", ffuNone},
        {"IN1-17.1", ffuRelationship}, {"IN1-43", ffuSex}, {"ACC-2.1", ffuAccidentCode}, {"PID-13.6", ffuAreaCode},
        {"PID-13.7", ffuPhone}, {"FT1-10", ffuNone}};
    for (auto it = functions.begin(); it != functions.end(); ++it) {
        if (const THL7ElementDef *e = findElement(m, it.key()))
            QVERIFY2(e->DataFunction == it.value(), qPrintable(it.key()));
    }
    // Counts and units must be numeric so that AsFloat reads them.
    for (const char *id : {"FT1-10", "PR1-7", "PR1-10"}) {
        if (const THL7ElementDef *e = findElement(m, QLatin1String(id)))
            QVERIFY2(e->ElementType == hdtNM, id);
    }
}

// Summit stamps MSH-7 of its acknowledgement with date and time, WebPT with the date only.
void TestSamples::acknowledgementDefinition_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("dateValue");
    QTest::newRow("summit") << "summit-rehab.hl7" << "DateTime";
    QTest::newRow("webpt") << "webpt.hl7" << "Date";
}

void TestSamples::acknowledgementDefinition()
{
    QFETCH(QString, file);
    QFETCH(QString, dateValue);
    THL7MessageList doc;
    doc.LoadDefFromFile(samplePath(file));
    const THL7MessageDef *ack = messageDef(doc, QStringLiteral("ACK"));
    QVERIFY(ack);
    // Required segments that take no part in a repeat are those written every time. The ACK must
    // have exactly MSH then MSA among them.
    QStringList emitted;
    for (const THL7SegmentDef *s : ack->SegmentDefList)
        if (s->Required && s->SegmentRepeat == mriNone)
            emitted << s->SegmentID();
    QCOMPARE(emitted, (QStringList{"MSH", "MSA"}));
    // ERR must still be defined, only not among the segments written every time.
    QVERIFY(ack->FindSegmentByID(QStringLiteral("ERR")));

    struct Expected {
        const char *id;
        THL7DataSource source;
        const char *name;
    };
    // Each entry gives an element, its data source, and its constant value or the name of the
    // system value it takes.
    const Expected expected[] = {{"MSH-1", hdsConstant, "|"},         {"MSH-2", hdsConstant, "^~\\&"},
                                 {"MSH-9.1", hdsConstant, "ACK"},     {"MSH-10", hdsSystem, "Message ID"},
                                 {"MSA-1", hdsConstant, "AA"},        {"MSA-2", hdsSystem, "Auto Fill"},
                                 {"MSH-13", hdsSystem, "Sequence Number"}};
    for (const Expected &x : expected) {
        const THL7ElementDef *e = findElement(ack, QLatin1String(x.id));
        QVERIFY2(e, x.id);
        QCOMPARE(e->DataSource, x.source);
        QCOMPARE(e->FieldName, QString::fromLatin1(x.name));
    }
    // MSH-7 follows the row: the system value named in dateValue, typed DT for "Date" and DTM
    // otherwise.
    const THL7ElementDef *msh7 = findElement(ack, QStringLiteral("MSH-7"));
    QCOMPARE(msh7->DataSource, hdsSystem);
    QCOMPARE(msh7->FieldName, dateValue);
    QCOMPARE(msh7->ElementType, dateValue == QLatin1String("Date") ? hdtDT : hdtDTM);
    QCOMPARE(findElement(ack, QStringLiteral("MSH-13"))->ElementType, hdtNM);
}

void TestSamples::parsesRegistration_data()
{
    QTest::addColumn<QString>("segmentID");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<QString>("elementID");
    QTest::addColumn<int>("repetition");
    QTest::addColumn<QString>("expected");

    // Each row names a segment and its occurrence, an element with its repetition, and the text it
    // must parse to.
    const struct {
        const char *segment;
        int occurrence;
        const char *element;
        int repetition;
        const char *value;
    } rows[] = {
        {"MSH", 1, "MSH-9.1", 1, "ADT"}, {"MSH", 1, "MSH-9.2", 1, "A04"}, {"MSH", 1, "MSH-10", 1, "MSG00001"},
        {"PID", 1, "PID-2.1", 1, "P-1001"}, {"PID", 1, "PID-3.1", 1, "MRN4471"}, {"PID", 1, "PID-3.1", 2, "ALT9"},
        {"PID", 1, "PID-5.1.1", 1, "DOE"}, {"PID", 1, "PID-5.2", 1, "JANE"}, {"PID", 1, "PID-5.3", 1, "Q"},
        {"PID", 1, "PID-5.4", 1, "JR"}, {"PID", 1, "PID-8", 1, "F"}, {"PID", 1, "PID-11.1.1", 1, "12 OAK ST"},
        {"PID", 1, "PID-11.2", 1, "APT 4"}, {"PID", 1, "PID-11.3", 1, "SPRINGFIELD"}, {"PID", 1, "PID-11.4", 1, "IL"},
        {"PID", 1, "PID-11.5", 1, "62704"}, {"PID", 1, "PID-11.6", 1, "USA"}, {"PID", 1, "PID-13.6", 1, "217"},
        {"PID", 1, "PID-13.7", 1, "5551234"}, {"PID", 1, "PID-16.1", 1, "M"}, {"PID", 1, "PID-19", 1, "123-45-6789"},
        {"PV1", 1, "PV1-3.4.1", 1, "SUMMITMAIN"}, {"PV1", 1, "PV1-7.1", 1, "1234"},
        {"PV1", 1, "PV1-7.2.1", 1, "SMITH"}, {"PV1", 1, "PV1-7.3", 1, "ROBERT"}, {"PV1", 1, "PV1-7.4", 1, "A"},
        {"PV1", 1, "PV1-7.5", 1, "PT"}, {"PV1", 1, "PV1-8.1", 1, "5678"}, {"PV1", 1, "PV1-8.2.1", 1, "JONES"},
        {"PV1", 1, "PV1-8.3", 1, "MARY"}, {"PV1", 1, "PV1-8.4", 1, "B"}, {"PV1", 1, "PV1-12", 1, "C1"},
        {"PV1", 1, "PV1-13", 1, "C2"},
        {"DG1", 1, "DG1-3.1", 1, "M54.5"}, {"DG1", 2, "DG1-3.1", 1, "M25.511"}, {"DG1", 2, "DG1-1", 1, "2"},
        {"PR1", 1, "PR1-3.2", 1, "97110"}, {"PR1", 1, "PR1-7", 1, "2"}, {"PR1", 1, "PR1-10", 1, "3"},
        {"PR1", 1, "PR1-15.1", 1, "1"}, {"PR1", 1, "PR1-16.1", 1, "GP"}, {"PR1", 1, "PR1-16.1", 2, "59"},
        {"PR1", 1, "PR1-16.1", 3, "KX"},
        {"GT1", 1, "GT1-2.1", 1, "G-77"}, {"GT1", 1, "GT1-3.1.1", 1, "DOE"}, {"GT1", 1, "GT1-3.2", 1, "JOHN"},
        {"GT1", 1, "GT1-3.3", 1, "R"}, {"GT1", 1, "GT1-3.4", 1, "SR"}, {"GT1", 1, "GT1-5.1.1", 1, "400 ELM RD"},
        {"GT1", 1, "GT1-5.3", 1, "SPRINGFIELD"}, {"GT1", 1, "GT1-6.6", 1, "217"}, {"GT1", 1, "GT1-6.7", 1, "5550001"},
        {"GT1", 1, "GT1-6.8", 1, "22"}, {"GT1", 1, "GT1-7.6", 1, "217"}, {"GT1", 1, "GT1-7.7", 1, "5550002"},
        {"GT1", 1, "GT1-7.9", 1, "OFFICE"}, {"GT1", 1, "GT1-9", 1, "M"}, {"GT1", 1, "GT1-12", 1, "987-65-4321"},
        {"GT1", 1, "GT1-30.1", 1, "M"},
        {"IN1", 1, "IN1-1", 1, "1"}, {"IN1", 1, "IN1-3.1", 1, "BCBSIL"}, {"IN1", 1, "IN1-4.1", 1, "BLUE CROSS IL"},
        {"IN1", 1, "IN1-5.1.1", 1, "PO BOX 805107"}, {"IN1", 1, "IN1-5.3", 1, "CHICAGO"},
        {"IN1", 1, "IN1-7.6", 1, "800"}, {"IN1", 1, "IN1-7.7", 1, "5551111"}, {"IN1", 1, "IN1-7.8", 1, "900"},
        {"IN1", 1, "IN1-8", 1, "GRP100"}, {"IN1", 1, "IN1-9", 1, "ACME CORP"}, {"IN1", 1, "IN1-16.1.1", 1, "DOE"},
        {"IN1", 1, "IN1-16.2", 1, "JOHN"}, {"IN1", 1, "IN1-16.3", 1, "R"}, {"IN1", 1, "IN1-17.1", 1, "SPO"},
        {"IN1", 1, "IN1-19.1.1", 1, "400 ELM RD"}, {"IN1", 1, "IN1-36.1", 1, "POL-9"}, {"IN1", 1, "IN1-43", 1, "M"},
        {"IN1", 1, "IN1-49.1", 1, "INS-1"}, {"IN1", 1, "IN1-50", 1, "P"},
        {"ACC", 1, "ACC-2.1", 1, "AA"},
    };
    // Row names such as "PID#1 PID-3.1~2" keep rows with the same element apart by occurrence and
    // repetition.
    for (const auto &r : rows)
        QTest::addRow("%s#%d %s~%d", r.segment, r.occurrence, r.element, r.repetition)
            << QString::fromLatin1(r.segment) << r.occurrence << QString::fromLatin1(r.element) << r.repetition
            << QString::fromLatin1(r.value);
}

// Each row loads the definitions and parses the registration again, so rows do not share parsed
// state.
void TestSamples::parsesRegistration()
{
    QFETCH(QString, segmentID);
    QFETCH(int, occurrence);
    QFETCH(QString, elementID);
    QFETCH(int, repetition);
    QFETCH(QString, expected);
    THL7MessageList doc;
    doc.LoadDefFromFile(samplePath(QStringLiteral("summit-rehab.hl7")));
    parse(doc, adtMessage());
    // For example, DG1 occurrence 2 is the segment carrying "M25.511", and its DG1-1 is "2".
    const THL7SegmentData *s = findSegment(doc, segmentID, occurrence);
    QVERIFY(s);
    QVERIFY2(s->SegmentDef, "segment matched no definition");
    // Repetitions count from 1. PID-3 holds "MRN4471^^^SUMMIT^MR~ALT9^^^OTHER^PI", so PID-3.1
    // repetition 2 is "ALT9".
    const THL7ElementData *e = s->ElementByID(elementID, repetition);
    QVERIFY2(e, "element not found");
    QCOMPARE(e->AsString(), expected);

    // Dates read as dates.
    if (segmentID == QLatin1String("PID")) {
        QCOMPARE(s->ElementByID(QStringLiteral("PID-7"))->AsDate(), EncodeDate(1980, 5, 12));
    } else if (segmentID == QLatin1String("GT1")) {
        QCOMPARE(s->ElementByID(QStringLiteral("GT1-8"))->AsDate(), EncodeDate(1975, 1, 1));
    } else if (segmentID == QLatin1String("IN1")) {
        QCOMPARE(s->ElementByID(QStringLiteral("IN1-18"))->AsDate(), EncodeDate(1975, 1, 1));
        QCOMPARE(s->ElementByID(QStringLiteral("IN1-51"))->AsDate(), EncodeDate(2024, 1, 1));
    } else if (segmentID == QLatin1String("PR1")) {
        QCOMPARE(s->ElementByID(QStringLiteral("PR1-5"))->AsDate(), EncodeDate(2024, 3, 12));
    } else if (segmentID == QLatin1String("ACC")) {
        QCOMPARE(s->ElementByID(QStringLiteral("ACC-1"))->AsDate(), EncodeDate(2024, 3, 1));
    }
}

// The version is written into MSH-12 of the charge message: 2.5 for Summit and 2.3 for WebPT.
void TestSamples::parsesCharges_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("version");
    QTest::newRow("summit") << "summit-rehab.hl7" << "2.5";
    QTest::newRow("webpt") << "webpt.hl7" << "2.3";
}

void TestSamples::parsesCharges()
{
    QFETCH(QString, file);
    QFETCH(QString, version);
    THL7MessageList doc;
    doc.LoadDefFromFile(samplePath(file));
    parse(doc, dftMessage(version));
    // Every segment of the charge message must match a definition, including GT1 and IN1.
    for (const THL7SegmentData *s : doc.MessageData()->SegmentDataList)
        QVERIFY2(s->SegmentDef, qPrintable(s->SegmentID() + QStringLiteral(" matched no definition")));

    const THL7SegmentData *first = findSegment(doc, QStringLiteral("FT1"), 1);
    const THL7SegmentData *second = findSegment(doc, QStringLiteral("FT1"), 2);
    QVERIFY(first && second);
    QCOMPARE(first->ElementByID(QStringLiteral("FT1-4.1"))->AsDate(), EncodeDate(2024, 3, 12));
    // The second FT1-4 is "20240311^20240311", so FT1-4.1 reads only the first component.
    QCOMPARE(second->ElementByID(QStringLiteral("FT1-4.1"))->AsDate(), EncodeDate(2024, 3, 11));
    QCOMPARE(first->ElementByID(QStringLiteral("FT1-25.1"))->AsString(), QStringLiteral("97110"));
    // FT1-10 is typed NM, so the text "4" reads as 4.0.
    QCOMPARE(first->ElementByID(QStringLiteral("FT1-10"))->AsFloat(), 4.0);
    QCOMPARE(first->ElementByID(QStringLiteral("FT1-19.1"), 1)->AsString(), QStringLiteral("M54.5"));
    QCOMPARE(first->ElementByID(QStringLiteral("FT1-19.1"), 2)->AsString(), QStringLiteral("M25.511"));
    // FT1-19 holds "M54.5~M25.511", which is two repetitions, so asking for a third gives nullptr.
    QCOMPARE(first->ElementByID(QStringLiteral("FT1-19.1"), 3), nullptr);
    QCOMPARE(first->ElementByID(QStringLiteral("FT1-26.1"), 2)->AsString(), QStringLiteral("59"));
    QCOMPARE(second->ElementByID(QStringLiteral("FT1-25.1"))->AsString(), QStringLiteral("97140"));
    QCOMPARE(findSegment(doc, QStringLiteral("PID"), 1)->ElementByID(QStringLiteral("PID-7"))->AsDate(),
             EncodeDate(1980, 5, 12));
    // IN1-17 carries "SEL" here, where the registration carried "SPO".
    QCOMPARE(findSegment(doc, QStringLiteral("IN1"), 1)->ElementByID(QStringLiteral("IN1-17.1"))->AsString(),
             QStringLiteral("SEL"));
}

// The billing message: the builder walks it in order, emits optional DG1 and
// IN1 by the number that ends their names, repeats PR1 between the PROC
// bounds, and the importer reads the line back from the elements it knows.
void TestSamples::billingDefinition()
{
    // Only Summit defines a billing message.
    THL7MessageList webpt;
    webpt.LoadDefFromFile(samplePath(QStringLiteral("webpt.hl7")));
    QVERIFY(!messageDef(webpt, QStringLiteral("BAR")));

    THL7MessageList doc;
    doc.LoadDefFromFile(samplePath(QStringLiteral("summit-rehab.hl7")));
    const THL7MessageDef *bar = messageDef(doc, QStringLiteral("BAR"));
    QVERIFY(bar);
    QCOMPARE(bar->TriggerEvent(), QStringLiteral("P01"));

    // The expected walk: MSH, EVN, PID and PV1 required, then twelve optional DG1 named "Diagnosis
    // 1" to "Diagnosis 12", and PR1 between the PROC start and end markers. GT1 and three named
    // IN1 follow as optional.
    QStringList walk, expected{"MSH", "EVN", "PID", "PV1"};
    for (int n = 1; n <= 12; ++n)
        expected << QStringLiteral("DG1 Diagnosis %1 optional").arg(n);
    expected << "PROC start" << "PR1 optional" << "PROC end" << "GT1 optional";
    for (int n = 1; n <= 3; ++n)
        expected << QStringLiteral("IN1 Insurance %1 optional").arg(n);
    for (const THL7SegmentDef *s : bar->SegmentDefList) {
        QString line = s->SegmentID();
        // Only DG1 and IN1 carry a name, because the builder tells their copies apart by the
        // number ending it.
        if (s->SegmentID() == "DG1" || s->SegmentID() == "IN1")
            line += ' ' + s->SegmentName;
        // The repeat markers are tested first, so a marker segment is never also labelled
        // optional.
        if (s->SegmentRepeat == mriStart)
            line += " start";
        else if (s->SegmentRepeat == mriEnd)
            line += " end";
        else if (!s->Required)
            line += " optional";
        walk << line;
    }
    QCOMPARE(walk, expected);

    // Searches one segment, unlike findElement, which searches the whole message and would stop at
    // the first DG1.
    const auto element = [](const THL7SegmentDef *s, const QString &id) -> const THL7ElementDef * {
        for (const THL7ElementDef *e : s->ElementDefList)
            if (e->ElementID == id)
                return e;
        return nullptr;
    };
    // The n-th DG1 in definition order must read "Diagnosis Code n" from the encounter. For
    // example, the third DG1 reads "Diagnosis Code 3".
    int diagnosis = 0;
    for (const THL7SegmentDef *s : bar->SegmentDefList) {
        if (s->SegmentID() != "DG1")
            continue;
        const THL7ElementDef *code = element(s, "DG1-3.1");
        QVERIFY(code);
        QCOMPARE(code->DataSource, hdsEncounter);
        QCOMPARE(code->FieldName, QStringLiteral("Diagnosis Code %1").arg(++diagnosis));
    }
    // The walk above showed that BAR has a single PR1 definition, so the first match is it.
    const THL7SegmentDef *pr1 = bar->FindSegmentByID("PR1");
    const QList<QPair<QString, QString>> line{
        {"PR1-3.2", "Lookup Code"}, {"PR1-5", "Date From"}, {"PR1-7", "Units or Minutes"}, {"PR1-10", "Quantity"}};
    for (const auto &[id, field] : line) {
        const THL7ElementDef *e = element(pr1, id);
        QVERIFY2(e, qPrintable(id));
        QCOMPARE(e->DataSource, hdsEncounterItem);
        QCOMPARE(e->FieldName, field);
    }
    // PR1-5 is typed DTM, and PR1-7 and PR1-10 are typed NM.
    QCOMPARE(element(pr1, "PR1-5")->ElementType, hdtDTM);
    QCOMPARE(element(pr1, "PR1-7")->ElementType, hdtNM);
    QCOMPARE(element(pr1, "PR1-10")->ElementType, hdtNM);
    // BAR sends procedures in PR1, never as FT1 charges.
    QVERIFY(!bar->FindSegmentByID("FT1"));
    QCOMPARE(element(bar->FindSegmentByID("MSH"), "MSH-10")->FieldName, QStringLiteral("Message ID"));
}

// Every field a BAR element reads exists in the table of its source; sources
// the builder never reads are not used.
void TestSamples::billingSourcesInCatalogue()
{
    // Each element that reads from a table must name an existing field of that table.
    THL7MessageList doc;
    doc.LoadDefFromFile(samplePath(QStringLiteral("summit-rehab.hl7")));
    const THL7MessageDef *bar = messageDef(doc, QStringLiteral("BAR"));
    QVERIFY(bar);
    // Counts the elements checked against a table, so the test cannot pass when none were checked.
    int checked = 0;
    for (const THL7SegmentDef *s : bar->SegmentDefList) {
        for (const THL7ElementDef *e : s->ElementDefList) {
            // Labels a failure with the element and its field, for example PR1-5 "Date From".
            const QString where = e->ElementID + QStringLiteral(" \"") + e->FieldName + '"';
            switch (e->DataSource) {
            // Unused and constant elements read nothing, so there is no field to check.
            case hdsNotUsed:
            case hdsConstant:
                continue;
            // A system element may name only one of these five values.
            case hdsSystem:
                QVERIFY2(QStringList({"Date", "Time", "DateTime", "Message ID", "Auto Fill"}).contains(e->FieldName),
                         qPrintable(where));
                continue;
            case hdsHL7Partner:
                // Partner fields are checked against the HL7Partner link table rather than the
                // practice schema.
                QVERIFY2(LinkTableDef(QStringLiteral("HL7Partner")).FindField(e->FieldName), qPrintable(where));
                ++checked;
                continue;
            case hdsCompany:
            case hdsEncounter:
            case hdsEncounterItem:
            case hdsPolicyInsurance1:
            case hdsPolicyInsurance2:
            case hdsPolicyInsurance3:
            case hdsPolicyInsured1:
            case hdsPolicyInsured2:
            case hdsPolicyInsured3:
            case hdsRenderingProvider:
            case hdsReferringProvider:
            case hdsGuarantor:
            case hdsPatient: {
                // HL7DataSourceTables maps each data source to its table name, and
                // PracticeSchema::Find gives that table's definition.
                const TTableDef *table = PracticeSchema::Find(QString::fromLatin1(HL7DataSourceTables[e->DataSource]));
                QVERIFY2(table, qPrintable(where));
                QVERIFY2(table->FindField(e->FieldName), qPrintable(where + " in " + table->Name));
                ++checked;
                continue;
            }
            // Any other data source fails the test with its name.
            default:
                QFAIL(qPrintable(where + " reads a source the builder never reads: " + DataSourceName(e->DataSource)));
            }
        }
    }
    QVERIFY(checked > 0);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSamples)
#include "tst_samples.moc"
