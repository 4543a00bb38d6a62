// Message text: reading segments from 8-bit text, matching them against the
// definitions, tokenizing one segment into values, and writing segments back.
#include "HL7Message.h"
#include "HL7MessagePrivate.h"

#include <QFile>
#include <QIODevice>

#include <unordered_map>

using hl7::Delims;
using hl7::NoChar;

namespace {

const QLatin1String MshID("MSH");

// Tokenizer over one segment text. Positions are indexes into the text; the
// next occurrence of each delimiter is cached so that long fields cost linear time.
class Tokenizer {
public:
    Tokenizer(QStringView text, const Delims &d) : m_p(text.data()), m_n(text.size()), m_d(d) {}

    int F = 0, C = 0, S = 0, R = 0;
    QStringView token;

    bool atEnd() const { return m_pos >= m_n; }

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
        qsizetype end = nextOf(m_d.fd, m_nextFd);
        if (!whole) {
            const qsizetype c = nextOf(m_d.cd, m_nextCd);
            if (c < end) {
                end = c;
                if (C == 0)
                    C = 1;
                const qsizetype s = nextOf(m_d.sd, m_nextSd);
                if (s < end) {
                    end = s;
                    if (S == 0)
                        S = 1;
                }
            }
            const qsizetype r = nextOf(m_d.rd, m_nextRd);
            if (r < end)
                end = r;
        }
        token = QStringView(m_p + m_pos, end - m_pos);
        m_pos = end;
    }

private:
    bool startsWithMsh() const
    {
        return m_n - m_pos >= 3 && m_p[m_pos] == u'M' && m_p[m_pos + 1] == u'S' && m_p[m_pos + 2] == u'H';
    }

    // Index of the next ch at or after the current position (m_n when none).
    qsizetype nextOf(int ch, qsizetype &cache) const
    {
        if (ch == NoChar)
            return m_n;
        if (cache < m_pos) {
            qsizetype i = m_pos;
            const char16_t u = static_cast<char16_t>(ch);
            while (i < m_n && m_p[i].unicode() != u)
                ++i;
            cache = i;
        }
        return cache;
    }

    const QChar *m_p;
    qsizetype m_n;
    Delims m_d;
    qsizetype m_pos = 0;
    qsizetype m_nextFd = -1, m_nextCd = -1, m_nextSd = -1, m_nextRd = -1;
};

// Values of a segment grouped by field number, in list order, for the
// first-match look-up of a position (F, C, S).
class FieldIndex {
public:
    explicit FieldIndex(const std::vector<std::unique_ptr<THL7ElementData>> &values)
    {
        int maxF = -1;
        for (const auto &v : values)
            if (v->ElementDef && v->ElementDef->FieldNumber > maxF)
                maxF = v->ElementDef->FieldNumber;
        if (maxF > MaxIndexedField) {
            m_linear = &values;
            return;
        }
        m_head.assign(static_cast<size_t>(maxF + 1), -1);
        m_nodes.resize(values.size());
        for (size_t i = values.size(); i-- > 0;) {
            THL7ElementData *v = values[i].get();
            m_nodes[i].value = v;
            m_nodes[i].next = -1;
            if (!v->ElementDef || v->ElementDef->FieldNumber < 0)
                continue;
            int &h = m_head[static_cast<size_t>(v->ElementDef->FieldNumber)];
            m_nodes[i].next = h;
            h = static_cast<int>(i);
        }
    }

    THL7ElementData *find(int f, int c, int s) const
    {
        if (m_linear) {
            for (const auto &v : *m_linear)
                if (matches(v.get(), f, c, s))
                    return v.get();
            return nullptr;
        }
        if (f < 0 || static_cast<size_t>(f) >= m_head.size())
            return nullptr;
        for (int i = m_head[static_cast<size_t>(f)]; i >= 0; i = m_nodes[static_cast<size_t>(i)].next) {
            THL7ElementData *v = m_nodes[static_cast<size_t>(i)].value;
            if (matches(v, f, c, s))
                return v;
        }
        return nullptr;
    }

private:
    static constexpr int MaxIndexedField = 65536;

