/*
 * Runs the built service as a child process and checks what only the process as a whole shows:
 * which listen addresses it takes, that writes answered before a SIGKILL are still there after a
 * restart, that the test control routes need --test-hooks, the root URL it names on an IPv6 host,
 * the refusal of a second start on a busy address, and sign-in under an address-space limit. start
 * launches the binary on a data file in a temporary directory and reads the port from its first
 * output line. The tests then talk to it with cpp-httplib clients, signing in as the demo account
 * through signIn.
 */
#include "service_config.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <sys/resource.h>

using nlohmann::json;

class TestServiceProcess : public QObject
{
    Q_OBJECT

private slots:
    void listenAcceptsLoopbackOnly_data();
    void listenAcceptsLoopbackOnly();
    void killedServiceKeepsAcknowledgedWrites();
    void controlRoutesOnlyWithTheSwitch();
    void directoryBracketsAnIpv6Host();
    void secondStartOnAnAddressInUseFails();
    void hashWithoutMemoryAsksToTryAgain();

private:
    QString program() const { return qEnvironmentVariable("KAVRELO_BIN_DIR") + "/kavrelo-service"; }
    // Launches the service on a data file and returns the port it prints, or 0 when it fails to
    // start or prints no number.
    int start(QProcess &process, const QString &data, const QStringList &extra = {},
              const QString &listen = QStringLiteral("127.0.0.1:0"));
    // The demo account's token header, or none when the sign-in fails.
    static httplib::Headers signIn(httplib::Client &client);
};

httplib::Headers TestServiceProcess::signIn(httplib::Client &client)
{
    auto login = client.Post("/api/user/login/",
                             json{{"username", "demo"}, {"password", KAVRELO_DEMO_PASSWORD}}.dump(),
                             "application/json");
    if (!login || login->status != 200)
        return {};
    // The token field of the sign-in reply becomes an Authorization header.
    return {{"Authorization", "Token " + json::parse(login->body)["token"].get<std::string>()}};
}

int TestServiceProcess::start(QProcess &process, const QString &data, const QStringList &extra,
                              const QString &listen)
{
    // Port 0 in the default address lets the system choose, and the service prints the port it
    // got.
    process.start(program(), QStringList{"--listen", listen, "--data", data} + extra);
    if (!process.waitForStarted(5000))
        return 0;
    // Waits up to 100 × 200 ms, twenty seconds, for the first line.
    for (int i = 0; i < 100 && !process.canReadLine(); ++i)
        process.waitForReadyRead(200);
    return process.readLine().trimmed().toInt(); // the first line names the port
}

void TestServiceProcess::listenAcceptsLoopbackOnly_data()
{
    // clang-format off
    QTest::addColumn<QString>("listen");
    QTest::addColumn<bool>("accepted");
    // Refused rows must exit with status 2 before any data file is made; accepted rows must bind
    // and print a port.
    QTest::newRow("any address") << "0.0.0.0:0" << false;
    QTest::newRow("a private address") << "192.168.1.5:0" << false;
    QTest::newRow("no port") << "127.0.0.1" << false;
    QTest::newRow("port out of range") << "127.0.0.1:70000" << false;
    // Refused before any name lookup: none of these may reach the name service.
    QTest::newRow("a name under 127") << "127.example.org:0" << false;
    QTest::newRow("a loopback address followed by a name") << "127.0.0.1.example:0" << false;
    QTest::newRow("four digits in the first part") << "1270.0.0.1:0" << false;
    QTest::newRow("hexadecimal short form") << "0x7f.1:0" << false;
    QTest::newRow("short form") << "127.1:0" << false;
    QTest::newRow("IPv6 loopback without brackets") << "::1:0" << false;
    QTest::newRow("IPv4 address in brackets") << "[127.0.0.1]:0" << false;
    QTest::newRow("localhost under another name") << "localhost.example:0" << false;
    QTest::newRow("the usual loopback address") << "127.0.0.1:0" << true;
    QTest::newRow("another loopback address") << "127.1.2.3:0" << true;
    QTest::newRow("localhost") << "localhost:0" << true;
    QTest::newRow("IPv6 loopback") << "[::1]:0" << true;
    // clang-format on
}

void TestServiceProcess::listenAcceptsLoopbackOnly()
{
    QFETCH(QString, listen);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    QProcess process;
    if (accepted) {
        const int port = start(process, dir.filePath("d.sqlite"), {}, listen);
        // Exit status 1 is the bind failure also seen for an address in use, taken here as a host
        // without an IPv6 loopback.
        if (port == 0 && listen.startsWith('[') && process.waitForFinished(5000) &&
            process.exitCode() == 1)
            QSKIP("no IPv6 loopback here");
        QVERIFY(port > 0); // bound and serving
        process.kill();
        QVERIFY(process.waitForFinished(5000));
        return;
    }
    // Refused addresses are run directly, since start would wait for a port line that never comes.
    process.start(program(), {"--listen", listen, "--data", dir.filePath("d.sqlite")});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(!QFile::exists(dir.filePath("d.sqlite"))); // refused before anything was made
}

