// Message data: segments, values and the value accessors.
#include "engine/HL7Message.h"
#include "HL7MessagePrivate.h"

#include <cstdio>
#include <new>

namespace hl7 {

namespace {
// Returns the first UTF-16 unit of a delimiter setting, or NoChar when the setting is empty, so an
// unset delimiter never matches a real character; for example "|^" gives '|'.
int firstChar(const QString &s)
{
    return s.isEmpty() ? NoChar : s.at(0).unicode();
}
} // namespace

// Each delimiter string is reduced to its first character; with a null definition the Delims keep
// their default-constructed members.
Delims Delims::of(const THL7MessageDef *def)
{
    Delims d;
    if (def) {
        d.fd = firstChar(def->FieldDelimiter);
        d.cd = firstChar(def->ComponentDelimiter);
        d.sd = firstChar(def->SubComponentDelimiter);
        d.rd = firstChar(def->FieldRepeatDelimiter);
        d.esc = firstChar(def->EscapeCharacter);
    }
    return d;
}

// Maps the escape character to E, the field delimiter to F, the component to S, the subcomponent
// to T and the repeat delimiter to R, each written as backslash-letter-backslash. The sequences
// always use a literal backslash, whatever the escape character is. If two delimiters are equal,
// the first test in that order wins. With '|' as field delimiter, "a|b" becomes "a\F\b".
QString escape(const QString &text, const Delims &d)
{
    // Escape character first, so the backslashes of the sequences that follow
    // are never escaped again; one pass gives the same as replace-alls in that order.
    auto code = [&d](char16_t c) -> char {
        const int u = c;
        if (u == d.esc)
            return 'E';
        if (u == d.fd)
            return 'F';
        if (u == d.cd)
            return 'S';
        if (u == d.sd)
            return 'T';
        if (u == d.rd)
            return 'R';
        return 0;
    };
    qsizetype i = 0;
    const qsizetype n = text.size();
    const QChar *p = text.constData();
    // Finds the first character that needs a sequence; when none does, the input is returned as
    // is, with no new string built.
    while (i < n && !code(p[i].unicode()))
        ++i;
    if (i == n)
        return text;
    QString out;
    // Each escaped character grows the text by two, so the extra 16 covers eight sequences before
    // the string reallocates.
    out.reserve(n + 16);
    out.append(p, i);
    for (; i < n; ++i) {
        const char c = code(p[i].unicode());
        if (c) {
            out.append(u'\\');
            out.append(QLatin1Char(c));
            out.append(u'\\');
        } else {
            out.append(p[i]);
        }
    }
    return out;
}

// Turns backslash-letter-backslash sequences back into the message's delimiters. Only the five
// letters F, S, T, R and E are known; any other sequence is copied through a character at a time.
// The closing backslash of an unknown sequence can open the next one, so "\H\F\" gives "\H|". A
// known letter whose delimiter is NoChar is dropped from the output.
QString unescape(QStringView text, const Delims &d)
{
    const qsizetype n = text.size();
    const QChar *p = text.data();
    qsizetype i = text.indexOf(u'\\');
    if (i < 0)
        return text.toString();
    QString out;
    out.reserve(n);
    out.append(p, i);
    while (i < n) {
        const QChar c = p[i];
        // The test i + 2 < n makes sure all three characters of a sequence are inside the text
        // before they are read.
        if (c == u'\\' && i + 2 < n && p[i + 2] == u'\\') {
            // -2 marks an unknown letter and is checked apart from NoChar, which means the
            // sequence is known but has nothing to put back.
            int repl = -2;
            switch (p[i + 1].unicode()) {
            case u'F': repl = d.fd; break;
            case u'S': repl = d.cd; break;
            case u'T': repl = d.sd; break;
            case u'R': repl = d.rd; break;
            case u'E': repl = d.esc; break;
            default: break;
            }
            if (repl != -2) {
                if (repl != NoChar)
                    out.append(QChar(static_cast<char16_t>(repl)));
                i += 3;
                continue;
            }
        }
        out.append(c);
        ++i;
    }
    return out;
}

// Appends text to out with characters at or below 32 trimmed from both ends, then escaped with the
// same letters as escape(). A null d appends the trimmed text unescaped. Between sequences the
// plain characters are appended as whole runs rather than one by one; for example "  a^b " becomes
// "a\S\b" when '^' is the component delimiter.
void appendEscaped(QString &out, const QString &text, const Delims *d)
{
    const QChar *p = text.constData();
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && p[b].unicode() <= 32)
        ++b;
    while (e > b && p[e - 1].unicode() <= 32)
        --e;
    if (!d) {
        out.append(p + b, e - b);
        return;
    }
    qsizetype run = b; // start of the characters not yet appended
    for (qsizetype i = b; i < e; ++i) {
        const int u = p[i].unicode();
        char code = 0;
        if (u == d->esc)
            code = 'E';
        else if (u == d->fd)
            code = 'F';
        else if (u == d->cd)
            code = 'S';
        else if (u == d->sd)
            code = 'T';
        else if (u == d->rd)
            code = 'R';
        if (!code)
            continue;
        out.append(p + run, i - run);
        const QChar seq[3] = {u'\\', QLatin1Char(code), u'\\'};
        out.append(seq, 3);
        run = i + 1;
    }
    out.append(p + run, e - run);
}

