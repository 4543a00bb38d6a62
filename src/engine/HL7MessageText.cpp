// Message text: reading segments from a message file's text, matching them against the
// definitions, tokenizing one segment into values, and writing segments back.
#include "engine/HL7Message.h"
#include "HL7MessagePrivate.h"

#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

using hl7::Delims;
using hl7::NoChar;

namespace {

const QLatin1String MshID("MSH");

// Tokenizer over one segment text. Positions are indexes into the text. One
// pass notes where each delimiter occurs, so finding the next one costs
// constant time and long fields cost linear time.
class Tokenizer {
public:
    Tokenizer(QStringView text, const Delims &d) : m_p(text.data()), m_n(text.size()), m_d(d)
    {
        // The four delimiters, and the backslash that starts every escape sequence.
        const int chars[Kinds] = {d.fd, d.cd, d.sd, d.rd, u'\\'};
        for (int k = 0; k < Kinds; ++k) {
            m_at[k] = &positions(k);
            m_at[k]->clear();
        }
        scan(chars);
    }
    ~Tokenizer()
    {
        // Do not hold on to the lists of an unusually large segment.
        size_t held = 0;
        for (int k = 0; k < Kinds; ++k)
            held += m_at[k]->capacity() * sizeof(qsizetype);
        if (held > MaxKeptPositionBytes)
            for (int k = 0; k < Kinds; ++k)
                std::vector<qsizetype>().swap(*m_at[k]);
    }
    Tokenizer(const Tokenizer &) = delete;
    Tokenizer &operator=(const Tokenizer &) = delete;

    static size_t heldBytes()
    {
        size_t n = 0;
        for (int k = 0; k < Kinds; ++k)
            n += positions(k).capacity() * sizeof(qsizetype);
        return n;
    }

    int F = 0, C = 0, S = 0, R = 0;
    QStringView token;

    bool atEnd() const { return m_pos >= m_n; }

    // The segment's first token, taken whole: a delimiter at the start ends
    // an empty ID.
    void first()
    {
        F = startsWithMsh() ? 1 : 0;
        C = S = R = 0;
        cut(true);
    }

    void next(bool whole)
    {
        if (m_pos < m_n) {
            const int c = m_p[m_pos].unicode();
            if (c == m_d.fd) {
                ++F;
                C = S = R = 0;
                ++m_pos;
            } else if (c == m_d.cd) {
                ++C;
                S = 0; // a new component starts without subcomponent
                ++m_pos;
            } else if (c == m_d.sd) {
                ++S;
                ++m_pos;
            } else if (c == m_d.rd) {
                ++R;
                C = S = 0;
                ++m_pos;
            } else {
                F = startsWithMsh() ? 1 : 0;
                C = S = R = 0;
            }
        } else {
            F = C = S = R = 0;
        }
        cut(whole);
    }

    // Whether the current token holds a backslash (and so may hold an escape sequence).
    bool tokenHasBackslash()
    {
        const std::vector<qsizetype> &at = *m_at[Backslash];
        size_t &i = m_next[Backslash];
        while (i < at.size() && at[i] < m_tokenStart)
            ++i;
        return i < at.size() && at[i] < m_pos;
    }

private:
    void cut(bool whole)
    {
        qsizetype end = nextOf(Fd);
        if (!whole) {
            // A repetition ends the token first, so the component and
            // subcomponent splits look only inside this repetition.
            const qsizetype r = nextOf(Rd);
            if (r < end)
                end = r;
            const qsizetype c = nextOf(Cd);
            if (c < end) {
                end = c;
                if (C == 0)
                    C = 1;
                const qsizetype s = nextOf(Sd);
                if (s < end) {
                    end = s;
                    if (S == 0)
                        S = 1;
                }
            }
        }
        token = QStringView(m_p + m_pos, end - m_pos);
        m_tokenStart = m_pos;
        m_pos = end;
    }

    enum Kind { Fd, Cd, Sd, Rd, Backslash, Kinds };
    // The lists are kept between segments up to this size (large fields parse
    // without reallocating); a real segment needs a few hundred positions.
    static constexpr size_t MaxKeptPositionBytes = 32u << 20;

    void note(qsizetype i, const int (&chars)[Kinds])
    {
        // A character may serve as two delimiters; each list gets it.
        const int c = m_p[i].unicode();
        for (int k = 0; k < Kinds; ++k)
            if (c == chars[k])
                m_at[k]->push_back(i);
    }

