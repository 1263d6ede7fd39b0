/*
 * Runs the three report steps, each as a helper program through ToolRun with the common setup of
 * reportToolRun. DownloadFileWorker first lets the download tool save into a staging folder and
 * moves the single file it made; when that fails it fetches the package itself with HttpDownload
 * into a QSaveFile under size, time and stall limits kept in atomics. UnzipWorker and
 * ExportToWordWorker run their tools and turn the outcome into one resultReady.
 * toolRunStopRequested, checked after each blocking step, makes a stopped run answer nothing at
 * all.
 */
#include "reportworkers.h"

#include "constants.h"
#include "helpers.h"
#include "httpdownload.h"
#include "toolrun.h"
#include "urlid.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtDebug>

#include <atomic>
#include <cstdio>

namespace vorn {

namespace {

// A tool gets 30 s for its first output; to end, the download and unpacking tools get 5 min each
// and the export 30 min.
constexpr int reportToolFirstOutputWaitMs = 30000;
constexpr int downloadToolEndWaitMs = 300000;
constexpr int unzipToolEndWaitMs = 300000;
constexpr int exportToolEndWaitMs = 1800000;

// Atomic because the download thread reads them while setFallbackLimitsForTesting may write them
// from another thread.
std::atomic<qint64> currentFallbackMaxBytes{DownloadFileWorker::fallbackMaxBytes};
std::atomic<int> currentFallbackTimeLimitMs{DownloadFileWorker::fallbackTimeLimitMs};
std::atomic<int> currentFallbackStallLimitMs{DownloadFileWorker::fallbackStallLimitMs};
// Only a whole body with this status is the package (not a 204, nor a 206's part).
constexpr int packageStatus = 200;

// The settings shared by all three tools; each caller adds its own arguments and logged arguments.
ToolRun reportToolRun(const std::string &toolName, const char *logPrefix, int endWaitMs)
{
    ToolRun run;
    run.toolName = toolName;
    run.logPrefix = QString::fromLatin1(logPrefix);
    run.firstOutputWaitMs = reportToolFirstOutputWaitMs;
    run.endWaitMs = endWaitMs;
    run.pick = ToolRun::Pick::FirstLine;
    return run;
}

} // namespace

void DownloadFileWorker::setFallbackLimitsForTesting(qint64 maxBytes, int timeLimitMs,
                                                     int stallLimitMs)
{
    currentFallbackMaxBytes = maxBytes;
    currentFallbackTimeLimitMs = timeLimitMs;
    currentFallbackStallLimitMs = stallLimitMs;
}

QString DownloadFileWorker::urlForLog(const QString &url)
{
    return QUrl(url).toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

void DownloadFileWorker::doWork(QString url, QString targetFile)
{
    const QString shownUrl = urlForLog(url);
    // The address may name another host, but "." and ".." segments are not sent.
    if (requestUrl(url.toStdString()).isEmpty()) {
        qWarning().noquote() << "download refused: the address holds dot segments \t\t for \t" +
                                    shownUrl;
        emit resultReady(-1, text(msgFallbackDownloadFailed));
        return;
    }
    const bool byTool = downloadWithTool(url, targetFile);
    // Checked before the outcome is judged, so a run stopped mid-transfer emits nothing rather
    // than a failure.
    if (toolRunStopRequested())
        return;
    if (byTool) {
        qInfo().noquote() << "download successfully done (using python) ,  url : " + shownUrl;
        emit resultReady(0, QString());
        return;
    }
    qWarning().noquote() << "download(using python) failed,  url : " + shownUrl;
    const bool saved = downloadSecondTime(url, targetFile);
    if (toolRunStopRequested())
        return;
    if (saved)
        emit resultReady(0, QString());
    else
        emit resultReady(-1, text(msgFallbackDownloadFailed));
}

bool DownloadFileWorker::downloadWithTool(const QString &url, const QString &targetFile)
{
    // The tool names the file after the address; the package's name is the caller's.
    const QString folder = QFileInfo(targetFile).path();
    ensureDirExists(folder);
    // The staging folder lies beside the target, so the later rename stays on one file system; it
    // is removed with whatever remains when this method returns.
    QTemporaryDir staging(folder + QStringLiteral("/.download-XXXXXX"));
    if (!staging.isValid())
        return false;
    ToolRun run =
        reportToolRun(toolDownloadFile, "DownloadFileWorker cmd : \t\t", downloadToolEndWaitMs);
    run.arguments = QStringList{QStringLiteral("-u"), url, QStringLiteral("-d"), staging.path()};
    run.loggedArguments =
        QStringList{QStringLiteral("-u"), urlForLog(url), QStringLiteral("-d"), staging.path()};
    const ToolRunResult result = run.run();
    // Only a tool that reported a result line with code 0 counts; anything else leads to the
    // fallback.
    if (result.stopped || !result.hasResultLine || result.errCode != 0)
        return false;
    const QFileInfoList saved =
        QDir(staging.path()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Exactly one regular file must be there: none, several, a folder or a symbolic link all fail.
    if (saved.size() != 1 || !saved.front().isFile() || saved.front().isSymLink())
        return false;
    // True only when the move itself succeeded.
    return std::rename(QFile::encodeName(saved.front().filePath()).constData(),
                       QFile::encodeName(targetFile).constData()) == 0;
}

bool DownloadFileWorker::downloadSecondTime(const QString &url, const QString &targetFile)
{
    const QString shownUrl = urlForLog(url);
    qInfo().noquote() << "try to download raw reports file the second time using qt code , \t "
                         "url :  " +
                             shownUrl + "  , \t targetFile :  " + targetFile;
    struct EndLine
    {
        // The destructor logs on every return path of the fallback.
        ~EndLine() { qDebug() << "ran to the end of DownloadFileWorker::downloadSecondTime"; }
    } endLine;

    ensureDirExists(QFileInfo(targetFile).path());
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    // Only a valid http or https address is fetched here.
    if (!address.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qWarning().noquote() << "qtDownloaded failed: not an http(s) address \t\t for \t" +
                                    shownUrl;
        return false;
    }
    // Written beside the target and renamed over it only when every byte is on disk. It outlives
    // the download, whose sink writes to it.
    QSaveFile file(targetFile);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "Failed to open file \t\t for \t" + shownUrl;
        qWarning().noquote() << "qtDownloaded failed , \t for \t" + shownUrl;
        return false;
    }

    // Read on a connection of its own: Qt's reply reading takes a damaged body's framing for its
    // end, so a cut or badly chunked package would be saved as whole.
    HttpDownload download(address);
    // Read once, so the failure reasons below quote the very limits this transfer used.
    const qint64 maxBytes = currentFallbackMaxBytes;
    const int stallLimitMs = currentFallbackStallLimitMs;
    const int timeLimitMs = currentFallbackTimeLimitMs;
    download.setMaxBytes(maxBytes);
    download.setStallLimit(stallLimitMs);
    download.setTimeLimit(timeLimitMs);
    bool writeFailed = false;
    // Records a short write; the sink answers false from that chunk on.
    auto sink = [&](const QByteArray &chunk) {
        writeFailed = file.write(chunk) != chunk.size();
        return !writeFailed;
    };
    auto progress = [&](qint64 received, qint64 total) {
        qDebug().noquote() << "qtDownloaded" << received << "of" << total
                           << "bytes \t\t for \t" + shownUrl;
    };
    // The thread's quit() on the form's destruction ends the transfer too.
    const HttpDownload::Result result = toolRunStopRequested()
                                            ? HttpDownload::Result()
                                            : download.run(packageStatus, sink, progress);
    if (toolRunStopRequested() || result.failure == HttpDownload::Failure::Stopped) {
        qWarning().noquote() << "qtDownloaded stopped: the report form went \t\t for \t" + shownUrl;
        return false;
    }
    if (writeFailed) {
        qWarning().noquote() << "qtDownloaded failed , could not write the file:"
                             << file.errorString() << "\t for \t" + shownUrl;
        return false;
    }
    // An incomplete body with no named failure means a status other than 200, logged as for
    // example "status 404".
    if (!result.complete) {
        QString reason = result.errorText;
        if (result.failure == HttpDownload::Failure::TooLarge)
            reason = QStringLiteral("more than %1 bytes").arg(maxBytes);
        else if (result.failure == HttpDownload::Failure::Stalled)
            reason = QStringLiteral("the transfer stalled for %1 ms").arg(stallLimitMs);
        else if (result.failure == HttpDownload::Failure::None)
            reason = QStringLiteral("status %1").arg(result.status);
        qWarning().noquote() << "qtDownloaded failed:" << reason << "\t\t for \t" + shownUrl;
        return false;
    }
    // Only commit moves the bytes over targetFile; on any earlier return the QSaveFile discards
    // them and the target stays as it was.
    if (!file.commit()) {
        qWarning().noquote() << "qtDownloaded failed , could not write the file:"
                             << file.errorString() << "\t for \t" + shownUrl;
        return false;
    }
    qInfo().noquote() << "qtDownloaded completed \t\t for \t" + shownUrl;
    return true;
}

QStringList UnzipWorker::entriesBeside(const QString &outputFolder, const QString &taskId)
{
    QStringList stray;
    const QFileInfoList entries =
        QDir(outputFolder)
            .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDir::Name);
    // An entry is stray when its name differs from the task id, or when it has that name but is a
    // file or a symbolic link: with "t1" as a file the answer is ["t1"].
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() != taskId || !entry.isDir() || entry.isSymLink())
            stray << entry.fileName();
    }
    return stray;
}