void TestServiceProcess::killedServiceKeepsAcknowledgedWrites()
{
    QTemporaryDir dir;
    const QString data = dir.filePath("kept.sqlite");
    QProcess first;
    const int port = start(first, data);
    QVERIFY(port > 0);
    httplib::Client client("127.0.0.1", port);
    const httplib::Headers auth = signIn(client);
    QVERIFY(!auth.empty());
    // Twenty companies, each acknowledged with 201 before the process is killed.
    for (int i = 0; i < 20; ++i) {
        auto made = client.Post(
            "/api/company-list/", auth,
            json{{"name", "写入" + std::to_string(i)}, {"trade_code", 1}, {"stock_market", 1}}
                .dump(),
            "application/json");
        QVERIFY(made && made->status == 201);
    }
    first.kill(); // SIGKILL: no orderly shutdown
    QVERIFY(first.waitForFinished(5000));

    QProcess second;
    // A second process on the same data file; the token issued by the first one is reused with it.
    const int again = start(second, data);
    QVERIFY(again > 0);
    httplib::Client next("127.0.0.1", again);
    auto page = next.Get("/api/company-list/", auth);
    QVERIFY(page && page->status == 200);
    QCOMPARE(json::parse(page->body)["count"].get<int>(), 23); // three seeded and twenty written
    // terminate sends SIGTERM, and exit status 0 shows an orderly shutdown.
    second.terminate();
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitCode(), 0);
}

void TestServiceProcess::controlRoutesOnlyWithTheSwitch()
{
    QTemporaryDir dir;
    {
        QProcess plain;
        const int port = start(plain, dir.filePath("plain.sqlite"));
        QVERIFY(port > 0);
        httplib::Client client("127.0.0.1", port);
        auto log = client.Get("/test-control/requests/");
        QVERIFY(log && log->status == 404); // off by default
        plain.terminate();
        QVERIFY(plain.waitForFinished(5000));
    }
    QProcess hooked;
    const int port = start(hooked, dir.filePath("hooked.sqlite"), {"--test-hooks"});
    QVERIFY(port > 0);
    httplib::Client client("127.0.0.1", port);
    // One injected failure: the next GET on that path answers 503 and the one after it 200 again.
    auto injected = client.Post(
        "/test-control/failures/",
        json{{"method", "GET"}, {"path", "/api/software-info-list/"}, {"status", 503}}.dump(),
        "application/json");
    QVERIFY(injected && injected->status == 204);
    auto failed = client.Get("/api/software-info-list/");
    QVERIFY(failed && failed->status == 503);
    auto answered = client.Get("/api/software-info-list/");
    QVERIFY(answered && answered->status == 200);
    auto log = client.Get("/test-control/requests/");
    QVERIFY(log && log->status == 200);
    const json entries = json::parse(log->body);
    QCOMPARE(entries.size(), std::size_t(2)); // the control requests are not recorded
    QCOMPARE(entries[0]["path"], json("/api/software-info-list/"));
    // A known package name is accepted with 204, an unknown one refused with 400.
    auto scenario = client.Put("/test-control/analysis-scenario/",
                               json{{"ready_after_polls", 3}, {"package", "not_zip"}}.dump(),
                               "application/json");
    QVERIFY(scenario && scenario->status == 204);
    auto wrong = client.Put("/test-control/analysis-scenario/", json{{"package", "bogus"}}.dump(),
                            "application/json");
    QVERIFY(wrong && wrong->status == 400);
    hooked.terminate();
    QVERIFY(hooked.waitForFinished(5000));
}

void TestServiceProcess::directoryBracketsAnIpv6Host()
{
    QTemporaryDir dir;
    QProcess process;
    const int port = start(process, dir.filePath("v6.sqlite"), {}, QStringLiteral("[::1]:0"));
    if (port == 0 && process.waitForFinished(5000) && process.exitCode() == 1)
        QSKIP("no IPv6 loopback here");
    QVERIFY(port > 0);
    // The client reaches the service on the IPv6 loopback itself.
    httplib::Client client("::1", port);
    auto directory = client.Get("/api-root-list/1/");
    QVERIFY(directory && directory->status == 200);
    const std::string root = json::parse(directory->body)["root_url"];
    // The root URL must bracket the host, so that the port cannot be read as part of the address.
    QCOMPARE(QString::fromStdString(root), QString("http://[::1]:%1/api/").arg(port));
    // The root it names is one a client can use.
    const QUrl url(QString::fromStdString(root));
    QVERIFY(url.isValid());
    // QUrl takes the brackets off the host and reads the port behind them.
    QCOMPARE(url.host(), QStringLiteral("::1"));
    QCOMPARE(url.port(), port);
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
}