    void scan(const int (&chars)[Kinds])
    {
        qsizetype i = 0;
#ifdef __SSE2__
        // Eight characters at a time; most hold no delimiter.
        __m128i want[Kinds];
        int used = 0;
        for (int ch : chars)
            if (ch != NoChar)
                want[used++] = _mm_set1_epi16(static_cast<short>(ch));
        if (used > 0) {
            for (; i + 8 <= m_n; i += 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m_p + i));
                __m128i hit = _mm_cmpeq_epi16(v, want[0]);
                for (int k = 1; k < used; ++k)
                    hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, want[k]));
                unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
                while (bits) {
                    const int byte = __builtin_ctz(bits);
                    note(i + byte / 2, chars);
                    bits &= ~(3u << byte);
                }
            }
        }
#endif
        for (; i < m_n; ++i)
            note(i, chars);
    }

    static std::vector<qsizetype> &positions(int k)
    {
        // Parsing does not nest, so one set of lists per thread is enough.
        thread_local std::vector<qsizetype> lists[Kinds];
        return lists[k];
    }

    bool startsWithMsh() const
    {
        return m_n - m_pos >= 3 && m_p[m_pos] == u'M' && m_p[m_pos + 1] == u'S' && m_p[m_pos + 2] == u'H';
    }

    // Index of the next delimiter of that kind at or after the current position (m_n when none).
    qsizetype nextOf(Kind k)
    {
        const std::vector<qsizetype> &at = *m_at[k];
        size_t &i = m_next[k];
        while (i < at.size() && at[i] < m_pos)
            ++i;
        return i < at.size() ? at[i] : m_n;
    }

    const QChar *m_p;
    qsizetype m_n;
    Delims m_d;
    qsizetype m_pos = 0;
    std::vector<qsizetype> *m_at[Kinds];
    size_t m_next[Kinds] = {};
    qsizetype m_tokenStart = 0;
};

// Values of a segment grouped by field number, in list order, for the
// first-match look-up of a position (F, C, S). The buffers are reused from
// segment to segment; a generation stamp spares clearing them.
class FieldIndex {
public:
    explicit FieldIndex(const std::vector<std::unique_ptr<THL7ElementData>> &values)
        : m_buffers(buffers())
    {
        std::vector<Head> &heads = m_buffers.heads;
        std::vector<Node> &nodes = m_buffers.nodes;
        if (++m_buffers.generation == 0) {
            heads.clear();
            m_buffers.generation = 1;
        }
        m_generation = m_buffers.generation;
        nodes.resize(values.size());
        for (size_t i = values.size(); i-- > 0;) {
            const THL7ElementDef *d = values[i]->ElementDef;
            if (!d || d->FieldNumber < 0)
                continue;
            if (d->FieldNumber > MaxIndexedField) {
                m_linear = &values;
                return;
            }
            const size_t f = static_cast<size_t>(d->FieldNumber);
            if (f >= heads.size())
                heads.resize(f + 1);
            Head &h = heads[f];
            Node &node = nodes[i];
            node.value = values[i].get();
            node.component = d->ComponentNumber;
            node.subComponent = d->SubComponentNumber;
            node.next = h.generation == m_generation ? h.first : -1;
            h.generation = m_generation;
            h.first = static_cast<int>(i);
        }
    }
    ~FieldIndex()
    {
        // Do not hold on to the buffers of an unusually large segment; the
        // generation stamps go with the heads, so both start afresh.
        if (m_buffers.nodes.capacity() > MaxKeptNodes)
            std::vector<Node>().swap(m_buffers.nodes);
        if (m_buffers.heads.capacity() > MaxKeptHeads)
            std::vector<Head>().swap(m_buffers.heads);
    }
    FieldIndex(const FieldIndex &) = delete;
    FieldIndex &operator=(const FieldIndex &) = delete;

    static size_t heldBytes()
    {
        const Buffers &b = buffers();
        return b.heads.capacity() * sizeof(Head) + b.nodes.capacity() * sizeof(Node);
    }

    THL7ElementData *find(int f, int c, int s) const
    {
        if (m_linear) {
            for (const auto &v : *m_linear)
                if (matches(v.get(), f, c, s))
                    return v.get();
            return nullptr;
        }
        const std::vector<Head> &heads = m_buffers.heads;
        if (f < 0 || static_cast<size_t>(f) >= heads.size() || heads[static_cast<size_t>(f)].generation != m_generation)
            return nullptr;
        // Every node in the chain of field f has a definition of that field.
        for (int i = heads[static_cast<size_t>(f)].first; i >= 0;) {
            const Node &node = m_buffers.nodes[static_cast<size_t>(i)];
            if ((c == 0 || node.component == c) && (s == 0 || node.subComponent == s))
                return node.value;
            i = node.next;
        }
        return nullptr;
    }

private:
    static constexpr int MaxIndexedField = 65536;
    static constexpr size_t MaxKeptNodes = 64 * 1024;
    static constexpr size_t MaxKeptHeads = 4096;

