/*
 * Tests the report workers by driving each one directly and reading the code and message of its
 * resultReady signal. The workers are DownloadFileWorker, which runs a download tool and falls
 * back to its own HTTP fetch, UnzipWorker and ExportToWordWorker. For each test, init makes a
 * fresh temporary program folder with a tools subfolder and a fresh local test server, and cleanup
 * puts the fallback's default limits back and clears the program folder. A tool is a shell script
 * written into the tools folder, a built binary linked in, or absent. The fallback cases cover
 * refusals, stalls, time limits, body framing, memory growth read from /proc, and ending when its
 * thread is interrupted. The log recorder lives for the whole run and is searched for what was
 * logged and what was not.
 */
#include "constants.h"
#include "desktop.h"
#include "helpers.h"
#include "logrecorder.h"
#include "rawreplyserver.h"
#include "reporttools.h"
#include "reportworkers.h"
#include "tempworkdir.h"
#include "testserver.h"
#include "toolrun.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <zlib.h>

#include <algorithm>
#include <memory>

using vorn::text;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's quarantine of freed memory alone would pass the download's memory bound.
extern "C" const char *__asan_default_options()
{
    // This default applies to the whole test binary under the address sanitizer, not only to the
    // memory test.
    return "quarantine_size_mb=16";
}
#endif

namespace {

// Far below the bodies of the memory test, which a download holding them would add.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 maxMemoryGrowth = 96 * 1024 * 1024; // shadow memory and the quarantine added
#else
// The streamed bodies of the memory test are 160 and 224 MiB, so this 64 MiB bound can only be
// passed by a download that holds a large part of a body in memory.
constexpr qint64 maxMemoryGrowth = 64 * 1024 * 1024;
#endif

// Sets the process's highest resident memory back to its current one.
bool resetPeakMemory()
{
    // Only Linux offers this file; elsewhere the open fails and the memory test skips itself.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    // True only when the file opens and its single byte is written in full.
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The process's highest resident memory since the last reset, from /proc; -1 where there is none.
qint64 peakMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line such as "VmHWM:   52340 kB" loses its six-character label and is trimmed; the
        // first word is the count in kibibytes, so 52340 gives 53596160 bytes.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    // The result is also -1 when the file has no VmHWM line.
    return -1;
}

// `size` bytes of one letter, gzip-compressed: a body many times smaller than it inflates to.
std::string gzipped(qint64 size)
{
    z_stream stream{};
    // Level 1, with windowBits of 15 plus 16 asking zlib for the gzip wrapper and the run-length
    // strategy, which suits a single repeated letter.
    deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 9, Z_RLE);
    std::string piece(1024 * 1024, 'z');
    std::string out;
    char buffer[65536];
    // Feeds the input one mebibyte at a time from the same buffer; 224 MiB takes 224 passes, the
    // last with Z_FINISH. A size of zero makes a single pass that only finishes the stream.
    for (qint64 left = size;;) {
        const qint64 now = std::min(qint64(piece.size()), left);
        left -= now;
        stream.next_in = reinterpret_cast<Bytef *>(piece.data());
        stream.avail_in = uInt(now);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // Output is drained while deflate fills the whole 64 KiB buffer; a call that leaves room
        // has taken all the input given, or with Z_FINISH has ended the stream.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH)
            break;
    }
    deflateEnd(&stream);
    return out;
}

} // namespace

// Several tests replace the fallback's limits through static setters, so cleanup must restore them
// before the next test.
class TestReportWorkers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void savedUnderTheGivenName_data();
    void savedUnderTheGivenName();
    void dotSegmentsAreNotSent_data();
    void dotSegmentsAreNotSent();
    void fallbackFetchesWhenToolFails_data();
    void fallbackFetchesWhenToolFails();
    void addressLoggedWithoutQuery();
    void fallbackRefuses_data();
    void fallbackRefuses();
    void fallbackTimeLimit();
    void fallbackEndsStalledOrCutTransfers_data();
    void fallbackEndsStalledOrCutTransfers();
    void fallbackWriteFailureIsFailure();
    void fallbackTakesOnlyWellFramedBodies_data();
    void fallbackTakesOnlyWellFramedBodies();
    void fallbackMemoryStaysBounded_data();
    void fallbackMemoryStaysBounded();
    void fallbackEndsWhenLetGo();
    void unzipAndExportResults_data();
    void unzipAndExportResults();
    void unzipLogLeavesPasswordOut();
    void entriesBesideTheTaskFolder_data();
    void entriesBesideTheTaskFolder();

