/*
 * Implements AES block encryption and counter mode on raw buffers, with AesCodec built on them.
 * aesKeyExpansion loads a 16-, 24- or 32-byte key big-endian into 44, 52 or 60 round-key words;
 * aesCipher consumes four of them per round over one 16-byte block; aesCtrCrypt encrypts
 * successive counter blocks with aesCipher and XORs them into the data, so one call both encrypts
 * and decrypts. AesCodec hashes its two phrases once in its constructor and keeps the round keys
 * and the starting counter, and each encode or decode begins again from that counter.
 */
#include "aescodec.h"

#include <QCryptographicHash>

#include <cstring>

namespace vorn {

namespace {

// A 256-entry byte substitution table, indexed by the byte to replace; subBytes and subWord read
// it.
const uint8_t sbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16};

// 128 gives 10 rounds, 192 gives 12, and any other value 14; key expansion and AesCodec reject
// sizes outside 128, 192 and 256 before relying on this.
int roundsFor(int keyBits)
{
    return keyBits == 128 ? 10 : keyBits == 192 ? 12 : 14;
}

uint32_t subWord(uint32_t w)
{
    // Substitutes each of the word's four bytes in place, e.g. the top byte through sbox[w >> 24].
    return uint32_t(sbox[w >> 24]) << 24 | uint32_t(sbox[(w >> 16) & 0xff]) << 16 |
           uint32_t(sbox[(w >> 8) & 0xff]) << 8 | uint32_t(sbox[w & 0xff]);
}

uint32_t rotWord(uint32_t w)
{
    // Rotates the word left by one byte: 0x01020304 becomes 0x02030401.
    return w << 8 | w >> 24;
}

uint8_t xtime(uint8_t b)
{
    // Doubles b in GF(2^8): 0x57 becomes 0xae; 0x80 overflows out of the byte and is reduced to
    // 0x1b.
    return uint8_t(b << 1 ^ ((b & 0x80) ? 0x1b : 0x00));
}

// The state is kept as 16 bytes in input order: byte r + 4c is row r of column c.
void addRoundKey(uint8_t state[16], const uint32_t *words)
{
    // The word's most significant byte goes to row 0 of column c, matching the big-endian order in
    // which key expansion builds words.
    for (int c = 0; c < 4; ++c) {
        const uint32_t w = words[c];
        state[4 * c] ^= uint8_t(w >> 24);
        state[4 * c + 1] ^= uint8_t(w >> 16);
        state[4 * c + 2] ^= uint8_t(w >> 8);
        state[4 * c + 3] ^= uint8_t(w);
    }
}

void subBytes(uint8_t state[16])
{
    for (int i = 0; i < 16; ++i)
        state[i] = sbox[state[i]];
}

void shiftRows(uint8_t state[16])
{
    uint8_t shifted[16];
    // Row r turns left by r columns, so row 1 of column 0 takes the old row 1 of column 1; a
    // separate buffer is needed because shifting in place would overwrite bytes not yet read.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            shifted[r + 4 * c] = state[r + 4 * ((c + r) % 4)];
    std::memcpy(state, shifted, 16);
}

void mixColumns(uint8_t state[16])
{
    for (int c = 0; c < 4; ++c) {
        uint8_t *col = state + 4 * c;
        const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        // With all as the XOR of the column, a0 ^ all ^ xtime(a0 ^ a1) equals 2·a0 ^ 3·a1 ^ a2 ^
        // a3, the first output byte; the other three follow by rotation.
        const uint8_t all = a0 ^ a1 ^ a2 ^ a3;
        col[0] = a0 ^ all ^ xtime(a0 ^ a1);
        col[1] = a1 ^ all ^ xtime(a1 ^ a2);
        col[2] = a2 ^ all ^ xtime(a2 ^ a3);
        col[3] = a3 ^ all ^ xtime(a3 ^ a0);
    }
}

} // namespace

