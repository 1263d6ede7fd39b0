// my_unzip.exe -i ARCHIVE -p PASSWORD -o OUTDIR: unpacks a zip archive (AES or traditional
// encryption, an empty password for none) into OUTDIR, refusing anything that would land outside
// it.

#include "toolprotocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>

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
    TooLarge = 8
};

constexpr quint64 maxTotalBytes = KAVRELO_UNZIP_MAX_BYTES;
constexpr quint64 maxEntries = KAVRELO_UNZIP_MAX_ENTRIES;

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

// What each entry will make, with the folders it implies: a name wanted both as a folder and as
// a file, within the archive or against what already lies in the output folder, is found before
// anything is written. Returns the clashing name, or an empty text; `inArchive` tells where.
QString findClash(const QStringList &names, const QString &outDir, bool *inArchive)
{
    QHash<QString, bool> isFolder;
    auto claim = [&](const QString &path, bool folder) {
        const auto known = isFolder.constFind(path);
        if (known != isFolder.constEnd())
            return *known == folder;
        isFolder.insert(path, folder);
        return true;
    };
    for (const QString &name : names) {
        const QStringList parts = placeOf(name);
        const bool folderEntry = name.endsWith(QLatin1Char('/'));
        for (int i = 0; i < parts.size(); ++i) {
            const QString path = QStringList(parts.mid(0, i + 1)).join(QLatin1Char('/'));
            const bool folder = folderEntry || i + 1 < parts.size();
            if (!claim(path, folder)) {
                *inArchive = true;
                return path;
            }
        }
    }
    for (auto it = isFolder.constBegin(); it != isFolder.constEnd(); ++it) {
        const QFileInfo existing(QDir(outDir).filePath(it.key()));
        if (existing.isSymLink() || !existing.exists())
            continue; // links are refused where they are met
        if (existing.isDir() != it.value()) {
            *inArchive = false;
            return it.key();
        }
    }
    return QString();
}

enum class FolderResult { Made, Unsafe, Failed };

// Made one part at a time so that a link already lying in the output folder is never followed.
FolderResult makeFolder(const QString &root, const QStringList &parts)
{
    QString path = root;
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        path += QLatin1Char('/') + part;
        const QFileInfo info(path);
        if (info.isSymLink())
            return FolderResult::Unsafe;
        if (info.isDir())
            continue;
        if (info.exists() || !QDir().mkdir(path))
            return FolderResult::Failed;
    }
    return FolderResult::Made;
}

int wrongPassword()
{
    return finish(WrongPassword, failurePrefix + QStringLiteral("解压密码不正确"));
}

int extract(zip_t *archive, zip_uint64_t index, const QString &target, quint64 &budget)
{
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry) {
        const int error = zip_error_code_zip(zip_get_error(archive));
        if (error == ZIP_ER_WRONGPASSWD || error == ZIP_ER_NOPASSWD)
            return wrongPassword();
        return finish(Damaged,
                      failurePrefix + QStringLiteral("无法读取压缩文件中的 %1").arg(target));
    }
    if (QFileInfo(target).isSymLink())
        return finish(UnsafeEntry,
                      failurePrefix + QStringLiteral("目标位置是符号链接：%1").arg(target));
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return finish(WriteError, failurePrefix + QStringLiteral("无法写入文件 %1").arg(target));
    char buffer[65536];
    for (;;) {
        const zip_int64_t count = zip_fread(entry.get(), buffer, sizeof buffer);
        if (count < 0) {
            file.cancelWriting();
            // A wrong traditional password passes the one-byte header check now and then; the
            // checksum at the end tells.
            const int error = zip_error_code_zip(zip_file_get_error(entry.get()));
            zip_stat_t stat;
            zip_stat_init(&stat);
            const bool encrypted = zip_stat_index(archive, index, 0, &stat) == 0 &&
                                   (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
                                   stat.encryption_method != ZIP_EM_NONE;
            note(QStringLiteral("reading %1 failed: %2")
                     .arg(target, QString::fromUtf8(zip_file_strerror(entry.get()))));
            if (encrypted && (error == ZIP_ER_CRC || error == ZIP_ER_WRONGPASSWD ||
                              error == ZIP_ER_COMPRESSED_DATA || error == ZIP_ER_ZLIB))
                return wrongPassword();
            return finish(Damaged,
                          failurePrefix + QStringLiteral("压缩文件已损坏（%1）").arg(target));
        }
        if (count == 0)
            break;
        if (quint64(count) > budget) {
            file.cancelWriting();
            return finish(TooLarge, failurePrefix + QStringLiteral("解压后的数据过大"));
        }
        budget -= quint64(count);
        if (file.write(buffer, count) != count) {
            file.cancelWriting();
            return finish(WriteError,
                          failurePrefix + QStringLiteral("无法写入文件 %1").arg(target));
        }
    }
    if (!file.commit())
        return finish(WriteError, failurePrefix + QStringLiteral("无法写入文件 %1").arg(target));
    return Ok;
}

