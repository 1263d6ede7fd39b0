#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace vorn {

// FIPS-197 AES core on raw buffers. keyBits chooses 10, 12 or 14 rounds (anything but 128 and 192
// runs 14); roundKeys holds 60 big-endian words, of which 44, 52 or 60 are used.
void aesKeyExpansion(const uint8_t *key, uint32_t *roundKeys, int keyBits);
void aesCipher(const uint8_t in[16], uint8_t out[16], const uint32_t *roundKeys, int keyBits);
// SP 800-38A counter mode over any length; in and out may be the same buffer. The IV is copied.
void aesCtrCrypt(const uint8_t *in, size_t length, uint8_t *out, const uint32_t *roundKeys,
                 int keyBits, const uint8_t iv[16]);

// AES on byte strings: the key is the SHA3-256 digest of one pass phrase, the initial counter block
// the first 16 bytes of the SHA3-256 digest of another. Every call starts from that block.
class AesCodec
{
public:
    enum Mode { ECB = 0, CBC = 1, CTR = 2 };
    enum Padding { NoPadding = 0, AnsiX923 = 1, Pkcs7 = 2 };

    // A key size other than 128, 192 or 256 gives a codec that refuses every call.
    AesCodec(const QByteArray &keyPhrase, const QByteArray &ivPhrase, int keyBits);

    bool isValid() const;

    // Only CTR is supported, where padding has no effect; output has the input's length.
    bool encode(const QByteArray &in, QByteArray &out, int mode, int padding) const;
    bool decode(const QByteArray &in, QByteArray &out, int mode, int padding) const;

private:
    bool crypt(const QByteArray &in, QByteArray &out, int mode) const;

    int keyBits;
    uint32_t roundKeys[60] = {};
    uint8_t iv[16] = {};
};

} // namespace vorn