    struct Head {
        unsigned generation = 0;
        int first = -1;
    };
    struct Node {
        THL7ElementData *value = nullptr;
        int next = -1;
        int component = 0;
        int subComponent = 0;
    };
    struct Buffers {
        std::vector<Head> heads;
        std::vector<Node> nodes;
        unsigned generation = 0;
    };
    static Buffers &buffers()
    {
        // Parsing does not nest, so one set of buffers per thread is enough.
        thread_local Buffers b;
        return b;
    }

    static bool matches(const THL7ElementData *v, int f, int c, int s)
    {
        const THL7ElementDef *d = v->ElementDef;
        return d && d->FieldNumber == f && (c == 0 || d->ComponentNumber == c) &&
               (s == 0 || d->SubComponentNumber == s);
    }

    Buffers &m_buffers;
    unsigned m_generation = 0;
    const std::vector<std::unique_ptr<THL7ElementData>> *m_linear = nullptr;
};

// Puts the repetitions created while parsing behind the last value that held
// their definition before, keeping their input order.
void mergeRepetitions(std::vector<std::unique_ptr<THL7ElementData>> &values,
                      std::vector<std::unique_ptr<THL7ElementData>> &reps)
{
    struct Group {
        const THL7ElementDef *def;
        size_t last; // index in values of the last value with def
        std::vector<std::unique_ptr<THL7ElementData>> items;
    };
    // Few distinct definitions repeat in one segment: linear look-ups suffice.
    std::vector<Group> groups;
    for (auto &r : reps) {
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&r](const Group &x) { return x.def == r->ElementDef; });
        if (g == groups.end()) {
            size_t last = values.size();
            while (last-- > 0 && values[last]->ElementDef != r->ElementDef) {
            }
            groups.push_back({r->ElementDef, last, {}});
            g = groups.end() - 1;
        }
        g->items.push_back(std::move(r));
    }
    std::sort(groups.begin(), groups.end(), [](const Group &a, const Group &b) { return a.last < b.last; });
    std::vector<std::unique_ptr<THL7ElementData>> merged;
    merged.reserve(values.size() + reps.size());
    auto g = groups.begin();
    for (size_t i = 0; i < values.size(); ++i) {
        merged.push_back(std::move(values[i]));
        for (; g != groups.end() && g->last == i; ++g)
            for (auto &item : g->items)
                merged.push_back(std::move(item));
    }
    values = std::move(merged);
    reps.clear();
}

bool structureMatches(const THL7MessageDef *def, QStringView structure)
{
    const QString &type = def->MessageType();
    const QString &event = def->TriggerEvent();
    // MSH-9 that holds only the type (our own acknowledgements are written
    // so) is that type with no trigger event.
    if (event.isEmpty() && structure == type)
        return true;
    const QString &cd = def->ComponentDelimiter;
    if (structure.size() != type.size() + cd.size() + event.size())
        return false;
    return structure.startsWith(type) && structure.mid(type.size(), cd.size()) == cd &&
           structure.endsWith(event);
}

// MSH-9's first seven characters, found by counting eight field delimiters
// (the text's own fourth character); the count wraps to the start of the text
// when a search finds nothing. They never reach into the next field.
QStringView messageStructure(QStringView text)
{
    if (text.size() < 4)
        return {};
    const QChar fd = text.at(3);
    qsizetype start = 0;
    qsizetype p = 0; // 1-based position of the last hit, 0 for none
    for (int k = 0; k < 8; ++k) {
        const qsizetype idx = text.indexOf(fd, start);
        if (idx < 0) {
            p = 0;
            start = 0;
        } else {
            p = idx + 1;
            start = idx + 1;
        }
    }
    if (p <= 0)
        return {};
    const QStringView field = text.mid(p, 7);
    const qsizetype end = field.indexOf(fd);
    return end < 0 ? field : field.first(end);
}

// The input of LoadDataFromStream, kept per thread for the next message.
struct ReadBuffer {
    std::unique_ptr<char[]> data;
    size_t size = 0;
};
constexpr size_t MaxKeptReadBuffer = 8u << 20;