private:
    void writeTool(const std::string &toolName, const QByteArray &body);
    void linkRealTool(const std::string &toolName);
    // Downloads into `folder` as the package file the form names after the task.
    std::pair<int, QString> download(const QString &url, const QString &folder);

    // The temporary folder and the test server are remade in init for every test and dropped in
    // cleanup.
    std::unique_ptr<testing::TempWorkDir> work;
    std::unique_ptr<testing::TestServer> server;
    QString programFolder;
    // The folder the package is downloaded into; init names it but does not create it.
    QString folder;
    // Made once in initTestCase and only cleared per test, so the log text a test reads covers
    // that test alone.
    std::unique_ptr<testing::LogRecorder> logRecorder;
};

void TestReportWorkers::initTestCase()
{
    logRecorder = std::make_unique<testing::LogRecorder>();
    logRecorder->showWarnings();
    // Scales the tools' waits for the whole run; cleanupTestCase puts the scale back to 1.0.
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
    // QFile::link in linkRealTool does not create parent folders, so the tools folder has to exist
    // first.
    QDir().mkpath(programFolder + QStringLiteral("/tools"));
    vorn::setProgramFolder(programFolder);
    // Missing parents are made by the fallback.
    folder = programFolder + QStringLiteral("/raw_reports/7f3c");
    // Empties what earlier tests logged, so each test's log checks see only its own lines.
    logRecorder->clear();
}

void TestReportWorkers::cleanup()
{
    // Puts back the class's own limits, which several tests narrow, so a narrowed limit cannot
    // reach the next test.
    vorn::DownloadFileWorker::setFallbackLimitsForTesting(
        vorn::DownloadFileWorker::fallbackMaxBytes, vorn::DownloadFileWorker::fallbackTimeLimitMs);
    vorn::setProgramFolder({});
    // The server is dropped before the temporary folder it may still be writing under.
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
    // Fails with the missing path in the message when KAVRELO_BIN_DIR does not point at a build
    // with the tool.
    QVERIFY2(QFile::exists(built), qPrintable(built));
    // On Unix QFile::link makes a symbolic link, so the tool runs from the build folder.
    QVERIFY(QFile::link(built, programFolder + QStringLiteral("/tools/") + text(toolName)));
}

std::pair<int, QString> TestReportWorkers::download(const QString &url, const QString &folder)
{
    // doWork runs on this thread, so the check below relies on resultReady being emitted before
    // doWork returns.
    vorn::DownloadFileWorker worker;
    QSignalSpy spy(&worker, &vorn::DownloadFileWorker::resultReady);
    worker.doWork(url, folder + QStringLiteral("/7f3c.zip"));
    // -100 is none of the codes the tests compare against, so a missing or repeated emission fails
    // the comparison.
    if (spy.count() != 1)
        return {-100, QStringLiteral("resultReady emitted %1 times").arg(spy.count())};
    return {spy.at(0).at(0).toInt(), spy.at(0).at(1).toString()};
}

void TestReportWorkers::savedUnderTheGivenName_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("withTool");
    // Each last segment differs from the target name: a query that holds a path, a script name,
    // another task's package, and an empty segment after "pkg/".
    const std::pair<const char *, QString> addresses[] = {
        {"named by its query", "pkg/7f3c.zip?x=/../etc"},
        {"named as a script", "pkg/evil.sh"},
        {"named after another task", "pkg/9e9e.zip"},
        {"naming no file", "pkg/"},
    };
    // Each address gives two rows, one through the real tool and one through the fallback, eight
    // in all.
    for (const auto &[what, path] : addresses) {
        QTest::newRow(qPrintable(QStringLiteral("tool, ") + what)) << path << true;
        QTest::newRow(qPrintable(QStringLiteral("fallback, ") + what)) << path << false;
    }
    // clang-format on
}

