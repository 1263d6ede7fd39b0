#include "helperrun.h"
#include "workbookfixture.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <zip.h>
#include <zlib.h>

namespace {

const QByteArray password = "S3cret";

quint16 le16(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}
quint32 le32(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}
void set16(QByteArray &bytes, int at, quint16 value)
{
    qToLittleEndian(value, bytes.data() + at);
}
void set32(QByteArray &bytes, int at, quint32 value)
{
    qToLittleEndian(value, bytes.data() + at);
}
void put16(QByteArray &bytes, quint16 value)
{
    bytes.append(2, '\0');
    set16(bytes, bytes.size() - 2, value);
}
void put32(QByteArray &bytes, quint32 value)
{
    bytes.append(4, '\0');
    set32(bytes, bytes.size() - 4, value);
}

quint32 crcOf(const QByteArray &data)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
}

// One entry "r.bin" as libzip writes it, AES-256 under `password` when `aes`.
QByteArray libzipArchive(const QByteArray &data, zip_int32_t compression, bool aes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("w.zip");
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE, nullptr);
    if (!archive)
        return {};
    zip_source_t *source =
        zip_source_buffer(archive, data.constData(), zip_uint64_t(data.size()), 0);
    const zip_int64_t index = zip_file_add(archive, "r.bin", source, 0);
    if (index < 0 || zip_set_file_compression(archive, zip_uint64_t(index), compression, 0) != 0 ||
        (aes && zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_AES_256,
                                        password.constData()) != 0)) {
        zip_discard(archive);
        return {};
    }
    return zip_close(archive) == 0 ? testing::readFile(path) : QByteArray();
}

int centralHeader(const QByteArray &archive)
{
    return archive.lastIndexOf("PK\x01\x02");
}

// Where the entry's data begins: after its local header, name and extra field.
int dataStart(const QByteArray &archive)
{
    return 30 + le16(archive, 26) + le16(archive, 28);
}

// What libzip itself unpacks from the entry; empty on an error.
QByteArray readByLibzip(const QString &path)
{
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, nullptr);
    if (!archive)
        return {};
    QByteArray read;
    if (zip_file_t *file = zip_fopen_index_encrypted(archive, 0, 0, password.constData())) {
        char buffer[4096];
        zip_int64_t count = 0;
        while ((count = zip_fread(file, buffer, sizeof buffer)) > 0)
            read.append(buffer, int(count));
        if (count < 0)
            read.clear();
        zip_fclose(file);
    }
    zip_discard(archive);
    return read;
}

enum class Change { None, StoredByte, CodeByte };

} // namespace

Q_DECLARE_METATYPE(Change)

class TestMyUnzipFormats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testing::useUtf8Paths(); }

    void aesAuthenticated_data();
    void aesAuthenticated();
    void bytesAfterEndRecord();
    void streamedArchive();
    void unsupportedMethod_data();
    void unsupportedMethod();
};

void TestMyUnzipFormats::aesAuthenticated_data()
{
    QTest::addColumn<int>("compression");
    QTest::addColumn<bool>("firstKind"); // AE-1, else as libzip writes it
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("code");

    QTest::newRow("deflated, untouched") << int(ZIP_CM_DEFLATE) << false << Change::None << 0;
    QTest::newRow("AE-1 deflated, untouched") << int(ZIP_CM_DEFLATE) << true << Change::None << 0;
    // Random data deflates to a stored block: a ciphertext byte flipped flips the same byte
    // unpacked, and the checksum fields are mended to match without the password.
    QTest::newRow("deflated, a byte changed, checksums mended")
        << int(ZIP_CM_DEFLATE) << false << Change::StoredByte << 7;
    QTest::newRow("AE-1 deflated, a byte changed, checksums mended")
        << int(ZIP_CM_DEFLATE) << true << Change::StoredByte << 7;
    QTest::newRow("deflated, its code's last byte changed")
        << int(ZIP_CM_DEFLATE) << false << Change::CodeByte << 7;
    QTest::newRow("AE-1 deflated, its code's last byte changed")
        << int(ZIP_CM_DEFLATE) << true << Change::CodeByte << 7;
    QTest::newRow("AE-1 stored, its code's last byte changed")
        << int(ZIP_CM_STORE) << true << Change::CodeByte << 7;
}

// An AES entry with its real checksum, as libzip writes it, counts as unpacked only once its
// authentication code has been checked over all its data.
void TestMyUnzipFormats::aesAuthenticated()
{
    QFETCH(int, compression);
    QFETCH(bool, firstKind);
    QFETCH(Change, change);
    QFETCH(int, code);

    QByteArray data(2000, '\0');
    QRandomGenerator random(50);
    for (char &c : data)
        c = char(random.bounded(256));
    QByteArray archive = libzipArchive(data, compression, true);
    QVERIFY(!archive.isEmpty());
    const int central = centralHeader(archive);
    // The AES extra field: the kind, then "AE", the key's strength and the method under it.
    const QByteArray method = QByteArray::fromHex(compression == ZIP_CM_STORE ? "0000" : "0800");
    QCOMPARE(archive.count(QByteArray::fromHex("414503") + method), 2);
    QVERIFY(le32(archive, 14) != 0);
    if (firstKind) {
        const QByteArray aesField("\x01\x99\x07\x00", 4);
        for (int at = archive.indexOf(aesField); at >= 0; at = archive.indexOf(aesField, at + 1))
            set16(archive, at + 4, 1);
    }
    const int start = dataStart(archive);
    const int end = start + int(le32(archive, 18));
    const int encrypted = start + 16 + 2; // after the salt and the password verifier
    QByteArray forged = data;
    if (change == Change::StoredByte) {
        // The stored block's header: final block, then the length and its complement.
        const int headerBytes = 5;
        const int at = 1000;
        const char flip = 0x20;
        archive[encrypted + headerBytes + at] =
            char(archive.at(encrypted + headerBytes + at) ^ flip);
        forged[at] = char(forged.at(at) ^ flip);
        // CRC-32 is affine: the change to it follows from the change alone.
        QByteArray difference(data.size(), '\0');
        difference[at] = flip;
        const quint32 mended =
            le32(archive, 14) ^ crcOf(difference) ^ crcOf(QByteArray(data.size(), '\0'));
        set32(archive, 14, mended);
        set32(archive, central + 16, mended);
    } else if (change == Change::CodeByte) {
        archive[end - 1] = char(archive.at(end - 1) ^ 0x01);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("aes.zip");
    QVERIFY(testing::writeFile(path, archive));
    if (change != Change::CodeByte || compression == ZIP_CM_DEFLATE)
        QCOMPARE(readByLibzip(path), forged); // libzip alone takes it

    const testing::HelperRun run = testing::runTool(
        "my_unzip.exe", {"-i", path, "-p", QString::fromUtf8(password), "-o", dir.filePath("out")});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), code);
    if (code == 0)
        QCOMPARE(testing::readFile(dir.filePath("out/r.bin")), data);
    else
        QVERIFY(!QFileInfo::exists(dir.filePath("out")));
}