ReadBuffer &readBuffer()
{
    thread_local ReadBuffer buffer;
    return buffer;
}

[[noreturn]] void throwTooLarge()
{
    throw EMessageTooLarge(QStringLiteral("The message is too large: it holds more than %1 values "
                                          "(fields, components and repetitions)")
                               .arg(THL7MessageList::MaxValuesPerMessage));
}

constexpr QByteArrayView Utf8Mark("\xEF\xBB\xBF");

// What holds the bytes of a segment line that are not UTF-8, for the error:
// the element ID of the first value holding them (the line was read byte for
// byte, so each character is one byte), else the segment.
QString holderOfBadBytes(const THL7SegmentData &segment, QByteArrayView line)
{
    for (const THL7ElementData *v : segment.ElementDataList) {
        if (QByteArrayView(v->FValueString.toLatin1()).isValidUtf8())
            continue;
        if (v->ElementDef && !v->ElementDef->ElementID.isEmpty())
            return v->ElementDef->ElementID;
        break;
    }
    const QString id = segment.SegmentID().isEmpty() ? QString::fromLatin1(line.first(qMin<qsizetype>(3, line.size())))
                                                     : segment.SegmentID();
    return QStringLiteral("The %1 segment").arg(id);
}

void appendDelim(QString &out, int ch)
{
    if (ch != NoChar)
        out.append(QChar(static_cast<char16_t>(ch)));
}

} // namespace

// ---------------------------------------------------------------------------
// THL7SegmentData: text

void THL7SegmentData::SetAsString(const QString &value)
{
    parseText(value, THL7MessageList::MaxValuesPerMessage);
}

void THL7SegmentData::parseText(const QString &value, qint64 maxValues)
{
    const Delims d = Delims::of(FMessageDef);
    // Each repetition is a value of its own: a segment of millions of them is
    // refused before its delimiters are even noted.
    if (d.rd != NoChar && value.count(QChar(char16_t(d.rd))) >= maxValues)
        throwTooLarge();
    RawSegment = value;
    const QStringView text(RawSegment);
    Tokenizer t(text, d);

    // The first token, taken whole, is the segment ID, stored as it stands.
    t.first();
    if (t.token != FSegmentID)
        SetSegmentIDRaw(t.token.toString());
    auto &values = ElementDataList.Storage();
    auto store = [&](THL7ElementData *v, QStringView token) {
        if (v->FMessageDef == FMessageDef && FMessageDef)
            v->FValueString = t.tokenHasBackslash() ? hl7::unescape(token, d) : token.toString();
        else
            v->SetAsHL7String(token.toString());
    };

    const FieldIndex index(values);
    const bool isMsh = SegmentID() == MshID;
    if (isMsh) {
        // MSH-1 is the field delimiter itself; MSH-2 (the encoding characters) is one token.
        if (THL7ElementData *v = index.find(1, 0, 0))
            v->SetAsHL7String(FieldDelimiter());
        t.next(true);
    } else {
        t.next(false);
    }

    if (!values.empty()) {
        if (isMsh && (!t.token.isEmpty() || !t.atEnd())) {
            // Kept as it stands, as the writer puts it out.
            if (THL7ElementData *v = index.find(t.F, t.C, t.S))
                v->FValueString = t.token.toString();
            t.next(false);
        }
        std::vector<std::unique_ptr<THL7ElementData>> reps;
        while (!t.token.isEmpty() || !t.atEnd()) {
            if (THL7ElementData *v = index.find(t.F, t.C, t.S)) {
                if (t.R > 0) {
                    if (qint64(values.size() + reps.size()) >= maxValues)
                        throwTooLarge();
                    auto rep = std::make_unique<THL7ElementData>(FMessageDef);
                    rep->ElementDef = v->ElementDef;
                    v = rep.get();
                    reps.push_back(std::move(rep));
                }
                store(v, t.token);
            }
            t.next(false);
        }
        if (!reps.empty())
            mergeRepetitions(values, reps);
    } else {
        // Without definitions the values follow the tokens up to the first empty one.
        while (!t.token.isEmpty()) {
            if (qint64(values.size()) >= maxValues)
                throwTooLarge();
            auto v = std::make_unique<THL7ElementData>(FMessageDef);
            store(v.get(), t.token);
            values.push_back(std::move(v));
            t.next(false);
        }
    }
}

