/*
 * Checks the definition-file cipher by pushing bytes through the enciphering and deciphering
 * routines and comparing the results. The helpers wrap a byte array in source and target streams
 * through fixture::throughStreams, so every test works on plain QByteArray values. The tests pin
 * down the framing, in which the plain bytes are cut into 16-byte blocks and a last block always
 * follows that holds the leftover bytes, zero filled, with their count in byte 15. They also cover
 * the known answers for the key digest and AES, the handling of short, truncated or damaged input,
 * and how stream positions are treated.
 */
#include "engine/HL7Cipher.h"
#include "engine_fixture.h"

#include <QBuffer>
#include <QTest>

namespace {

// Views the key's raw bytes as a QByteArray so that QCOMPARE can show them as hex.
QByteArray keyBytes(const THL7CipherKey &key)
{
    return QByteArray(reinterpret_cast<const char *>(key.data()), int(key.size()));
}

// Builds n bytes that are known in advance and do not repeat within 256 bytes, so no two 16-byte
// blocks of one input are equal.
QByteArray pattern(int n)
{
    QByteArray out(n, '\0');
    // Byte i is (i * 37 + 11) mod 256. For example, byte 0 is 11 and byte 1 is 48. Because 37 is
    // odd, the first 256 bytes are all different.
    for (int i = 0; i < n; ++i)
        out[i] = char((i * 37 + 11) & 0xFF);
    return out;
}

// Runs EcbCipherStream with an explicit key. encrypt selects enciphering when true and deciphering
// when false. Errors from the routine, such as ECipherException, reach the caller.
QByteArray runCipher(const QByteArray &input, const THL7CipherKey &key, bool encrypt)
{
    return fixture::throughStreams(input, [&](QIODevice &s, QIODevice &t) { EcbCipherStream(s, t, key, encrypt); });
}

// Uses the routine's own built-in key. buildKeyIsStable pins that key through one fixed output.
QByteArray encryptDefinition(const QByteArray &plain)
{
    return fixture::throughStreams(plain, [](QIODevice &s, QIODevice &t) { EncryptDefinitionStream(s, t); });
}

QByteArray decryptDefinition(const QByteArray &cipher)
{
    return fixture::throughStreams(cipher, [](QIODevice &s, QIODevice &t) { DecryptDefinitionStream(s, t); });
}

// Any key bytes past the end of the hex string stay zero, because the key is value-initialised
// before the copy.
THL7CipherKey keyFromHex(const char *hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    THL7CipherKey key{};
    std::copy(raw.begin(), raw.end(), key.begin());
    return key;
}

} // namespace

class TestCipher : public QObject {
    Q_OBJECT

private slots:
    void keyDigestVectors_data();
    void keyDigestVectors();
    void aesKnownAnswer();
    void framingSizes_data();
    void framingSizes();
    void roundTrip_data();
    void roundTrip();
    void lastBlockCarriesCount();
    void decipherIgnoresTrailingPartialBlock();
    void decipherTooShort_data();
    void decipherTooShort();
    void decipherRejectsCountAbove15();
    void everyTruncationIsHandled();
    void routinesUseWholeSourceAndTargetPosition();
    void encryptReportsFailingTarget();
    void buildKeyIsStable();
};

void TestCipher::keyDigestVectors_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty") << QByteArray() << QByteArray::fromHex("0BD132AA831C56AC1F92E61084A342D2");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray::fromHex("2AA17BAA76A4C4CD4B73A5F934B4CC1A");
}

void TestCipher::keyDigestVectors()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    // Both sides are compared as spaced uppercase hex, so a failure shows which digest byte
    // differs.
    QCOMPARE(keyBytes(KeyDigest(input)).toHex(' ').toUpper(), expected.toHex(' ').toUpper());
}

// FIPS-197 appendix C.1: AES-128 of 00112233... under the key 000102...0f.
void TestCipher::aesKnownAnswer()
{
    const THL7CipherKey key = keyFromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray out = runCipher(QByteArray::fromHex("00112233445566778899aabbccddeeff"), key, true);
    // A 16-byte input fills one block exactly, so a second block holding only the count 0 follows
    // it. Only the first 16 bytes are the AES output of the input.
    QCOMPARE(out.size(), 32);
    QCOMPARE(out.left(16).toHex(), QByteArray("69c4e0d86a7b0430d8cdb78070b4c55a"));
}

