// The Messages row's list fields of a collected file: "Message Type",
// "Patient Name" and "Date of Service", read from its first messages.

#include "engine/HL7Message.h"
#include "transfer/TransferJob.h"

#include <cstring>

namespace transferjob {
namespace {
// The list shows a few dozen characters of each value, and no definition
// has a value past this field: each field is read to this many bytes at most,
// and each segment to this many fields, so one huge value (a name the size
// of the file) costs nothing to read.
constexpr qsizetype kFieldBytes = 4096;
constexpr qsizetype kFieldsPerSegment = 1000;
// Segments parsed at first; doubled while a value is still missing.
constexpr qsizetype kFirstSegments = 32;

// MSH-9.1 or MSH-9.2 of a message's text holds a NUL byte.
bool Msh9HoldsNul(QByteArrayView message)
{
    if (message.size() < 5)
        return false;
    const char component = message[4];
    const QByteArrayView value = RawHeaderField(message, 9);
    qsizetype second = value.indexOf(component);
    second = second < 0 ? value.size() : value.indexOf(component, second + 1);
    return value.first(second < 0 ? value.size() : second).contains('\0');
}

// Whether a segment holds a field longer than kFieldBytes, or more than
// kFieldsPerSegment fields.
bool needsCut(QByteArrayView segment, char delimiter)
{
    qsizetype fields = 0;
    for (qsizetype from = 0;; ++fields) {
        const qsizetype at = segment.indexOf(delimiter, from);
        const qsizetype end = at < 0 ? segment.size() : at;
        if (end - from > kFieldBytes || fields >= kFieldsPerSegment)
            return true;
        if (at < 0)
            return false;
        from = at + 1;
    }
}

// Appends the segment with each field cut to kFieldBytes (on a character's
// first byte) and without its fields past kFieldsPerSegment.
void appendCut(QByteArray &out, QByteArrayView segment, char delimiter)
{
    for (qsizetype fields = 0; fields < kFieldsPerSegment; ++fields) {
        const qsizetype at = segment.indexOf(delimiter);
        QByteArrayView field = at < 0 ? segment : segment.first(at);
        if (field.size() > kFieldBytes) {
            qsizetype n = kFieldBytes;
            while (n > 0 && (uchar(field[n]) & 0xC0) == 0x80)
                --n;
            field = field.first(n);
        }
        out += field;
        if (at < 0)
            break;
        out += delimiter;
        segment = segment.sliced(at + 1);
    }
    out += '\r';
}

// The first segments of a message as the reader would see them, each field
// cut (a segment's values depend only on the segments before it, and a
// value's first characters only on its first bytes): a part of the message
// itself, or a cut copy in storage. more: segments were left out.
QByteArrayView boundedSegments(QByteArrayView message, qsizetype segments, bool &more, QByteArray &storage)
{
    const char delimiter = message.startsWith("MSH") && message.size() > 3 ? message[3] : '|';
    more = false;
    bool cut = false;
    const char *const begin = message.data();
    const char *const end = begin + message.size();
    const char *p = begin;
    qsizetype taken = 0;
    while (p < end) {
        const char *cr = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)));
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(cr ? cr - p : end - p)));
        const char *stop = lf ? lf : (cr ? cr : end);
        if (stop > p) {
            if (taken == segments) {
                more = true;
                break;
            }
            ++taken;
            const QByteArrayView segment(p, stop - p);
            if (!cut && needsCut(segment, delimiter)) {
                cut = true;
                storage = QByteArray(begin, p - begin);
            }
            if (cut)
                appendCut(storage, segment, delimiter);
        }
        p = stop < end ? stop + 1 : end;
    }
    return cut ? QByteArrayView(storage) : message.first(p - begin);
}
} // namespace

