/*
 * Tests the my_unzip.exe helper by building zip archives with libzip, running the tool on them and
 * checking its exit code and what it leaves in the output folder. Helpers in the anonymous
 * namespace write archives from Entry lists grouped in a Fixture, then patch their raw bytes to
 * fake damage, wrong declared sizes or a different AES kind, and snapshot folders as
 * path-to-content maps. Each test writes its archive into a QTemporaryDir, runs the tool with -i,
 * -p and -o, and compares a before and after snapshot. The tests expect these codes: 0 for
 * success, 2 for a missing archive, 3 for an unreadable one, 4 for a wrong password, 5 for a
 * refused entry, 6 for a clash with the file system, 7 for damaged data and 8 for too many entries
 * or bytes.
 */
#include "helperrun.h"
#include "workbookfixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace {

// A fixed 32-character id. The package's entries sit in a folder of this name, and unpack() names
// the archive after it.
const QString taskId = QStringLiteral("0123456789abcdef0123456789abcdef");

// One archive entry. A name ending in "/" gives a folder entry with empty data.
struct Entry
{
    QString name;
    QByteArray data;
    // When set, the entry is marked as a Unix symbolic link and its data is the link target.
    bool symlink = false;
    QByteArray password = {}; // when not the archive's own
    bool unencrypted = false; // stored in the clear in an encrypted archive
};

// An archive to build: its entries, one encryption method and password for all of them, and one
// compression method.
struct Fixture
{
    Fixture(QVector<Entry> entries_ = {}, zip_uint16_t encryption_ = ZIP_EM_NONE,
            QByteArray password_ = {}, zip_int32_t compression_ = ZIP_CM_DEFLATE)
        : entries(std::move(entries_))
        , encryption(encryption_)
        , password(std::move(password_))
        , compression(compression_)
    {}

    QVector<Entry> entries;
    // ZIP_EM_NONE leaves every entry in the clear and ignores both passwords.
    zip_uint16_t encryption;
    QByteArray password;
    zip_int32_t compression;
};

// Writes `fixture` to `path`, replacing any file there, and returns true only when libzip has
// written the whole archive.
bool writeArchive(const QString &path, const Fixture &fixture)
{
    int error = 0;
    zip_t *archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    bool ok = true;
    for (const Entry &entry : fixture.entries) {
        // The buffer is not copied or freed by libzip (freep 0), so entry.data must outlive
        // zip_close. It does, because `fixture` is held by reference for the whole call.
        zip_source_t *source =
            zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        const zip_int64_t index =
            zip_file_add(archive, entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        // A source that zip_file_add refuses stays owned by the caller, so it is freed here before
        // giving up.
        if (index < 0) {
            zip_source_free(source);
            ok = false;
            break;
        }
        // The return value is ignored. A method libzip rejects would show up as a failure of
        // zip_close.
        zip_set_file_compression(archive, zip_uint64_t(index), fixture.compression, 0);
        // The Unix file type and mode sit in the upper 16 bits of the external attributes, so
        // S_IFLNK | 0777 is shifted left by 16.
        if (entry.symlink)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
        // An entry with an empty password falls back to the archive's password. An empty per-entry
        // password therefore cannot be expressed.
        const QByteArray &password = entry.password.isEmpty() ? fixture.password : entry.password;
        // After the first failure, `ok` short-circuits the later calls. The loop goes on adding
        // entries, but the archive is discarded below anyway.
        if (fixture.encryption != ZIP_EM_NONE && !entry.unencrypted)
            ok = ok && zip_file_set_encryption(archive, zip_uint64_t(index), fixture.encryption,
                                               password.constData()) == 0;
    }
    if (!ok) {
        // zip_discard drops every pending change without writing, so no new archive is produced.
        zip_discard(archive);
        return false;
    }
    // libzip reads the sources, compresses, encrypts and writes only here, so most write errors
    // surface at this point.
    return zip_close(archive) == 0;
}

// Reads the four bytes at `at` as an unsigned little-endian number, the byte order of zip headers.
// The caller must keep at + 4 within `data`.
quint32 readU32(const QByteArray &data, int at)
{
    quint32 value = 0;
    std::memcpy(&value, data.constData() + at, sizeof value);
    return qFromLittleEndian(value);
}

// One AES entry as the second AES kind writes it: the checksum fields 0, the entry checked by its
// authentication code alone. `damageAt` counts from the start of its encrypted data (after the
// salt and the password verifier); negative counts from its end, the code's last byte being -1.
bool writeSecondKindAes(const QString &path, const QByteArray &data, zip_uint16_t encryption,
                        zip_int32_t compression, int damageAt = 0)
{
    // Writes a normal single-entry archive first; its bytes are patched in place below.
    if (!writeArchive(path, {{{"r.bin", data}}, encryption, "S3cret", compression}))
        return false;
    // Checks that the file starts with a local header signature and takes the last central header.
    // With one entry, that is the header for r.bin.
    QByteArray archive = testing::readFile(path);
    const int central = archive.lastIndexOf("PK\x01\x02");
    if (!archive.startsWith("PK\x03\x04") || central < 0)
        return false;
    // Offset 14 of the local header and offset 16 of the central header hold the CRC-32. Zeroing
    // both gives the zero checksum fields described above.
    archive.replace(14, 4, QByteArray(4, '\0'));
    archive.replace(central + 16, 4, QByteArray(4, '\0'));
    // Swaps one recorded byte sequence for another that differs from it in a single byte.
    // QByteArray::replace changes every match, not just the first.
    archive.replace(QByteArray::fromHex("0199070001004145"),
                    QByteArray::fromHex("0199070002004145"));
    if (damageAt != 0) {
        // Entry data starts after the 30-byte fixed local header, the name (length at bytes 26-27)
        // and the extra field (length at bytes 28-29). With the 5-byte "r.bin" and an extra field
        // of e bytes, that is 35 + e.
        const int start = 30 + quint8(archive.at(26)) + 256 * quint8(archive.at(27)) +
                          quint8(archive.at(28)) + 256 * quint8(archive.at(29));
        // The salt is 8 bytes for AES-128 and 16 for AES-256. The 2 added on the next line is the
        // password verifier.
        const int salt = encryption == ZIP_EM_AES_128 ? 8 : 16;
        // A positive damageAt counts past salt and verifier; for AES-256 and 100, that is start +
        // 118. A negative one counts back from start plus the compressed size at local-header
        // offset 18, which spans salt, verifier, data and authentication code, so -1 is the code's
        // last byte.
        const int at = damageAt > 0 ? start + salt + 2 + damageAt
                                    : start + int(readU32(archive, 18)) + damageAt;
        // XOR with a nonzero constant always changes the byte, whatever it held.
        archive[at] = char(archive.at(at) ^ 0x5a);
    }
    return testing::writeFile(path, archive);
}

// The two files of a package, both inside the taskId folder. The report's title is in Chinese
// characters, so its content is multi-byte UTF-8.
QVector<Entry> package()
{
    return {{taskId + "/manifest.json", R"({"format": "kavrelo-analysis-package"})"},
            {taskId + "/report.json", QStringLiteral(R"({"title": "分析报告"})").toUtf8()}};
}

// Sorted paths of every file below `folder`, relative to it, hidden ones included. Folders are
// left out, so empty folders do not show.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Every file with its content and every folder (ending in "/") below `folder`, hidden ones too.
QMap<QString, QByteArray> everythingBelow(const QString &folder)
{
    // A QMap keeps its keys sorted, so two snapshots compare equal whenever they list the same
    // paths and contents. A folder that does not exist gives an empty map.
    QMap<QString, QByteArray> found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(folder).relativeFilePath(path);
        // A symbolic link to a folder is recorded like a file, under its name without "/", with
        // the content read through it.
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink())
            found.insert(name + "/", QByteArray());
        else
            found.insert(name, testing::readFile(path));
    }
    return found;
}

