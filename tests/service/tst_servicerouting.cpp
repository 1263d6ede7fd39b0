// One way through a request, shown on routes of the test's own that hold their requests on a
// latch: another user is served beside a read held open and beside a body check held before the
// database, and bodies are parsed only as many at once as their sizes allow.
#include "servicetestkit.h"

#include <httplib.h>

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using servicetest::json;
using servicetest::Reply;

namespace {

// How long the test waits for each step: long, as bodies arrive slowly on a busy machine under
// the sanitizers; a step that comes sooner ends the wait.
constexpr int waitMs = 60000;

// Holds each request that reaches it until it is let go, counting those inside.
class Latch
{
public:
    void hold()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++inside;
        // Bounded, so that a service that serialises the requests fails the test, not hangs it;
        // longer than the test's own waits, so that held requests are let go only by the test.
        changed.wait_for(lock, std::chrono::milliseconds(2 * waitMs),
                         [this] { return passes > 0; });
        if (passes > 0)
            --passes;
        --inside;
    }
    void letGo(int count)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            passes += count;
        }
        changed.notify_all();
    }
    void reset()
    {
        std::lock_guard<std::mutex> guard(mutex);
        passes = 0;
    }
    int insideNow()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return inside;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int passes = 0;
};

// A body held in the service until the test lets it go: the last of them waits for the others,
// and two dozen bodies go out at once, longer on a busy machine than the harness's own sends wait
// to write a body or for its reply.
int sendHeldBody(int port, const std::string &path, const std::string &body,
                 const std::string &token)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::milliseconds(2 * waitMs));
    client.set_write_timeout(std::chrono::milliseconds(waitMs));
    const httplib::Result result =
        client.Post(path.c_str(), httplib::Headers{{"Authorization", "Token " + token}}, body,
                    "application/json");
    return result ? result->status : -1;
}

const std::string heldRead = "/test/held-read/";
const std::string heldBody = "/test/held-body/";

} // namespace

class TestServiceRouting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void otherUserIsServedWhileARequestIsHeld_data();
    void otherUserIsServedWhileARequestIsHeld();
    void otherUserIsServedBesideManyHeldReads_data();
    void otherUserIsServedBesideManyHeldReads();
    void parsingStaysWithinTheBudget_data();
    void parsingStaysWithinTheBudget();
    void otherUsersBodyPassesOneUsersLargeOnes_data();
    void otherUsersBodyPassesOneUsersLargeOnes();

private:
    int heldBodies();
    int heldReads();

    Latch latch;
    std::unique_ptr<servicetest::Harness> harness;
    std::string holder, other;
};

void TestServiceRouting::initTestCase()
{
    harness = std::make_unique<servicetest::Harness>(
        kservice::ServiceOptions{}, [this](kservice::Service &service) {
            service.route("GET", heldRead, kservice::Access::Token, [this](kservice::Call &call) {
                auto q = call.db.query("SELECT COUNT(*) FROM companies");
                q.step();
                latch.hold();
                call.reply(200, json(q.i64(0)));
            });
            service.routeWithInput(
                "POST", heldBody, kservice::Access::Token,
                [this](const json &body) {
                    latch.hold();
                    return body.value("text", std::string()).size();
                },
                [](kservice::Call &call, const std::size_t &length) {
                    call.reply(201, json(length));
                });
        });
    holder = harness->newUser("holder");
    other = harness->newUser("other");
    QVERIFY(!holder.empty() && !other.empty());
}

void TestServiceRouting::init()
{
    latch.reset();
}

void TestServiceRouting::otherUserIsServedWhileARequestIsHeld_data()
{
    QTest::addColumn<QString>("heldMethod");
    QTest::addColumn<QString>("heldPath");
    QTest::addColumn<QString>("otherMethod");
    QTest::addColumn<QString>("otherPath");
    QTest::addColumn<int>("otherStatus");
    const QString read = QString::fromStdString(heldRead);
    const QString check = QString::fromStdString(heldBody);
    QTest::newRow("company list beside a read held open") << "GET" << read << "GET"
                                                          << "/api/company-list/" << 200;
    QTest::newRow("new company beside a read held open") << "GET" << read << "POST"
                                                         << "/api/company-list/" << 201;
    QTest::newRow("company list beside a body check held") << "POST" << check << "GET"
                                                           << "/api/company-list/" << 200;
    QTest::newRow("new company beside a body check held") << "POST" << check << "POST"
                                                          << "/api/company-list/" << 201;
}