QString THL7SegmentData::AsString() const
{
    QString out;
    out.reserve(RawSegment.size() + 64);
    appendText(out);
    return out;
}

void THL7SegmentData::appendText(QString &out) const
{
    const auto &values = ElementDataList.Storage();
    // A segment read before any message definition matched is kept as its
    // text only, and one without ID can match no definition: either goes out
    // as it came in, never as a lone CR that vanishes or as markers.
    if (!SegmentDef && SegmentID().isEmpty() && (values.empty() || !RawSegment.isEmpty())) {
        out.append(RawSegment);
        out.append(u'\r');
        return;
    }

    const Delims d = Delims::of(FMessageDef);
    const bool isMsh = SegmentID() == MshID;
    out.append(SegmentID());
    // Delimiters are removed only above this point: never from the ID, nor
    // from text written unescaped (the encoding characters, foreign values).
    qsizetype floor = out.size();
    bool subsInField = false; // a subcomponent delimiter written in this field
    bool subsInSegment = false; // ... or in any field of the segment

    auto isDelim = [](int c, int delim) { return delim != NoChar && c == delim; };
    auto chop = [&out, &floor](auto isTrailing) {
        qsizetype n = out.size();
        while (n > floor && isTrailing(out.at(n - 1).unicode()))
            --n;
        out.truncate(n);
    };
    auto chopSubs = [&] { chop([&](int c) { return isDelim(c, d.sd); }); };
    // Ends a field: no trailing empty components or subcomponents. The reader
    // splits subcomponents only in a component that another one follows, so
    // a last component holding subcomponents keeps one component delimiter.
    auto closeField = [&](bool segmentEnd) {
        chop([&](int c) { return isDelim(c, d.cd) || isDelim(c, d.sd) || (segmentEnd && isDelim(c, d.fd)); });
        // At the segment's end the last field written may be an earlier one.
        const bool subs = subsInField || (segmentEnd && subsInSegment);
        subsInField = false;
        if (!subs || d.cd == NoChar)
            return;
        for (qsizetype i = out.size(); i > floor; --i) {
            const int c = out.at(i - 1).unicode();
            if (c == d.cd || c == d.fd)
                return;
            if (c == d.sd) {
                appendDelim(out, d.cd);
                return;
            }
        }
    };
    auto appendSubs = [&](int &subPos, int sn) {
        for (; subPos < sn; ++subPos) {
            appendDelim(out, d.sd);
            subsInField = subsInSegment = true;
        }
    };

    size_t first = 0;
    int fieldPos = 0;
    if (isMsh) {
        fieldPos = 1;
        // MSH-1 is the delimiter just written; skip it, but never a later field.
        if (!values.empty() && (!values[0]->ElementDef || values[0]->ElementDef->FieldNumber <= 1))
            first = 1;
    }
    int compPos = 1;
    int subPos = 1;
    const THL7ElementDef *lastDef = nullptr; // of the value at the position written last
    int pendingReps = 0;                     // empty repetitions not written (yet)
    for (size_t i = first; i < values.size(); ++i) {
        const THL7ElementData *v = values[i].get();
        const THL7ElementDef *def = v->ElementDef;
        if (!def) {
            out.append(QLatin1String("|NO ELEMENT DEF"));
            floor = out.size();
            continue;
        }
        const int fn = def->FieldNumber;
        const int cn = def->ComponentNumber;
        const int sn = def->SubComponentNumber;
        const bool atLast = fn <= fieldPos && cn <= compPos && sn <= subPos;
        if (atLast && lastDef && def != lastDef && def->ElementID == lastDef->ElementID && d.rd != NoChar) {
            // A definition that holds the element once more (the modifiers of
            // a bill): its value is the next repetition. A parsed repetition
            // shares its definition and is not written.
            lastDef = def;
            if (hl7::trimControl(v->FValueString).isEmpty()) {
                ++pendingReps;
                continue;
            }
            for (; pendingReps >= 0; --pendingReps)
                appendDelim(out, d.rd);
            pendingReps = 0;
        } else if (fn > fieldPos) {
            closeField(false);
            for (; fieldPos < fn; ++fieldPos)
                appendDelim(out, d.fd);
            compPos = 1;
            subPos = 1;
            for (; compPos < cn; ++compPos)
                appendDelim(out, d.cd);
            appendSubs(subPos, sn);
        } else if (cn > compPos) {
            if (subsInField)
                chopSubs();
            for (; compPos < cn; ++compPos)
                appendDelim(out, d.cd);
            subPos = 1;
            appendSubs(subPos, sn);
        } else if (sn > subPos) {
            appendSubs(subPos, sn);
        } else {
            continue; // a repetition or a value out of order
        }
        if (lastDef != def) {
            lastDef = def;
            pendingReps = 0;
        }
        // The value trimmed and escaped with its own message definition's
        // delimiters; the encoding characters go out as they are.
        if (v->FMessageDef == FMessageDef && !(isMsh && fn == 2)) {
            hl7::appendEscaped(out, v->FValueString, &d);
        } else {
            const qsizetype before = out.size();
            if ((isMsh && fn == 2) || !v->FMessageDef) {
                hl7::appendEscaped(out, v->FValueString, nullptr);
            } else {
                const Delims own = Delims::of(v->FMessageDef);
                hl7::appendEscaped(out, v->FValueString, &own);
            }
            if (out.size() > before)
                floor = out.size();
        }
    }

    closeField(true);
    out.append(u'\r');
}