// Rewrites the uncompressed size that the local and the central header of `name` declare.
bool declareSize(const QString &path, const QByteArray &name, quint32 size)
{
    QByteArray bytes = testing::readFile(path);
    // Reads a little-endian 16-bit field, used for the name lengths.
    auto le16 = [&](int at) {
        return int(uchar(bytes.at(at))) | int(uchar(bytes.at(at + 1))) << 8;
    };
    // Writes `size` little-endian into four bytes; 1000 becomes E8 03 00 00.
    auto put32 = [&](int at) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char(size >> (8 * i));
    };
    int patched = 0;
    // Visits every "PK" in the file, including any inside compressed data. Only a signature
    // followed by the exact name counts as a header.
    for (int at = bytes.indexOf("PK"); at >= 0 && at + 46 <= bytes.size();
         at = bytes.indexOf("PK", at + 1)) {
        const QByteArray signature = bytes.mid(at, 4);
        // A local header has 30 fixed bytes with the name length at 26 and the uncompressed size
        // at 22. A central header has 46 fixed bytes with the name length at 28 and the size at
        // 24.
        if (signature == QByteArray("PK\x03\x04", 4) && bytes.mid(at + 30, le16(at + 26)) == name) {
            put32(at + 22);
            ++patched;
        } else if (signature == QByteArray("PK\x01\x02", 4) &&
                   bytes.mid(at + 46, le16(at + 28)) == name) {
            put32(at + 24);
            ++patched;
        }
    }
    // Exactly one local and one central header must have matched. Otherwise nothing is written
    // back and the call fails.
    return patched == 2 && testing::writeFile(path, bytes);
}

// Changes one byte of `data` where it lies stored in the archive.
bool corrupt(const QString &path, const QByteArray &data)
{
    // Finds the first place where `data` appears verbatim, so the entry must be stored without
    // compression or encryption.
    QByteArray bytes = testing::readFile(path);
    const int at = bytes.indexOf(data);
    if (at < 0)
        return false;
    // For the 200-byte storedData, byte 100 (a '0') becomes 'X'. The length stays the same and
    // only the checksum no longer matches.
    bytes[at + data.size() / 2] = 'X';
    return testing::writeFile(path, bytes);
}

// An older a.txt, which the archives replace, beside a folder of their own in `out`.
bool putOldContent(const QString &out)
{
    // mkpath also creates every missing parent of `out`, such as "raw" in "raw/out".
    // refusedWhileWriting relies on this when it checks that folder.
    return QDir().mkpath(out + "/kept") && testing::writeFile(out + "/a.txt", "old a") &&
           testing::writeFile(out + "/kept/kept.txt", "kept");
}

// 200 bytes of the digits 0-9 repeated, as "0123456789" x 20.
const QByteArray storedData = QByteArray("0123456789").repeated(20);

// Archives whose fault shows only while an entry after a sound one is read or written; the
// password is "pw".
using ArchiveMaker = bool (*)(const QString &path);

// b.txt is stored without compression, so corrupt() finds its bytes and breaks them. The tool
// should report a checksum error after writing a.txt.
bool checksumError(const QString &path)
{
    return writeArchive(path, Fixture({{"a.txt", "new a"}, {"b.txt", storedData}}, ZIP_EM_NONE,
                                      QByteArray(), ZIP_CM_STORE)) &&
           corrupt(path, storedData);
}

