#include "constants.h"
#include "desktop.h"
#include "helpers.h"
#include "logrecorder.h"
#include "reporttools.h"
#include "reportworkers.h"
#include "tempworkdir.h"
#include "testserver.h"
#include "toolrun.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using vorn::text;

class TestReportWorkers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void targetFileName_data();
    void targetFileName();
    void fallbackFetchesWhenToolFails_data();
    void fallbackFetchesWhenToolFails();
    void addressLoggedWithoutQuery();
    void fallbackRefuses_data();
    void fallbackRefuses();
    void fallbackTimeLimit();
    void fallbackWriteFailureIsFailure();
    void unzipAndExportResults_data();
    void unzipAndExportResults();
    void unzipLogLeavesPasswordOut();

private:
    void writeTool(const std::string &toolName, const QByteArray &body);
    void linkRealTool(const std::string &toolName);
    std::pair<int, QString> download(const QString &url, const QString &folder);

    std::unique_ptr<testing::TempWorkDir> work;
    std::unique_ptr<testing::TestServer> server;
    QString programFolder;
    QString folder;
    std::unique_ptr<testing::LogRecorder> logRecorder;
};

void TestReportWorkers::initTestCase()
{
    logRecorder = std::make_unique<testing::LogRecorder>();
    logRecorder->showWarnings();
    vorn::setToolWaitScaleForTesting(0.05);
}

void TestReportWorkers::cleanupTestCase()
{
    logRecorder.reset();
    vorn::setToolWaitScaleForTesting(1.0);
}

void TestReportWorkers::init()
{
    work = std::make_unique<testing::TempWorkDir>();
    server = std::make_unique<testing::TestServer>();
    programFolder = work->filePath(QStringLiteral("Kavrelo Client"));
    QDir().mkpath(programFolder + QStringLiteral("/tools"));
    vorn::setProgramFolder(programFolder);
    // Missing parents are made by the fallback.
    folder = programFolder + QStringLiteral("/raw_reports/7f3c");
    logRecorder->clear();
}

void TestReportWorkers::cleanup()
{
    vorn::DownloadFileWorker::setFallbackLimitsForTesting(
        vorn::DownloadFileWorker::fallbackMaxBytes, vorn::DownloadFileWorker::fallbackTimeLimitMs);
    vorn::setProgramFolder({});
    server.reset();
    work.reset();
}

void TestReportWorkers::writeTool(const std::string &toolName, const QByteArray &body)
{
    QVERIFY(testing::writeShellTool(programFolder, toolName, body));
}

void TestReportWorkers::linkRealTool(const std::string &toolName)
{
    const QString built =
        qEnvironmentVariable("KAVRELO_BIN_DIR") + QStringLiteral("/tools/") + text(toolName);
    QVERIFY2(QFile::exists(built), qPrintable(built));
    QVERIFY(QFile::link(built, programFolder + QStringLiteral("/tools/") + text(toolName)));
}

std::pair<int, QString> TestReportWorkers::download(const QString &url, const QString &target)
{
    vorn::DownloadFileWorker worker;
    QSignalSpy spy(&worker, &vorn::DownloadFileWorker::resultReady);
    worker.doWork(url, target);
    if (spy.count() != 1)
        return {-100, QStringLiteral("resultReady emitted %1 times").arg(spy.count())};
    return {spy.at(0).at(0).toInt(), spy.at(0).at(1).toString()};
}

void TestReportWorkers::targetFileName_data()
{
    // clang-format off
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("last segment") << "http://h/reports/7f3c.zip" << "7f3c.zip";
    QTest::newRow("query kept in the name") << "http://h/r/a.zip?x=1" << "a.zip?x=1";
    QTest::newRow("ends in a slash") << "http://h/reports/" << "";
    QTest::newRow("one full stop") << "http://h/reports/." << "";
    QTest::newRow("two full stops") << "http://h/reports/.." << "";
    QTest::newRow("backslash") << "http://h/reports/..\\..\\x.zip" << "";
    // clang-format on
}

