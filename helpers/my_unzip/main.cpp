// my_unzip.exe -i ARCHIVE -p PASSWORD -o OUTDIR: unpacks a zip archive (AES or traditional
// encryption, an empty password for none) into OUTDIR, refusing anything that would land outside
// it.

#include "aesauthentication.h"
#include "centraldirectory.h"
#include "entryplaces.h"
#include "termination.h"
#include "toolprotocol.h"
#include "unpacking.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <zip.h>

#include <sys/stat.h>

#include <memory>

using namespace vorn::tool;

namespace {

enum Code {
    Ok = 0,
    BadUsage = 1,
    MissingArchive = 2,
    NotAZip = 3,
    WrongPassword = 4,
    UnsafeEntry = 5,
    WriteError = 6,
    Damaged = 7,
    TooLarge = 8,
    Terminated = -1 // no result line: the process ends by the signal once the undo is done
};

constexpr quint64 maxTotalBytes = KAVRELO_UNZIP_MAX_BYTES;
constexpr quint64 maxEntries = KAVRELO_UNZIP_MAX_ENTRIES;
// Far deeper than any folder tree unpacked in earnest; it bounds the places a name adds.
constexpr int maxNameDepth = 128;
// Ample for the records of the most entries with names that fit; it bounds what opening costs.
constexpr quint64 maxDirectoryBytes = 64 * 1024 * 1024;
constexpr int quotedNameLength = 64;

const QString failurePrefix = QStringLiteral("解压失败：");

struct ZipCloser
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct ZipFileCloser
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

bool isSymlink(zip_t *archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Only relative names made of ordinary parts may be written.
bool isSafeName(const QString &name)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(drive))
        return false;
    for (const QString &part : name.split(QLatin1Char('/'))) {
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

// The parts of a name that name a place below the output folder ("" and "." left out).
QStringList placeOf(const QString &name)
{
    QStringList parts;
    for (const QString &part : name.split(QLatin1Char('/'))) {
        if (!part.isEmpty() && part != QLatin1String("."))
            parts << part;
    }
    return parts;
}

// A name as messages quote it: its beginning and its end.
QString quoted(const QString &name)
{
    if (name.size() <= quotedNameLength)
        return name;
    const int half = quotedNameLength / 2;
    return name.left(half) + QStringLiteral("…") + name.right(half);
}

int unsafeEntry(const QString &name)
{
    return finish(UnsafeEntry,
                  failurePrefix + QStringLiteral("压缩文件包含不安全的条目 %1").arg(quoted(name)));
}

int wrongPassword()
{
    return finish(WrongPassword, failurePrefix + QStringLiteral("解压密码不正确"));
}

// Reads one entry whole into `staged`; `target` is where it will go, for the messages.
int extract(zip_t *archive, zip_uint64_t index, quint64 declared, const QByteArray &password,
            const QString &staged, const QString &target)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    zip_stat_index(archive, index, 0, &stat);
    const bool traditional =
        (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method == ZIP_EM_TRAD_PKWARE;
    const bool authenticatedOnly = checkedByAuthenticationOnly(stat);
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry) {
        const int error = zip_error_code_zip(zip_get_error(archive));
        if (error == ZIP_ER_WRONGPASSWD || error == ZIP_ER_NOPASSWD)
            return wrongPassword();
        return finish(Damaged, failurePrefix +
                                   QStringLiteral("无法读取压缩文件中的 %1").arg(quoted(target)));
    }
    if (isAes(stat)) {
        const Authentication authentication = authenticate(archive, index, stat, password);
        if (authentication == Authentication::Cancelled)
            return Terminated;
        if (authentication != Authentication::Authentic) {
            note(QStringLiteral("%1 fails its authentication code").arg(target));
            return finish(Damaged, failurePrefix +
                                       QStringLiteral("压缩文件已损坏（%1）").arg(quoted(target)));
        }
    }
    QFile file(staged);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return finish(WriteError,
                      failurePrefix + QStringLiteral("无法写入文件 %1").arg(quoted(target)));
    auto damaged = [&] {
        return finish(Damaged,
                      failurePrefix + QStringLiteral("压缩文件已损坏（%1）").arg(quoted(target)));
    };
    char buffer[65536];
    quint64 read = 0;
    for (;;) {
        if (terminationRequested())
            return Terminated;
        const zip_int64_t count = zip_fread(entry.get(), buffer, sizeof buffer);
        if (count < 0) {
            const int error = zip_error_code_zip(zip_file_get_error(entry.get()));
            // Its authentication code checked, the entry's zero checksum field is no fault.
            if (authenticatedOnly && error == ZIP_ER_CRC && read == declared)
                break;
            note(QStringLiteral("reading %1 failed: %2")
                     .arg(target, QString::fromUtf8(zip_file_strerror(entry.get()))));
            // A wrong traditional password passes the one-byte header check now and then; the
            // checksum at the end tells. An AES password is checked on two bytes, and its data
            // by the authentication code: a fault there is damage.
            if (error == ZIP_ER_WRONGPASSWD ||
                (traditional &&
                 (error == ZIP_ER_CRC || error == ZIP_ER_COMPRESSED_DATA || error == ZIP_ER_ZLIB)))
                return wrongPassword();
            return damaged();
        }
        if (count == 0)
            break;
        // The declared sizes were judged against the limit; the data must keep to them.
        read += quint64(count);
        if (read > declared) {
            note(QStringLiteral("%1 holds more than its declared %2 bytes")
                     .arg(target)
                     .arg(declared));
            return damaged();
        }
        if (file.write(buffer, count) != count)
            return finish(WriteError,
                          failurePrefix + QStringLiteral("无法写入文件 %1").arg(quoted(target)));
    }
    if (read != declared) {
        note(QStringLiteral("%1 holds %2 of its declared %3 bytes")
                 .arg(target)
                 .arg(read)
                 .arg(declared));
        return damaged();
    }
    if (!file.flush())
        return finish(WriteError,
                      failurePrefix + QStringLiteral("无法写入文件 %1").arg(quoted(target)));
    return Ok;
}

int run(const QString &archivePath, const QString &password, const QString &outDir)
{
    if (!QFileInfo(archivePath).isFile())
        return finish(MissingArchive,
                      failurePrefix + QStringLiteral("找不到压缩文件 %1").arg(archivePath));
    const DirectoryScan scan =
        scanCentralDirectory(archivePath, {maxEntries, maxDirectoryBytes, true});
    if (scan.result == DirectoryScan::LongName)
        return unsafeEntry(QString::fromUtf8(scan.longName));
    if (scan.result == DirectoryScan::TooManyEntries)
        return finish(TooLarge, failurePrefix + QStringLiteral("压缩文件包含的条目过多"));
    if (scan.result == DirectoryScan::TooLarge)
        return finish(TooLarge, failurePrefix + QStringLiteral("压缩文件的目录过大"));
    // No consistency check by the library: it refuses bytes after the end record and the local
    // headers of streamed archives, which other unpackers read. The scan bounds the directory.
    int openError = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &openError));
    if (!archive) {
        if (openError == ZIP_ER_OPEN || openError == ZIP_ER_READ)
            return finish(MissingArchive,
                          failurePrefix + QStringLiteral("无法打开压缩文件 %1").arg(archivePath));
        return finish(NotAZip, failurePrefix +
                                   QStringLiteral("%1 不是有效的 zip 压缩文件").arg(archivePath));
    }
    if (!password.isEmpty() &&
        zip_set_default_password(archive.get(), password.toUtf8().constData()) != 0)
        return finish(Damaged, failurePrefix + QStringLiteral("无法设置解压密码"));

    // Every entry is judged before anything is written.
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0 || quint64(count) > maxEntries)
        return finish(TooLarge, failurePrefix + QStringLiteral("压缩文件包含的条目过多"));
    QStringList names;
    QVector<quint64> sizes;
    EntryPlaces places;
    quint64 declared = 0;
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        const char *raw = zip_get_name(archive.get(), i, ZIP_FL_ENC_GUESS);
        const QString name = raw ? QString::fromUtf8(raw) : QString();
        if (!isSafeName(name) || !nameFitsFileSystem(name.toUtf8()) || isSymlink(archive.get(), i))
            return unsafeEntry(name);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            return finish(Damaged, failurePrefix +
                                       QStringLiteral("无法读取压缩文件中的 %1").arg(quoted(name)));
        // The result table has no code for a method the library does not unpack: it is no
        // damage, and no zip this tool reads.
        if ((stat.valid & ZIP_STAT_COMP_METHOD) &&
            !zip_compression_method_supported(stat.comp_method, 0))
            return finish(
                NotAZip,
                failurePrefix +
                    QStringLiteral("压缩文件中的 %1 使用了不支持的压缩方法").arg(quoted(name)));
        // With a password, a file stored in the clear would come unchecked, whatever it holds.
        if (!password.isEmpty() && !name.endsWith(QLatin1Char('/')) &&
            (!(stat.valid & ZIP_STAT_ENCRYPTION_METHOD) || stat.encryption_method == ZIP_EM_NONE))
            return finish(UnsafeEntry,
                          failurePrefix +
                              QStringLiteral("压缩文件中的 %1 没有加密").arg(quoted(name)));
        declared += stat.size;
        if (stat.size > maxTotalBytes || declared > maxTotalBytes)
            return finish(TooLarge, failurePrefix + QStringLiteral("解压后的数据过大"));
        const QStringList parts = placeOf(name);
        if ((!name.endsWith(QLatin1Char('/')) && parts.isEmpty()) || parts.size() > maxNameDepth)
            return unsafeEntry(name);
        places.add(parts, name.endsWith(QLatin1Char('/')), int(i));
        names << name;
        sizes << stat.size;
    }
    // A name wanted both as a folder and as a file, within the archive or against what already
    // lies in the output folder, and links there on an entry's way, are found before anything is
    // written.
    const EntryPlaces::OnDisk onDisk = places.lookIn(outDir);
    if (onDisk.linkEntry >= 0)
        return finish(UnsafeEntry,
                      failurePrefix +
                          QStringLiteral("目标位置是符号链接：%1")
                              .arg(quoted(QDir(outDir).filePath(names.at(onDisk.linkEntry)))));
    const QString clash = places.clashInArchive();
    if (!clash.isEmpty())
        return finish(UnsafeEntry,
                      failurePrefix +
                          QStringLiteral("压缩文件中的 %1 既是文件夹又是文件").arg(quoted(clash)));
    const QString duplicate = places.duplicateInArchive();
    if (!duplicate.isEmpty())
        return finish(UnsafeEntry,
                      failurePrefix +
                          QStringLiteral("压缩文件中有多个条目指向 %1").arg(quoted(duplicate)));
    if (!onDisk.clash.isEmpty())
        return finish(WriteError,
                      failurePrefix +
                          QStringLiteral("无法写入 %1：输出文件夹中已有同名的%2")
                              .arg(quoted(onDisk.clash),
                                   QFileInfo(QDir(outDir).filePath(onDisk.clash)).isDir()
                                       ? QStringLiteral("文件夹")
                                       : QStringLiteral("文件")));

    // Declared first, so that a request to end is answered only after the unpacking is undone.
    const UndoOnTermination undo;
    Unpacking unpacking;
    if (!unpacking.begin(outDir))
        return finish(WriteError, failurePrefix + QStringLiteral("无法创建文件夹 %1").arg(outDir));
    const QDir rootDir(unpacking.root());
    for (int i = 0; i < names.size(); ++i) {
        if (names.at(i).endsWith(QLatin1Char('/')))
            continue;
        if (const int code = extract(archive.get(), zip_uint64_t(i), sizes.at(i), password.toUtf8(),
                                     unpacking.stagedPath(i), rootDir.filePath(names.at(i))))
            return code;
    }
    for (int i = 0; i < names.size(); ++i) {
        const QString &name = names.at(i);
        const bool isFolder = name.endsWith(QLatin1Char('/'));
        QStringList parts = name.split(QLatin1Char('/'));
        if (!isFolder)
            parts.removeLast();
        const FolderResult made = unpacking.makeFolder(parts);
        if (made == FolderResult::Unsafe)
            return unsafeEntry(name);
        if (made == FolderResult::Failed)
            return finish(WriteError,
                          failurePrefix +
                              QStringLiteral("无法创建 %1 所在的文件夹").arg(quoted(name)));
        if (terminationRequested())
            return Terminated;
        const QString target = rootDir.filePath(name);
        if (!isFolder && !unpacking.place(i, target))
            return finish(WriteError,
                          failurePrefix + QStringLiteral("无法写入文件 %1").arg(quoted(target)));
    }
    unpacking.commit();
    return finish(Ok, QString());
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = startTool(argc, argv);
    handleTermination();
    QCoreApplication app(argc, argv);
    const Options options =
        parsePairs(args, {QStringLiteral("-i"), QStringLiteral("-p"), QStringLiteral("-o")});
    if (!options.ok())
        return finish(BadUsage, options.error);
    return run(options.value(QStringLiteral("-i")), options.value(QStringLiteral("-p")),
               options.value(QStringLiteral("-o")));
}