// 1 MiB of zeros, deflated, while both headers declare 10 bytes. Inflating yields far more than
// declared.
bool longerThanDeclared(const QString &path)
{
    return writeArchive(path,
                        Fixture({{"a.txt", "new a"}, {"b.bin", QByteArray(1 << 20, '\0')}})) &&
           declareSize(path, "b.bin", 10);
}

// 200 bytes whose headers declare 1000, so the data ends 800 bytes early.
bool shorterThanDeclared(const QString &path)
{
    return writeArchive(path, Fixture({{"a.txt", "new a"}, {"b.bin", storedData}})) &&
           declareSize(path, "b.bin", 1000);
}

// a.txt is under "pw" and b.txt under "other". Run with "pw", the first entry opens and the second
// fails the password check.
bool twoPasswords(const QString &path)
{
    return writeArchive(
        path, {{{"a.txt", "new a"}, {"b.txt", "b", false, "other"}}, ZIP_EM_AES_256, "pw"});
}

// A name within the bounds of a name whose path below the output folder is past the system's.
bool nameTooLongToWrite(const QString &path)
{
    // Sixteen parts of 255 characters each, the first of 'a' and the last of 'p'. Joined with 15
    // slashes, they give a 4,095-character name.
    QStringList parts;
    for (int i = 0; i < 16; ++i)
        parts << QString(255, QLatin1Char('a' + i));
    return writeArchive(path, Fixture({{"a.txt", "new a"}, {parts.join('/'), "n"}}));
}

// Zeros of any length, made while libzip compresses them.
struct Zeros
{
    // Bytes the source reports and delivers in total. They are produced on demand and never held
    // in memory.
    zip_uint64_t size = 0;
    // Bytes delivered since the last open.
    zip_uint64_t offset = 0;
};

// libzip source callback that produces `size` zero bytes. libzip may open a source more than once,
// so each ZIP_SOURCE_OPEN restarts at offset 0.
zip_int64_t zerosSource(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    Zeros *zeros = static_cast<Zeros *>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        zeros->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Delivers at most what is left. Once offset reaches size, the count is 0, which libzip
        // takes as end of data.
        const zip_uint64_t count = std::min(length, zeros->size - zeros->offset);
        memset(data, 0, count);
        zeros->offset += count;
        return zip_int64_t(count);
    }
    case ZIP_SOURCE_STAT: {
        zip_stat_t *stat = static_cast<zip_stat_t *>(data);
        zip_stat_init(stat);
        // Reporting the size lets libzip know the uncompressed length before reading.
        stat->size = zeros->size;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(nullptr, data, length);
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The bitmap names the commands this callback handles; the -1 ends the list. Any other
        // command gets -1 from the default case.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        return -1;
    }
}

// A wrong password that passes traditional encryption's one-byte header check.
QByteArray passwordPassingHeaderCheck(const QString &archivePath)
{
    // Opens the archive read-only and tries candidates on its entry at index 0.
    zip_t *archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, nullptr);
    if (!archive)
        return QByteArray();
    QByteArray found;
    // Tries "wrong-0", "wrong-1" and so on, up to 100,000 candidates, and stops at the first one
    // libzip accepts when opening the entry. Returns empty if the archive cannot be opened or no
    // candidate passes; callers check for that.
    for (int i = 0; i < 100000 && found.isEmpty(); ++i) {
        const QByteArray candidate = "wrong-" + QByteArray::number(i);
        if (zip_file_t *file = zip_fopen_index_encrypted(archive, 0, 0, candidate.constData())) {
            zip_fclose(file);
            found = candidate;
        }
    }
    // Closes the archive without writing anything back.
    zip_discard(archive);
    return found;
}

} // namespace

// Registers the function-pointer type, so QTest data columns can hold ArchiveMaker values.
Q_DECLARE_METATYPE(ArchiveMaker)

class TestMyUnzip : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all test functions.
    void initTestCase() { testing::useUtf8Paths(); }

    void unpack_data();
    void unpack();
    void wrongPassword_data();
    void wrongPassword();
    void unsafeEntry_data();
    void unsafeEntry();
    void clashingNames_data();
    void clashingNames();
    void linksAlreadyInOutput_data();
    void linksAlreadyInOutput();
    void unreadableArchive_data();
    void unreadableArchive();
    void refusedWhileWriting_data();
    void refusedWhileWriting();
    void secondKindAes_data();
    void secondKindAes();
    void unencryptedEntryRefused_data();
    void unencryptedEntryRefused();
    void terminationUndoesTheUnpacking_data();
    void terminationUndoesTheUnpacking();
    void deepestNameAccepted();
    void nameBounds_data();
    void nameBounds();
    void unpackBesideContent();
    void tooManyEntries();
    void unpacksTooLarge();
};

void TestMyUnzip::unpack_data()
{
    // clang-format off
    QTest::addColumn<int>("encryption");
    QTest::addColumn<QString>("password");

    // The password mixes a space, a hyphen and Chinese characters, so it must reach the tool
    // unchanged as one argument.
    QTest::newRow("AES-256") << int(ZIP_EM_AES_256) << "Pa ss-word 密码";
    QTest::newRow("traditional") << int(ZIP_EM_TRAD_PKWARE) << "tr4d";
    // "-o" as the password value must not be taken for the output option that follows.
    QTest::newRow("password that looks like an option") << int(ZIP_EM_AES_256) << "-o";
    QTest::newRow("no encryption, empty password") << int(ZIP_EM_NONE) << "";
    // clang-format on
}

