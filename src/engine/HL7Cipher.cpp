/*
 * Derives a 16-byte key from a byte string and runs AES-128 in ECB mode over whole streams, for
 * definition files. KeyDigest feeds the input through KeyDigestState, which folds each byte into a
 * 256-byte digest and into a rolling key that is mixed every eight bytes. final() pads the input,
 * keys DigestCipher with the rolling key and enciphers the first 16 digest bytes; the result is
 * the key. DefinitionKey applies this to the build's pass phrase. EcbCipherStream then works block
 * by block through Aes128Ecb and ends every encrypted stream with one block whose last byte holds
 * how many data bytes it carries.
 */
#include "engine/HL7Cipher.h"

#include <QIODevice>

#include <openssl/evp.h>

#include <memory>

namespace {

using Word = std::uint32_t;

// The first 2048 bits of the fractional part of pi, most significant first.
constexpr std::uint8_t kDigestSeed[256] = {
    0x24, 0x3F, 0x6A, 0x88, 0x85, 0xA3, 0x08, 0xD3, 0x13, 0x19, 0x8A, 0x2E, 0x03, 0x70, 0x73, 0x44,
    0xA4, 0x09, 0x38, 0x22, 0x29, 0x9F, 0x31, 0xD0, 0x08, 0x2E, 0xFA, 0x98, 0xEC, 0x4E, 0x6C, 0x89,
    0x45, 0x28, 0x21, 0xE6, 0x38, 0xD0, 0x13, 0x77, 0xBE, 0x54, 0x66, 0xCF, 0x34, 0xE9, 0x0C, 0x6C,
    0xC0, 0xAC, 0x29, 0xB7, 0xC9, 0x7C, 0x50, 0xDD, 0x3F, 0x84, 0xD5, 0xB5, 0xB5, 0x47, 0x09, 0x17,
    0x92, 0x16, 0xD5, 0xD9, 0x89, 0x79, 0xFB, 0x1B, 0xD1, 0x31, 0x0B, 0xA6, 0x98, 0xDF, 0xB5, 0xAC,
    0x2F, 0xFD, 0x72, 0xDB, 0xD0, 0x1A, 0xDF, 0xB7, 0xB8, 0xE1, 0xAF, 0xED, 0x6A, 0x26, 0x7E, 0x96,
    0xBA, 0x7C, 0x90, 0x45, 0xF1, 0x2C, 0x7F, 0x99, 0x24, 0xA1, 0x99, 0x47, 0xB3, 0x91, 0x6C, 0xF7,
    0x08, 0x01, 0xF2, 0xE2, 0x85, 0x8E, 0xFC, 0x16, 0x63, 0x69, 0x20, 0xD8, 0x71, 0x57, 0x4E, 0x69,
    0xA4, 0x58, 0xFE, 0xA3, 0xF4, 0x93, 0x3D, 0x7E, 0x0D, 0x95, 0x74, 0x8F, 0x72, 0x8E, 0xB6, 0x58,
    0x71, 0x8B, 0xCD, 0x58, 0x82, 0x15, 0x4A, 0xEE, 0x7B, 0x54, 0xA4, 0x1D, 0xC2, 0x5A, 0x59, 0xB5,
    0x9C, 0x30, 0xD5, 0x39, 0x2A, 0xF2, 0x60, 0x13, 0xC5, 0xD1, 0xB0, 0x23, 0x28, 0x60, 0x85, 0xF0,
    0xCA, 0x41, 0x79, 0x18, 0xB8, 0xDB, 0x38, 0xEF, 0x8E, 0x79, 0xDC, 0xB0, 0x60, 0x3A, 0x18, 0x0E,
    0x6C, 0x9E, 0x0E, 0x8B, 0xB0, 0x1E, 0x8A, 0x3E, 0xD7, 0x15, 0x77, 0xC1, 0xBD, 0x31, 0x4B, 0x27,
    0x78, 0xAF, 0x2F, 0xDA, 0x55, 0x60, 0x5C, 0x60, 0xE6, 0x55, 0x25, 0xF3, 0xAA, 0x55, 0xAB, 0x94,
    0x57, 0x48, 0x98, 0x62, 0x63, 0xE8, 0x14, 0x40, 0x55, 0xCA, 0x39, 0x6A, 0x2A, 0xAB, 0x10, 0xB6,
    0xB4, 0xCC, 0x5C, 0x34, 0x11, 0x41, 0xE8, 0xCE, 0xA1, 0x54, 0x86, 0xAF, 0x7C, 0x72, 0xE9, 0x93,
};

constexpr Word kFillWord55 = 0x55555555u;

// Little-endian whatever the host order: bytes {1,2,3,4} give 0x04030201. storeWord is its exact
// inverse, so words round-trip through the byte buffers.
Word loadWord(const std::uint8_t *p)
{
    return Word(p[0]) | (Word(p[1]) << 8) | (Word(p[2]) << 16) | (Word(p[3]) << 24);
}

void storeWord(std::uint8_t *p, Word w)
{
    p[0] = std::uint8_t(w);
    p[1] = std::uint8_t(w >> 8);
    p[2] = std::uint8_t(w >> 16);
    p[3] = std::uint8_t(w >> 24);
}

void mixWords(Word &x, Word &y, Word &z, Word &t)
{
    x += t; t += x; x ^= x >> 7;
    y += x; x += y; y ^= y << 13;
    z += y; y += z; z ^= z >> 17;
    t += z; z += t; t ^= t << 9;
    x += t; t += x; x ^= x >> 3;
    y += x; x += y; y ^= y << 7;
    z += y; y += z; z ^= t >> 15; // t, not z: the mix is defined so
    t += z; z += t; t ^= t << 11;
}

// Small 128-bit block cipher used only by the key digest's final step.
class DigestCipher {
public:
    // Each of the four salts yields eight words from the key, filling the 32-word schedule in salt
    // order.
    explicit DigestCipher(const std::uint8_t key[16])
    {
        const Word k0 = loadWord(key), k1 = loadWord(key + 4), k2 = loadWord(key + 8), k3 = loadWord(key + 12);
        const Word salts[4] = {0x55555555u, 0xAAAAAAAAu, 0x33333333u, 0xCCCCCCCCu};
        for (int j = 0; j < 4; ++j) {
            const Word s = salts[j];
            Word a = k0, b = s, c = k1, d = s, e = k2, f = s, g = k3, h = s;
            for (int i = 0; i < 8; ++i) {
                a ^= b << 11; d += a; b += c;
                b ^= c >> 2;  e += b; c += d;
                c ^= d << 8;  f += c; d += e;
                d ^= e >> 16; g += d; e += f;
                e ^= f << 10; h += e; f += g;
                f ^= g >> 4;  a += f; g += h;
                g ^= h << 8;  b += g; h += a;
                h ^= a >> 9;  c += h; a += b;
            }
            Word *w = m_schedule + 8 * j;
            w[0] = a; w[1] = b; w[2] = c; w[3] = d; w[4] = e; w[5] = f; w[6] = g; w[7] = h;
        }
    }

