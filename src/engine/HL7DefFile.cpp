// Definition files: the typed-value body and the reader and writer of the
// definition classes.

#include "HL7DefFile.h"

#include <QIODevice>

namespace {

[[noreturn]] void readError(const char *text)
{
    throw EReadError(QString::fromLatin1(text));
}

} // namespace

// ---------------------------------------------------------------------------
// Typed values

qint64 THL7DefReader::BytesLeft() const
{
    if (m_stream.isSequential())
        return m_stream.bytesAvailable();
    return qMax<qint64>(0, m_stream.size() - m_stream.pos());
}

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
    return qint32(quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24));
}

bool THL7DefReader::ReadBoolean()
{
    return readByte() != 0;
}

QString THL7DefReader::ReadText()
{
    // Byte count: 7 bits a byte, at most five bytes; bits past 32 are dropped.
    quint32 value = 0;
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
    if (count <= 0)
        return 0;
    if (qint64(count) * nMinRecordBytes > BytesLeft())
        readError("Stream read error");
    return count;
}

void THL7DefWriter::writeExact(const char *data, qint64 size)
{
    if (m_stream.write(data, size) != size)
        throw Exception(QStringLiteral("Stream write error"));
}

void THL7DefWriter::WriteInteger(qint32 nValue)
{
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