void TestMyUnzip::unpack()
{
    QFETCH(int, encryption);
    QFETCH(QString, password);

    QTemporaryDir dir;
    // The archive's folder has a space in its name, and the output path below starts with "-" and
    // contains a space and Chinese characters.
    const QString archive = dir.filePath("raw reports/" + taskId + ".zip");
    QVERIFY(QDir().mkpath(dir.filePath("raw reports")));
    Fixture fixture{package(), zip_uint16_t(encryption), password.toUtf8()};
    // A folder entry for the task folder comes first. filesBelow lists only files, so the expected
    // list does not change.
    fixture.entries.prepend({taskId + "/", QByteArray()});
    QVERIFY(writeArchive(archive, fixture));
    const QString out = dir.filePath("-raw reports/新 建");

    const testing::HelperRun run =
        testing::runTool("my_unzip.exe", {"-i", archive, "-p", password, "-o", out});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);
    QCOMPARE(filesBelow(out), QStringList({taskId + "/manifest.json", taskId + "/report.json"}));
    QCOMPARE(testing::readFile(out + "/" + taskId + "/report.json"), package().at(1).data);
    // The tool's error output must never echo the password.
    if (!password.isEmpty())
        QVERIFY(!run.err.contains(password.toUtf8()));
}

void TestMyUnzip::wrongPassword_data()
{
    // clang-format off
    QTest::addColumn<int>("encryption");
    QTest::addColumn<int>("compression");
    // "*" is replaced by a password found by passwordPassingHeaderCheck, which fails only once the
    // data itself is checked.
    QTest::addColumn<QString>("given"); // "*" for a wrong one that passes the header check

    QTest::newRow("AES-256, wrong") << int(ZIP_EM_AES_256) << int(ZIP_CM_DEFLATE) << "secreT";
    QTest::newRow("AES-256, none given") << int(ZIP_EM_AES_256) << int(ZIP_CM_DEFLATE) << "";
    QTest::newRow("traditional, wrong") << int(ZIP_EM_TRAD_PKWARE) << int(ZIP_CM_DEFLATE) << "x";
    QTest::newRow("traditional, none given")
        << int(ZIP_EM_TRAD_PKWARE) << int(ZIP_CM_DEFLATE) << "";
    QTest::newRow("traditional stored, header check passed")
        << int(ZIP_EM_TRAD_PKWARE) << int(ZIP_CM_STORE) << "*";
    QTest::newRow("traditional deflated, header check passed")
        << int(ZIP_EM_TRAD_PKWARE) << int(ZIP_CM_DEFLATE) << "*";
    // clang-format on
}

void TestMyUnzip::wrongPassword()
{
    QFETCH(int, encryption);
    QFETCH(int, compression);
    QFETCH(QString, given);

    QTemporaryDir dir;
    const QString archive = dir.filePath("p.zip");
    // The archive's password is "secret". "secreT" differs only in case and must still fail.
    QVERIFY(writeArchive(archive, {package(), zip_uint16_t(encryption), "secret", compression}));
    QByteArray password = given.toUtf8();
    if (given == "*") {
        password = passwordPassingHeaderCheck(archive);
        QVERIFY(!password.isEmpty());
    }

    const testing::HelperRun run =
        testing::runTool("my_unzip.exe", {"-i", archive, "-p", QString::fromUtf8(password), "-o",
                                          dir.filePath("out")});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 4);
    // A missing output folder and an empty one both give an empty list.
    QCOMPARE(filesBelow(dir.filePath("out")), QStringList());
}

void TestMyUnzip::unsafeEntry_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("symlink");

    QTest::newRow("parent folder") << "../evil.txt" << false;
    QTest::newRow("parent folder, backslashes") << "..\\evil.txt" << false;
    QTest::newRow("parent folder further in") << taskId + "/../../evil.txt" << false;
    // "%1" is replaced by the absolute temporary folder path in unsafeEntry().
    QTest::newRow("absolute name") << "%1/evil.txt" << false;
    QTest::newRow("drive letter") << "C:/evil.txt" << false;
    QTest::newRow("drive letter without slash") << "C:evil.txt" << false;
    // The link target "../.." is the entry's data. unsafeEntry() writes that for this row.
    QTest::newRow("symbolic link") << taskId + "/link" << true;
    // 128 folders plus the file gives 129 parts. deepestNameAccepted shows that 128 parts pass.
    QTest::newRow("nested past 128 folders") << QString("d/").repeated(128) + "evil.txt" << false;
    // Each folder of its way once cost the whole name again: gigabytes and minutes.
    QTest::newRow("nested 32,000 folders deep") << QString("d/").repeated(32000) + "evil.txt"
                                                << false;
    // clang-format on
}

void TestMyUnzip::unsafeEntry()
{
    QFETCH(QString, name);
    QFETCH(bool, symlink);

    QTemporaryDir dir;
    const QString out = dir.filePath("raw_reports");
    if (name.contains("%1"))
        name = name.arg(dir.path());
    QVector<Entry> entries = package();
    // The unsafe entry comes after the two package entries, so a tool that wrote entry by entry
    // would already have written the package.
    entries << Entry{name, symlink ? QByteArray("../..") : QByteArray("evil"), symlink};
    // Everything is AES-256 encrypted with "pw", matching the password passed to the tool.
    QVERIFY(writeArchive(dir.filePath("a.zip"), {entries, ZIP_EM_AES_256, "pw"}));

    const testing::HelperRun run =
        testing::runTool("my_unzip.exe", {"-i", dir.filePath("a.zip"), "-p", "pw", "-o", out});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 5);
    // Judged before anything is written: not even the safe entries appear.
    QCOMPARE(filesBelow(dir.path()), QStringList{"a.zip"});
}

