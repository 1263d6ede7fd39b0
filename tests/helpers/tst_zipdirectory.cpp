/*
 * Builds ZIP archives byte by byte whose end records disagree with each other or with their
 * directory, and checks that scanCentralDirectory bounds the same directory libzip reads. entries
 * lays out empty stored files and their central directory; endRecord and zip64EndRecords append
 * the end records each archive maker arranges. The first test asks libzip how many entries it
 * reads, then scans with limits just below and above that. The second builds workbooks at and one
 * past ZipArchive::maxEntries and checks the codes of the names tool and the import tool.
 */
#include "centraldirectory.h"
#include "helperrun.h"
#include "workbookfixture.h"
#include "ziparchive.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <zip.h>

using vorn::tool::DirectoryScan;
using vorn::tool::scanCentralDirectory;

namespace {

// Little-endian, as every ZIP field is; put32 and put64 do the same for 4 and 8 bytes.
void put16(QByteArray &bytes, quint16 value)
{
    char le[2];
    qToLittleEndian(value, le);
    bytes.append(le, 2);
}
void put32(QByteArray &bytes, quint32 value)
{
    char le[4];
    qToLittleEndian(value, le);
    bytes.append(le, 4);
}
void put64(QByteArray &bytes, quint64 value)
{
    char le[8];
    qToLittleEndian(value, le);
    bytes.append(le, 8);
}

// Empty stored entries f0, f1, …, each with its local header, then their directory.
struct Entries
{
    QByteArray bytes;
    // Offset where the central directory starts, just past the last local header.
    quint64 directoryOffset = 0;
    // Size of the first central record alone: 48 bytes for f0, 46 fixed plus its 2-byte name.
    quint64 firstRecordSize = 0;
    // Counts to the end of `bytes`, so it is the directory's size only until end records are
    // appended; callers read it before that.
    quint64 directorySize() const { return quint64(bytes.size()) - directoryOffset; }
};

Entries entries(int count)
{
    Entries made;
    QVector<quint32> offsets;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "f" + QByteArray::number(i);
        // Each local header's offset is kept for its central record; 32 bits are enough since each
        // header is 30 bytes plus its name.
        offsets << quint32(made.bytes.size());
        // Local header: signature, version 20, no flags, method 0 (stored), time and date, then
        // CRC and both sizes zero for an empty file, name length and no extra field.
        put32(made.bytes, 0x04034b50);
        put16(made.bytes, 20);
        put16(made.bytes, 0);
        put16(made.bytes, 0);
        put32(made.bytes, 0x00210000); // 1980-01-01 00:00
        put32(made.bytes, 0);
        put32(made.bytes, 0);
        put32(made.bytes, 0);
        put16(made.bytes, quint16(name.size()));
        put16(made.bytes, 0);
        made.bytes += name;
    }
    // Example, count 40: f0 to f9 take 32 bytes each and f10 to f39 take 33, so the directory
    // starts at 1310 and is 10*48 + 30*49 = 1950 bytes.
    made.directoryOffset = quint64(made.bytes.size());
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "f" + QByteArray::number(i);
        // Central record: signature, versions, flags, method, time, CRC and sizes as in the local
        // header, name, extra and comment lengths, disk, internal and external attributes, then
        // the local header's offset.
        put32(made.bytes, 0x02014b50);
        put16(made.bytes, 20);
        put16(made.bytes, 20);
        put16(made.bytes, 0);
        put16(made.bytes, 0);
        put32(made.bytes, 0x00210000);
        put32(made.bytes, 0);
        put32(made.bytes, 0);
        put32(made.bytes, 0);
        put16(made.bytes, quint16(name.size()));
        put16(made.bytes, 0);
        put16(made.bytes, 0);
        put16(made.bytes, 0);
        put16(made.bytes, 0);
        put32(made.bytes, 0);
        put32(made.bytes, offsets.at(i));
        made.bytes += name;
        if (i == 0)
            made.firstRecordSize = made.directorySize();
    }
    return made;
}

void endRecord(QByteArray &bytes, quint16 count, quint32 size, quint32 offset, quint16 comment = 0)
{
    put32(bytes, 0x06054b50);
    // One 32-bit zero covers both 16-bit disk numbers.
    put32(bytes, 0);
    // Entries on this disk, then in total.
    put16(bytes, count);
    put16(bytes, count);
    put32(bytes, size);
    put32(bytes, offset);
    // Only the comment's length; the caller appends the comment bytes itself.
    put16(bytes, comment);
}

