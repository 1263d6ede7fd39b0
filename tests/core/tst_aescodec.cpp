/*
 * Checks the AES primitives and the AesCodec wrapper that the code under test provides. The
 * primitives are fixed by expected values: single words of the key schedule, single 16-byte
 * blocks, and multi-block counter-mode streams. The codec is then checked against those
 * primitives. Its key and IV come from SHA3-256 digests of two phrases, encoding twice gives the
 * same output, decoding returns the input, and it refuses bad key sizes, empty input and other
 * modes without touching the output. When KAVRELO_TEST_OPENSSL is defined, OpenSSL's AES-CTR
 * serves as a second reference on fixed and random inputs.
 */
#include "aescodec.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtTest>

#ifdef KAVRELO_TEST_OPENSSL
#include <openssl/evp.h>
#endif

using vorn::AesCodec;

namespace {

// Reinterprets the array's storage in place, so the pointer is valid only while that array lives
// and is not resized.
const uint8_t *bytes(const QByteArray &data)
{
    return reinterpret_cast<const uint8_t *>(data.constData());
}

// Expands the key, then runs aesCtrCrypt over the whole input. Output has the same length as the
// input because counter mode pads nothing. The 60-word schedule fits the largest key: 4 × (rounds
// + 1) words, so 44 for 128 bits, 52 for 192 and 60 for 256.
QByteArray ctrReference(const QByteArray &key, int keyBits, const QByteArray &iv,
                        const QByteArray &in)
{
    uint32_t roundKeys[60] = {};
    vorn::aesKeyExpansion(bytes(key), roundKeys, keyBits);
    QByteArray out(in.size(), '\0');
    vorn::aesCtrCrypt(bytes(in), size_t(in.size()), reinterpret_cast<uint8_t *>(out.data()),
                      roundKeys, keyBits, bytes(iv));
    return out;
}

#ifdef KAVRELO_TEST_OPENSSL
QByteArray opensslCtr(const QByteArray &key, const QByteArray &iv, const QByteArray &in)
{
    // Only the key length picks the cipher: 16 bytes gives AES-128, 24 gives AES-192, and anything
    // else gives AES-256.
    const EVP_CIPHER *cipher = key.size() == 16   ? EVP_aes_128_ctr()
                               : key.size() == 24 ? EVP_aes_192_ctr()
                                                  : EVP_aes_256_ctr();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Sixteen spare bytes give room for whatever the final call writes; the resize below trims the
    // buffer to what update and final actually wrote.
    QByteArray out(in.size() + 16, '\0');
    int written = 0;
    int tail = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, bytes(key), bytes(iv));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &written, bytes(in),
                      in.size());
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + written, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(written + tail);
    return out;
}
#endif

} // namespace

class TestAesCodec : public QObject
{
    Q_OBJECT

private slots:
    // Each row checks one word of the schedule. Index 0 is a word copied from the key; index 4 is
    // the first derived word of a 128-bit key. The last indices, 43, 51 and 59, are the ends of
    // 44-, 52- and 60-word schedules.
    void keyExpansion_data()
    {
        QTest::addColumn<int>("keyBits");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("index");
        QTest::addColumn<quint32>("word");
        const QByteArray k128 = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
        const QByteArray k192 =
            QByteArray::fromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
        const QByteArray k256 =
            QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
        QTest::newRow("128: first key word") << 128 << k128 << 0 << quint32(0x2b7e1516);
        QTest::newRow("128: first expanded word") << 128 << k128 << 4 << quint32(0xa0fafe17);
        QTest::newRow("128: last word") << 128 << k128 << 43 << quint32(0xb6630ca6);
        QTest::newRow("192: last word") << 192 << k192 << 51 << quint32(0x01002202);
        // For a 256-bit key (8 key words), 12 mod 8 = 4, the position where only the byte
        // substitution is applied, with no rotation or round constant.
        QTest::newRow("256: word after SubWord only") << 256 << k256 << 12 << quint32(0xa8b09c1a);
        QTest::newRow("256: last word") << 256 << k256 << 59 << quint32(0x706c631e);
    }

    void keyExpansion()
    {
        QFETCH(int, keyBits);
        QFETCH(QByteArray, key);
        QFETCH(int, index);
        QFETCH(quint32, word);
        uint32_t roundKeys[60] = {};
        vorn::aesKeyExpansion(bytes(key), roundKeys, keyBits);
        QCOMPARE(quint32(roundKeys[index]), word);
    }

    // The schedule is pre-filled with a sentinel. A key size of 160, which is not one of
    // 128/192/256, must leave every one of the 60 words unwritten.
    void keyExpansionIgnoresOtherSizes()
    {
        uint32_t roundKeys[60];
        std::fill(std::begin(roundKeys), std::end(roundKeys), 0xdeadbeefu);
        const QByteArray key(32, '\x01');
        vorn::aesKeyExpansion(bytes(key), roundKeys, 160);
        for (uint32_t word : roundKeys)
            QCOMPARE(word, 0xdeadbeefu);
    }