void UnzipWorker::doWork(QString zipFileFullPath, QString password, QString outputFolder)
{
    ToolRun run = reportToolRun(toolUnzip, "UnzipWorker cmd : \t\t", unzipToolEndWaitMs);
    run.arguments =
        QStringList{QStringLiteral("-i"), zipFileFullPath, QStringLiteral("-p"), password,
                    QStringLiteral("-o"), outputFolder};
    // The password is hidden in the logged command line.
    run.loggedArguments = withValueHidden(run.arguments, QStringLiteral("-p"));
    const ToolRunResult result = run.run();
    if (result.stopped)
        return;
    // Without a result line the code is -1 with a generic text; otherwise the tool's own code and
    // text are passed on.
    if (!result.hasResultLine)
        emit resultReady(-1, text(msgReportDataUnzipFailed));
    else if (result.errCode != 0)
        emit resultReady(result.errCode, result.errMsg);
    else
        emit resultReady(0, QString());
}

void ExportToWordWorker::doWork(QString raw_report_folder, QString outputFolder)
{
    ToolRun run =
        reportToolRun(toolExportToWord, "ExportToWordWorker cmd : \t\t", exportToolEndWaitMs);
    run.arguments =
        QStringList{QStringLiteral("-r"), raw_report_folder, QStringLiteral("-o"), outputFolder};
    // Logged as given, since these arguments are only folder paths.
    run.loggedArguments = run.arguments;
    const ToolRunResult result = run.run();
    if (result.stopped)
        return;
    if (!result.hasResultLine)
        emit resultReady(-1, text(msgExportToWordFailed));
    else if (result.errCode != 0)
        emit resultReady(result.errCode, result.errMsg);
    else
        emit resultReady(0, QString());
}

} // namespace vorn