void TestMyUnzip::clashingNames_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("names");    // entries after the package's own; "/" ends a folder
    // "" means nothing is there beforehand.
    QTest::addColumn<QString>("alreadyThere"); // in the output folder before the run; "/" ends a folder
    QTest::addColumn<int>("code");

    // Clashes within the archive itself are expected to give 5. Clashes with something already in
    // the output folder give 6.
    QTest::newRow("folder, then a file of its name") << QStringList{"d/", "d"} << "" << 5;
    QTest::newRow("file, then a folder of its name") << QStringList{"d", "d/"} << "" << 5;
    QTest::newRow("file, then a file inside it") << QStringList{"d", "d/x"} << "" << 5;
    QTest::newRow("file inside, then the folder as a file") << QStringList{"d/x", "./d"} << "" << 5;
    QTest::newRow("file where a folder lies") << QStringList{"d"} << "d/" << 6;
    QTest::newRow("folder where a file lies") << QStringList{"d/x"} << "d" << 6;
    // One file reached by two spellings of its name.
    QTest::newRow("a/b, then a//b") << QStringList{"a/b", "a//b"} << "" << 5;
    QTest::newRow("a, then ./a") << QStringList{"a", "./a"} << "" << 5;
    QTest::newRow("d/x, then d/./x") << QStringList{"d/x", "d/./x"} << "" << 5;
    QTest::newRow("the package's report again")
        << QStringList{taskId + "//report.json"} << "" << 5;
    // A folder named again, or named after a file inside it, is no second file.
    QTest::newRow("folder, then ./folder") << QStringList{"d/", "./d/"} << "" << 0;
    QTest::newRow("folder, then the folder//") << QStringList{"d/", "d//"} << "" << 0;
    QTest::newRow("file inside, then its folder") << QStringList{"d/x", "d/", "./d/"} << "" << 0;
    // clang-format on
}

// A name wanted both as a folder and as a file, or a file named twice, is refused before anything
// is written.
void TestMyUnzip::clashingNames()
{
    QFETCH(QStringList, names);
    QFETCH(QString, alreadyThere);
    QFETCH(int, code);

    QTemporaryDir dir;
    const QString out = dir.filePath("raw_reports");
    QVERIFY(QDir().mkpath(out));
    // A trailing "/" creates an empty folder; otherwise an empty file is created.
    if (alreadyThere.endsWith('/')) {
        QVERIFY(QDir(out).mkdir(alreadyThere));
    } else if (!alreadyThere.isEmpty()) {
        QFile file(QDir(out).filePath(alreadyThere));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVector<Entry> entries = package();
    for (const QString &name : names)
        entries << Entry{name, name.endsWith('/') ? QByteArray() : QByteArray("data")};
    QVERIFY(writeArchive(dir.filePath("a.zip"), {entries, ZIP_EM_AES_256, "pw"}));
    // Snapshot taken after the setup, so a refused run must leave exactly this.
    const QMap<QString, QByteArray> before = everythingBelow(out);

    const testing::HelperRun run =
        testing::runTool("my_unzip.exe", {"-i", dir.filePath("a.zip"), "-p", "pw", "-o", out});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), code);
    if (code != 0) {
        QCOMPARE(everythingBelow(out), before);
        return;
    }
    const QMap<QString, QByteArray> after = everythingBelow(out);
    // Each name must appear in its cleaned form: "./d/" becomes "d/" and "a//b" becomes "a/b". A
    // trailing "/" marks a folder key in the snapshot.
    for (const QString &name : names)
        QVERIFY2(after.contains(QDir::cleanPath(name) + (name.endsWith('/') ? "/" : "")),
                 qPrintable(name));
}

void TestMyUnzip::linksAlreadyInOutput_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");

    // The entry goes through the link into the folder outside `out`.
    QTest::newRow("folder link") << "link/evil.txt";
    // The entry would overwrite the link, or the file it points to outside.
    QTest::newRow("file link") << "link";
    // clang-format on
}

void TestMyUnzip::linksAlreadyInOutput()
{
    QFETCH(QString, name);

    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    const QString outside = dir.filePath("outside");
    QVERIFY(QDir().mkpath(out));
    QVERIFY(QDir().mkpath(outside));
    QFile kept(outside + "/kept.txt");
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write("kept");
    kept.close();
    // For "link", the link points at kept.txt itself; otherwise it points at the outside folder.
    const QString linkTarget = name == "link" ? outside + "/kept.txt" : outside;
    QVERIFY(QFile::link(linkTarget, out + "/link"));
    // No encryption, so the tool is run with an empty password.
    QVERIFY(writeArchive(dir.filePath("a.zip"), Fixture({{"a.txt", "a"}, {name, "evil"}})));
    const QMap<QString, QByteArray> before = everythingBelow(out);

    const testing::HelperRun run =
        testing::runTool("my_unzip.exe", {"-i", dir.filePath("a.zip"), "-p", "", "-o", out});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 5);
    QCOMPARE(everythingBelow(out), before);
    // Nothing may have been written or changed through the link: the outside folder still holds
    // only kept.txt with its old content.
    QCOMPARE(filesBelow(outside), QStringList{"kept.txt"});
    QCOMPARE(testing::readFile(outside + "/kept.txt"), QByteArray("kept"));
}

void TestMyUnzip::unreadableArchive_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<int>("code");

    QTest::newRow("missing") << QByteArray() << 2;
    QTest::newRow("not a zip") << QByteArray("just some text, not an archive") << 3;
    // The first eight bytes of a local header and nothing after them.
    QTest::newRow("cut-off zip") << QByteArray("PK\x03\x04\x14\x00\x00\x00", 8) << 3;
    // clang-format on
}