// Whatever the address's last segment says, the package is saved as the file the form named,
// over an earlier one, and nothing else is left in the folder.
void TestReportWorkers::savedUnderTheGivenName()
{
    QFETCH(QString, path);
    QFETCH(bool, withTool);
    if (withTool)
        linkRealTool(toolDownloadFile);
    server->setHandler([](const testing::RecordedRequest &) {
        return testing::ScriptedReply{200, "PK-fresh-package", "application/zip"};
    });
    // An older package is put in place first, so the test also checks that the download replaces
    // it.
    QVERIFY(QDir().mkpath(folder));
    QFile old(folder + QStringLiteral("/7f3c.zip"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("PK-earlier-package");
    old.close();

    // The paths have no leading slash and are appended to the base address as they are.
    QCOMPARE(download(text(server->baseUrl()) + path, folder), std::make_pair(0, QString()));
    // Hidden is included so that a leftover temporary file whose name starts with a dot would also
    // fail the check.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("7f3c.zip")});
    QFile file(folder + QStringLiteral("/7f3c.zip"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("PK-fresh-package"));
}

void TestReportWorkers::dotSegmentsAreNotSent_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    QTest::newRow("two full stops") << "pkg/../7f3c.zip";
    // %2E%2E is the percent-encoded form of two full stops.
    QTest::newRow("two encoded full stops") << "pkg/%2E%2E/7f3c.zip";
    QTest::newRow("one full stop") << "pkg/./7f3c.zip";
    QTest::newRow("last segment of two full stops") << "reports/..";
    // clang-format on
}

void TestReportWorkers::dotSegmentsAreNotSent()
{
    QFETCH(QString, path);
    // With the real tool linked, the fallback's failure message means neither path fetched
    // anything.
    linkRealTool(toolDownloadFile);
    server->setHandler([](const testing::RecordedRequest &) {
        return testing::ScriptedReply{200, "PK-package", "application/zip"};
    });
    QCOMPARE(download(text(server->baseUrl()) + path, folder),
             std::make_pair(-1, text(msgFallbackDownloadFailed)));
    QVERIFY(server->waitForLaterRequest());
    // No request may reach the server, and the folder must stay empty.
    QCOMPARE(server->requestCount(), std::size_t(0));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void TestReportWorkers::fallbackFetchesWhenToolFails_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("tool");
    // An empty tool body means no script is written, so the tool is missing.
    QTest::newRow("tool missing") << QByteArray();
    // The result line is JSON framed by five equals signs on each side and written to standard
    // error.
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
    // The older file is 4096 bytes, longer than the 16-byte new body, so a write that did not
    // truncate would leave trailing bytes and fail the comparison.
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
    // header returns an empty string when the request had no such header.
    QCOMPARE(requests.back().header("authorization"), std::string());
    // identity asks for the body with no content encoding.
    QCOMPARE(requests.back().header("accept-encoding"), std::string("identity"));
}

void TestReportWorkers::addressLoggedWithoutQuery()
{
    // Exit code 6 with no result line sends the download to the fallback, which logs the address.
    writeTool(toolDownloadFile, "exit 6\n");
    server->reply("GET", "/reports/7f3c.zip", {200, "PK", "application/zip"});
    const QString url =
        text(server->baseUrl()) + QStringLiteral("reports/7f3c.zip?signature=opensesame");
    QCOMPARE(download(url, folder).first, 0);
    QVERIFY(QFile::exists(folder + QStringLiteral("/7f3c.zip")));
    const QString log = logRecorder->text();
    QVERIFY(log.contains(QStringLiteral("qtDownloaded completed")));
    QVERIFY(log.contains(QStringLiteral("reports/7f3c.zip")));
    // The query's value must not appear anywhere in the log, though the path does.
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
    QTest::newRow("no content") << "reports/7f3c.zip" << 204 << "http" << 1000LL;
    QTest::newRow("partial content") << "reports/7f3c.zip" << 206 << "http" << 1000LL;
    // The reply body "PK-package-bytes-of-some-length" is 31 bytes, over the 10-byte limit of this
    // row.
    QTest::newRow("larger than the limit") << "reports/7f3c.zip" << 200 << "http" << 10LL;
    QTest::newRow("not http") << "reports/7f3c.zip" << 200 << "ftp" << 1000LL;
    // clang-format on
}

void TestReportWorkers::fallbackRefuses()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, scheme);
    QFETCH(qint64, maxBytes);
    // A 5000 ms time limit ends any row that hangs.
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
    // A limit of 1000 bytes and 300 ms; the silent server never answers, so only the time limit
    // can end the download.
    vorn::DownloadFileWorker::setFallbackLimitsForTesting(1000, 300);
    QElapsedTimer clock;
    clock.start();
    const QString url = text(silent.baseUrl()) + QStringLiteral("reports/7f3c.zip");
    QCOMPARE(download(url, folder), std::make_pair(-1, text(msgFallbackDownloadFailed)));
    // A wide bound that still shows the limit ended the download, not a wait of the tool's own.
    QVERIFY(clock.elapsed() < 20000);
    QVERIFY(!QFile::exists(folder + QStringLiteral("/7f3c.zip")));
}