int run(const QString &archivePath, const QString &password, const QString &outDir)
{
    if (!QFileInfo(archivePath).isFile())
        return finish(MissingArchive,
                      failurePrefix + QStringLiteral("找不到压缩文件 %1").arg(archivePath));
    int openError = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(QFile::encodeName(archivePath).constData(),
                                                       ZIP_RDONLY | ZIP_CHECKCONS, &openError));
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
    quint64 declared = 0;
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        const char *raw = zip_get_name(archive.get(), i, ZIP_FL_ENC_GUESS);
        const QString name = raw ? QString::fromUtf8(raw) : QString();
        if (!isSafeName(name) || isSymlink(archive.get(), i))
            return finish(UnsafeEntry,
                          failurePrefix + QStringLiteral("压缩文件包含不安全的条目 %1").arg(name));
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), i, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
            declared += stat.size;
        if (declared > maxTotalBytes)
            return finish(TooLarge, failurePrefix + QStringLiteral("解压后的数据过大"));
        if (!name.endsWith(QLatin1Char('/')) && placeOf(name).isEmpty())
            return finish(UnsafeEntry,
                          failurePrefix + QStringLiteral("压缩文件包含不安全的条目 %1").arg(name));
        names << name;
    }
    bool inArchive = false;
    const QString clash = findClash(names, outDir, &inArchive);
    if (!clash.isEmpty() && inArchive)
        return finish(UnsafeEntry,
                      failurePrefix +
                          QStringLiteral("压缩文件中的 %1 既是文件夹又是文件").arg(clash));
    if (!clash.isEmpty())
        return finish(WriteError,
                      failurePrefix +
                          QStringLiteral("无法写入 %1：输出文件夹中已有同名的%2")
                              .arg(clash, QFileInfo(QDir(outDir).filePath(clash)).isDir()
                                              ? QStringLiteral("文件夹")
                                              : QStringLiteral("文件")));

    if (outDir.isEmpty() || !QDir().mkpath(outDir))
        return finish(WriteError, failurePrefix + QStringLiteral("无法创建文件夹 %1").arg(outDir));
    const QString root = QFileInfo(outDir).canonicalFilePath();
    const QDir rootDir(root);
    quint64 budget = maxTotalBytes; // sizes in the directory can lie; the bytes read cannot
    for (int i = 0; i < names.size(); ++i) {
        const QString &name = names.at(i);
        const bool isFolder = name.endsWith(QLatin1Char('/'));
        QStringList parts = name.split(QLatin1Char('/'));
        if (!isFolder)
            parts.removeLast();
        const FolderResult made = makeFolder(root, parts);
        if (made == FolderResult::Unsafe)
            return finish(UnsafeEntry,
                          failurePrefix + QStringLiteral("压缩文件包含不安全的条目 %1").arg(name));
        if (made == FolderResult::Failed)
            return finish(WriteError,
                          failurePrefix + QStringLiteral("无法创建 %1 所在的文件夹").arg(name));
        if (isFolder)
            continue;
        const QString target = rootDir.filePath(name);
        if (const int code = extract(archive.get(), zip_uint64_t(i), target, budget))
            return code;
    }
    return finish(Ok, QString());
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = startTool(argc, argv);
    QCoreApplication app(argc, argv);
    const Options options =
        parsePairs(args, {QStringLiteral("-i"), QStringLiteral("-p"), QStringLiteral("-o")});
    if (!options.ok())
        return finish(BadUsage, options.error);
    return run(options.value(QStringLiteral("-i")), options.value(QStringLiteral("-p")),
               options.value(QStringLiteral("-o")));
}
