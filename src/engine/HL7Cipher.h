#pragma once
// Cipher of the message definition files: AES-128 in ECB mode over the whole
// plain body, keyed by a digest of this build's fixed pass phrase. The last
// 16-byte block carries the count of its valid bytes in its byte 15.

#include "core/TevixException.h"

#include <QByteArray>
#include <array>
#include <cstdint>

class QIODevice;

// A damaged or truncated enciphered stream ("Invalid file format").
class ECipherException : public Exception {
public:
    using Exception::Exception;
};

using THL7CipherKey = std::array<std::uint8_t, 16>;

// The 128-bit key digest of arbitrary bytes (init, update over all bytes, final).
THL7CipherKey KeyDigest(const QByteArray &input);

// The key that enciphers every definition file of this build.
THL7CipherKey DefinitionKey();

// Block framing with AES-128. aSource is read from its current position; its
// total size decides the framing. Enciphering writes 16 * (L div 16 + 1) bytes.
// Deciphering writes the plain bytes; a short read or a last block whose count
// byte is above 15 raises ECipherException, leaving written what was written.
void EcbCipherStream(QIODevice &aSource, QIODevice &aTarget, const THL7CipherKey &key, bool encrypt);

// Enciphers all of aSource (from position 0) into aTarget at its position.
// Failures pass to the caller.
void EncryptDefinitionStream(QIODevice &aSource, QIODevice &aTarget);

// Deciphers all of aSource (from position 0) into aTarget at its position.
// Never reports a failure: aTarget then holds the blocks deciphered before it.
void DecryptDefinitionStream(QIODevice &aSource, QIODevice &aTarget) noexcept;