void TestReportWorkers::fallbackEndsStalledOrCutTransfers_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("more");
    QTest::addColumn<bool>("closeAfterStart");
    QTest::newRow("headers and a part of the body, then nothing")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nthe first part") << QByteArray() << false;
    QTest::newRow("a header line that never ends")
        << QByteArray("HTTP/1.1 200 OK\r\nX-Filler: ") << QByteArray(64 * 1024, 'a') << false;
    QTest::newRow("a body cut short")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nthe first part") << QByteArray() << true;
    // clang-format on
}

// Ended by the download tool's stall rule (well before the time limit), or refused as a part.
void TestReportWorkers::fallbackEndsStalledOrCutTransfers()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, more);
    QFETCH(bool, closeAfterStart);
    const int timeLimitMs = 60000;
    // A 1 GiB size limit and a 60 s time limit, so neither of them is what ends these rows.
    vorn::DownloadFileWorker::setFallbackLimitsForTesting(qint64(1) << 30, timeLimitMs, 500);
    testing::RawReplyServer server(start, more, closeAfterStart);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString url =
        QStringLiteral("http://127.0.0.1:%1/reports/7f3c.zip").arg(server.serverPort());
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(download(url, folder), std::make_pair(-1, text(msgFallbackDownloadFailed)));
    // The download has to end within half the time limit, under 30000 ms.
    QVERIFY2(clock.elapsed() < timeLimitMs / 2, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestReportWorkers::fallbackWriteFailureIsFailure()
{
    // The target name is taken by a folder: nothing can be written there.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/7f3c.zip")));
    server->reply("GET", "/reports/7f3c.zip", {200, "PK-package-bytes", "application/zip"});
    const QString url = text(server->baseUrl()) + QStringLiteral("reports/7f3c.zip");
    QCOMPARE(download(url, folder), std::make_pair(-1, text(msgFallbackDownloadFailed)));
}

void TestReportWorkers::fallbackTakesOnlyWellFramedBodies_data()
{
    // The rows come from a shared helper with the columns reply, body and reset.
    testing::addFramedReplyRows();
}

// A body that is not whole and well framed is no package: nothing is saved.
void TestReportWorkers::fallbackTakesOnlyWellFramedBodies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, body);
    QFETCH(bool, reset);
    vorn::DownloadFileWorker::setFallbackLimitsForTesting(qint64(1) << 30, 60000);
    // The reply is sent whole and the connection is then closed; the row's reset flag is passed
    // along too.
    testing::RawReplyServer server(reply, QByteArray(), true, reset);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString url =
        QStringLiteral("http://127.0.0.1:%1/reports/7f3c.zip").arg(server.serverPort());

    const std::pair<int, QString> result = download(url, folder);

    const QStringList written = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // A null body marks a row that must be refused; a non-null empty body would go to the success
    // path and expect an empty file.
    if (body.isNull()) {
        QCOMPARE(result, std::make_pair(-1, text(msgFallbackDownloadFailed)));
        QVERIFY2(written.isEmpty(), qPrintable(written.join(QLatin1Char(' '))));
        return;
    }
    QCOMPARE(result, std::make_pair(0, QString()));
    QFile file(folder + QStringLiteral("/7f3c.zip"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), body);
}