    static bool matches(const THL7ElementData *v, int f, int c, int s)
    {
        const THL7ElementDef *d = v->ElementDef;
        return d && d->FieldNumber == f && (c == 0 || d->ComponentNumber == c) &&
               (s == 0 || d->SubComponentNumber == s);
    }

    struct Node {
        THL7ElementData *value = nullptr;
        int next = -1;
    };
    std::vector<int> m_head;
    std::vector<Node> m_nodes;
    const std::vector<std::unique_ptr<THL7ElementData>> *m_linear = nullptr;
};

// Puts the repetitions created while parsing behind the last value that held
// their definition before, keeping their input order.
void mergeRepetitions(std::vector<std::unique_ptr<THL7ElementData>> &values,
                      std::vector<std::unique_ptr<THL7ElementData>> &reps)
{
    std::unordered_map<const THL7ElementDef *, size_t> last;
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i]->ElementDef)
            last[values[i]->ElementDef] = i;
    std::unordered_map<const THL7ElementDef *, std::vector<std::unique_ptr<THL7ElementData>>> groups;
    for (auto &r : reps)
        groups[r->ElementDef].push_back(std::move(r));
    std::vector<std::unique_ptr<THL7ElementData>> merged;
    merged.reserve(values.size() + reps.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const THL7ElementDef *def = values[i]->ElementDef;
        merged.push_back(std::move(values[i]));
        if (def && last[def] == i) {
            auto g = groups.find(def);
            if (g != groups.end())
                for (auto &r : g->second)
                    merged.push_back(std::move(r));
        }
    }
    values = std::move(merged);
    reps.clear();
}

bool structureMatches(const THL7MessageDef *def, QStringView structure)
{
    const QString &type = def->MessageType();
    const QString &event = def->TriggerEvent();
    const QString &cd = def->ComponentDelimiter;
    if (structure.size() != type.size() + cd.size() + event.size())
        return false;
    return structure.startsWith(type) && structure.mid(type.size(), cd.size()) == cd &&
           structure.endsWith(event);
}

// MSH-9's first seven characters, found by counting eight field delimiters
// (the text's own fourth character); the count wraps to the start of the text
// when a search finds nothing.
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
    return text.mid(p, 7);
}