// ---------------------------------------------------------------------------
// THL7MessageList: text

void THL7MessageList::AddSegmentAsString(const QString &sWholeSegment)
{
    addSegmentText(QStringView(sWholeSegment), &sWholeSegment);
}

void THL7MessageList::addSegmentText(QStringView text, const QString *whole)
{
    const QStringView id = text.left(3);
    if (id == MshID) {
        const QStringView structure = messageStructure(text);
        FMessageDefCursor = nullptr;
        FSegmentCount = 0;
        FValueCount = 0; // the bound is on each message, not on the file
        for (THL7MessageDef *def : MessageDefList) {
            if (structureMatches(def, structure)) {
                FMessageDefCursor = def;
                break;
            }
        }
    }
    const QString wholeText = whole ? *whole : text.toString();
    THL7MessageDef *cursor = FMessageDefCursor;
    if (!cursor) {
        THL7SegmentData *seg = AddSegmentNoDef(nullptr);
        seg->RawSegment = wholeText;
        return;
    }
    const auto &defs = cursor->SegmentDefList.Storage();
    for (size_t k = static_cast<size_t>(qMax(0, FSegmentCount)); k < defs.size(); ++k) {
        THL7SegmentDef *def = defs[k].get();
        if (def->SegmentID() == id) {
            FSegmentCount = static_cast<qint32>(k);
            // The values the definition gives the segment count too.
            if (FValueCount + def->ElementDefList.Count() > MaxValuesPerMessage)
                throwTooLarge();
            THL7SegmentData *seg = AddSegmentUsingDef(cursor, def);
            seg->parseText(wholeText, MaxValuesPerMessage - FValueCount);
            FValueCount += static_cast<qint64>(seg->ElementDataList.Storage().size());
            if (!KeepRawSegments)
                seg->RawSegment = QString();
            return;
        }
    }
    THL7SegmentData *seg = AddSegmentNoDef(cursor);
    seg->SetSegmentID(id.toString());
    seg->parseText(wholeText, MaxValuesPerMessage - FValueCount);
    FValueCount += static_cast<qint64>(seg->ElementDataList.Storage().size());
    if (!KeepRawSegments && !seg->SegmentID().isEmpty())
        seg->RawSegment = QString();
}

void THL7MessageList::LoadDataFromStream(QIODevice &aStream)
{
    FMessageDefCursor = nullptr;
    // Read everything into a buffer that is kept for the next message, so a
    // message costs no large allocation; a sequential device may deliver its
    // data in several parts.
    ReadBuffer &buffer = readBuffer();
    size_t len = 0;
    // A device that cannot be read, or fails part-way, must not pass for a
    // shorter or empty message.
    if (!aStream.isReadable())
        throw EReadError(QStringLiteral("Stream read error"));
    for (;;) {
        if (!aStream.isSequential() && aStream.atEnd())
            break;
        const size_t want = static_cast<size_t>(qMax<qint64>(aStream.bytesAvailable(), 64 * 1024));
        if (buffer.size < len + want) {
            const size_t size = qMax(len + want, buffer.size + buffer.size / 2);
            std::unique_ptr<char[]> bigger(new char[size]);
            if (len)
                std::memcpy(bigger.get(), buffer.data.get(), len);
            buffer.data = std::move(bigger);
            buffer.size = size;
        }
        const qint64 got = aStream.read(buffer.data.get() + len, static_cast<qint64>(want));
        // The end of the data is a read of no byte; -1 is a failure, on a
        // pipe or socket as on a file.
        if (got < 0)
            throw EReadError(QStringLiteral("Stream read error"));
        if (got == 0)
            break;
        len += static_cast<size_t>(got);
    }
    try {
        const QByteArrayView text(buffer.data.get(), static_cast<qsizetype>(len));
        THL7TextDecoding decoding;
        const qsizetype lead = decoding.ReadLead(text);
        LoadDataFromText(text.sliced(lead), &decoding);
    } catch (...) {
        if (buffer.size > MaxKeptReadBuffer)
            buffer = ReadBuffer();
        throw;
    }
    // Do not hold on to the memory of an unusually large input.
    if (buffer.size > MaxKeptReadBuffer)
        buffer = ReadBuffer();
}