void zip64EndRecords(QByteArray &bytes, quint64 count, quint64 size, quint64 offset)
{
    // Offset of the zip64 end record, which the locator after it points back to.
    const quint64 at = quint64(bytes.size());
    put32(bytes, 0x06064b50);
    // Size of the record after this field: 2+2+4+4+8+8+8+8 = 44.
    put64(bytes, 44);
    put16(bytes, 45);
    put16(bytes, 45);
    put32(bytes, 0);
    put32(bytes, 0);
    put64(bytes, count);
    put64(bytes, count);
    put64(bytes, size);
    put64(bytes, offset);
    // Locator: signature, disk 0, the zip64 record's offset, one disk in all.
    put32(bytes, 0x07064b50);
    put32(bytes, 0);
    put64(bytes, at);
    put32(bytes, 1);
}

// The plain record names the first entry only; the zip64 record, which a locator before the
// plain one points to, names them all.
QByteArray zip64BehindPlainRecord(int entryCount)
{
    Entries made = entries(entryCount);
    // Arguments are evaluated before any bytes are added, so directorySize() still covers the
    // directory alone.
    zip64EndRecords(made.bytes, entryCount, made.directorySize(), made.directoryOffset);
    endRecord(made.bytes, 1, quint32(made.firstRecordSize), quint32(made.directoryOffset));
    return made.bytes;
}

// The record that names every entry, with a comment that is a second record naming only the
// first.
QByteArray recordInTheComment(int entryCount)
{
    Entries made = entries(entryCount);
    // A comment length of 22 is exactly one plain end record with no comment, so the second record
    // fills the comment.
    endRecord(made.bytes, entryCount, quint32(made.directorySize()), quint32(made.directoryOffset),
              22);
    endRecord(made.bytes, 1, quint32(made.firstRecordSize), quint32(made.directoryOffset));
    return made.bytes;
}

// A plain record that keeps only the low 16 bits of the count, as some writers leave it: libzip
// reads on past the count while records are left.
QByteArray countBelowItsRecords(int entryCount)
{
    Entries made = entries(entryCount);
    // For 65576 entries quint16 keeps 40, so the record claims 40 while 65576 central records
    // follow.
    endRecord(made.bytes, quint16(entryCount), quint32(made.directorySize()),
              quint32(made.directoryOffset));
    return made.bytes;
}

QByteArray plainArchive(int entryCount)
{
    Entries made = entries(entryCount);
    endRecord(made.bytes, entryCount, quint32(made.directorySize()), quint32(made.directoryOffset));
    return made.bytes;
}

using ArchiveMaker = QByteArray (*)(int entryCount);

// How many entries libzip reads to open the archive.
bool readByLibzip(const QString &path, quint64 *entries)
{
    // Opened read-only with no error pointer; zip_discard closes it without writing.
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, nullptr);
    if (!archive)
        return false;
    *entries = quint64(zip_get_num_entries(archive, 0));
    zip_discard(archive);
    return true;
}

// A workbook the tools read, with empty parts beside it up to `parts` in all.
bool writeWorkbookOfParts(const QString &path, int parts)
{
    QList<QPair<QString, QByteArray>> package{
        {"_rels/.rels", "<Relationships xmlns=\"" + testing::packageRelationshipsNs +
                            "\"><Relationship Id=\"rId1\" Type=\"" +
                            testing::officeRelationshipsNs +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"" + testing::packageRelationshipsNs +
             "\"><Relationship Id=\"rId1\" Type=\"" + testing::officeRelationshipsNs +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook xmlns=\"" + testing::spreadsheetNs + "\" xmlns:r=\"" +
                                testing::officeRelationshipsNs +
                                "\"><sheets><sheet name=\"S\" sheetId=\"1\" "
                                "r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/worksheets/sheet1.xml",
         "<worksheet xmlns=\"" + testing::spreadsheetNs + "\"><sheetData/></worksheet>"},
    };
    // Starts past the four parts above, so a count under four adds nothing; e.g. parts 6 adds
    // image4.png and image5.png, both empty.
    for (int i = package.size(); i < parts; ++i)
        package.append({QStringLiteral("xl/media/image%1.png").arg(i), QByteArray()});
    return testing::writeZip(path, package, true);
}

} // namespace