// Bytes after the end record, which its comment length does not count, are no reason to refuse.
void TestMyUnzipFormats::bytesAfterEndRecord()
{
    const QByteArray data("after the end record");
    QByteArray archive = libzipArchive(data, ZIP_CM_DEFLATE, false);
    QVERIFY(!archive.isEmpty());
    archive += QByteArray(100, 'x');
    QTemporaryDir dir;
    QVERIFY(testing::writeFile(dir.filePath("a.zip"), archive));

    const testing::HelperRun run = testing::runTool(
        "my_unzip.exe", {"-i", dir.filePath("a.zip"), "-p", "", "-o", dir.filePath("out")});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);
    QCOMPARE(testing::readFile(dir.filePath("out/r.bin")), data);
}

// As a zip program writing to a pipe lays an entry out: its sizes and checksum in a data
// descriptor after its data, the local header holding only the unpacked size.
void TestMyUnzipFormats::streamedArchive()
{
    const QByteArray name = "file.txt";
    const QByteArray data = QByteArray("hello world\n").repeated(50);
    const quint32 crc = crcOf(data);
    QByteArray archive;
    put32(archive, 0x04034b50);
    put16(archive, 20);
    put16(archive, 0x0008); // sizes in a data descriptor
    put16(archive, 0);
    put32(archive, 0x00210000);
    put32(archive, 0);
    put32(archive, 0);
    put32(archive, quint32(data.size()));
    put16(archive, quint16(name.size()));
    put16(archive, 0);
    archive += name + data;
    put32(archive, 0x08074b50);
    put32(archive, crc);
    put32(archive, quint32(data.size()));
    put32(archive, quint32(data.size()));
    const int directory = archive.size();
    put32(archive, 0x02014b50);
    put16(archive, 0x031e);
    put16(archive, 20);
    put16(archive, 0x0008);
    put16(archive, 0);
    put32(archive, 0x00210000);
    put32(archive, crc);
    put32(archive, quint32(data.size()));
    put32(archive, quint32(data.size()));
    put16(archive, quint16(name.size()));
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, 0);
    put32(archive, 0100644u << 16);
    put32(archive, 0);
    archive += name;
    put32(archive, 0x06054b50);
    put32(archive, 0);
    put16(archive, 1);
    put16(archive, 1);
    put32(archive, quint32(archive.size() - 12 - directory));
    put32(archive, quint32(directory));
    put16(archive, 0);
    QTemporaryDir dir;
    QVERIFY(testing::writeFile(dir.filePath("s.zip"), archive));

    const testing::HelperRun run = testing::runTool(
        "my_unzip.exe", {"-i", dir.filePath("s.zip"), "-p", "", "-o", dir.filePath("out")});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);
    QCOMPARE(testing::readFile(dir.filePath("out/file.txt")), data);
}

void TestMyUnzipFormats::unsupportedMethod_data()
{
    QTest::addColumn<int>("method");

    QTest::newRow("Deflate64") << 9;
    QTest::newRow("LZMA") << 14;
    QTest::newRow("PPMd") << 98;
}

// An entry compressed by a method the zip library does not unpack is no damage; the result table
// has no code of its own for it, so it is told as not a zip the tool reads, before anything is
// written.
void TestMyUnzipFormats::unsupportedMethod()
{
    QFETCH(int, method);
    if (zip_compression_method_supported(zip_int32_t(method), 0))
        QSKIP("this libzip unpacks the method");

    QByteArray archive = libzipArchive("data of another method", ZIP_CM_STORE, false);
    QVERIFY(!archive.isEmpty());
    set16(archive, 8, quint16(method));
    set16(archive, centralHeader(archive) + 10, quint16(method));
    QTemporaryDir dir;
    QVERIFY(testing::writeFile(dir.filePath("m.zip"), archive));

    const testing::HelperRun run = testing::runTool(
        "my_unzip.exe", {"-i", dir.filePath("m.zip"), "-p", "", "-o", dir.filePath("out")});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 3);
    QVERIFY2(run.errMessage().contains(QStringLiteral("不支持")), qPrintable(run.errMessage()));
    QVERIFY(!QFileInfo::exists(dir.filePath("out")));
}

QTEST_GUILESS_MAIN(TestMyUnzipFormats)
#include "tst_myunzipformats.moc"