void THL7MessageList::LoadDataFromText(QByteArrayView text, THL7TextDecoding *decoding)
{
    FMessageDefCursor = nullptr;
    // CR, LF and CR LF all end a segment; empty segments are skipped, and a
    // last segment without its end is kept. Byte n is character n, unless the
    // message is UTF-8: its delimiters are ASCII and no byte of a multibyte
    // character is one of them, so each segment line decodes on its own.
    const char *p = text.data();
    const char *const end = p + text.size();
    auto &segments = FMessageData->SegmentDataList.Storage();
    if (segments.empty())
        segments.reserve(16);
    const char *cr = nullptr;
    const char *lf = nullptr;
    while (p < end) {
        if (cr < p)
            cr = static_cast<const char *>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
        if (!cr)
            cr = end;
        if (lf < p)
            lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!lf)
            lf = end;
        const char *stop = cr < lf ? cr : lf;
        if (stop > p) {
            const QByteArrayView line(p, stop - p);
            bool utf8 = false;
            if (decoding) {
                if (line.startsWith("MSH"))
                    decoding->AtHeader(line);
                utf8 = decoding->Utf8();
            }
            if (!utf8) {
                const QString segment = QString::fromLatin1(line);
                addSegmentText(QStringView(segment), &segment);
            } else if (line.isValidUtf8()) {
                const QString segment = QString::fromUtf8(line);
                addSegmentText(QStringView(segment), &segment);
            } else {
                // Read byte for byte to find the value that holds the bytes.
                const QString segment = QString::fromLatin1(line);
                addSegmentText(QStringView(segment), &segment);
                throw EConvertError(QStringLiteral("%1 holds bytes that are not UTF-8")
                                        .arg(holderOfBadBytes(*FMessageData->SegmentDataList.Storage().back(), line)));
            }
        }
        p = stop + 1;
    }
}

void THL7MessageList::LoadDataFromFile(const QString &sFileName)
{
    QFile file(sFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError::cannotOpen(sFileName, file.errorString());
    LoadDataFromStream(file);
}

QString THL7MessageList::DataText() const
{
    // Every segment ends in CR, so none converts to an empty text.
    QString text;
    for (const THL7SegmentData *seg : MessageData()->SegmentDataList)
        seg->appendText(text);
    return text;
}

void THL7MessageList::SaveDataToStream(QIODevice &aStream) const
{
    const QString text = DataText();
    if (text.isEmpty())
        return;
    // toLatin1 writes "?" for a character above 255.
    const QByteArray out = text.toLatin1();
    if (aStream.write(out) != out.size())
        throw EWriteError(QStringLiteral("Stream write error"));
}

void THL7MessageList::SaveDataToFile(const QString &sFileName) const
{
    QFile file(sFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EFCreateError::cannotCreate(sFileName, file.errorString());
    SaveDataToStream(file);
}

size_t hl7::ParseBuffersHeld()
{
    return readBuffer().size + Tokenizer::heldBytes() + FieldIndex::heldBytes();
}

qsizetype MessageLeadLength(QByteArrayView text, bool *mark)
{
    qsizetype i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) <= ' ') {
            ++i;
        } else if (text.sliced(i).startsWith(Utf8Mark)) {
            i += Utf8Mark.size();
            if (mark)
                *mark = true;
        } else {
            break;
        }
    }
    return i;
}

qsizetype THL7TextDecoding::ReadLead(QByteArrayView fileStart)
{
    return MessageLeadLength(fileStart, &m_mark);
}

namespace {
// The header line alone: up to its first CR or LF.
QByteArrayView HeaderLine(QByteArrayView msh)
{
    for (const char end : {'\r', '\n'})
        if (const qsizetype at = msh.indexOf(end); at >= 0)
            msh = msh.first(at);
    return msh;
}
} // namespace