void TestCipher::framingSizes_data()
{
    QTest::addColumn<int>("plainSize");
    QTest::addColumn<int>("cipherSize");
    // Every row follows cipherSize = (plainSize / 16 + 1) * 16. For example, 16 gives 32, because
    // a last block is written even when the plain bytes fill whole blocks, and 33 gives 48.
    QTest::newRow("0") << 0 << 16;
    QTest::newRow("1") << 1 << 16;
    QTest::newRow("15") << 15 << 16;
    QTest::newRow("16") << 16 << 32;
    QTest::newRow("17") << 17 << 32;
    QTest::newRow("33") << 33 << 48;
}

void TestCipher::framingSizes()
{
    QFETCH(int, plainSize);
    QFETCH(int, cipherSize);
    QCOMPARE(encryptDefinition(pattern(plainSize)).size(), cipherSize);
}

void TestCipher::roundTrip_data()
{
    QTest::addColumn<int>("plainSize");
    // 4096 + 7 spans 256 full blocks plus a 7-byte last block.
    for (int n : {0, 1, 15, 16, 17, 33, 4096 + 7})
        QTest::newRow(qPrintable(QString::number(n))) << n;
}

void TestCipher::roundTrip()
{
    QFETCH(int, plainSize);
    const QByteArray plain = pattern(plainSize);
    const QByteArray cipher = encryptDefinition(plain);
    QCOMPARE(decryptDefinition(cipher), plain);
    // ECB: equal plain blocks give equal cipher blocks, different keys differ.
    const THL7CipherKey other = KeyDigest("another phrase");
    if (plainSize > 0)
        QVERIFY(runCipher(plain, other, true) != cipher);
}

// The last block is the rest of the plain bytes, zero filled, with the count at byte 15.
void TestCipher::lastBlockCarriesCount()
{
    const THL7CipherKey key = KeyDigest("k");
    const QByteArray plain = pattern(21);
    const QByteArray cipher = runCipher(plain, key, true);
    QCOMPARE(cipher.size(), 32);
    // Decipher the last block as a full one by putting an enciphered empty
    // stream (a lone count-0 block) behind it.
    const QByteArray withTail = cipher.mid(16) + runCipher(QByteArray(), key, true);
    const QByteArray lastPlain = runCipher(withTail, key, false);
    // The 21 plain bytes leave 21 - 16 = 5 for the last block. That gives 5 bytes, then 16 - 5 - 1
    // = 10 zero bytes, then the count 5 in byte 15.
    QByteArray expected = plain.mid(16) + QByteArray(10, '\0');
    expected.append(char(5));
    QCOMPARE(lastPlain.toHex(), expected.toHex());
    // An empty input still gives one block, and deciphering that block gives back nothing.
    QCOMPARE(runCipher(QByteArray(), key, true).size(), 16);
    QCOMPARE(runCipher(runCipher(QByteArray(), key, true), key, false), QByteArray());
}

void TestCipher::decipherIgnoresTrailingPartialBlock()
{
    const QByteArray plain = pattern(9);
    const QByteArray cipher = encryptDefinition(plain);
    QCOMPARE(cipher.size(), 16);
    // The 4 extra bytes are fewer than a block and are dropped. The 16-byte block before them is
    // still read as the last block, with count 9.
    QCOMPARE(decryptDefinition(cipher + QByteArray("\x01\x02\x03\x04", 4)), plain);
}

void TestCipher::decipherTooShort_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("15 bytes") << 15;
}

void TestCipher::decipherTooShort()
{
    QFETCH(int, size);
    const QByteArray input = pattern(size);
    // At the level of the definition routine, input shorter than one block gives an empty result.
    // The keyed routine raises ECipherException for the same input.
    QCOMPARE(decryptDefinition(input), QByteArray());
    try {
        runCipher(input, DefinitionKey(), false);
        QFAIL("no failure raised");
    } catch (const ECipherException &e) {
        QCOMPARE(e.message(), QStringLiteral("Invalid file format"));
    }
}