void TestMyUnzip::unreadableArchive()
{
    QFETCH(QByteArray, content);

    QTemporaryDir dir;
    const QString archive = dir.filePath("x.zip");
    // For the "missing" row, no file is created, so the path names nothing.
    if (!content.isEmpty()) {
        QVERIFY(testing::writeFile(archive, content));
    }
    const testing::HelperRun run =
        testing::runTool("my_unzip.exe", {"-i", archive, "-p", "", "-o", dir.filePath("out")});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    // QTEST compares with the "code" column of the current row.
    QTEST(run.errCode(), "code");
}

void TestMyUnzip::refusedWhileWriting_data()
{
    QTest::addColumn<ArchiveMaker>("makeArchive");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("contentBefore");

    // Each fault becomes two rows: one without an output folder and one with old content in it.
    const struct
    {
        const char *fault;
        ArchiveMaker makeArchive;
        const char *password;
        int code;
    } faults[] = {
        {"checksum error", checksumError, "", 7},
        {"data longer than declared", longerThanDeclared, "", 7},
        {"data shorter than declared", shorterThanDeclared, "", 7},
        {"second entry under another password", twoPasswords, "pw", 4},
        {"name too long for the file system", nameTooLongToWrite, "", 6},
    };
    for (const auto &fault : faults) {
        QTest::addRow("%s, no output folder yet", fault.fault)
            << fault.makeArchive << fault.password << fault.code << false;
        QTest::addRow("%s, output folder with content", fault.fault)
            << fault.makeArchive << fault.password << fault.code << true;
    }
}

// A refused archive leaves the output folder as it was, however far the unpacking had come.
void TestMyUnzip::refusedWhileWriting()
{
    QFETCH(ArchiveMaker, makeArchive);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(bool, contentBefore);

    QTemporaryDir dir;
    const QString archive = dir.filePath("a.zip");
    QVERIFY(makeArchive(archive));
    // The output sits one level below "raw". When "raw" did not exist, it must not be left behind
    // either.
    const QString out = dir.filePath("raw/out");
    if (contentBefore)
        QVERIFY(putOldContent(out));
    const QMap<QString, QByteArray> before = everythingBelow(out);

    const testing::HelperRun run =
        testing::runTool("my_unzip.exe", {"-i", archive, "-p", password, "-o", out});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), code);
    QCOMPARE(everythingBelow(out), before);
    // "raw" exists afterwards only if putOldContent created it beforehand.
    QCOMPARE(QFileInfo::exists(dir.filePath("raw")), contentBefore);
}

void TestMyUnzip::secondKindAes_data()
{
    QTest::addColumn<int>("encryption");
    QTest::addColumn<int>("compression");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("damageAt");
    QTest::addColumn<int>("code");

    const struct
    {
        const char *kind;
        int encryption;
        int compression;
    } kinds[] = {{"AES-256 stored", ZIP_EM_AES_256, ZIP_CM_STORE},
                 {"AES-256 deflated", ZIP_EM_AES_256, ZIP_CM_DEFLATE},
                 {"AES-128 stored", ZIP_EM_AES_128, ZIP_CM_STORE}};
    // Four rows per kind: the right password gives 0, changed data or authentication code gives 7,
    // and a wrong password gives 4.
    for (const auto &kind : kinds) {
        QTest::addRow("%s, right password", kind.kind)
            << kind.encryption << kind.compression << "S3cret" << 0 << 0;
        // Damage under the right password is damage: the password is not asked again.
        QTest::addRow("%s, a byte of its data changed", kind.kind)
            << kind.encryption << kind.compression << "S3cret" << 100 << 7;
        QTest::addRow("%s, its authentication code changed", kind.kind)
            << kind.encryption << kind.compression << "S3cret" << -1 << 7;
        QTest::addRow("%s, wrong password", kind.kind)
            << kind.encryption << kind.compression << "secret" << 0 << 4;
    }
}

void TestMyUnzip::secondKindAes()
{
    QFETCH(int, encryption);
    QFETCH(int, compression);
    QFETCH(QString, password);
    QFETCH(int, damageAt);
    QFETCH(int, code);

    QByteArray data;
    // Fixed seed 45, so every run builds the same data.
    QRandomGenerator random(45);
    // 1000 bytes in the range 0-255, which deflate barely shrinks.
    for (int i = 0; i < 1000; ++i)
        data += char(random.bounded(256));
    data += QByteArray(3000, 'z'); // deflated, it shrinks
    QTemporaryDir dir;
    const QString archive = dir.filePath("aes.zip");
    // The password set inside writeSecondKindAes is "S3cret". "secret" differs only in case.
    QVERIFY(writeSecondKindAes(archive, data, zip_uint16_t(encryption), compression, damageAt));
    const QString out = dir.filePath("out");

    const testing::HelperRun run =
        testing::runTool("my_unzip.exe", {"-i", archive, "-p", password, "-o", out});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), code);
    if (code == 0)
        QCOMPARE(testing::readFile(out + "/r.bin"), data);
    else
        QVERIFY(!QFileInfo::exists(out));
}

void TestMyUnzip::unencryptedEntryRefused_data()
{
    // clang-format off
    QTest::addColumn<int>("encryption");
    QTest::addColumn<bool>("contentBefore");

    QTest::newRow("beside AES entries") << int(ZIP_EM_AES_256) << false;
    QTest::newRow("beside AES entries, output folder with content") << int(ZIP_EM_AES_256) << true;
    QTest::newRow("beside traditionally encrypted entries") << int(ZIP_EM_TRAD_PKWARE) << true;
    QTest::newRow("no entry encrypted") << int(ZIP_EM_NONE) << true;
    // clang-format on
}