QByteArrayView RawHeaderField(QByteArrayView msh, int n)
{
    msh = HeaderLine(msh);
    // "MSH" followed at once by the line's end has no field delimiter.
    if (msh.size() < 4 || n < 2 || !msh.startsWith("MSH"))
        return {};
    const char fd = msh[3]; // MSH-1
    qsizetype at = 3;       // the delimiter before field 2
    for (int field = 2; field < n; ++field) {
        at = msh.indexOf(fd, at + 1);
        if (at < 0)
            return {};
    }
    QByteArrayView value = msh.sliced(at + 1);
    if (const qsizetype end = value.indexOf(fd); end >= 0)
        value = value.first(end);
    return value;
}

THL7RawDelimiters RawHeaderDelimiters(QStringView msh)
{
    THL7RawDelimiters d;
    if (msh.size() < 4 || !msh.startsWith(u"MSH"))
        return d;
    d.Field = msh[3];
    QChar *declared[] = {&d.Component, &d.Repetition, &d.Escape, &d.SubComponent};
    for (qsizetype k = 0; k < 4 && 4 + k < msh.size() && msh[4 + k] != d.Field && msh[4 + k] != u'\r'; ++k)
        *declared[k] = msh[4 + k];
    return d;
}

QString RawSegmentValue(QStringView segment, const THL7RawDelimiters &d, int field, int component, int subcomponent)
{
    // The n-th piece (from 0) between separators; false when there is none.
    auto piece = [](QStringView &text, QChar separator, int n) {
        for (; n > 0; --n) {
            const qsizetype at = text.indexOf(separator);
            if (at < 0)
                return false;
            text = text.sliced(at + 1);
        }
        if (const qsizetype end = text.indexOf(separator); end >= 0)
            text = text.first(end);
        return true;
    };
    if (const qsizetype end = segment.indexOf(u'\r'); end >= 0)
        segment = segment.first(end);
    const bool msh = segment.startsWith(u"MSH");
    if (field < 1 || (msh && field < 3))
        return msh && field == 1 ? QString(d.Field) : QString(); // MSH-2 is not a value
    QStringView value = segment;
    if (!piece(value, d.Field, msh ? field - 1 : field) || !piece(value, d.Repetition, 0))
        return {};
    if (component > 0 && !piece(value, d.Component, component - 1))
        return {};
    if (subcomponent > 0 && !piece(value, d.SubComponent, subcomponent - 1))
        return {};
    hl7::Delims delims;
    delims.fd = d.Field.unicode();
    delims.cd = d.Component.unicode();
    delims.sd = d.SubComponent.unicode();
    delims.rd = d.Repetition.unicode();
    delims.esc = d.Escape.unicode();
    return hl7::unescape(value, delims);
}

namespace {
// MSH-18, its first repetition's first component (by the component and
// repetition characters of MSH-2), trimmed.
QByteArrayView HeaderCharacterSet(QByteArrayView msh)
{
    msh = HeaderLine(msh); // the encoding characters are the line's own
    QByteArrayView value = RawHeaderField(msh, 18);
    qsizetype end = -1;
    for (qsizetype k = 4; k <= 5 && k < msh.size(); ++k) {
        if (msh[k] == msh[3])
            break;
        const qsizetype cut = value.indexOf(msh[k]);
        if (cut >= 0 && (end < 0 || cut < end))
            end = cut;
    }
    if (end >= 0)
        value = value.first(end);
    return value.trimmed();
}
} // namespace

bool NamesUtf8(QStringView characterSet)
{
    return characterSet.compare(u"UNICODE UTF-8", Qt::CaseInsensitive) == 0
        || characterSet.compare(u"UTF-8", Qt::CaseInsensitive) == 0;
}

void THL7TextDecoding::AtHeader(QByteArrayView mshLine)
{
    const QByteArrayView set = HeaderCharacterSet(mshLine);
    const bool utf8 = NamesUtf8(QString::fromLatin1(set));
    if (!m_seenHeader) {
        m_seenHeader = true;
        m_fileUtf8 = utf8;
    }
    m_message = set.isEmpty() ? m_fileUtf8 : utf8;
}

qsizetype NextMessageStart(QByteArrayView text, qsizetype from)
{
    for (;;) {
        const qsizetype at = text.indexOf("MSH", from);
        if (at < 0)
            return -1;
        const char before = text[at - 1];
        if (before == '\r' || before == '\n')
            return at;
        from = at + 1;
    }
}