// A last block whose count byte is above 15 is damage: nothing of it is written.
void TestCipher::decipherRejectsCountAbove15()
{
    const THL7CipherKey key = DefinitionKey();
    QByteArray badLast(16, 'x');
    // Byte 15 of the second plain block becomes the count once that block is the last one. 200 is
    // outside the range 0 to 15.
    badLast[15] = char(200);
    // Encipher two full blocks and take the first two cipher blocks only: the
    // second one then stands as a last block whose count byte is 200.
    const QByteArray plain = pattern(16) + badLast;
    // Enciphering 32 plain bytes gives 48. Keeping only 32 drops the real count block.
    const QByteArray cipher = runCipher(plain, key, true).left(32);
    try {
        runCipher(cipher, key, false);
        QFAIL("no failure raised");
    } catch (const ECipherException &e) {
        QCOMPARE(e.message(), QStringLiteral("Invalid file format"));
    }
    // The definition routine keeps the full first block it had already written and gives no error.
    QCOMPARE(decryptDefinition(cipher), plain.left(16));
}

void TestCipher::everyTruncationIsHandled()
{
    const QByteArray plain = pattern(70);
    const QByteArray cipher = encryptDefinition(plain);
    for (int n = 0; n <= cipher.size(); ++n) {
        const QByteArray out = decryptDefinition(cipher.left(n));
        // Full blocks before the last one come back unchanged.
        const int full = n / 16 - 1;
        if (full > 0)
            QCOMPARE(out.left(full * 16), plain.left(full * 16));
        QVERIFY(out.size() <= plain.size());
        // A cut that leaves a partial block can only return bytes from the whole blocks before it.
        QVERIFY(out.size() <= qMax(0, (n / 16) * 16));
    }
}

void TestCipher::routinesUseWholeSourceAndTargetPosition()
{
    const QByteArray plain = pattern(40);
    QByteArray src = plain;
    QBuffer source(&src);
    source.open(QIODevice::ReadOnly);
    // Whatever the read position, the routine starts from byte 0. That is why 40 bytes give 48 and
    // not the 16 that 15 remaining bytes would give.
    source.seek(25); // the routine rewinds to the start
    QByteArray dst("head");
    QBuffer target(&dst);
    // Opened in append mode, so the routine's output comes after "head" and does not replace it.
    target.open(QIODevice::WriteOnly | QIODevice::Append);
    EncryptDefinitionStream(source, target);
    // 40 plain bytes give (40 / 16 + 1) * 16 = 48 cipher bytes after the 4-byte prefix.
    QCOMPARE(dst.size(), 4 + 48);
    QVERIFY(dst.startsWith("head"));

    QByteArray cipher = dst.mid(4);
    QBuffer cipherSource(&cipher);
    cipherSource.open(QIODevice::ReadOnly);
    // The cipher source is left at its end, so the full plain result shows that deciphering also
    // rereads from the start.
    cipherSource.seek(cipher.size());
    QByteArray back("pre");
    QBuffer backTarget(&back);
    backTarget.open(QIODevice::WriteOnly | QIODevice::Append);
    DecryptDefinitionStream(cipherSource, backTarget);
    QCOMPARE(back, QByteArray("pre") + plain);
}

void TestCipher::encryptReportsFailingTarget()
{
    QByteArray src = pattern(20);
    QBuffer source(&src);
    source.open(QIODevice::ReadOnly);
    QByteArray dst;
    QBuffer target(&dst);
    // A read-only buffer refuses writes. The routine must turn that into an Exception rather than
    // produce short output.
    target.open(QIODevice::ReadOnly); // not writable
    QVERIFY_THROWS_EXCEPTION(Exception, EncryptDefinitionStream(source, target));
}

// Definition files are only readable by a build that derives the same key:
// this fixed enciphering of the empty body guards the pass phrase.
void TestCipher::buildKeyIsStable()
{
    // The expected bytes are the single count-0 block for an empty body. If they change, files
    // enciphered by other builds can no longer be read.
    QCOMPARE(encryptDefinition(QByteArray()).toHex(), QByteArray("35fda9f9786eada18df91fbbfe23f9ac"));
}

QTEST_GUILESS_MAIN(TestCipher)
#include "tst_cipher.moc"