void TestReportWorkers::targetFileName()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(vorn::DownloadFileWorker::targetFileName(url), name);
}

void TestReportWorkers::fallbackFetchesWhenToolFails_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("tool");
    QTest::newRow("tool missing") << QByteArray();
    QTest::newRow("tool reports a failure") << QByteArray(
        "printf '=====%s=====\\r\\n' '{\"err_code\": 1, \"err_message\": \"x\"}' >&2\nexit 1\n");
    QTest::newRow("tool writes no result line") << QByteArray("echo progress >&2\n");
    // clang-format on
}

void TestReportWorkers::fallbackFetchesWhenToolFails()
{
    QFETCH(QByteArray, tool);
    if (!tool.isEmpty())
        writeTool(toolDownloadFile, tool);
    server->reply("GET", "/reports/7f3c.zip", {200, "PK-package-bytes", "application/zip"});
    // A package already there is replaced.
    QVERIFY(QDir().mkpath(folder));
    QFile old(folder + QStringLiteral("/7f3c.zip"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(4096, 'o'));
    old.close();

    const QString url = text(server->baseUrl()) + QStringLiteral("reports/7f3c.zip");
    QCOMPARE(download(url, folder), std::make_pair(0, QString()));
    QFile file(folder + QStringLiteral("/7f3c.zip"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("PK-package-bytes"));
    // A plain GET: no token.
    const auto requests = server->requests();
    QVERIFY(!requests.empty());
    QCOMPARE(requests.back().header("authorization"), std::string());
}

void TestReportWorkers::addressLoggedWithoutQuery()
{
    writeTool(toolDownloadFile, "exit 6\n");
    server->reply("GET", "/reports/7f3c.zip", {200, "PK", "application/zip"});
    const QString url =
        text(server->baseUrl()) + QStringLiteral("reports/7f3c.zip?signature=opensesame");
    QCOMPARE(download(url, folder).first, 0);
    QVERIFY(QFile::exists(folder + QStringLiteral("/7f3c.zip?signature=opensesame")));
    const QString log = logRecorder->text();
    QVERIFY(log.contains(QStringLiteral("qtDownloaded completed")));
    QVERIFY(log.contains(QStringLiteral("reports/7f3c.zip")));
    QVERIFY(!log.contains(QStringLiteral("opensesame")));
}

void TestReportWorkers::fallbackRefuses_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<qint64>("maxBytes");
    QTest::newRow("not found") << "reports/7f3c.zip" << 404 << "http" << 1000LL;
    QTest::newRow("redirect not followed") << "reports/7f3c.zip" << 302 << "http" << 1000LL;
    QTest::newRow("larger than the limit") << "reports/7f3c.zip" << 200 << "http" << 10LL;
    QTest::newRow("no file name") << "reports/" << 200 << "http" << 1000LL;
    QTest::newRow("name of two full stops") << "reports/.." << 200 << "http" << 1000LL;
    QTest::newRow("not http") << "reports/7f3c.zip" << 200 << "ftp" << 1000LL;
    // clang-format on
}

void TestReportWorkers::fallbackRefuses()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, scheme);
    QFETCH(qint64, maxBytes);
    vorn::DownloadFileWorker::setFallbackLimitsForTesting(maxBytes, 5000);
    server->setHandler([&](const testing::RecordedRequest &) {
        testing::ScriptedReply reply{status, "PK-package-bytes-of-some-length", "application/zip"};
        return reply;
    });
    QString url = text(server->baseUrl()) + path;
    url.replace(0, 4, scheme);
    QCOMPARE(download(url, folder), std::make_pair(-1, text(msgFallbackDownloadFailed)));
    const QStringList written = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(written.isEmpty(), qPrintable(written.join(QLatin1Char(' '))));
}