// Lets the archive maker's function pointer serve as a column type.
Q_DECLARE_METATYPE(ArchiveMaker)

class TestZipDirectory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testing::useUtf8Paths(); }

    void boundsHoldForWhatLibzipReads_data();
    void boundsHoldForWhatLibzipReads();
    void workbookDirectoryBounded_data();
    void workbookDirectoryBounded();
};

void TestZipDirectory::boundsHoldForWhatLibzipReads_data()
{
    QTest::addColumn<ArchiveMaker>("makeArchive");
    QTest::addColumn<int>("entryCount");

    QTest::newRow("plain end record") << &plainArchive << 40;
    QTest::newRow("zip64 record behind a plain record of other values")
        << &zip64BehindPlainRecord << 40;
    QTest::newRow("second end record in the comment") << &recordInTheComment << 40;
    // 65536 + 40 wraps the 16-bit count to 40.
    QTest::newRow("plain count of the low 16 bits") << &countBelowItsRecords << 65536 + 40;
}

// Whichever end record libzip takes, the scan has held that directory to the bounds: one entry
// fewer, or one byte less, is refused; bounds above what it names let the archive pass.
void TestZipDirectory::boundsHoldForWhatLibzipReads()
{
    QFETCH(ArchiveMaker, makeArchive);
    QFETCH(int, entryCount);

    QTemporaryDir dir;
    const QString path = dir.filePath("a.zip");
    QVERIFY(testing::writeFile(path, makeArchive(entryCount)));
    quint64 read = 0;
    QVERIFY(readByLibzip(path, &read));
    QCOMPARE(read, quint64(entryCount));
    // Every maker lays down the same entries(entryCount) directory, so its size is recomputed here
    // rather than returned by the maker.
    const quint64 directoryBytes = quint64(entries(entryCount).directorySize());
    // 2^30, far above any count or size used here.
    const quint64 plenty = quint64(1) << 30;

    // For the 16-bit case the bound is 65575, above the record's 40, so the scan is refused only
    // if it counts what libzip counts rather than trusting the plain count.
    QCOMPARE(scanCentralDirectory(path, {read - 1, plenty, true}).result,
             DirectoryScan::TooManyEntries);
    // One byte under the directory's size must be refused.
    QCOMPARE(scanCentralDirectory(path, {plenty, directoryBytes - 1, true}).result,
             DirectoryScan::TooLarge);
    // Twice the entries and twice the bytes must pass.
    QCOMPARE(scanCentralDirectory(path, {2 * read, 2 * directoryBytes, true}).result,
             DirectoryScan::Ok);
}

void TestZipDirectory::workbookDirectoryBounded_data()
{
    QTest::addColumn<int>("parts");
    QTest::addColumn<int>("namesCode");
    QTest::addColumn<int>("importCode");

    // The two rows differ by one part, and each expects its own exit code from the names tool and
    // err code from the import.
    const int most = int(vorn::tool::ZipArchive::maxEntries);
    QTest::newRow("as many parts as taken") << most << 0 << 5;
    QTest::newRow("one part more") << most + 1 << 3 << 4;
}

// The workbook tools refuse a directory past their bounds before libzip reads it; the import's
// run stops at the sheet it is not given before it reaches the network.
void TestZipDirectory::workbookDirectoryBounded()
{
    QFETCH(int, parts);
    QFETCH(int, namesCode);
    QFETCH(int, importCode);

    QTemporaryDir dir;
    const QString path = dir.filePath("many.xlsx");
    QVERIFY(writeWorkbookOfParts(path, parts));

    const testing::HelperRun names = testing::runTool("show_worksheet_names.exe", {"-f", path});
    QCOMPARE(names.exitCode, namesCode);
    // Output is the sheet name S when the archive is read and nothing when it is refused.
    QCOMPARE(names.out, namesCode == 0 ? QByteArray("S") : QByteArray());

    const testing::HelperRun import =
        testing::runTool("import_from_excel.exe", {"-a", "http://127.0.0.1:9/", "-t", "t", "-s",
                                                   "1", "-f", path, "-n", "no such sheet"});
    QVERIFY2(import.protocolFault().isEmpty(), qPrintable(import.protocolFault()));
    QCOMPARE(import.errCode(), importCode);
}

QTEST_GUILESS_MAIN(TestZipDirectory)
#include "tst_zipdirectory.moc"