    // A Feistel-style network. Each round feeds the left half (b0,b1) and round r's schedule words
    // 2r and 2r+1 through two mixes, XORs the result into the right half, then swaps the halves.
    void encipher(std::uint8_t block[16]) const
    {
        Word b0 = loadWord(block), b1 = loadWord(block + 4), b2 = loadWord(block + 8), b3 = loadWord(block + 12);
        for (int r = 0; r < kRounds; ++r) {
            const Word lo = m_schedule[2 * r], hi = m_schedule[2 * r + 1];
            Word x = b0, y = lo, z = b1, t = hi;
            mixWords(x, y, z, t);
            Word x2 = z, y2 = t, z2 = x, t2 = y;
            mixWords(x2, y2, z2, t2);
            const Word n0 = b2 ^ x2 ^ y2;
            const Word n1 = b3 ^ z2 ^ t2;
            b2 = b0;
            b3 = b1;
            b0 = n0;
            b1 = n1;
        }
        // The halves are stored crossed, undoing the swap made by the last round.
        storeWord(block, b2);
        storeWord(block + 4, b3);
        storeWord(block + 8, b0);
        storeWord(block + 12, b1);
    }

private:
    static constexpr int kRounds = 8;
    Word m_schedule[32] = {};
};

class KeyDigestState {
public:
    // The digest starts from the seed table and the rolling key from the fill word. The same input
    // therefore always gives the same key.
    KeyDigestState()
    {
        std::copy(std::begin(kDigestSeed), std::end(kDigestSeed), m_digest);
        for (int i = 0; i < 4; ++i)
            storeWord(m_key + 4 * i, kFillWord55);
    }