void TestReportWorkers::fallbackMemoryStaysBounded_data()
{
    const qint64 mib = 1024 * 1024;
    // clang-format off
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<qint64>("bodySize"); // inflated, when gzipped
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<int>("errCode");
    QTest::newRow("announced, within the limit")
        << vorn::DownloadFileWorker::fallbackMaxBytes << 224 * mib << false << false << 0;
    // Chunked, so no length is announced; the 160 MiB body passes the 128 MiB limit partway and
    // must be refused.
    QTest::newRow("chunked, past the limit") << 128 * mib << 160 * mib << true << false << -1;
    // Qt would inflate it whole in memory; none was asked for, so it is refused.
    QTest::newRow("gzip-encoded, within the limit inflated")
        << vorn::DownloadFileWorker::fallbackMaxBytes << 224 * mib << false << true << -1;
    // clang-format on
}

// The body goes to the file as it comes: memory does not grow with it.
void TestReportWorkers::fallbackMemoryStaysBounded()
{
    QFETCH(qint64, maxBytes);
    QFETCH(qint64, bodySize);
    QFETCH(bool, chunked);
    QFETCH(bool, gzip);
    QFETCH(int, errCode);
    // The client's own time limit: under the sanitizers on a busy machine, such a body can take
    // more than a minute, and what this checks is the memory.
    vorn::DownloadFileWorker::setFallbackLimitsForTesting(
        maxBytes, vorn::DownloadFileWorker::fallbackTimeLimitMs);
    // A 256 KiB piece stands for the body, and streamedBytes sets how many bytes are sent.
    testing::ScriptedReply reply{200, std::string(256 * 1024, 'z'), "application/zip"};
    reply.streamedBytes = bodySize;
    reply.chunked = chunked;
    if (gzip) {
        // The whole gzip body is sent as it is (streamedBytes 0); 224 MiB of one letter compresses
        // to a small fraction of that.
        reply.body = gzipped(bodySize);
        reply.streamedBytes = 0;
        reply.headers = {{"Content-Encoding", "gzip"}};
    }
    server->reply("GET", "/reports/7f3c.zip", reply);
    const QString url = text(server->baseUrl()) + QStringLiteral("reports/7f3c.zip");

    // The skip happens before any download, so systems without /proc report a skip rather than a
    // failure.
    if (!resetPeakMemory() || peakMemory() < 0)
        QSKIP("no peak-memory figures on this system");
    // Read after the reset, so the difference is what this download added at its peak.
    const qint64 before = peakMemory();
    const std::pair<int, QString> result = download(url, folder);
    const qint64 grown = peakMemory() - before;

    QCOMPARE(result.first, errCode);
    const QStringList written = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    if (errCode == 0) {
        QCOMPARE(written, QStringList{QStringLiteral("7f3c.zip")});
        // The saved file must be the full inflated size, 224 MiB or 234881024 bytes.
        QCOMPARE(QFileInfo(folder + QStringLiteral("/7f3c.zip")).size(), bodySize);
    } else {
        QCOMPARE(result.second, text(msgFallbackDownloadFailed));
        QVERIFY2(written.isEmpty(), qPrintable(written.join(QLatin1Char(' '))));
    }
    qInfo("resident memory grew by %lld MiB at the peak", grown / (1024 * 1024));
    QVERIFY2(grown < maxMemoryGrowth, qPrintable(QString::number(grown)));
}