// The three list fields; a value that cannot be read stays empty and the
// file is stored all the same, so one bad file never blocks the newer ones.
void TTransferJob::ReadFields(const QByteArray &bytes, const QString &name, QString &type, QString &patient,
                              TDateTime &dos)
{
    auto guarded = [&](const QString &what, const std::function<void()> &read) {
        try {
            read();
            return true;
        } catch (const std::exception &e) {
            line(QStringLiteral("%1: %2 left empty: %3").arg(name, what, FailureText(e)));
            return false;
        }
    };
    // One message at a time, and only until every value is found: the
    // first message names a batch file, and memory stays that of a few
    // segments of one message.
    bool typeFound = false, nameFound = false, dosFound = false, parsedOne = false, typeNul = false;
    QString typeText, nameText;
    TDateTime dosValue = 0;
    const QByteArrayView file(bytes);
    // Names are kept as sent: a file that declares UTF-8 is read as UTF-8.
    THL7TextDecoding decoding;
    qsizetype start = decoding.ReadLead(file);
    auto find = [&](const QString &id) -> THL7ElementData * {
        for (const THL7SegmentData *seg : m_document->MessageData()->SegmentDataList)
            if (THL7ElementData *el = seg->ElementByID(id))
                return el;
        return nullptr;
    };
    auto text = [&](const QString &id) {
        const THL7ElementData *el = find(id);
        return el ? el->AsString() : QString();
    };
    const QString msh9 = QStringLiteral("MSH-9.1"), pid5 = QStringLiteral("PID-5.1.1"), ft14 = QStringLiteral("FT1-4.1");
    while (start < file.size() && !(typeFound && nameFound && dosFound)) {
        const qsizetype next = NextMessageStart(file, start + 1);
        const QByteArrayView part = file.sliced(start, (next < 0 ? file.size() : next) - start);
        start = next < 0 ? file.size() : next;
        // The message's first segments, more of them while a value is still
        // missing and the message has more.
        bool readable = true;
        for (qsizetype segments = kFirstSegments;; segments *= 2) {
            bool more = false;
            QByteArray storage;
            const QByteArrayView text = boundedSegments(part, segments, more, storage);
            THL7TextDecoding tried = decoding;
            m_document->ClearData();
            readable = guarded(QStringLiteral("message not readable,"), [&] { m_document->LoadDataFromText(text, &tried); });
            if (!readable)
                break;
            const bool all = (typeFound || find(msh9)) && (nameFound || find(pid5)) && (dosFound || find(ft14));
            if (all || !more) {
                decoding = tried;
                break;
            }
        }
        if (!readable)
            break;
        parsedOne = true;
        if (!typeFound && (typeFound = find(msh9) != nullptr))
            guarded(QStringLiteral("Message Type"), [&] { typeText = text(msh9) + u'.' + text(QStringLiteral("MSH-9.2")); });
        if (!nameFound && (nameFound = find(pid5) != nullptr))
            guarded(QStringLiteral("Patient Name"),
                    [&] { nameText = text(pid5) + QStringLiteral(", ") + text(QStringLiteral("PID-5.2")); });
        if (const THL7ElementData *el = dosFound ? nullptr : find(ft14)) {
            dosFound = true;
            if (el->AsString().contains(QChar(0)))
                line(QStringLiteral("%1: Date of Service left empty: it holds a NUL character").arg(name));
            else
                guarded(QStringLiteral("Date of Service"), [&] { dosValue = el->AsDate(); });
        }
        // A NUL in the type or event leaves the message without its
        // definition, so MSH-9 is never found: say why it stays empty.
        if (!typeFound && !typeNul)
            typeNul = Msh9HoldsNul(part);
    }
    m_document->ClearData();
    // Values not found read as the parts' joins alone, as a whole file read did.
    if (parsedOne && !typeFound)
        typeText = typeNul ? QString(QChar(0)) : QStringLiteral(".");
    if (parsedOne && !nameFound)
        nameText = QStringLiteral(", ");
    type = typeText;
    patient = nameText;
    dos = dosValue;
    // A value the link database cannot hold stays empty; the file itself is
    // stored as it came, and the import fails it with its own reason.
    auto storable = [&](const QString &what, QString &value) {
        if (value.contains(QChar(0))) {
            line(QStringLiteral("%1: %2 left empty: it holds a NUL character").arg(name, what));
            value.clear();
        }
    };
    storable(QStringLiteral("Message Type"), type);
    storable(QStringLiteral("Patient Name"), patient);
}

} // namespace transferjob
