// The typed values of the definition body, checked against hand-written bytes
// in both directions.

#include "engine/HL7DefFile.h"

#include <QBuffer>
#include <QTest>

#include <climits>
#include <functional>

namespace {

// Turns a hex literal into raw bytes, so each expected body below reads byte by byte in hex.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// Runs the write callback against a writer on a write-only in-memory buffer and returns the bytes
// the buffer collected in out.
template <typename Write>
QByteArray written(Write write)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    THL7DefWriter writer(buffer);
    write(writer);
    return out;
}

// Copies body because QBuffer needs a non-const array, runs read on it, and returns the EReadError
// message or the marker "(no error)"; any other exception type passes through to the test.
QString readError(const QByteArray &body, const std::function<void(THL7DefReader &)> &read)
{
    QByteArray data = body;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    THL7DefReader reader(buffer);
    try {
        read(reader);
    } catch (const EReadError &e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

} // namespace

class TestDefFileValues : public QObject {
    Q_OBJECT

private slots:
    void integers_data();
    void integers();
    void booleans();
    void texts_data();
    void texts();
    void valuesFollowEachOther();
    void errors_data();
    void errors();
    void ordinals();
    void counts();
    void writerReportsFailingDevice();
};

// Integers are four bytes, least significant first, in two's complement: 0x12345678 becomes 78 56
// 34 12, -1 is four ff bytes and INT_MIN is 00 00 00 80.
void TestDefFileValues::integers_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("0") << 0 << hex("00000000");
    QTest::newRow("1") << 1 << hex("01000000");
    QTest::newRow("-1") << -1 << hex("ffffffff");
    QTest::newRow("0x12345678") << 0x12345678 << hex("78563412");
    QTest::newRow("min") << INT_MIN << hex("00000080");
}

void TestDefFileValues::integers()
{
    QFETCH(int, value);
    QFETCH(QByteArray, bytes);
    // Compares hex forms so that a mismatch prints readable bytes rather than raw ones.
    QCOMPARE(written([&](THL7DefWriter &w) { w.WriteInteger(value); }).toHex(), bytes.toHex());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QCOMPARE(THL7DefReader(buffer).ReadInteger(), value);
}

void TestDefFileValues::booleans()
{
    // Each Boolean takes one byte, 00 for false and 01 for true.
    QCOMPARE(written([](THL7DefWriter &w) { w.WriteBoolean(false); w.WriteBoolean(true); }), hex("0001"));
    QByteArray bytes = hex("000102ff");
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    THL7DefReader reader(buffer);
    QCOMPARE(reader.ReadBoolean(), false);
    QCOMPARE(reader.ReadBoolean(), true);
    QCOMPARE(reader.ReadBoolean(), true); // any non-zero byte is true
    // The 0xff byte reads as true as well.
    QCOMPARE(reader.ReadBoolean(), true);
}

// A text is a 7-bit length prefix counting bytes, two per UTF-16 unit, followed by the units least
// significant byte first. "MSH" has 3 units, so 6 bytes and prefix 06. Ä and € are one unit each,
// giving prefix 04. The emoji is the surrogate pair D83D DE00, so also 4 bytes. 63 units make 126
// bytes, 0x7e, which fits one prefix byte; 64 units make 128, written 80 01; 8192 units make 16384
// = 2^14, written 80 80 01.
void TestDefFileValues::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QString() << hex("00");
    QTest::newRow("MSH") << QStringLiteral("MSH") << hex("064d0053004800");
    QTest::newRow("non-ASCII") << QString::fromUtf8("\xc3\x84\xe2\x82\xac") << hex("04c400ac20");
    QTest::newRow("surrogate pair") << QString::fromUtf8("\xf0\x9f\x98\x80") << hex("043dd800de");
    QString units63(63, QLatin1Char('a'));
    QTest::newRow("63 units") << units63 << QByteArray(hex("7e") + QByteArray("a\0", 2).repeated(63));
    QString units64(64, QLatin1Char('a'));
    QTest::newRow("64 units") << units64 << QByteArray(hex("8001") + QByteArray("a\0", 2).repeated(64));
    QString units8192(8192, QLatin1Char('b'));
    QTest::newRow("8192 units") << units8192 << QByteArray(hex("808001") + QByteArray("b\0", 2).repeated(8192));
}

void TestDefFileValues::texts()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(written([&](THL7DefWriter &w) { w.WriteText(text); }).toHex(), bytes.toHex());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    THL7DefReader reader(buffer);
    QCOMPARE(reader.ReadText(), text);
    // With no bytes left, the reader took exactly the prefix and the units it announced.
    QCOMPARE(reader.BytesLeft(), 0);
}

void TestDefFileValues::valuesFollowEachOther()
{
    // The ordinal -2 is written as the same four bytes as an integer, so it reads back through
    // ReadInteger.
    const QByteArray bytes = hex("07000000" "04" "41004200" "01" "00" "feffffff");
    QCOMPARE(written([](THL7DefWriter &w) {
                 w.WriteInteger(7);
                 w.WriteText(QStringLiteral("AB"));
                 w.WriteBoolean(true);
                 w.WriteText(QString());
                 w.WriteOrdinal(-2);
             }).toHex(),
             bytes.toHex());
    // The extra 0x99 byte lets the position check show the reader stopped after the last value and
    // took nothing beyond it from the device.
    QByteArray data = bytes + hex("99");
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    THL7DefReader reader(buffer);
    QCOMPARE(reader.ReadInteger(), 7);
    QCOMPARE(reader.ReadText(), QStringLiteral("AB"));
    QCOMPARE(reader.ReadBoolean(), true);
    QCOMPARE(reader.ReadText(), QString());
    QCOMPARE(reader.ReadInteger(), -2);
    QCOMPARE(buffer.pos(), bytes.size());
}