// The form went while the body streams in: the worker's thread ends at once, with no answer and
// no file.
void TestReportWorkers::fallbackEndsWhenLetGo()
{
    // A 1 TiB size limit, a 60 s time limit and a 1 TiB chunked body, so only letting go of the
    // worker can end it within the test.
    vorn::DownloadFileWorker::setFallbackLimitsForTesting(qint64(1) << 40, 60000);
    testing::ScriptedReply reply{200, std::string(256 * 1024, 'z'), "application/zip"};
    reply.streamedBytes = qint64(1) << 40;
    reply.chunked = true;
    server->reply("GET", "/reports/7f3c.zip", reply);
    const QString url = text(server->baseUrl()) + QStringLiteral("reports/7f3c.zip");
    QThread thread;
    // A failed check must not leave the thread running into its destruction.
    const auto endThread = qScopeGuard([&thread] {
        thread.requestInterruption();
        thread.quit();
        thread.wait();
    });
    auto *worker = new vorn::DownloadFileWorker;
    worker->moveToThread(&thread);
    // The worker is deleted on its own thread once the thread's event loop stops.
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    QSignalSpy results(worker, &vorn::DownloadFileWorker::resultReady);
    thread.start();
    // The worker lives on the other thread, so this call is queued there; url and target are
    // captured as copies.
    QMetaObject::invokeMethod(worker, [worker, url, target = folder + QStringLiteral("/7f3c.zip")] {
        worker->doWork(url, target);
    });
    // Progress is logged every tenth of a second or so: the body has been coming for a while.
    QTRY_VERIFY(logRecorder->count(QStringLiteral(" bytes \t\t for")) >= 3);
    // While the body is still coming there is no file under the target name.
    QVERIFY(!QFile::exists(folder + QStringLiteral("/7f3c.zip")));

    QElapsedTimer clock;
    clock.start();
    // Interruption and quit together stand for the form going away; the worker has to notice and
    // stop within two seconds.
    thread.requestInterruption();
    thread.quit();
    QVERIFY(thread.wait(10000));
    QVERIFY(clock.elapsed() < 2000);
    // The worker logs this line exactly once, and emits no result.
    QCOMPARE(logRecorder->count(QStringLiteral("the report form went")), 1);
    QCOMPARE(results.count(), 0);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestReportWorkers::unzipAndExportResults_data()
{
    // clang-format off
    QTest::addColumn<bool>("unzip");
    QTest::addColumn<QByteArray>("tool");
    QTest::addColumn<int>("errCode");
    QTest::addColumn<QString>("errMsg");
    const QByteArray three = "printf 'step\\r\\n=====%s=====\\r\\n' '{\"err_code\": 3, \"err_message\": \"\\u574f\"}' >&2\nexit 3\n";
    // Code 0 and a message, with no exit command, so the script exits 0; a success is expected to
    // come back with an empty message.
    const QByteArray zero = "printf '=====%s=====\\r\\n' '{\"err_code\": 0, \"err_message\": \"ignored\"}' >&2\n";
    // With no tool, each worker gives -1 and its own message.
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
        // The archive does not exist; the written script or the missing tool decides the result.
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
    // The password has a non-ASCII letter, so it must stay out of the log in any encoding of it.
    const QString password = QStringLiteral("s3cret-Pässword");
    vorn::UnzipWorker worker;
    QSignalSpy spy(&worker, &vorn::UnzipWorker::resultReady);
    worker.doWork(folder + QStringLiteral("/7f3c.zip"), password,
                  programFolder + QStringLiteral("/raw_reports"));
    QCOMPARE(spy.count(), 1);
    // With no archive present the real tool fails, but the command is still logged.
    QVERIFY(spy.at(0).at(0).toInt() != 0); // no archive there
    const QString log = logRecorder->text();
    QVERIFY(log.contains(QStringLiteral("UnzipWorker cmd")));
    QVERIFY(!log.contains(password));
}

void TestReportWorkers::entriesBesideTheTaskFolder_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("stray");
    QTest::newRow("the task folder alone") << QStringList{"7f3c"} << QStringList{"7f3c/report.json"} << QStringList{};
    // Neither folder nor file is made, so the package folder does not exist at all, and the result
    // is expected to be empty.
    QTest::newRow("nothing") << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("a file beside it") << QStringList{"7f3c"} << QStringList{"stray.json"} << QStringList{"stray.json"};
    QTest::newRow("another task's folder") << QStringList{"7f3c", "9e9e"} << QStringList{"9e9e/report.json"} << QStringList{"9e9e"};
    // Hidden entries count as strays.
    QTest::newRow("a hidden folder left") << QStringList{"7f3c", ".unpacking-1"} << QStringList{} << QStringList{".unpacking-1"};
    // A file bearing the task's name is not the task folder, so it is reported.
    QTest::newRow("the task's name as a file") << QStringList{} << QStringList{"7f3c"} << QStringList{"7f3c"};
    // clang-format on
}

void TestReportWorkers::entriesBesideTheTaskFolder()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QFETCH(QStringList, stray);
    for (const QString &name : folders)
        QVERIFY(QDir().mkpath(folder + QLatin1Char('/') + name));
    for (const QString &name : files) {
        // Opening for writing creates each file, left empty; its parent folder is made first.
        QFile file(folder + QLatin1Char('/') + name);
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Each row has at most one stray, so the order of the returned list does not affect the
    // comparison.
    QCOMPARE(vorn::UnzipWorker::entriesBeside(folder, QStringLiteral("7f3c")), stray);
}

QTEST_MAIN(TestReportWorkers)
#include "tst_reportworkers.moc"
