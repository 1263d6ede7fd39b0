#pragma once

#include "kavrelo_config.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace vorn {

// The three steps that turn a finished analysis into a Word document. Each worker lives on a
// thread of its own, runs its helper program in doWork (blocking that thread) and answers with
// resultReady once per run: code 0 and an empty text, or a non-zero code and a text for the user.
// A run whose thread is asked to stop (the report form went) ends its tool or transfer and
// answers nothing.

class DownloadFileWorker : public QObject
{
    Q_OBJECT

public:
    // The fallback download's limits: a larger package, a longer transfer or one that stalls
    // (nothing of the body comes) as long as the download tool allows fails like a network
    // error, so a stalled server cannot hold the download thread for ever.
    static constexpr qint64 fallbackMaxBytes = KAVRELO_DOWNLOAD_MAX_BYTES;
    static constexpr int fallbackTimeLimitMs = 600000;
    static constexpr int fallbackStallLimitMs = KAVRELO_TOOL_TRANSFER_TIMEOUT_MS;
    static void setFallbackLimitsForTesting(qint64 maxBytes, int timeLimitMs,
                                            int stallLimitMs = fallbackStallLimitMs);

    // The address as the log shows it: no query, fragment or user data.
    static QString urlForLog(const QString &url);

public slots:
    // Saves the package as `targetFile`, whatever the address names.
    void doWork(QString url, QString targetFile);

signals:
    void resultReady(int errCode, QString errMsg);

private:
    // Fetches the package itself when the download tool failed; true when the file is written.
    bool downloadSecondTime(const QString &url, const QString &targetFile);
    // Runs the download tool into a folder of its own and moves the one file it saved there.
    bool downloadWithTool(const QString &url, const QString &targetFile);
};

class UnzipWorker : public QObject
{
    Q_OBJECT

public:
    // What a package unpacked into `outputFolder` holds beside its folder `taskId`: the names
    // of the entries there, hidden ones too, or of `taskId` itself when that is no plain folder.
    static QStringList entriesBeside(const QString &outputFolder, const QString &taskId);

public slots:
    void doWork(QString zipFileFullPath, QString password, QString outputFolder);

signals:
    void resultReady(int errCode, QString errMsg);
};

class ExportToWordWorker : public QObject
{
    Q_OBJECT

public slots:
    void doWork(QString raw_report_folder, QString outputFolder);

signals:
    void resultReady(int errCode, QString errMsg);
};

} // namespace vorn
