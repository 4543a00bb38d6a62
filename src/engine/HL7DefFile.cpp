// Definition files: the typed-value body and the reader and writer of the
// definition classes.

#include "engine/HL7DefFile.h"

#include "engine/HL7Cipher.h"
#include "engine/HL7Message.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QSaveFile>

#include <memory>

namespace {

// Every read failure of the typed values leaves as an EReadError carrying this text, and
// [[noreturn]] lets a failing branch end with the call.
[[noreturn]] void readError(const char *text)
{
    throw EReadError(QString::fromLatin1(text));
}

} // namespace

// ---------------------------------------------------------------------------
// Typed values

qint64 THL7DefReader::BytesLeft() const
{
    // A sequential device has no total size, so only what it holds available now counts; otherwise
    // it is the rest of the device from its position, never below 0.
    if (m_stream.isSequential())
        return m_stream.bytesAvailable();
    return qMax<qint64>(0, m_stream.size() - m_stream.pos());
}

// A read that returns fewer bytes than asked, whether at the end of the device or on an error,
// raises "Stream read error".
void THL7DefReader::readExact(char *data, qint64 size)
{
    if (m_stream.read(data, size) != size)
        readError("Stream read error");
}

quint8 THL7DefReader::readByte()
{
    char b = 0;
    readExact(&b, 1);
    return quint8(b);
}

qint32 THL7DefReader::ReadInteger()
{
    uchar b[4];
    readExact(reinterpret_cast<char *>(b), 4);
    // Bytes are little-endian: 01 00 00 80 gives 0x80000001, which as qint32 is -2147483647.
    return qint32(quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24));
}

bool THL7DefReader::ReadBoolean()
{
    // Any nonzero byte reads as true, so a stored 2 is true even though the writer only ever puts
    // 0 or 1.
    return readByte() != 0;
}

QString THL7DefReader::ReadText()
{
    // Byte count: 7 bits a byte, at most five bytes; bits past 32 are dropped.
    quint32 value = 0;
    // Each byte adds its low 7 bits at the next group and a set top bit means another byte
    // follows: 0x84 0x01 gives 4 + (1 << 7) = 132 bytes, that is 66 characters. At shift 28 only 4
    // bits of the fifth byte fit, and a sixth byte is refused.
    int shift = 0;
    for (;;) {
        if (shift == 35)
            readError("Invalid 7 bit integer stream encoding");
        const quint8 b = readByte();
        value |= quint32(b & 0x7F) << shift;
        shift += 7;
        if ((b & 0x80) == 0)
            break;
    }
    // A decoded count of 2^31 or more turns negative here and is refused just below.
    const qint32 byteCount = qint32(value);
    // An odd count cannot hold whole UTF-16 code units.
    if (byteCount < 0 || byteCount % 2 != 0)
        readError("Invalid string length");
    if (byteCount == 0)
        return QString();
    // Checked before anything is allocated for it.
    if (byteCount > BytesLeft())
        readError("Attempt to read past end of stream");
    QByteArray bytes(byteCount, Qt::Uninitialized);
    // A short read is refused here as well, since BytesLeft of a sequential device only counts
    // what is available now.
    if (m_stream.read(bytes.data(), byteCount) != byteCount)
        readError("Attempt to read past end of stream");
    QString text(byteCount / 2, Qt::Uninitialized);
    const auto *src = reinterpret_cast<const uchar *>(bytes.constData());
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(src[2 * i] | (src[2 * i + 1] << 8)));
    return text;
}

int THL7DefReader::ReadOrdinal(int nValueCount, const QString &sWhat)
{
    // Only the low byte is the ordinal: a stored 0x00000102 reads as 2. After the mask the value
    // is 0..255, so only the upper bound needs a check, and the message shows the whole raw
    // integer.
    const qint32 raw = ReadInteger();
    const int ordinal = raw & 0xFF;
    if (ordinal >= nValueCount)
        throw EReadError(QStringLiteral("Invalid %1 value %2 (0 to %3 expected)")
                             .arg(sWhat).arg(raw).arg(nValueCount - 1));
    return ordinal;
}

qint32 THL7DefReader::ReadCount(qint64 nMinRecordBytes)
{
    const qint32 count = ReadInteger();
    // A count of zero or below means no records and is never an error.
    if (count <= 0)
        return 0;
    // The product is taken in 64 bits so it cannot overflow. With 48 bytes for each element
    // record, a count of 1000 needs at least 48000 bytes left before any record is built.
    if (qint64(count) * nMinRecordBytes > BytesLeft())
        readError("Stream read error");
    return count;
}