// Given a password, an entry stored in the clear is refused before anything is written.
void TestMyUnzip::unencryptedEntryRefused()
{
    QFETCH(int, encryption);
    QFETCH(bool, contentBefore);

    QTemporaryDir dir;
    QVector<Entry> entries = package();
    // The clear entry goes between manifest and report, so it is neither the first nor the last
    // entry read. The trailing true marks it unencrypted.
    entries.insert(1, Entry{taskId + "/a.txt", "new a", false, {}, true});
    // With ZIP_EM_NONE, every entry is in the clear. The tool is still given "pw", and it refuses
    // the archive all the same.
    QVERIFY(writeArchive(dir.filePath("a.zip"), {entries, zip_uint16_t(encryption), "pw"}));
    const QString out = dir.filePath("out");
    if (contentBefore) {
        QVERIFY(QDir().mkpath(out + "/" + taskId));
        QVERIFY(testing::writeFile(out + "/" + taskId + "/a.txt", "old a"));
    }
    const QMap<QString, QByteArray> before = everythingBelow(out);

    const testing::HelperRun run =
        testing::runTool("my_unzip.exe", {"-i", dir.filePath("a.zip"), "-p", "pw", "-o", out});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 5);
    // The message must contain the expected Chinese text, not just any error.
    QVERIFY2(run.errMessage().contains(QStringLiteral("没有加密")), qPrintable(run.errMessage()));
    QCOMPARE(everythingBelow(out), before);
    // An output folder that did not exist before must not exist afterwards.
    QCOMPARE(QFileInfo::exists(out), contentBefore);
}

void TestMyUnzip::terminationUndoesTheUnpacking_data()
{
    QTest::addColumn<bool>("contentBefore");

    QTest::newRow("no output folder yet") << false;
    QTest::newRow("output folder with a file the archive replaces") << true;
}

// Ended mid-run, the tool removes its staging folder and puts back what it moved.
void TestMyUnzip::terminationUndoesTheUnpacking()
{
    QFETCH(bool, contentBefore);

    QTemporaryDir dir;
    const QString path = dir.filePath("big.zip");
    // Built directly with libzip: a small a.txt followed by four large zero entries, so unpacking
    // runs long enough to be stopped.
    zip_t *archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    QVERIFY(archive);
    QByteArray small("new a");
    // zip_file_add's result is not checked here. The buffer `small` lives until zip_close.
    zip_file_add(archive, "a.txt", zip_source_buffer(archive, small.constData(), 5, 0), 0);
    // The Zeros states must outlive zip_close, which is when libzip reads them through
    // zerosSource.
    Zeros zeros[4];
    for (int i = 0; i < 4; ++i) {
        // 128 << 20 is 134,217,728 bytes, 128 MiB per entry and 512 MiB in all.
        zeros[i].size = 128 << 20;
        const QByteArray name = "zeros" + QByteArray::number(i);
        QVERIFY(zip_file_add(archive, name.constData(),
                             zip_source_function(archive, zerosSource, &zeros[i]), 0) >= 0);
    }
    QCOMPARE(zip_close(archive), 0);
    const QString out = dir.filePath("raw/out");
    if (contentBefore)
        QVERIFY(putOldContent(out));
    const QMap<QString, QByteArray> before = everythingBelow(out);

    QProcess tool;
    testing::startTool(tool, "my_unzip.exe", {"-i", path, "-p", "", "-o", out});
    QVERIFY(tool.waitForStarted());
    // Waits up to 60 seconds for a hidden ".unpacking-*" folder to appear inside `out`. Only then
    // has the tool begun to stage files.
    QTRY_VERIFY_WITH_TIMEOUT(
        !QDir(out).entryList({".unpacking-*"}, QDir::Dirs | QDir::Hidden).isEmpty(), 60000);
    // QProcess::terminate asks the process to end, which is a signal on Unix. The tool is expected
    // to clean up and then end through that signal.
    tool.terminate();
    QVERIFY(tool.waitForFinished(30000));

    // Ending by a signal is reported as QProcess::CrashExit.
    QCOMPARE(tool.exitStatus(), QProcess::CrashExit);
    QVERIFY(tool.readAllStandardError().indexOf("=====") < 0);
    // Neither the staging folder nor a half-replaced a.txt may remain, and old content must be
    // back as it was.
    QCOMPARE(everythingBelow(out), before);
    QCOMPARE(QFileInfo::exists(dir.filePath("raw")), contentBefore);
}

// The bound counts the parts of a name: a file inside 127 folders is the deepest taken.
void TestMyUnzip::deepestNameAccepted()
{
    QTemporaryDir dir;
    // 127 folders plus deep.txt give 128 parts. One more folder, as in unsafeEntry, is refused.
    const QString name = QString("d/").repeated(127) + "deep.txt";
    QVERIFY(writeArchive(dir.filePath("a.zip"), Fixture({{name, "deep"}})));

    const testing::HelperRun run = testing::runTool(
        "my_unzip.exe", {"-i", dir.filePath("a.zip"), "-p", "", "-o", dir.filePath("out")});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);
    QCOMPARE(filesBelow(dir.filePath("out")), QStringList{name});
}