void TestServiceRouting::otherUserIsServedWhileARequestIsHeld()
{
    QFETCH(QString, heldMethod);
    QFETCH(QString, heldPath);
    QFETCH(QString, otherMethod);
    QFETCH(QString, otherPath);
    QFETCH(int, otherStatus);
    std::atomic<int> heldStatus{-1};
    std::thread held([&] {
        heldStatus = harness
                         ->send(heldMethod.toStdString(), heldPath.toStdString(),
                                json{{"text", "x"}}.dump(), holder)
                         .status;
    });
    QTRY_COMPARE_WITH_TIMEOUT(latch.insideNow(), 1, waitMs);
    const Reply reply = harness->send(
        otherMethod.toStdString(), otherPath.toStdString(),
        json{{"name", "旁边的公司"}, {"trade_code", 1}, {"stock_market", 1}}.dump(), other);
    const bool stillHeld = latch.insideNow() == 1;
    latch.letGo(1);
    held.join();

    QCOMPARE(reply.status, otherStatus);
    QVERIFY2(stillHeld, "answered only after the held request");
    QVERIFY(heldStatus == 200 || heldStatus == 201);
}

void TestServiceRouting::otherUserIsServedBesideManyHeldReads_data()
{
    const int connections = int(kservice::Service::readingConnections);
    const int share = connections - int(kservice::Service::readersKeptForOthers);
    QTest::addColumn<int>("accounts");
    QTest::addColumn<int>("readsEach");
    QTest::addColumn<int>("held"); // of them, held on a reading connection at once
    QTest::addColumn<QString>("otherMethod");
    QTest::addColumn<int>("otherStatus");
    QTest::newRow("company list beside one account's many reads")
        << 1 << 2 * connections << share << "GET" << 200;
    QTest::newRow("new company beside one account's many reads")
        << 1 << 2 * connections << share << "POST" << 201;
    // As many as every read had before they were shared out: with fewer, one account's many
    // reads served a quarter less.
    QTest::newRow("one account's reads on sixteen connections at once")
        << 1 << 2 * connections << 16 << "GET" << 200;
    // Every reading connection is taken: a write's token check waits for none of them.
    QTest::newRow("new company beside reads of many accounts")
        << connections << 1 << connections << "POST" << 201;
}