    // Each byte is XORed into the digest at a position that wraps after 256. It is also XORed into
    // one of the key's first eight bytes.
    void update(const std::uint8_t *data, qsizetype n)
    {
        for (qsizetype i = 0; i < n; ++i) {
            const std::uint8_t b = data[i];
            m_digest[m_digestIndex] ^= b;
            m_digestIndex = (m_digestIndex + 1) % 256;
            m_key[m_keyIndex] ^= b;
            // After every eighth byte, all four key words are mixed four times and the index
            // restarts at 0.
            if (++m_keyIndex == 8) {
                // The words are loaded high offset first, so x comes from bytes 12..15 but is
                // stored back at bytes 0..3.
                Word x = loadWord(m_key + 12), y = loadWord(m_key + 8), z = loadWord(m_key + 4), t = loadWord(m_key);
                for (int k = 0; k < 4; ++k)
                    mixWords(x, y, z, t);
                storeWord(m_key, x);
                storeWord(m_key + 4, y);
                storeWord(m_key + 8, z);
                storeWord(m_key + 12, t);
                m_keyIndex = 0;
            }
        }
    }

    // Input whose length is a multiple of 8 gets a full 8-byte filler and one more mix. For
    // example, 10 bytes leave the index at 2, so the filler is 6 bytes {1,0,0,0,0,0}.
    THL7CipherKey final()
    {
        static const std::uint8_t filler[8] = {1, 0, 0, 0, 0, 0, 0, 0};
        update(filler, 8 - m_keyIndex);
        const DigestCipher cipher(m_key);
        std::uint8_t block[16];
        std::copy(m_digest, m_digest + 16, block);
        cipher.encipher(block);
        THL7CipherKey result;
        std::copy(block, block + 16, result.begin());
        return result;
    }

private:
    std::uint8_t m_digest[256];
    int m_digestIndex = 0;
    std::uint8_t m_key[16];
    int m_keyIndex = 0;
};

// This build's pass phrase, put together at run time from five pieces so it
// never sits in the binary as one string. Changing any piece makes every
// existing definition file unreadable.
QByteArray passPhrase()
{
    return QByteArray::number(738) + QByteArrayLiteral("Hq7&w") + QByteArray::number(250941)
         + QByteArrayLiteral("Zr!m") + QByteArray::number(6318057);
}

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Padding is switched off so that each 16-byte update returns exactly 16 bytes. With padding on,
// decryption would hold back a block and outLen would be 0.
class Aes128Ecb {
public:
    Aes128Ecb(const THL7CipherKey &key, bool encrypt) : m_ctx(EVP_CIPHER_CTX_new())
    {
        // If the constructor throws after the context was created, the unique_ptr member still
        // frees it.
        if (!m_ctx || EVP_CipherInit_ex(m_ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1
            || EVP_CIPHER_CTX_set_padding(m_ctx.get(), 0) != 1)
            throw ECipherException(QStringLiteral("AES-128 is not available"));
    }

    void block(const std::uint8_t in[16], std::uint8_t out[16])
    {
        int outLen = 0;
        if (EVP_CipherUpdate(m_ctx.get(), out, &outLen, in, 16) != 1 || outLen != 16)
            throw ECipherException(QStringLiteral("AES-128 block operation failed"));
    }

private:
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> m_ctx;
};

[[noreturn]] void invalidFormat()
{
    throw ECipherException(QStringLiteral("Invalid file format"));
}

// A short read, such as a stream that ends mid-block, is reported as a bad format rather than
// yielding a partial block.
void readBlock(QIODevice &source, std::uint8_t block[16], qint64 count = 16)
{
    if (source.read(reinterpret_cast<char *>(block), count) != count)
        invalidFormat();
}

// A count of 0 writes nothing, which is the case for a final block carrying no data bytes.
void writeBytes(QIODevice &target, const std::uint8_t *data, qint64 count)
{
    if (count > 0 && target.write(reinterpret_cast<const char *>(data), count) != count)
        throw EWriteError(QStringLiteral("Stream write error"));
}

} // namespace

THL7CipherKey KeyDigest(const QByteArray &input)
{
    KeyDigestState state;
    state.update(reinterpret_cast<const std::uint8_t *>(input.constData()), input.size());
    return state.final();
}

THL7CipherKey DefinitionKey()
{
    const QByteArray phrase = passPhrase();
    // Q_ASSERT checks the length only in debug builds.
    Q_ASSERT(phrase.size() == 25);
    return KeyDigest(phrase);
}

// Encrypting 37 bytes gives 48: two full blocks, then a block with 5 data bytes, zeros, and 5 in
// byte 15. Decrypting those 48 bytes writes two blocks, then 5 bytes of the last. An empty source
// encrypts to a single block with count 0.
void EcbCipherStream(QIODevice &aSource, QIODevice &aTarget, const THL7CipherKey &key, bool encrypt)
{
    Aes128Ecb aes(key, encrypt);
    const qint64 total = aSource.size();
    std::uint8_t in[16];
    std::uint8_t out[16];
    if (encrypt) {
        for (qint64 i = 0; i < total / 16; ++i) {
            readBlock(aSource, in);
            aes.block(in, out);
            writeBytes(aTarget, out, 16);
        }
        // The remainder is at most 15, so its bytes always fit before the count byte in position
        // 15.
        const int rest = int(total % 16);
        std::fill(std::begin(in), std::end(in), std::uint8_t(0));
        readBlock(aSource, in, rest);
        in[15] = std::uint8_t(rest);
        aes.block(in, out);
        writeBytes(aTarget, out, 16);
    } else {
        // Every block except the last is plain data. A source shorter than one block makes the
        // read below fail as a bad format.
        for (qint64 i = 0; i < total / 16 - 1; ++i) {
            readBlock(aSource, in);
            aes.block(in, out);
            writeBytes(aTarget, out, 16);
        }
        readBlock(aSource, in);
        aes.block(in, out);
        const int count = out[15];
        // A count above 15 cannot come from the writer: wrong key or damage.
        if (count > 15)
            invalidFormat();
        writeBytes(aTarget, out, count);
    }
}

void EncryptDefinitionStream(QIODevice &aSource, QIODevice &aTarget)
{
    // The block count comes from the whole device size, so a random-access source must be read
    // from its start.
    if (!aSource.isSequential() && !aSource.seek(0))
        invalidFormat();
    EcbCipherStream(aSource, aTarget, DefinitionKey(), true);
}

// Nothing escapes this function. On a failure the target keeps the blocks already written, and a
// source that cannot be rewound writes nothing.
void DecryptDefinitionStream(QIODevice &aSource, QIODevice &aTarget) noexcept
{
    try {
        if (!aSource.isSequential() && !aSource.seek(0))
            return;
        EcbCipherStream(aSource, aTarget, DefinitionKey(), false);
    } catch (...) {
        // A damaged definition leaves a short plain body; the reader reports it.
    }
}