void TestReportWorkers::fallbackTimeLimit()
{
    testing::SilentServer silent;
    vorn::DownloadFileWorker::setFallbackLimitsForTesting(1000, 300);
    QElapsedTimer clock;
    clock.start();
    const QString url = text(silent.baseUrl()) + QStringLiteral("reports/7f3c.zip");
    QCOMPARE(download(url, folder), std::make_pair(-1, text(msgFallbackDownloadFailed)));
    QVERIFY(clock.elapsed() < 20000);
    QVERIFY(!QFile::exists(folder + QStringLiteral("/7f3c.zip")));
}

void TestReportWorkers::fallbackWriteFailureIsFailure()
{
    // The target name is taken by a folder: nothing can be written there.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/7f3c.zip")));
    server->reply("GET", "/reports/7f3c.zip", {200, "PK-package-bytes", "application/zip"});
    const QString url = text(server->baseUrl()) + QStringLiteral("reports/7f3c.zip");
    QCOMPARE(download(url, folder), std::make_pair(-1, text(msgFallbackDownloadFailed)));
}

void TestReportWorkers::unzipAndExportResults_data()
{
    // clang-format off
    QTest::addColumn<bool>("unzip");
    QTest::addColumn<QByteArray>("tool");
    QTest::addColumn<int>("errCode");
    QTest::addColumn<QString>("errMsg");
    const QByteArray three = "printf 'step\\r\\n=====%s=====\\r\\n' '{\"err_code\": 3, \"err_message\": \"\\u574f\"}' >&2\nexit 3\n";
    const QByteArray zero = "printf '=====%s=====\\r\\n' '{\"err_code\": 0, \"err_message\": \"ignored\"}' >&2\n";
    QTest::newRow("unzip: tool missing") << true << QByteArray() << -1 << text(msgReportDataUnzipFailed);
    QTest::newRow("unzip: tool's failure") << true << three << 3 << QStringLiteral("坏");
    QTest::newRow("unzip: success") << true << zero << 0 << QString();
    QTest::newRow("export: tool missing") << false << QByteArray() << -1 << text(msgExportToWordFailed);
    QTest::newRow("export: tool's failure") << false << three << 3 << QStringLiteral("坏");
    QTest::newRow("export: success") << false << zero << 0 << QString();
    // clang-format on
}

void TestReportWorkers::unzipAndExportResults()
{
    QFETCH(bool, unzip);
    QFETCH(QByteArray, tool);
    QFETCH(int, errCode);
    QFETCH(QString, errMsg);
    if (!tool.isEmpty())
        writeTool(unzip ? toolUnzip : toolExportToWord, tool);
    QList<QVariant> result;
    if (unzip) {
        vorn::UnzipWorker worker;
        QSignalSpy spy(&worker, &vorn::UnzipWorker::resultReady);
        worker.doWork(folder + QStringLiteral("/7f3c.zip"), QStringLiteral("pw"), folder);
        QCOMPARE(spy.count(), 1);
        result = spy.at(0);
    } else {
        vorn::ExportToWordWorker worker;
        QSignalSpy spy(&worker, &vorn::ExportToWordWorker::resultReady);
        worker.doWork(folder, programFolder + QStringLiteral("/reports/7f3c"));
        QCOMPARE(spy.count(), 1);
        result = spy.at(0);
    }
    QCOMPARE(result.at(0).toInt(), errCode);
    QCOMPARE(result.at(1).toString(), errMsg);
}

void TestReportWorkers::unzipLogLeavesPasswordOut()
{
    linkRealTool(toolUnzip);
    const QString password = QStringLiteral("s3cret-Pässword");
    vorn::UnzipWorker worker;
    QSignalSpy spy(&worker, &vorn::UnzipWorker::resultReady);
    worker.doWork(folder + QStringLiteral("/7f3c.zip"), password,
                  programFolder + QStringLiteral("/raw_reports"));
    QCOMPARE(spy.count(), 1);
    QVERIFY(spy.at(0).at(0).toInt() != 0); // no archive there
    const QString log = logRecorder->text();
    QVERIFY(log.contains(QStringLiteral("UnzipWorker cmd")));
    QVERIFY(!log.contains(password));
}

QTEST_MAIN(TestReportWorkers)
#include "tst_reportworkers.moc"