void TestServiceRouting::otherUserIsServedBesideManyHeldReads()
{
    QFETCH(int, accounts);
    QFETCH(int, readsEach);
    QFETCH(int, held);
    QFETCH(QString, otherMethod);
    QFETCH(int, otherStatus);
    std::vector<std::string> readers{holder};
    for (int i = 1; i < accounts; ++i)
        readers.push_back(harness->newUser("reader" + std::to_string(i)));

    harness->service().setTestHooksEnabled(true);
    harness->service().clearRequestLog();
    const int reads = accounts * readsEach;
    std::vector<std::thread> senders;
    for (int i = 0; i < reads; ++i)
        senders.emplace_back(
            [this, token = readers[std::size_t(i % accounts)]] { harness->get(heldRead, token); });
    QTRY_COMPARE_WITH_TIMEOUT(heldReads(), reads, waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(latch.insideNow(), held, waitMs);

    std::atomic<int> otherStatusGot{-1};
    std::thread otherSender([&] {
        otherStatusGot =
            harness
                ->send(
                    otherMethod.toStdString(), "/api/company-list/",
                    json{{"name", "读者旁边的公司"}, {"trade_code", 1}, {"stock_market", 1}}.dump(),
                    other)
                .status;
    });
    // Bounded, so that a request that waits for the held reads fails the test, not hangs it.
    const bool answered = QTest::qWaitFor([&] { return otherStatusGot != -1; }, waitMs);
    const bool stillHeld = latch.insideNow() == held;
    latch.letGo(reads);
    otherSender.join();
    for (std::thread &sender : senders)
        sender.join();
    harness->service().setTestHooksEnabled(false);

    QVERIFY2(answered && stillHeld, "answered only after the held reads");
    QCOMPARE(otherStatusGot.load(), otherStatus);
}

void TestServiceRouting::parsingStaysWithinTheBudget_data()
{
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<int>("bodies");
    QTest::newRow("bodies of 6 MB, two fit") << 6 * 1024 * 1024 << 5;
    QTest::newRow("bodies of 900 KB, eighteen fit") << 900 * 1024 << 24;
}

void TestServiceRouting::parsingStaysWithinTheBudget()
{
    QFETCH(int, bodyBytes);
    QFETCH(int, bodies);
    const int fit = int(kservice::Service::parseBudgetBytes / std::size_t(bodyBytes));
    QVERIFY(fit < bodies);
    const std::string body = json{{"text", std::string(std::size_t(bodyBytes) - 11, 'x')}}.dump();
    QCOMPARE(body.size(), std::size_t(bodyBytes));

    harness->service().setTestHooksEnabled(true);
    std::vector<int> statuses(std::size_t(bodies), -1);
    std::vector<std::thread> senders;
    for (int i = 0; i < bodies; ++i)
        senders.emplace_back([&, i] {
            statuses[std::size_t(i)] =
                sendHeldBody(harness->service().port(), heldBody, body, holder);
        });
    // Every body has come whole; those past the budget wait for a parse.
    QTRY_COMPARE_WITH_TIMEOUT(heldBodies(), bodies, waitMs);
    // Let go one at a time: as each leaves, the next takes its place, never more at once.
    for (int left = bodies; left > 0; --left) {
        QTRY_COMPARE_WITH_TIMEOUT(latch.insideNow(), std::min(fit, left), waitMs);
        latch.letGo(1);
    }
    for (std::thread &sender : senders)
        sender.join();
    harness->service().setTestHooksEnabled(false);
    QCOMPARE(statuses, std::vector<int>(std::size_t(bodies), 201));
}

void TestServiceRouting::otherUsersBodyPassesOneUsersLargeOnes_data()
{
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<int>("bodies");
    // Together as large as the whole budget: one account's bodies would take all of it.
    QTest::newRow("1 MB bodies, more than fill the budget") << 1024 * 1024 << 20;
    // Two are held; the third waits, and must not hold up another account's small body.
    QTest::newRow("6 MB bodies, one waits for room") << 6 * 1024 * 1024 << 3;
}

void TestServiceRouting::otherUsersBodyPassesOneUsersLargeOnes()
{
    QFETCH(int, bodyBytes);
    QFETCH(int, bodies);
    const std::size_t share =
        kservice::Service::parseBudgetBytes - kservice::Service::parseReserveBytes;
    const int held = std::min(bodies, int(share / std::size_t(bodyBytes)));
    QVERIFY(held < bodies);
    const std::string body = json{{"text", std::string(std::size_t(bodyBytes) - 11, 'x')}}.dump();

    harness->service().setTestHooksEnabled(true);
    harness->service().clearRequestLog();
    std::vector<int> statuses(std::size_t(bodies), -1);
    std::vector<std::thread> senders;
    for (int i = 0; i < bodies; ++i)
        senders.emplace_back([&, i] {
            statuses[std::size_t(i)] = harness->send("POST", heldBody, body, holder).status;
        });
    QTRY_COMPARE_WITH_TIMEOUT(heldBodies(), bodies, waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(latch.insideNow(), held, waitMs);

    std::atomic<int> otherStatus{-1};
    std::thread otherSender([&] {
        otherStatus =
            harness
                ->post("/api/company-list/",
                       json{{"name", "小公司"}, {"trade_code", 1}, {"stock_market", 1}}, other)
                .status;
    });
    // Bounded, so that a gate that makes it wait for the held bodies fails the test, not hangs it.
    const bool answered = QTest::qWaitFor([&] { return otherStatus != -1; }, waitMs);
    const bool stillHeld = latch.insideNow() == held;
    latch.letGo(bodies);
    otherSender.join();
    for (std::thread &sender : senders)
        sender.join();
    harness->service().setTestHooksEnabled(false);

    QVERIFY2(answered && stillHeld, "answered only after the held bodies");
    QCOMPARE(otherStatus.load(), 201);
    QCOMPARE(statuses, std::vector<int>(std::size_t(bodies), 201));
}

int TestServiceRouting::heldBodies()
{
    const auto log = harness->service().requestLog();
    return int(std::count_if(log.begin(), log.end(), [](const kservice::LoggedRequest &entry) {
        return entry.path == heldBody;
    }));
}

int TestServiceRouting::heldReads()
{
    const auto log = harness->service().requestLog();
    return int(std::count_if(log.begin(), log.end(), [](const kservice::LoggedRequest &entry) {
        return entry.path == heldRead;
    }));
}

QTEST_GUILESS_MAIN(TestServiceRouting)
#include "tst_servicerouting.moc"
