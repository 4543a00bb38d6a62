#pragma once
// Typed values of the plain definition body, all little-endian:
//   integer  4 bytes, signed
//   Boolean  1 byte (0 false, anything else true; written as 0 or 1)
//   text     byte count as a 7-bit group number (low group first, top bit set
//            on every byte but the last), then UTF-16LE code units
//   ordinal  an integer; its low 8 bits are the enumeration value
// A count is an integer followed by that many records.
// Both classes read and write straight at the device's position.

#include "core/TevixException.h"

#include <QString>

class QIODevice;

class THL7DefReader {
public:
    explicit THL7DefReader(QIODevice &aStream) : m_stream(aStream) {}

    qint32 ReadInteger();
    bool ReadBoolean();
    QString ReadText();
    // The low 8 bits of an integer; a value outside 0 to nValueCount - 1 is
    // rejected with an EReadError naming sWhat.
    int ReadOrdinal(int nValueCount, const QString &sWhat);
    // A record count: 0 for a zero or negative count. A count that cannot fit
    // in the bytes left (each record takes at least nMinRecordBytes) fails at
    // once with "Stream read error".
    qint32 ReadCount(qint64 nMinRecordBytes);

    qint64 BytesLeft() const;

private:
    void readExact(char *data, qint64 size);
    quint8 readByte();

    QIODevice &m_stream;
};

class THL7DefWriter {
public:
    explicit THL7DefWriter(QIODevice &aStream) : m_stream(aStream) {}

    void WriteInteger(qint32 nValue);
    void WriteBoolean(bool boValue);
    void WriteText(const QString &sValue);
    void WriteOrdinal(int nOrdinal) { WriteInteger(nOrdinal); }

private:
    void writeExact(const char *data, qint64 size);

    QIODevice &m_stream;
};

// Smallest size of each record of the body, for count checks.
constexpr qint64 HL7MinMessageDefBytes = 8 * 1 + 4;
constexpr qint64 HL7MinSegmentDefBytes = 1 + 1 + 1 + 1 + 4 + 4;
constexpr qint64 HL7MinElementDefBytes = 3 * 4 + 2 * 1 + 4 + 4 + 1 + 4 + 1 + 4 + 1 + 1 + 4 + 4 + 1 + 4 + 1;

// Highest field, component or subcomponent number an element may have. No real
// segment comes near it, and the writer puts one delimiter per position.
constexpr qint32 HL7MaxElementPosition = 999;

// Why an element's positions cannot be used ("field number 5000 is above 999"),
// or an empty text when they can.
QString HL7ElementPositionProblem(qint32 nField, qint32 nComponent, qint32 nSubComponent);