// A value whose own bytes run short gives "Stream read error"; a whole prefix announcing more
// bytes than follow gives the past-end message. feffffff07 decodes as 0x7e + 0x7f<<7 + 0x7f<<14 +
// 0x7f<<21 + 7<<28 = 2147483646, even and positive, with two bytes after it. ffffffff0f decodes to
// 0xffffffff, which is -1 as an int. 808080807f keeps 0xf<<28 = 0xf0000000, also negative. Five
// continuation bytes are refused whatever follows, and a length of 3 is odd.
void TestDefFileValues::errors_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    const QString readErr = QStringLiteral("Stream read error");
    const QString pastEnd = QStringLiteral("Attempt to read past end of stream");
    const QString bad7bit = QStringLiteral("Invalid 7 bit integer stream encoding");
    const QString badLen = QStringLiteral("Invalid string length");
    QTest::newRow("integer of 3 bytes") << hex("010203") << "integer" << readErr;
    QTest::newRow("integer of nothing") << QByteArray() << "integer" << readErr;
    QTest::newRow("Boolean of nothing") << QByteArray() << "boolean" << readErr;
    QTest::newRow("text of nothing") << QByteArray() << "text" << readErr;
    QTest::newRow("prefix cut short") << hex("80") << "text" << readErr;
    QTest::newRow("text cut short") << hex("064d005300") << "text" << pastEnd;
    QTest::newRow("huge length, few bytes") << hex("feffffff07" "4100") << "text" << pastEnd;
    QTest::newRow("six-byte prefix") << hex("808080808000") << "text" << bad7bit;
    QTest::newRow("five continuation bytes") << hex("ffffffffff") << "text" << bad7bit;
    QTest::newRow("negative length") << hex("ffffffff0f") << "text" << badLen;
    QTest::newRow("negative length, high bits dropped") << hex("808080807f") << "text" << badLen;
    QTest::newRow("odd length") << hex("03410042") << "text" << badLen;
}

void TestDefFileValues::errors()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, kind);
    QFETCH(QString, error);
    // kind picks which read the body is handed to; any text other than integer or boolean means a
    // text read.
    QCOMPARE(readError(body, [&](THL7DefReader &r) {
                 if (kind == QLatin1String("integer"))
                     r.ReadInteger();
                 else if (kind == QLatin1String("boolean"))
                     r.ReadBoolean();
                 else
                     r.ReadText();
             }),
             error);
}

// ReadOrdinal reads four bytes, keeps the low byte and accepts it only below the given count: 8
// passes a count of 9, 9 does not.
void TestDefFileValues::ordinals()
{
    QByteArray bytes = hex("01010000" "08000000" "09000000" "00ffffff");
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    THL7DefReader reader(buffer);
    QCOMPARE(reader.ReadOrdinal(9, QStringLiteral("DataFunction")), 1); // 257: low 8 bits
    QCOMPARE(reader.ReadOrdinal(9, QStringLiteral("DataFunction")), 8);
    // A refused ordinal throws an EReadError whose message carries both the caller's name and the
    // value read.
    try {
        reader.ReadOrdinal(9, QStringLiteral("DataFunction of element PID-8"));
        QFAIL("out-of-range ordinal accepted");
    } catch (const EReadError &e) {
        QVERIFY2(e.message().contains(QLatin1String("DataFunction of element PID-8")), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QLatin1String("9")), qPrintable(e.message()));
    }
    // The refused ordinal's four bytes were still consumed, because this read gets the 00 of the
    // next value; its ff bytes are dropped as high bits.
    QCOMPARE(reader.ReadOrdinal(3, QStringLiteral("SegmentRepeat")), 0);
}

// ReadCount reads a four-byte count and gives 0 for a negative one; f6ffffff is -10.
void TestDefFileValues::counts()
{
    QCOMPARE(readError(hex("00000000"), [](THL7DefReader &r) { QCOMPARE(r.ReadCount(12), 0); }),
             QStringLiteral("(no error)"));
    QCOMPARE(readError(hex("f6ffffff"), [](THL7DefReader &r) { QCOMPARE(r.ReadCount(12), 0); }),
             QStringLiteral("(no error)"));
    // Two records of 12 bytes need 24, exactly what follows the count, so 2 is accepted.
    const QByteArray twoRecords = hex("02000000") + QByteArray(24, '\0');
    QCOMPARE(readError(twoRecords, [](THL7DefReader &r) { QCOMPARE(r.ReadCount(12), 2); }),
             QStringLiteral("(no error)"));
    // Three records of 12 would need 36 bytes, but only 24 follow, so the count is refused with a
    // read error.
    QCOMPARE(readError(hex("03000000") + QByteArray(24, '\0'), [](THL7DefReader &r) { r.ReadCount(12); }),
             QStringLiteral("Stream read error"));
    // 0x7fffffff records of one byte each cannot fit in 24 bytes either.
    QCOMPARE(readError(hex("ffffff7f") + QByteArray(24, '\0'), [](THL7DefReader &r) { r.ReadCount(1); }),
             QStringLiteral("Stream read error"));
}

// A read-only buffer makes every write fail, and the writer must throw instead of losing the
// value.
void TestDefFileValues::writerReportsFailingDevice()
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    THL7DefWriter writer(buffer);
    QVERIFY_THROWS_EXCEPTION(Exception, writer.WriteInteger(1));
    QVERIFY_THROWS_EXCEPTION(Exception, writer.WriteText(QStringLiteral("x")));
}

QTEST_GUILESS_MAIN(TestDefFileValues)
#include "tst_deffile_values.moc"