void chopTrailing(QString &out, int ch)
{
    if (ch == NoChar)
        return;
    qsizetype n = out.size();
    while (n > 0 && out.at(n - 1).unicode() == ch)
        --n;
    out.truncate(n);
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
    RawSegment = value;
    const QStringView text(RawSegment);
    const Delims d = Delims::of(FMessageDef);
    Tokenizer t(text, d);

    // The first token, taken whole, is the segment ID, stored as it stands.
    t.next(true);
    SetSegmentIDRaw(t.token.toString());
    auto &values = ElementDataList.Storage();
    auto store = [&](THL7ElementData *v, QStringView token) {
        if (v->FMessageDef == FMessageDef && FMessageDef)
            v->FValueString = hl7::unescape(token, d);
        else
            v->SetAsHL7String(token.toString());
    };

    const FieldIndex index(values);
    if (SegmentID() == MshID) {
        // MSH-1 is the field delimiter itself; MSH-2 (encoding characters) is one token.
        if (THL7ElementData *v = index.find(1, 0, 0))
            v->SetAsHL7String(FieldDelimiter());
        t.next(true);
    } else {
        t.next(false);
    }

    if (!values.empty()) {
        std::vector<std::unique_ptr<THL7ElementData>> reps;
        while (!t.token.isEmpty() || !t.atEnd()) {
            if (THL7ElementData *v = index.find(t.F, t.C, t.S)) {
                if (t.R > 0) {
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
            auto v = std::make_unique<THL7ElementData>(FMessageDef);
            store(v.get(), t.token);
            values.push_back(std::move(v));
            t.next(false);
        }
    }
}

QString THL7SegmentData::AsString() const
{
    const Delims d = Delims::of(FMessageDef);
    const bool isMsh = SegmentID() == MshID;
    QString out = SegmentID();
    out.reserve(RawSegment.size() + 64);

    const auto &values = ElementDataList.Storage();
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
    for (size_t i = first; i < values.size(); ++i) {
        const THL7ElementData *v = values[i].get();
        const THL7ElementDef *def = v->ElementDef;
        if (!def) {
            out.append(QLatin1String("|NO ELEMENT DEF"));
            continue;
        }
        const int fn = def->FieldNumber;
        const int cn = def->ComponentNumber;
        const int sn = def->SubComponentNumber;
        if (fn > fieldPos) {
            while (fieldPos < fn) {
                chopTrailing(out, d.cd);
                appendDelim(out, d.fd);
                ++fieldPos;
            }
            compPos = 1;
            subPos = 1;
            for (; compPos < cn; ++compPos)
                appendDelim(out, d.cd);
            for (; subPos < sn; ++subPos)
                appendDelim(out, d.sd);
        } else if (cn > compPos) {
            for (; compPos < cn; ++compPos)
                appendDelim(out, d.cd);
            subPos = 1;
            for (; subPos < sn; ++subPos)
                appendDelim(out, d.sd);
        } else if (sn > subPos) {
            for (; subPos < sn; ++subPos)
                appendDelim(out, d.sd);
        } else {
            continue; // a repetition or a value out of order
        }
        // The encoding characters go out as they are.
        out.append(isMsh && fn == 2 ? v->AsString() : v->AsHL7String());
    }

    qsizetype n = out.size();
    while (n > 0) {
        const int c = out.at(n - 1).unicode();
        if (c != d.fd && c != d.cd && c != d.sd)
            break;
        --n;
    }
    out.truncate(n);
    out.append(u'\r');
    return out;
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
            AddSegmentUsingDef(cursor, def)->SetAsString(wholeText);
            return;
        }
    }
    THL7SegmentData *seg = AddSegmentNoDef(cursor);
    seg->SetSegmentID(id.toString());
    seg->SetAsString(wholeText);
}

void THL7MessageList::LoadDataFromStream(QIODevice &aStream)
{
    FMessageDefCursor = nullptr;
    QByteArray bytes;
    for (;;) {
        const QByteArray chunk = aStream.read(1 << 20);
        if (chunk.isEmpty())
            break;
        if (bytes.isEmpty())
            bytes = chunk;
        else
            bytes.append(chunk);
    }
    // Byte n is character n.
    const QString text = QString::fromLatin1(bytes);
    bytes.clear();
    const QChar *p = text.constData();
    const qsizetype n = text.size();
    qsizetype start = 0;
    // CR, LF and CR LF all end a segment; empty segments are skipped, and a
    // last segment without its end is kept.
    for (qsizetype i = 0; i <= n; ++i) {
        if (i == n || p[i] == u'\r' || p[i] == u'\n') {
            if (i > start)
                addSegmentText(QStringView(p + start, i - start), nullptr);
            start = i + 1;
        }
    }
}

void THL7MessageList::LoadDataFromFile(const QString &sFileName)
{
    QFile file(sFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError::cannotOpen(sFileName, file.errorString());
    LoadDataFromStream(file);
}

void THL7MessageList::SaveDataToStream(QIODevice &aStream) const
{
    QByteArray out;
    for (const THL7SegmentData *seg : MessageData()->SegmentDataList) {
        // toLatin1 writes "?" for a character above 255.
        const QByteArray bytes = seg->AsString().toLatin1();
        if (!bytes.isEmpty())
            out.append(bytes);
    }
    if (out.isEmpty())
        return;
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