void TestServiceProcess::secondStartOnAnAddressInUseFails()
{
    QTemporaryDir dir;
    QProcess first;
    const int port = start(first, dir.filePath("first.sqlite"));
    QVERIFY(port > 0);
    httplib::Client client("127.0.0.1", port);
    const httplib::Headers auth = signIn(client);
    QVERIFY(!auth.empty());

    // The same address again, with a data file of its own: refused, naming the address.
    const QString address = QString("127.0.0.1:%1").arg(port);
    QProcess second;
    // A separate data file means the refusal can only come from the address.
    second.start(program(), {"--listen", address, "--data", dir.filePath("second.sqlite")});
    QVERIFY(second.waitForFinished(10000));
    // Exit status 1, with the address and "in use" on standard error.
    QCOMPARE(second.exitCode(), 1);
    const QString refusal = QString::fromUtf8(second.readAllStandardError());
    QVERIFY2(refusal.contains(address) && refusal.contains("in use"), qPrintable(refusal));

    // Every connection still reaches the first service: the token holds on each.
    for (int i = 0; i < 20; ++i) {
        // A new client each round opens a new connection, and each must still be answered with the
        // first service's token.
        httplib::Client fresh("127.0.0.1", port);
        auto page = fresh.Get("/api/company-list/", auth);
        QVERIFY(page);
        QCOMPARE(page->status, 200);
    }
    first.terminate();
    QVERIFY(first.waitForFinished(5000));
    QCOMPARE(first.exitCode(), 0);
}

namespace {
// The address space a process has mapped, in bytes.
rlim_t mappedBytes(qint64 pid)
{
    // The VmSize line of /proc/<pid>/status is in kB, e.g. "VmSize:  123456 kB" gives 123456 ×
    // 1024 bytes; an unreadable file or a missing line gives 0.
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return rlim_t(line.mid(7).trimmed().split(' ').value(0).toULongLong()) * 1024;
    return 0;
}
} // namespace

// A password hash that cannot get its 64 MiB is neither a wrong password nor a fault of the
// service: the client is asked to try again, and a right password signs in once memory is there.
void TestServiceProcess::hashWithoutMemoryAsksToTryAgain()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer does not run under a limit of the address space");
#endif
    QTemporaryDir dir;
    QProcess process;
    const int port = start(process, dir.filePath("m.sqlite"));
    QVERIFY(port > 0);
    httplib::Client client("127.0.0.1", port);
    QVERIFY(!signIn(client).empty()); // what a sign-in needs besides the hash is mapped now

    // The address space is capped at what is mapped now plus 16 MiB, too little for the 64 MiB
    // hash; the hard limit is left unbounded so the soft limit can be raised again below.
    rlimit limit{mappedBytes(process.processId()) + 16 * 1024 * 1024, RLIM_INFINITY};
    // A failed read of mappedBytes gives 0, which would leave just 16 MiB; this stops the test
    // there.
    QVERIFY(limit.rlim_cur > 16 * 1024 * 1024);
    // prlimit changes the running service's limit from outside it.
    QCOMPARE(prlimit(pid_t(process.processId()), RLIMIT_AS, &limit, nullptr), 0);
    const std::string registration = json{
        {"username", "latecomer"},
        {"password", "long-enough-1"},
        {"email", "l@example.test"}}.dump();
    const auto login = client.Post(
        "/api/user/login/", json{{"username", "demo"}, {"password", KAVRELO_DEMO_PASSWORD}}.dump(),
        "application/json");
    QVERIFY(login);
    // Sign-in needs the hash, so it answers 503 with a message rather than a wrong-password
    // status.
    QCOMPARE(login->status, 503);
    QVERIFY(json::parse(login->body).is_string());
    const auto registered = client.Post("/api/user/register/", registration, "application/json");
    QVERIFY(registered);
    // Registration hashes too and is refused the same way.
    QCOMPARE(registered->status, 503);

    // With the limit lifted, the demo account signs in and the same registration now succeeds.
    limit.rlim_cur = RLIM_INFINITY;
    QCOMPARE(prlimit(pid_t(process.processId()), RLIMIT_AS, &limit, nullptr), 0);
    QVERIFY(!signIn(client).empty());
    const auto again = client.Post("/api/user/register/", registration, "application/json");
    QVERIFY(again);
    QCOMPARE(again->status, 201);
    process.terminate();
    process.waitForFinished(5000);
}

QTEST_GUILESS_MAIN(TestServiceProcess)
#include "tst_serviceprocess.moc"