void aesKeyExpansion(const uint8_t *key, uint32_t *roundKeys, int keyBits)
{
    // An unsupported size leaves roundKeys untouched.
    if (keyBits != 128 && keyBits != 192 && keyBits != 256)
        return;
    const int nk = keyBits / 32;
    // nk is 4, 6 or 8 key words, and total is 44, 52 or 60 round-key words.
    const int total = 4 * (roundsFor(keyBits) + 1);
    for (int i = 0; i < nk; ++i)
        roundKeys[i] = uint32_t(key[4 * i]) << 24 | uint32_t(key[4 * i + 1]) << 16 |
                       uint32_t(key[4 * i + 2]) << 8 | uint32_t(key[4 * i + 3]);
    // rcon runs 0x01, 0x02, 0x04, … 0x80, then 0x1b and 0x36 through xtime.
    uint8_t rcon = 0x01;
    for (int i = nk; i < total; ++i) {
        uint32_t temp = roundKeys[i - 1];
        // The first word of each nk-word group is rotated, substituted and given the round
        // constant in its top byte.
        if (i % nk == 0) {
            temp = subWord(rotWord(temp)) ^ uint32_t(rcon) << 24;
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            temp = subWord(temp);
        }
        roundKeys[i] = roundKeys[i - nk] ^ temp;
    }
}

void aesCipher(const uint8_t in[16], uint8_t out[16], const uint32_t *roundKeys, int keyBits)
{
    // keyBits is not checked here: a round count and roundKeys from aesKeyExpansion for the same
    // size are assumed.
    const int rounds = roundsFor(keyBits);
    uint8_t state[16];
    std::memcpy(state, in, 16);
    addRoundKey(state, roundKeys);
    // Rounds 1 to rounds-1 are full; the last one, below, leaves out mixColumns.
    for (int round = 1; round < rounds; ++round) {
        subBytes(state);
        shiftRows(state);
        mixColumns(state);
        addRoundKey(state, roundKeys + 4 * round);
    }
    subBytes(state);
    shiftRows(state);
    addRoundKey(state, roundKeys + 4 * rounds);
    std::memcpy(out, state, 16);
}

void aesCtrCrypt(const uint8_t *in, size_t length, uint8_t *out, const uint32_t *roundKeys,
                 int keyBits, const uint8_t iv[16])
{
    // The data is copied to out first and the keystream is XORed into it there; memmove allows
    // overlap, and the copy is skipped when both are one buffer.
    if (in != out && length > 0)
        std::memmove(out, in, length);
    uint8_t counter[16];
    std::memcpy(counter, iv, 16);
    uint8_t stream[16];
    for (size_t offset = 0; offset < length; offset += 16) {
        aesCipher(counter, stream, roundKeys, keyBits);
        // The last block may be partial: 20 bytes use 16 keystream bytes, then 4 of the next
        // block's.
        const size_t piece = length - offset < 16 ? length - offset : 16;
        for (size_t i = 0; i < piece; ++i)
            out[offset + i] ^= stream[i];
        // The counter grows as one 128-bit big-endian number: a block ending 0x00ff becomes
        // 0x0100, and all-0xff wraps to zero.
        for (int i = 15; i >= 0; --i)
            if (++counter[i] != 0)
                break;
    }
}

AesCodec::AesCodec(const QByteArray &keyPhrase, const QByteArray &ivPhrase, int keyBits_)
    : keyBits(keyBits_)
{
    // An invalid size leaves the round keys and counter at zero; crypt refuses every call anyway.
    if (!isValid())
        return;
    const QByteArray key = QCryptographicHash::hash(keyPhrase, QCryptographicHash::Sha3_256);
    // The 32-byte digest serves every size: a 128-bit key uses its first 16 bytes, 192-bit its
    // first 24.
    aesKeyExpansion(reinterpret_cast<const uint8_t *>(key.constData()), roundKeys, keyBits);
    const QByteArray ivDigest = QCryptographicHash::hash(ivPhrase, QCryptographicHash::Sha3_256);
    // The starting counter block is the first 16 of the digest's 32 bytes.
    std::memcpy(iv, ivDigest.constData(), sizeof iv);
}

bool AesCodec::isValid() const
{
    return keyBits == 128 || keyBits == 192 || keyBits == 256;
}

bool AesCodec::encode(const QByteArray &in, QByteArray &out, int mode, int) const
{
    // Padding is ignored, and encoding and decoding are the same operation in CTR mode.
    return crypt(in, out, mode);
}

bool AesCodec::decode(const QByteArray &in, QByteArray &out, int mode, int) const
{
    return crypt(in, out, mode);
}

bool AesCodec::crypt(const QByteArray &in, QByteArray &out, int mode) const
{
    // On refusal out is left as it was; an empty input is refused too.
    if (!isValid() || mode != CTR || in.isEmpty())
        return false;
    out.clear();
    out.resize(in.size());
    aesCtrCrypt(reinterpret_cast<const uint8_t *>(in.constData()), size_t(in.size()),
                reinterpret_cast<uint8_t *>(out.data()), roundKeys, keyBits, iv);
    return true;
}

} // namespace vorn