void THL7DefWriter::writeExact(const char *data, qint64 size)
{
    // A partial write raises EWriteError; whatever the device took before that stays on it.
    if (m_stream.write(data, size) != size)
        throw EWriteError(QStringLiteral("Stream write error"));
}

void THL7DefWriter::WriteInteger(qint32 nValue)
{
    // The value is cast to unsigned first so the shifts are well defined for negatives: -1 is
    // written FF FF FF FF.
    const quint32 v = quint32(nValue);
    const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
    writeExact(b, 4);
}

void THL7DefWriter::WriteBoolean(bool boValue)
{
    const char b = boValue ? 1 : 0;
    writeExact(&b, 1);
}

void THL7DefWriter::WriteText(const QString &sValue)
{
    QByteArray out;
    // The count is in bytes, two for each UTF-16 unit, written 7 bits at a time, low group first:
    // 200 characters are 400 = 0x190 bytes, which go out as 0x90 0x03.
    quint32 count = quint32(sValue.size()) * 2;
    while (count >= 0x80) {
        out.append(char((count & 0x7F) | 0x80));
        count >>= 7;
    }
    out.append(char(count));
    out.reserve(out.size() + sValue.size() * 2);
    for (const QChar c : sValue) {
        const char16_t u = c.unicode();
        out.append(char(u & 0xFF));
        out.append(char(u >> 8));
    }
    writeExact(out.constData(), out.size());
}

// ---------------------------------------------------------------------------
// Definition records

