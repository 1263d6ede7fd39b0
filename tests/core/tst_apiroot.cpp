#include "apirootspeecher.h"
#include "constants.h"
#include "logging.h"
#include "logrecorder.h"
#include "messagerecorder.h"
#include "session.h"
#include "tempworkdir.h"
#include "testserver.h"

#include <QApplication>
#include <QFile>
#include <QtTest>

#include <algorithm>

namespace {

// The lookup's window closes itself and is deleted once events run again.
bool lookupWindowOpen()
{
    // Only a widget that is still alive can match; once its deferred deletion has run, the cast
    // finds nothing.
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(),
                       [](QWidget *window) { return qobject_cast<ApiRootSpeecher *>(window); });
}

} // namespace

class TestApiRoot : public QObject
{
    Q_OBJECT

private slots:
    // Clears the directory override after every test so no test's server address leaks into the
    // next one.
    void cleanup() { vorn::setApiRootServiceUrlForTesting(std::string()); }

    void usesRootUrlOfReply_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        const QString fallback = QString::fromStdString(defaultApiRootUrl);
        QTest::newRow("loopback http taken unchanged")
            << "{\"root_url\": \"http://127.0.0.1:9/api/\"}"
            << "http://127.0.0.1:9/api/";
        // Paths are appended as they are: without the closing "/" they run into the root.
        QTest::newRow("https without the closing slash refused")
            << "{\"root_url\": \"https://svc.example/api\"}" << fallback;
        QTest::newRow("loopback host without a slash refused")
            << "{\"root_url\": \"http://localhost\"}" << fallback;
        QTest::newRow("loopback host and port without a slash refused")
            << "{\"root_url\": \"http://127.0.0.1:9\"}" << fallback;
        QTest::newRow("https host without a slash refused")
            << "{\"root_url\": \"https://svc.example\"}" << fallback;
        // Both rows end in "/", but that slash sits in a query or fragment, so the lookup still
        // falls back to the default.
        QTest::newRow("slash only inside a query refused")
            << "{\"root_url\": \"http://127.0.0.1:9/?a=/\"}" << fallback;
        QTest::newRow("slash only inside a fragment refused")
            << "{\"root_url\": \"http://127.0.0.1:9/#/\"}" << fallback;
        QTest::newRow("https host with a slash taken") << "{\"root_url\": \"https://svc.example/\"}"
                                                       << "https://svc.example/";
        QTest::newRow("localhost http") << "{\"root_url\": \"http://localhost:8000/api/\"}"
                                        << "http://localhost:8000/api/";
        // Plain http is taken only for loopback hosts; the same URL over https would be accepted.
        QTest::newRow("remote plain http refused")
            << "{\"root_url\": \"http://svc.example/api/\"}" << fallback;
        QTest::newRow("other scheme refused") << "{\"root_url\": \"file:///etc/\"}" << fallback;
        QTest::newRow("missing key") << "{}" << fallback;
        QTest::newRow("empty string") << "{\"root_url\": \"\"}" << fallback;
        QTest::newRow("null") << "{\"root_url\": null}" << fallback;
        QTest::newRow("number") << "{\"root_url\": 42}" << fallback;
        QTest::newRow("array body") << "[\"http://127.0.0.1/\"]" << fallback;
        QTest::newRow("not json") << "<html>hello</html>" << fallback;
    }

    void usesRootUrlOfReply()
    {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        testing::TestServer server;
        // The finished lookup's window goes before its server does.
        auto settle =
            qScopeGuard([] { QVERIFY(QTest::qWaitFor([] { return !lookupWindowOpen(); })); });
        // A standing reply answers every request to that path, unlike enqueue below, which answers
        // once.
        server.reply("GET", "/api-root-list/1/", {200, body.toStdString()});
        vorn::setApiRootServiceUrlForTesting(server.baseUrl());
        testing::MessageRecorder messages;

        vorn::resolveApiRoot();

        QCOMPARE(QString::fromStdString(apiRootUrl), expected);
        QCOMPARE(server.requestCount(), std::size_t(1));
        // A rejected or malformed root_url still produces no message to the user; the fallback is
        // silent.
        QCOMPARE(messages.count(), 0);
    }

    void slashlessRootIsLogged()
    {
        testing::TempWorkDir workDir;
        auto fileLog = std::make_unique<testing::LogRecorder>(vorn::logMessageHandler);
        testing::TestServer server;
        server.reply("GET", "/api-root-list/1/", {200, "{\"root_url\": \"http://localhost\"}"});
        vorn::setApiRootServiceUrlForTesting(server.baseUrl());

        vorn::resolveApiRoot();
        // The file handler is ended before the log file is opened, so nothing is written to the
        // file while it is read.
        fileLog.reset();

        QCOMPARE(apiRootUrl, defaultApiRootUrl);
        QFile log(workDir.filePath(vorn::logFilePath(QDateTime::currentDateTime())));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(log.readAll()).contains(QStringLiteral("using the default")));
    }

    void sendsEmptyTokenHeaderWhenSignedOut()
    {
        testing::TestServer server;
        server.reply("GET", "/api-root-list/1/", {200, "{\"root_url\": \"http://127.0.0.1:1/\"}"});
        vorn::setApiRootServiceUrlForTesting(server.baseUrl());
        vorn::setApiToken(std::string());

        vorn::resolveApiRoot();

        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        // The test server trims the trailing blank of "Token ".
        QVERIFY(requests[0].headers.count("authorization") == 1);
        QCOMPARE(QString::fromStdString(requests[0].header("Authorization")),
                 QStringLiteral("Token"));
        QCOMPARE(QString::fromStdString(requests[0].method), QStringLiteral("GET"));
    }

    void secondAttemptsRootUrlIsUsed()
    {
        testing::TestServer server;
        // The queued 500 answers the first request ahead of the standing reply. The retry then
        // gets the 200 and uses its root.
        server.enqueue("GET", "/api-root-list/1/", {500, "\"busy\""});
        server.reply("GET", "/api-root-list/1/",
                     {200, "{\"root_url\": \"http://127.0.0.1:2/x/\"}"});
        vorn::setApiRootServiceUrlForTesting(server.baseUrl());
        testing::MessageRecorder messages;

        vorn::resolveApiRoot();

        QCOMPARE(server.requestCount(), std::size_t(2));
        QCOMPARE(QString::fromStdString(apiRootUrl), QStringLiteral("http://127.0.0.1:2/x/"));
        QCOMPARE(messages.count(), 0);
    }

    void threeFailuresGiveTheDefaultSilently()
    {
        testing::TempWorkDir workDir;
        auto fileLog = std::make_unique<testing::LogRecorder>(vorn::logMessageHandler);
        testing::TestServer server;
        server.reply("GET", "/api-root-list/1/", {503, "\"down\""});
        vorn::setApiRootServiceUrlForTesting(server.baseUrl());
        testing::MessageRecorder messages;

        vorn::resolveApiRoot();
        fileLog.reset();

        // Three attempts, each failing with 503, then the default is used. Each failure leaves one
        // error entry and one status line in the log file, and no message is shown to the user.
        QCOMPARE(server.requestCount(), std::size_t(3));
        QCOMPARE(apiRootUrl, defaultApiRootUrl);
        QCOMPARE(messages.count(), 0);
        QFile log(workDir.filePath(vorn::logFilePath(QDateTime::currentDateTime())));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QCOMPARE(text.count(QStringLiteral("]: got error response --- [File]:  --- [Line]: 0\n")),
                 3);
        QCOMPARE(text.count(QStringLiteral("statusCode :  503")), 3);
    }

    void refusedDirectoryFallsBackQuickly()
    {
        // Nothing listens on closedPort(), so each connection is refused at once. All attempts
        // together must finish within 5 seconds and still end on the default.
        vorn::setApiRootServiceUrlForTesting(
            "http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/");
        testing::MessageRecorder messages;
        QElapsedTimer timer;
        timer.start();

        vorn::resolveApiRoot();

        QCOMPARE(apiRootUrl, defaultApiRootUrl);
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(messages.count(), 0);
    }

    void speecherIsDeletedAfterTheLookup()
    {
        testing::TestServer server;
        server.enqueue("GET", "/api-root-list/1/", {500, "\"busy\""});
        server.reply("GET", "/api-root-list/1/", {200, "{\"root_url\": \"http://127.0.0.1:3/\"}"});
        vorn::setApiRootServiceUrlForTesting(server.baseUrl());

        vorn::resolveApiRoot();

        auto speecherAlive = [] {
            const QWidgetList widgets = QApplication::allWidgets();
            return std::any_of(widgets.begin(), widgets.end(),
                               [](QWidget *w) { return qobject_cast<ApiRootSpeecher *>(w); });
        };
        // QTRY_VERIFY runs the event loop while it polls, which lets the speecher's deferred
        // deletion happen after the retried lookup.
        QTRY_VERIFY(!speecherAlive());
    }
};

// Creates a QApplication in main(), which these tests need because the lookup runs through a
// widget.
QTEST_MAIN(TestApiRoot)
#include "tst_apiroot.moc"