void TestMyUnzip::nameBounds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");

    // The bounds are checked in bytes: 255 per part and 4,096 for the whole path.
    const QString part255(255, 'p');
    const QString part200(200, 'q');
    QTest::newRow("part of 255 bytes") << part255 << 0;
    QTest::newRow("part of 255 bytes in a folder") << "d/" + part255 << 0;
    QTest::newRow("part of 256 bytes") << part255 + "p" << 5;
    QTest::newRow("folder part of 256 bytes") << part255 + "p/a.txt" << 5;
    // 85 characters of three bytes each
    QTest::newRow("part of 255 bytes in UTF-8") << QString(85, QChar(0x4E2D)) << 0;
    QTest::newRow("part of 258 bytes in UTF-8") << QString(86, QChar(0x4E2D)) << 5;
    const auto folders = [&](int count) { return (part200 + '/').repeated(count); };
    // Twenty folders of 200 characters plus "/" give 4,020 bytes. Another 77 'r' characters make
    // 4,097.
    QTest::newRow("path of 4,097 bytes") << folders(20) + QString(4097 - 20 * 201, 'r') << 5;
    // A name of some 65,000 bytes once cost the whole name in memory for every entry, and was
    // repeated whole in the message.
    QTest::newRow("name of 65,000 bytes") << folders(323) + part200 << 5;
}

// A name the file system cannot take is refused before anything is written, and quoted shortly.
void TestMyUnzip::nameBounds()
{
    QFETCH(QString, name);
    QFETCH(int, code);

    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    QVERIFY(writeArchive(dir.filePath("a.zip"), Fixture({{"a.txt", "a"}, {name, "long"}})));

    const testing::HelperRun run =
        testing::runTool("my_unzip.exe", {"-i", dir.filePath("a.zip"), "-p", "", "-o", out});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), code);
    if (code == 0) {
        // Parentheses keep the braced list a single macro argument.
        QCOMPARE(filesBelow(out), (QStringList{"a.txt", name}));
        return;
    }
    // On refusal, not even a.txt or the output folder appears.
    QCOMPARE(filesBelow(dir.path()), QStringList{"a.zip"});
    // The message must stay under 120 characters, however long the refused name is.
    QVERIFY2(run.errMessage().size() < 120, qPrintable(run.errMessage()));
}

void TestMyUnzip::unpackBesideContent()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath("a.zip");
    QVERIFY(writeArchive(archive, {{{"a.txt", "new a"}, {"d/b.txt", "b"}}, ZIP_EM_AES_256, "pw"}));
    const QString out = dir.filePath("out");
    QVERIFY(QDir().mkpath(out + "/kept"));
    // The old a.txt is longer than the new one, so a leftover tail would show if it were
    // overwritten in place without truncation.
    QVERIFY(testing::writeFile(out + "/a.txt", "old a, longer than the new one"));
    // Owner-only permissions, which the replaced a.txt must keep.
    QVERIFY(QFile::setPermissions(out + "/a.txt", QFile::ReadOwner | QFile::WriteOwner));
    const QFile::Permissions ownerOnly = QFile::permissions(out + "/a.txt");
    QVERIFY(testing::writeFile(out + "/kept/kept.txt", "kept"));

    const testing::HelperRun run =
        testing::runTool("my_unzip.exe", {"-i", archive, "-p", "pw", "-o", out});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);
    // The kept folder and its file are untouched, d/ is created for d/b.txt, and a.txt holds only
    // the new content.
    const QMap<QString, QByteArray> expected{
        {"a.txt", "new a"}, {"d/", ""}, {"d/b.txt", "b"}, {"kept/", ""}, {"kept/kept.txt", "kept"}};
    QCOMPARE(everythingBelow(out), expected);
    QCOMPARE(QFile::permissions(out + "/a.txt"), ownerOnly);
}

void TestMyUnzip::tooManyEntries()
{
    QTemporaryDir dir;
    Fixture fixture;
    fixture.compression = ZIP_CM_STORE; // libzip sets up zlib per entry otherwise: slow
    // Runs from 0 to the bound inclusive, giving one entry more than KAVRELO_UNZIP_MAX_ENTRIES,
    // each an empty file.
    for (int i = 0; i <= KAVRELO_UNZIP_MAX_ENTRIES; ++i)
        fixture.entries << Entry{QString("f%1").arg(i), QByteArray()};
    QVERIFY(writeArchive(dir.filePath("many.zip"), fixture));

    const testing::HelperRun run = testing::runTool(
        "my_unzip.exe", {"-i", dir.filePath("many.zip"), "-p", "", "-o", dir.filePath("out")});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 8);
    // Refused before anything is written: the output folder is not created.
    QVERIFY(!QDir(dir.filePath("out")).exists());
}

void TestMyUnzip::unpacksTooLarge()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bomb.zip");
    zip_t *archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    QVERIFY(archive);
    // One byte more than KAVRELO_UNZIP_MAX_BYTES; offset starts at 0.
    Zeros zeros{quint64(KAVRELO_UNZIP_MAX_BYTES) + 1};
    const zip_int64_t index =
        zip_file_add(archive, "zeros.bin", zip_source_function(archive, zerosSource, &zeros), 0);
    QVERIFY(index >= 0);
    // The last argument is the compression level; 1 is the fastest level.
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
    QCOMPARE(zip_close(archive), 0);
    // The archive itself stays under 16 MiB, so the size of the archive file alone would not
    // reveal it.
    QVERIFY(QFileInfo(path).size() < 16 * 1024 * 1024);

    const testing::HelperRun run =
        testing::runTool("my_unzip.exe", {"-i", path, "-p", "", "-o", dir.filePath("out")});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 8);
    QVERIFY(!QDir(dir.filePath("out")).exists());
}

// Builds main() around a QCoreApplication, since no GUI is needed.
QTEST_GUILESS_MAIN(TestMyUnzip)
#include "tst_myunzip.moc"