// Unlike QString::trimmed, this drops only code units 0 to 32 (control characters and space), so a
// non-ASCII space is kept. When nothing is dropped, the input is returned without a copy.
QString trimControl(const QString &text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && text.at(b).unicode() <= 32)
        ++b;
    while (e > b && text.at(e - 1).unicode() <= 32)
        --e;
    if (b == 0 && e == text.size())
        return text;
    return text.mid(b, e - b);
}

} // namespace hl7

using hl7::Delims;

namespace {

// Reads exactly eight characters as a four-digit year, then two-digit month and day. Text of any
// other length, or text that fails IsNumeric, gives 0.
TDateTime decodeDate(const QString &t)
{
    if (t.size() != 8 || !IsNumeric(t, 0))
        return 0;
    const int y = StrToInt(t.mid(0, 4));
    const int m = StrToInt(t.mid(4, 2));
    const int d = StrToInt(t.mid(6, 2));
    return EncodeDate(y, m, d);
}

// A missing or non-numeric part counts as 0, so a time of only hours and minutes gets zero
// seconds.
int timePart(const QString &t, qsizetype from, qsizetype len)
{
    const QString part = t.mid(from, len);
    if (part.isEmpty() || !IsNumeric(part, 0))
        return 0;
    return StrToInt(part);
}

// hhmmss, then milliseconds: behind a full stop in characters 8 to 11
// ("hhnnss.zzz"), or straight after the seconds as the date-time writer puts
// them ("hhnnsszzz").
TDateTime decodeTime(const QString &t)
{
    // The full stop layout is chosen when the seventh character is missing or not a digit. For
    // example "123045.250" takes milliseconds from position 7 and "123045250" from position 6,
    // giving 250 both times.
    const bool point = t.size() <= 6 || t.at(6) < u'0' || t.at(6) > u'9';
    const int ms = point ? timePart(t, 7, 4) : timePart(t, 6, 3);
    return EncodeTime(timePart(t, 0, 2), timePart(t, 2, 2), timePart(t, 4, 2), ms);
}

QString formatDate(TDateTime value)
{
    int y = 0, m = 0, d = 0;
    DecodeDate(value, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return QString::fromLatin1(buf);
}

// With point set the layout is "hhnnss.zzz", otherwise "hhnnsszzz"; these are the two layouts
// decodeTime reads.
QString formatTime(TDateTime value, bool point)
{
    int h = 0, n = 0, s = 0, ms = 0;
    DecodeTime(value, h, n, s, ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, point ? "%02d%02d%02d.%03d" : "%02d%02d%02d%03d", h, n, s, ms);
    return QString::fromLatin1(buf);
}

} // namespace

// ---------------------------------------------------------------------------
// THL7ElementData

namespace {

// A per-thread stack of freed value blocks, bounded so that one huge message
// does not keep its memory for the life of the thread. Plain thread-locals keep
// the fast path free of initialisation checks.
constexpr int MaxKeptValues = 8192;
// Holds up to MaxKeptValues block pointers; the array is allocated on the first block kept in the
// thread.
thread_local void **t_kept = nullptr;
thread_local int t_keptCount = 0;
thread_local bool t_keptGone = false; // the thread is ending: no more keeping

// Runs at thread exit. It frees every kept block and the array, then sets t_keptGone so that
// values deleted later in the teardown go straight to the global delete instead of starting a new
// stack.
struct KeptValuesRelease {
    ~KeptValuesRelease()
    {
        for (int i = 0; i < t_keptCount; ++i)
            ::operator delete(t_kept[i]);
        delete[] t_kept;
        t_kept = nullptr;
        t_keptCount = 0;
        t_keptGone = true;
    }
};

bool keepValue(void *p)
{
    if (!t_kept) {
        if (t_keptGone)
            return false;
        // Declaring the releaser at the first keep is what registers its destructor for this
        // thread's exit.
        thread_local KeptValuesRelease release;
        (void)release;
        // If the array cannot be allocated, keeping is declined and the caller frees the block
        // normally.
        t_kept = new (std::nothrow) void *[MaxKeptValues];
        if (!t_kept)
            return false;
    }
    if (t_keptCount >= MaxKeptValues)
        return false;
    t_kept[t_keptCount++] = p;
    return true;
}

} // namespace

// Under AddressSanitizer values are never reused, so a stale pointer to a
// freed value is still caught.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEVIX_VALUES_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TEVIX_VALUES_UNDER_ASAN)
// Being constexpr, the flag lets the reuse branches in operator new and delete drop out of the
// build.
constexpr bool ReuseValueMemory = false;
#else
constexpr bool ReuseValueMemory = true;
#endif

// Only requests of exactly sizeof(THL7ElementData) take a kept block, so a larger derived type
// always gets fresh memory. Kept blocks come from the global new, so a block may be freed on one
// thread and reused on another.
void *THL7ElementData::operator new(std::size_t size)
{
    if (ReuseValueMemory && size == sizeof(THL7ElementData) && t_keptCount > 0)
        return t_kept[--t_keptCount];
    return ::operator new(size);
}

void THL7ElementData::operator delete(void *p, std::size_t size) noexcept
{
    if (!p)
        return;
    // A block is kept only when the size matches and the stack has room; otherwise it goes back to
    // the global delete.
    if (ReuseValueMemory && size == sizeof(THL7ElementData) && keepValue(p))
        return;
    ::operator delete(p);
}

THL7ElementData::THL7ElementData(THL7MessageDef *aMessage) : FMessageDef(aMessage) {}

// The stored value keeps any surrounding spaces or control characters; they are dropped only when
// the value is read.
QString THL7ElementData::AsString() const
{
    return hl7::trimControl(FValueString);
}

void THL7ElementData::SetAsString(const QString &value)
{
    FValueString = value;
}

// Without a message definition there are no delimiters to escape, so the trimmed value is returned
// plain.
QString THL7ElementData::AsHL7String() const
{
    const QString s = AsString();
    if (!FMessageDef)
        return s;
    return hl7::escape(s, Delims::of(FMessageDef));
}

void THL7ElementData::SetAsHL7String(const QString &value)
{
    if (!FMessageDef) {
        FValueString = value;
        return;
    }
    FValueString = hl7::unescape(value, Delims::of(FMessageDef));
}

qint32 THL7ElementData::AsInteger() const
{
    return StrToInt(FValueString);
}

void THL7ElementData::SetAsInteger(qint32 value)
{
    FValueString = QString::number(value);
}

double THL7ElementData::AsFloat() const
{
    return StrToFloat(FValueString);
}

void THL7ElementData::SetAsFloat(double value)
{
    FValueString = FloatToStr(value);
}

TDateTime THL7ElementData::AsDate() const
{
    if (!ElementDef)
        return 0;
    switch (ElementDef->ElementType) {
    case hdtDT:
    case hdtDTM:
        // Only DT and DTM elements give a date, read from the first eight characters; any other
        // type, or a value without an element definition, gives 0.
        return decodeDate(FValueString.left(8));
    default:
        return 0;
    }
}

void THL7ElementData::SetAsDate(TDateTime value)
{
    FValueString = value == 0 ? QString() : formatDate(value);
}

TDateTime THL7ElementData::AsDateTime() const
{
    if (!ElementDef)
        return 0;
    switch (ElementDef->ElementType) {
    case hdtDT:
        return decodeDate(FValueString.left(8));
    case hdtTM:
        // The time is read from character 8 on, up to 11 characters, which covers "hhnnss.zzzz";
        // this is why SetAsTime pads the front.
        return decodeTime(FValueString.mid(8, 11));
    case hdtDTM:
        // A DTM value is the date plus the time of day, both read from the one string.
        return decodeDate(FValueString.left(8)) + decodeTime(FValueString.mid(8, 11));
    default:
        return 0;
    }
}

void THL7ElementData::SetAsDateTime(TDateTime value)
{
    // Zero clears the value and a value with no time of day writes only the eight-digit date. Any
    // other value writes the date followed by nine time digits with no full stop, seventeen
    // characters in all.
    if (value == 0)
        FValueString.clear();
    else if (TimeOf(value) == 0)
        FValueString = formatDate(value);
    else
        FValueString = formatDate(value) + formatTime(value, false);
}

TDateTime THL7ElementData::AsTime() const
{
    return AsDateTime();
}

void THL7ElementData::SetAsTime(TDateTime value)
{
    // The blanks put the time at character 9, where the readers look for it.
    FValueString = QStringLiteral("        ") + formatTime(value, true);
}

// ---------------------------------------------------------------------------
// THL7SegmentData

THL7SegmentData::THL7SegmentData(THL7MessageDef *aMessage) : FMessageDef(aMessage) {}

THL7SegmentData::~THL7SegmentData() = default;

void THL7SegmentData::SetSegmentID(const QString &value)
{
    // UpperCaseAZ is applied here, while SetSegmentIDRaw stores the ID as given.
    FSegmentID = UpperCaseAZ(value);
}

void THL7SegmentData::SetSegmentIDRaw(const QString &value)
{
    FSegmentID = value;
}

QString THL7SegmentData::FieldDelimiter() const
{
    // Without a message definition, each delimiter accessor falls back to its default.
    return FMessageDef ? FMessageDef->FieldDelimiter : DefaultFieldDelimiter;
}

QString THL7SegmentData::ComponenetDelimiter() const
{
    return FMessageDef ? FMessageDef->ComponentDelimiter : DefaultComponentDelimiter;
}

QString THL7SegmentData::SubComponenetDelimiter() const
{
    return FMessageDef ? FMessageDef->SubComponentDelimiter : DefaultSubComponentDelimiter;
}

QString THL7SegmentData::FieldRepeatDelimiter() const
{
    return FMessageDef ? FMessageDef->FieldRepeatDelimiter : DefaultFieldRepeatDelimiter;
}

QString THL7SegmentData::EscapeCharacter() const
{
    return FMessageDef ? FMessageDef->EscapeCharacter : DefaultEscapeCharacter;
}

THL7ElementData *THL7SegmentData::AddElementUsingDef(THL7ElementDef *anElementDef)
{
    // The new value shares the segment's message definition, so its escaping uses the same
    // delimiters.
    auto value = std::make_unique<THL7ElementData>(FMessageDef);
    value->ElementDef = anElementDef;
    return ElementDataList.Add(std::move(value));
}

// nSequence counts from 1 over values whose definition has this ID; values without a definition
// are skipped, and 0 or a negative count gives null.
THL7ElementData *THL7SegmentData::ElementByID(const QString &sElementID, int nSequence) const
{
    if (nSequence < 1)
        return nullptr;
    int count = 0;
    for (THL7ElementData *value : ElementDataList) {
        if (value->ElementDef && value->ElementDef->ElementID == sElementID) {
            if (++count == nSequence)
                return value;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// THL7MessageData

THL7MessageData::THL7MessageData() = default;

THL7MessageData::~THL7MessageData() = default;

void THL7MessageData::AddToLog(const QString &sText, int nIndex)
{
    // A negative index appends, and an index equal to the log size also appends through insert;
    // anything larger throws.
    if (nIndex < 0) {
        Log.append(sText);
        return;
    }
    if (nIndex > Log.size())
        throw EListError::indexOutOfBounds(nIndex);
    Log.insert(nIndex, sText);
}

void THL7MessageData::CleanLog() {}

void THL7MessageData::ValidateMessage()
{
    Log.clear();
    // No check is made on a segment yet.
    CleanLog();
}

bool THL7MessageData::DoesSegmentExist(const QString &sSegmentID, int nMessageStart) const
{
    // A positive nMessageStart is taken as the index of the message's MSH, so the scan starts just
    // after it. The scan stops at the next MSH, because that segment starts another message.
    int i = nMessageStart > 0 ? nMessageStart + 1 : 0;
    for (; i < SegmentDataList.Count(); ++i) {
        const THL7SegmentData *seg = SegmentDataList.Storage()[static_cast<size_t>(i)].get();
        if (seg->SegmentID() == QLatin1String("MSH"))
            break;
        if (seg->SegmentID() == sSegmentID)
            return true;
    }
    return false;
}

QString THL7MessageData::MessageStructure() const
{
    // For example, message type "ADT" and trigger event "A01" give "ADT_A01".
    return FMessageType + u'_' + FTriggerEvent;
}

// ---------------------------------------------------------------------------
// THL7MessageList (data side)

void THL7MessageList::ClearData()
{
    // Replaces all segment data with a fresh object and resets the value count with it.
    FMessageData = std::make_unique<THL7MessageData>();
    FValueCount = 0;
}

THL7SegmentData *THL7MessageList::AddSegmentUsingDef(THL7MessageDef *aParentMessage, THL7SegmentDef *aSegmentDef)
{
    // A null definition adds nothing and returns null.
    if (!aSegmentDef)
        return nullptr;
    auto seg = std::make_unique<THL7SegmentData>(aParentMessage);
    seg->SetSegmentID(aSegmentDef->SegmentID());
    seg->SegmentDef = aSegmentDef;
    THL7SegmentData *raw = FMessageData->SegmentDataList.Add(std::move(seg));
    auto &values = raw->ElementDataList.Storage();
    // One value is made per element definition, in definition order; reserving first keeps the
    // list from growing in steps.
    values.reserve(static_cast<size_t>(aSegmentDef->ElementDefList.Count()));
    for (THL7ElementDef *def : aSegmentDef->ElementDefList)
        raw->AddElementUsingDef(def);
    return raw;
}

// The segment gets neither an ID nor any element values; the caller must set both.
THL7SegmentData *THL7MessageList::AddSegmentNoDef(THL7MessageDef *aParentMessage)
{
    return FMessageData->SegmentDataList.Add(std::make_unique<THL7SegmentData>(aParentMessage));
}
