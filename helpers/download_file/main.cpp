// download_file.exe -u URL -d FOLDER, or --url=URL --folder=FOLDER (the client's update).
// Saves the body of a 200 reply as FOLDER/<text after the URL's last "/">.

#include "blockinghttp.h"
#include "httpdownload.h"
#include "toolprotocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

using namespace vorn::tool;

namespace {

enum Code {
    Ok = 0,
    BadUsage = 1,
    BadUrl = 2,
    BadFileName = 3,
    FolderError = 4,
    WriteError = 5,
    NetworkError = 6,
    BadStatus = 7,
    TooLarge = 8
};

constexpr qint64 maxBytes = KAVRELO_DOWNLOAD_MAX_BYTES;

const QString failurePrefix = QStringLiteral("下载失败：");

bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// The download is written beside its target and renamed into place only when whole, so a link
// already there is replaced, never followed (as a save file would), and a failure leaves what
// was there.
class Download
{
public:
    explicit Download(const QString &target)
        : target(target)
        , file(QFileInfo(target).dir().filePath(QStringLiteral(".download-XXXXXX")))
    {}

    bool open()
    {
        const QFileInfo existing(target);
        // A folder of that name is refused before anything is fetched; a link is replaced.
        if (existing.exists() && !existing.isSymLink() &&
            (existing.isDir() || !existing.isWritable()))
            return false;
        return file.open();
    }
    bool write(const QByteArray &chunk) { return file.write(chunk) == chunk.size(); }

    bool commit()
    {
        // As a new file would be made, or as the file it replaces was.
        struct stat existing;
        mode_t mode = 0;
        if (::lstat(QFile::encodeName(target).constData(), &existing) == 0 &&
            S_ISREG(existing.st_mode)) {
            mode = existing.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        if (!file.flush() || ::fchmod(file.handle(), mode) != 0 || ::fsync(file.handle()) != 0)
            return false;
        if (std::rename(QFile::encodeName(file.fileName()).constData(),
                        QFile::encodeName(target).constData()) != 0)
            return false;
        file.setAutoRemove(false);
        return true;
    }

private:
    QString target;
    QTemporaryFile file; // removed unless committed
};

int run(const Options &options)
{
    const QString urlText = options.value(QStringLiteral("-u"));
    const QString folder = options.value(QStringLiteral("-d"));
    const QUrl url(urlText);
    if (!isWebUrl(url))
        return finish(BadUrl, failurePrefix + QStringLiteral("只支持 http 和 https 地址"));
    // The name comes from the text itself, query included, and must stay inside the folder.
    const QString name = urlText.mid(urlText.lastIndexOf(QLatin1Char('/')) + 1);
    if (!isPlainFileName(name))
        return finish(BadFileName, failurePrefix + QStringLiteral("下载地址没有给出有效的文件名"));
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return finish(FolderError, failurePrefix + QStringLiteral("无法创建文件夹 %1").arg(folder));

    Download file(QDir(folder).filePath(name));
    if (!file.open())
        return finish(WriteError,
                      failurePrefix + QStringLiteral("无法在文件夹 %1 中写入文件").arg(folder));

    // The address may carry a signed query or user data: progress shows only host and path.
    const QString shownUrl = url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    note(QStringLiteral("downloading %1").arg(shownUrl));
    QElapsedTimer sinceNote;
    sinceNote.start();
    auto progress = [&](qint64 received, qint64 total) {
        if (received == 0 || (sinceNote.elapsed() < 1000 && received != total))
            return;
        sinceNote.restart();
        note(total > 0 ? QStringLiteral("downloaded %1 of %2 bytes").arg(received).arg(total)
                       : QStringLiteral("downloaded %1 bytes").arg(received));
    };
    bool writeFailed = false;
    auto sink = [&](const QByteArray &chunk) {
        writeFailed = !file.write(chunk);
        return !writeFailed;
    };

    vorn::HttpDownload download(url);
    download.setMaxBytes(maxBytes);
    download.setStallLimit(KAVRELO_TOOL_TRANSFER_TIMEOUT_MS);
    download.setTimeLimit(KAVRELO_DOWNLOAD_TIME_LIMIT_MS);
    const vorn::HttpDownload::Result result = download.run(200, sink, progress);
    if (result.failure == vorn::HttpDownload::Failure::TooLarge) {
        note(QStringLiteral("refused: more than %1 bytes").arg(maxBytes));
        return finish(TooLarge,
                      failurePrefix + QStringLiteral("文件超过 %1 字节的上限").arg(maxBytes));
    }
    if (result.failure != vorn::HttpDownload::Failure::None) {
        if (writeFailed)
            return finish(WriteError,
                          failurePrefix + QStringLiteral("无法在文件夹 %1 中写入文件").arg(folder));
        note(QStringLiteral("transfer failed: %1").arg(result.errorText));
        return finish(NetworkError,
                      failurePrefix + QStringLiteral("网络错误（%1）").arg(result.errorText));
    }
    if (!result.complete) {
        return finish(BadStatus,
                      failurePrefix + QStringLiteral("服务器答复状态 %1").arg(result.status));
    }
    if (!file.commit())
        return finish(WriteError,
                      failurePrefix + QStringLiteral("无法在文件夹 %1 中写入文件").arg(folder));
    note(QStringLiteral("saved"));
    return finish(Ok, QString());
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = startTool(argc, argv);
    QCoreApplication app(argc, argv);

    Options options;
    if (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const Options prefixed =
            parsePrefixed(args, {QStringLiteral("--url="), QStringLiteral("--folder=")});
        options.error = prefixed.error;
        options.values.insert(QStringLiteral("-u"), prefixed.value(QStringLiteral("--url=")));
        options.values.insert(QStringLiteral("-d"), prefixed.value(QStringLiteral("--folder=")));
    } else {
        options = parsePairs(args, {QStringLiteral("-u"), QStringLiteral("-d")});
    }
    if (!options.ok())
        return finish(BadUsage, options.error);
    return run(options);
}