namespace {

// A delimiter of other than one character would make the parser and the
// escaping loop or misread every value: such a file is refused.
void checkDelimiter(const THL7MessageDef &def, const QString &value, const char *name)
{
    if (value.size() != 1)
        throw EReadError(QStringLiteral("Message type %1 %2: the %3 must be one character, not \"%4\"")
                             .arg(def.MessageType(), def.TriggerEvent(), QLatin1String(name), value));
}

QStringList splitLines(const QString &text)
{
    // As a string list takes text: lines end at CR LF, CR or LF; a final line
    // break adds no empty line.
    QStringList lines;
    // "A\r\nB\r\n" gives ["A", "B"], while "A\n\rB" gives ["A", "", "B"] because LF then CR is two
    // breaks. An empty text gives an empty list.
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (pos < n) {
        qsizetype end = pos;
        while (end < n && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n'))
            ++end;
        lines.append(text.mid(pos, end - pos));
        pos = end;
        if (pos < n && text[pos] == QLatin1Char('\r'))
            ++pos;
        if (pos < n && text[pos] == QLatin1Char('\n'))
            ++pos;
    }
    return lines;
}

} // namespace

QString HL7ElementPositionProblem(qint32 nField, qint32 nComponent, qint32 nSubComponent)
{
    const struct {
        const char *name;
        qint32 value;
    } positions[] = {{"field", nField}, {"component", nComponent}, {"subcomponent", nSubComponent}};
    // The numbers are checked in order and only the first one above the bound is reported: field
    // 1000 with component 2000 names just the field. Negative numbers pass.
    for (const auto &p : positions)
        if (p.value > HL7MaxElementPosition)
            return QStringLiteral("%1 number %2 is above %3").arg(QLatin1String(p.name)).arg(p.value).arg(HL7MaxElementPosition);
    return QString();
}

void THL7ElementDef::LoadDefFromStream(QIODevice &aStream)
{
    // The fields are read in exactly the order SaveDefToStream writes them. The ID is read before
    // the position check so that the error can name it, and reading stops there.
    THL7DefReader r(aStream);
    FieldNumber = r.ReadInteger();
    ComponentNumber = r.ReadInteger();
    SubComponentNumber = r.ReadInteger();
    ElementID = r.ReadText();
    const QString problem = HL7ElementPositionProblem(FieldNumber, ComponentNumber, SubComponentNumber);
    if (!problem.isEmpty())
        throw EReadError(QStringLiteral("Element %1: %2").arg(ElementID, problem));
    ElementName = r.ReadText();
    MaxLength = r.ReadInteger();
    // An ordinal error names both the field and the element, e.g. "Invalid Optionality of element
    // PID-5 value 9 (0 to 5 expected)".
    const QString of = QStringLiteral(" of element ") + ElementID;
    ElementType = ThdtDataType(r.ReadOrdinal(HL7DataTypeCount, QStringLiteral("ElementType") + of));
    DataType = r.ReadText();
    Optionality = THL7Optionality(r.ReadOrdinal(HL7OptionalityCount, QStringLiteral("Optionality") + of));
    Repeating = r.ReadBoolean();
    RepeatLimit = r.ReadInteger();
    CodeTable = r.ReadText();
    ItemNumber = r.ReadText();
    FieldCompSubType =
        TFieldCompSubType(r.ReadOrdinal(FieldCompSubTypeCount, QStringLiteral("FieldCompSubType") + of));
    DataSource = THL7DataSource(r.ReadOrdinal(HL7DataSourceCount, QStringLiteral("DataSource") + of));
    FieldName = r.ReadText();
    DataFunction = TffuDataFunction(r.ReadOrdinal(DataFunctionCount, QStringLiteral("DataFunction") + of));
    ValidValues = r.ReadText();
}

void THL7ElementDef::SaveDefToStream(QIODevice &aStream) const
{
    THL7DefWriter w(aStream);
    w.WriteInteger(FieldNumber);
    w.WriteInteger(ComponentNumber);
    w.WriteInteger(SubComponentNumber);
    w.WriteText(ElementID);
    w.WriteText(ElementName);
    w.WriteInteger(MaxLength);
    w.WriteOrdinal(ElementType);
    w.WriteText(DataType);
    w.WriteOrdinal(Optionality);
    w.WriteBoolean(Repeating);
    w.WriteInteger(RepeatLimit);
    w.WriteText(CodeTable);
    w.WriteText(ItemNumber);
    w.WriteOrdinal(FieldCompSubType);
    w.WriteOrdinal(DataSource);
    w.WriteText(FieldName);
    w.WriteOrdinal(DataFunction);
    w.WriteText(ValidValues);
}

void THL7SegmentDef::LoadDefFromStream(QIODevice &aStream)
{
    THL7DefReader r(aStream);
    // The ID is kept exactly as stored and is not upper-cased the way SetSegmentID would.
    SetSegmentIDRaw(r.ReadText());
    SegmentName = r.ReadText();
    Required = r.ReadBoolean();
    CanRepeat = r.ReadBoolean();
    SegmentRepeat = THL7SegmentRepeatInd(
        r.ReadOrdinal(SegmentRepeatCount, QStringLiteral("SegmentRepeat of segment ") + SegmentID()));
    // Any existing element definitions are dropped, so a load replaces them. If a later element
    // fails, the ones read before it stay in the list.
    ElementDefList.Clear();
    const qint32 count = r.ReadCount(HL7MinElementDefBytes);
    for (qint32 i = 0; i < count; ++i) {
        auto element = std::make_unique<THL7ElementDef>();
        element->LoadDefFromStream(aStream);
        ElementDefList.Add(std::move(element));
    }
}

void THL7SegmentDef::SaveDefToStream(QIODevice &aStream) const
{
    THL7DefWriter w(aStream);
    w.WriteText(SegmentID());
    w.WriteText(SegmentName);
    w.WriteBoolean(Required);
    w.WriteBoolean(CanRepeat);
    w.WriteOrdinal(SegmentRepeat);
    // The element count is written just before the elements themselves, which is where the
    // loader's ReadCount expects it.
    w.WriteInteger(ElementDefList.Count());
    for (const THL7ElementDef *element : ElementDefList)
        element->SaveDefToStream(aStream);
}

void THL7MessageDef::LoadDefFromStream(QIODevice &aStream)
{
    THL7DefReader r(aStream);
    // Type and trigger go through the upper-casing setters, whereas the segment ID is loaded as
    // stored.
    SetMessageType(r.ReadText());
    SetTriggerEvent(r.ReadText());
    Description = r.ReadText();
    FieldDelimiter = r.ReadText();
    // Each delimiter is checked right after it is read, so the error can name the type and trigger
    // already loaded.
    checkDelimiter(*this, FieldDelimiter, "field delimiter");
    ComponentDelimiter = r.ReadText();
    checkDelimiter(*this, ComponentDelimiter, "component delimiter");
    SubComponentDelimiter = r.ReadText();
    checkDelimiter(*this, SubComponentDelimiter, "subcomponent delimiter");
    FieldRepeatDelimiter = r.ReadText();
    checkDelimiter(*this, FieldRepeatDelimiter, "repetition delimiter");
    EscapeCharacter = r.ReadText();
    checkDelimiter(*this, EscapeCharacter, "escape character");
    SegmentDefList.Clear();
    const qint32 count = r.ReadCount(HL7MinSegmentDefBytes);
    for (qint32 i = 0; i < count; ++i) {
        // Each segment is owned by this message, so its delimiter accessors return the delimiters
        // just read.
        auto segment = std::make_unique<THL7SegmentDef>(this);
        segment->LoadDefFromStream(aStream);
        SegmentDefList.Add(std::move(segment));
    }
}

void THL7MessageDef::SaveDefToStream(QIODevice &aStream) const
{
    THL7DefWriter w(aStream);
    w.WriteText(MessageType());
    w.WriteText(TriggerEvent());
    w.WriteText(Description);
    w.WriteText(FieldDelimiter);
    w.WriteText(ComponentDelimiter);
    w.WriteText(SubComponentDelimiter);
    w.WriteText(FieldRepeatDelimiter);
    w.WriteText(EscapeCharacter);
    w.WriteInteger(SegmentDefList.Count());
    for (const THL7SegmentDef *segment : SegmentDefList)
        segment->SaveDefToStream(aStream);
}

void THL7MessageList::LoadDefFromStream(QIODevice &aStream)
{
    // The whole file is deciphered into memory first. The decipher never reports a failure, so a
    // damaged file shows up only as an EReadError from the typed values once the plain bytes run
    // out or do not parse.
    QBuffer plain;
    plain.open(QIODevice::ReadWrite);
    DecryptDefinitionStream(aStream, plain);
    // Writing left the buffer at its end, so it is rewound before the body is read.
    plain.seek(0);

    THL7DefReader r(plain);
    FObjectVersion = r.ReadInteger();
    DefinitionVersion = r.ReadInteger();
    DefinitionName = r.ReadText();
    HL7Version = r.ReadText();
    Key = r.ReadText();
    FTPHost = r.ReadText();
    FTPAccount = r.ReadText();
    FTPUserName = r.ReadText();
    FTPPassword = r.ReadText();
    FTPPort = r.ReadText();
    FTPHostTest = r.ReadText();
    FTPAccountTest = r.ReadText();
    FTPUserNameTest = r.ReadText();
    FTPPasswordTest = r.ReadText();
    FTPUploadDirectory = r.ReadText();
    FTPDownloadDirectory = r.ReadText();
    LaunchProgram = r.ReadText();
    ProgramParameters = r.ReadText();
    // The range allowed is 0 to esaSaveToFile, that is 0 to 5.
    SendAction = THL7SendAction(r.ReadOrdinal(esaSaveToFile + 1, QStringLiteral("SendAction of the definition")));
    // The login script is stored as a single text and split back into lines here.
    LoginScript = splitLines(r.ReadText());
    const qint32 count = r.ReadCount(HL7MinMessageDefBytes);
    for (qint32 i = 0; i < count; ++i) {
        // Appended only once read whole: a failure leaves it out.
        auto message = std::make_unique<THL7MessageDef>();
        message->LoadDefFromStream(plain);
        MessageDefList.Add(std::move(message));
    }
}

void THL7MessageList::SaveDefToStream(QIODevice &aStream) const
{
    QBuffer plain;
    plain.open(QIODevice::ReadWrite);
    THL7DefWriter w(plain);
    // The object version is always written as 1, whatever FObjectVersion holds.
    w.WriteInteger(1);
    w.WriteInteger(DefinitionVersion);
    w.WriteText(DefinitionName);
    w.WriteText(HL7Version);
    w.WriteText(Key);
    w.WriteText(FTPHost);
    w.WriteText(FTPAccount);
    w.WriteText(FTPUserName);
    w.WriteText(FTPPassword);
    w.WriteText(FTPPort);
    w.WriteText(FTPHostTest);
    w.WriteText(FTPAccountTest);
    w.WriteText(FTPUserNameTest);
    w.WriteText(FTPPasswordTest);
    w.WriteText(FTPUploadDirectory);
    w.WriteText(FTPDownloadDirectory);
    w.WriteText(LaunchProgram);
    w.WriteText(ProgramParameters);
    w.WriteOrdinal(SendAction);
    // Every line gets CR LF, including the last, so splitLines on load gives back the same lines.
    // A line that itself contains CR or LF would come back split.
    QString script;
    for (const QString &line : LoginScript)
        script += line + QLatin1String("\r\n");
    w.WriteText(script);
    w.WriteInteger(MessageDefList.Count());
    for (const THL7MessageDef *message : MessageDefList)
        message->SaveDefToStream(plain);

    // Nothing reaches aStream until the whole plain body has been built in memory.
    plain.seek(0);
    EncryptDefinitionStream(plain, aStream);
}

void THL7MessageList::LoadDefFromFile(const QString &sFileName)
{
    QFile file(sFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError::cannotOpen(sFileName, file.errorString());
    // Read errors pass to the caller, and the QFile closes as it goes out of scope.
    LoadDefFromStream(file);
}

void THL7MessageList::SaveDefToFile(const QString &sFileName) const
{
    // Written beside and renamed into place, so a failed save keeps the old file.
    QSaveFile file(sFileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EFCreateError::cannotCreate(sFileName, file.errorString());
    // If this throws, the QSaveFile is never committed, and its destructor discards the temporary
    // file.
    SaveDefToStream(file);
    if (!file.commit())
        throw EFCreateError::cannotCreate(sFileName, file.errorString());
}