    void cipherExamples_data()
    {
        QTest::addColumn<int>("keyBits");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("128-bit example")
            << 128 << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")
            << QByteArray::fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
        QTest::newRow("192-bit example")
            << 192 << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f1011121314151617")
            << QByteArray::fromHex("dda97ca4864cdfe06eaf70a0ec0d7191");
        QTest::newRow("256-bit example")
            << 256
            << QByteArray::fromHex(
                   "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")
            << QByteArray::fromHex("8ea2b7ca516745bfeafc49904b496089");
    }

    // Encrypts one fixed plaintext block with aesCipher alone for each key size, without counter
    // mode, so a failure here points at the block cipher rather than at the counter handling.
    void cipherExamples()
    {
        QFETCH(int, keyBits);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, expected);
        const QByteArray plain = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        uint32_t roundKeys[60] = {};
        vorn::aesKeyExpansion(bytes(key), roundKeys, keyBits);
        QByteArray out(16, '\0');
        vorn::aesCipher(bytes(plain), reinterpret_cast<uint8_t *>(out.data()), roundKeys, keyBits);
        QCOMPARE(out.toHex(), expected.toHex());
    }

    void counterMode_data()
    {
        QTest::addColumn<int>("keyBits");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("cipherText");
        QTest::newRow("CTR-AES128")
            << 128 << QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c")
            << QByteArray::fromHex(
                   "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
                   "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee");
        QTest::newRow("CTR-AES192")
            << 192 << QByteArray::fromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b")
            << QByteArray::fromHex(
                   "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
                   "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050");
        QTest::newRow("CTR-AES256")
            << 256
            << QByteArray::fromHex(
                   "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")
            << QByteArray::fromHex(
                   "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                   "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
    }

    // Each vector is four blocks (64 bytes). Counter mode is its own inverse, so the second
    // comparison decrypts the cipher text with the very same call.
    void counterMode()
    {
        QFETCH(int, keyBits);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, cipherText);
        const QByteArray plain =
            QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
        const QByteArray iv = QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
        QCOMPARE(ctrReference(key, keyBits, iv, plain).toHex(), cipherText.toHex());
        QCOMPARE(ctrReference(key, keyBits, iv, cipherText).toHex(), plain.toHex());

        // In place, and the caller's IV stays as it was.
        uint32_t roundKeys[60] = {};
        vorn::aesKeyExpansion(bytes(key), roundKeys, keyBits);
        QByteArray buffer = plain;
        QByteArray ivCopy = iv;
        auto *data = reinterpret_cast<uint8_t *>(buffer.data());
        // Input and output are the same pointer. Passing a copy of the IV lets the check below
        // show that the function advances its own counter and not the caller's bytes.
        vorn::aesCtrCrypt(data, size_t(buffer.size()), data, roundKeys, keyBits, bytes(ivCopy));
        QCOMPARE(buffer.toHex(), cipherText.toHex());
        QCOMPARE(ivCopy, iv);
    }

    // An all-0xff IV has to carry through all 16 bytes, so the second block's counter is all
    // zeros. Because the plaintext is zeros, bytes 16–31 of the output are the raw keystream. They
    // must equal the encryption of a zero block, which only holds if the whole 128-bit counter
    // wraps.
    void counterWrapsAt128Bits()
    {
        const QByteArray key(16, '\x2a');
        uint32_t roundKeys[60] = {};
        vorn::aesKeyExpansion(bytes(key), roundKeys, 128);
        const QByteArray stream = ctrReference(key, 128, QByteArray(16, '\xff'), QByteArray(32, 0));
        QByteArray zeroBlock(16, '\0');
        QByteArray expected(16, '\0');
        vorn::aesCipher(bytes(zeroBlock), reinterpret_cast<uint8_t *>(expected.data()), roundKeys,
                        128);
        QCOMPARE(stream.mid(16).toHex(), expected.toHex());
    }

    // The lengths sit just below, at, and just past block boundaries, so partial final blocks are
    // exercised.
    void codecRoundTrip_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("1 byte") << 1;
        QTest::newRow("one block") << 16;
        QTest::newRow("one block and a byte") << 17;
        QTest::newRow("two blocks and a byte") << 33;
    }

    void codecRoundTrip()
    {
        QFETCH(int, length);
        AesCodec codec("key phrase", "iv phrase", 256);
        QByteArray plain(length, '\0');
        for (int i = 0; i < length; ++i)
            plain[i] = char(i * 7 + 1);
        QByteArray cipher;
        QVERIFY(codec.encode(plain, cipher, AesCodec::CTR, AesCodec::Pkcs7));
        // Even with Pkcs7 requested, CTR output is exactly as long as the input, so no padding
        // block is added in this mode.
        QCOMPARE(cipher.size(), length);
        QVERIFY(cipher != plain);
        QByteArray again;
        QVERIFY(codec.encode(plain, again, AesCodec::CTR, AesCodec::Pkcs7));
        // The same phrases give the same key and IV, so a second encode must repeat the first byte
        // for byte.
        QCOMPARE(again, cipher);
        // Starts non-empty so the comparison shows that decode replaces the output rather than
        // appending to it.
        QByteArray back = "stale";
        QVERIFY(codec.decode(cipher, back, AesCodec::CTR, AesCodec::Pkcs7));
        QCOMPARE(back, plain);
    }

    void codecKeyFromDigest_data()
    {
        QTest::addColumn<int>("keyBits");
        QTest::newRow("128 bits: first 16 digest bytes") << 128;
        QTest::newRow("192 bits: first 24 digest bytes") << 192;
        QTest::newRow("256 bits: whole digest") << 256;
    }

    // Traces how the codec derives its key: the first keyBits/8 bytes of the key phrase's digest
    // (16, 24 or 32). The IV is the first 16 bytes of the IV phrase's digest. The 50-byte
    // plaintext covers three full blocks and a 2-byte tail.
    void codecKeyFromDigest()
    {
        QFETCH(int, keyBits);
        // SHA3-256 of "abc" (FIPS 202 example), so the digest is the published one, not Keccak's.
        const QByteArray digest =
            QByteArray::fromHex("3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
        const QByteArray ivPhrase = "counter";
        const QByteArray iv =
            QCryptographicHash::hash(ivPhrase, QCryptographicHash::Sha3_256).left(16);
        const QByteArray plain = "remembered password, long enough for three blocks!";
        AesCodec codec("abc", ivPhrase, keyBits);
        QByteArray cipher;
        QVERIFY(codec.encode(plain, cipher, AesCodec::CTR, AesCodec::NoPadding));
        QCOMPARE(cipher.toHex(),
                 ctrReference(digest.left(keyBits / 8), keyBits, iv, plain).toHex());
#ifdef KAVRELO_TEST_OPENSSL
        QCOMPARE(cipher.toHex(), opensslCtr(digest.left(keyBits / 8), iv, plain).toHex());
#endif
    }

    void codecRefuses_data()
    {
        QTest::addColumn<int>("keyBits");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("key size 0") << 0 << int(AesCodec::CTR) << QByteArray("secret");
        QTest::newRow("key size 64") << 64 << int(AesCodec::CTR) << QByteArray("secret");
        QTest::newRow("key size 512") << 512 << int(AesCodec::CTR) << QByteArray("secret");
        QTest::newRow("empty input") << 256 << int(AesCodec::CTR) << QByteArray();
        QTest::newRow("ECB is not offered") << 256 << int(AesCodec::ECB) << QByteArray("secret");
        QTest::newRow("CBC is not offered") << 256 << int(AesCodec::CBC) << QByteArray("secret");
    }

    // Every row must fail on both encode and decode, and "untouched" must survive both calls, so a
    // refused call writes nothing.
    void codecRefuses()
    {
        QFETCH(int, keyBits);
        QFETCH(int, mode);
        QFETCH(QByteArray, input);
        AesCodec codec("key phrase", "iv phrase", keyBits);
        QByteArray out = "untouched";
        QVERIFY(!codec.encode(input, out, mode, AesCodec::Pkcs7));
        QVERIFY(!codec.decode(input, out, mode, AesCodec::Pkcs7));
        QCOMPARE(out, QByteArray("untouched"));
    }

#ifdef KAVRELO_TEST_OPENSSL
    void matchesOpenSsl()
    {
        // A fixed seed makes any mismatch repeatable. Plaintext lengths run from 0 to 99, because
        // bounded's upper bound is excluded, so empty input is compared as well.
        QRandomGenerator random(20261214);
        const int sizes[3] = {128, 192, 256};
        for (int round = 0; round < 300; ++round) {
            const int keyBits = sizes[random.bounded(3)];
            QByteArray key(keyBits / 8, '\0');
            QByteArray iv(16, '\0');
            QByteArray plain(random.bounded(0, 100), '\0');
            for (QByteArray *data : {&key, &iv, &plain})
                for (char &c : *data)
                    c = char(random.bounded(256));
            // On rounds 0, 4, 8 and so on, the IV's low 8 bytes become 0xff. The first increment
            // then carries into the upper half of the counter.
            if (round % 4 == 0) // counters that carry across many bytes
                iv.replace(8, 8, QByteArray(8, '\xff'));
            QCOMPARE(ctrReference(key, keyBits, iv, plain).toHex(),
                     opensslCtr(key, iv, plain).toHex());
        }
    }
#endif
};

// Supplies main(); the generated moc file must be included after the class for its slots to be
// registered.
QTEST_MAIN(TestAesCodec)
#include "tst_aescodec.moc"
