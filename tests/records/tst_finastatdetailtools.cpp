/*
 * Tests how an amount typed into a FinaStatDetailTemplateTreeItem reaches the service. setData on
 * column 2 stores the value at once and hands a PUT to a FinaStatDetailTools object recorded in
 * the item's amountLedger as sending or, while another request is out, as waiting. A
 * ScriptedSession gives each test a server that logs requests and answers with scripted replies,
 * plus a recorder for messages. init resets the static resend delay and lifetime; cleanup waits
 * until no ledger holds an update. Cases cover parsing, resends and rollback, overlapping edits,
 * deleted items, ending by lifetime and ending by ApplicationOwner.
 */
#include "applicationowner.h"
#include "constants.h"
#include "finastatdetailtemplatetreeitem.h"
#include "finastatdetailtools.h"
#include "lineitemjson.h"
#include "request.h"
#include "scriptedsession.h"
#include "session.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>

using Item = FinaStatDetailTemplateTreeItem;
using vorn::FinaStatDetailTools;

namespace {

// The path for the default item id "line-7" used by addItem.
const std::string itemPath = "/fina-stat-detail-list/line-7/";

// delayMs holds the reply back, so the tests can act while a request is still out.
testing::ScriptedReply replyOf(int status, const std::string &body = "{}", int delayMs = 0)
{
    testing::ScriptedReply r;
    r.status = status;
    r.body = body;
    r.delayMs = delayMs;
    return r;
}

QJsonObject bodyOf(const testing::RecordedRequest &request)
{
    // A body that is not a JSON object reads as an empty object.
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

} // namespace

class TestFinaStatDetailTools : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void successSendsOnePut();
    void typedValues_data();
    void typedValues();
    void failuresAreResentThenReported_data();
    void failuresAreResentThenReported();
    void resendThatSucceeds();
    void idIsOnePathSegment();
    void crossingEdits_data();
    void crossingEdits();
    void deletedItemIsNeverTouched_data();
    void deletedItemIsNeverTouched();
    void lifetimeWaitsForOpenMessageBox();
    void lifetimeEndsIdleObject();
    void updateGoesAfterItsLastReply_data();
    void updateGoesAfterItsLastReply();
    void ownerEndDropsUpdatesUnsent();

private:
    Item *addItem(const std::string &id = "line-7");
    bool idle();

    // Remade in init for every test; server and messages point into it and are valid only until
    // cleanup resets it.
    std::unique_ptr<testing::ScriptedSession> session;
    testing::TestServer *server = nullptr;
    testing::MessageRecorder *messages = nullptr;
    // Parent of every item a test adds; idle walks its children.
    std::unique_ptr<Item> root;
};

void TestFinaStatDetailTools::init()
{
    session = std::make_unique<testing::ScriptedSession>("secret-token");
    server = &session->server;
    messages = &session->messages;
    // Both settings are static, so every test resets them here; a test that shortens the lifetime
    // does not affect the next one.
    FinaStatDetailTools::setResendDelayMs(20);
    // 300000 ms, that is 300 s: far longer than any test, so only tests that shorten it see an
    // update end by lifetime.
    FinaStatDetailTools::setLifetimeMs(300000);
    root = std::make_unique<Item>("999999999999999", "rootItem(invisible)", "", 0, "", true, "", 0,
                                  true, "", 100, "s1", "", 0);
}

void TestFinaStatDetailTools::cleanup()
{
    // The updates of this test come to rest before the next test's server starts: no item has a
    // request out, and whatever went out before has reached the server.
    QTRY_VERIFY(idle());
    QVERIFY(server->waitForLaterRequest());
    // The items go before the session, so no item outlives the server it sends to.
    root.reset();
    session.reset();
}

Item *TestFinaStatDetailTools::addItem(const std::string &id)
{
    // The item starts with stored_value 7.0, which the failure and rejection cases expect to find
    // again.
    auto *item = new Item(id, "营业收入", "a1", 7, "", true, "", 1, false, "说明", 3, "s1", "t", 2);
    root->appendChild(item);
    return item;
}

bool TestFinaStatDetailTools::idle()
{
    // Busy while any child's ledger holds an update that is either out or waiting to go.
    for (int i = 0; i < root->childCount(); ++i) {
        const auto &ledger = root->child(i)->amountLedger();
        if (ledger->sending || ledger->waiting)
            return false;
    }
    return true;
}

void TestFinaStatDetailTools::successSendsOnePut()
{
    server->reply("PUT", itemPath, replyOf(200));
    Item *item = addItem();
    QVERIFY(item->setData(2, QStringLiteral("1234.5")));
    // The model takes the new amount before any reply, so the tree shows it at once.
    QCOMPARE(item->stored_value, 1234.5); // at once, before the reply
    QTRY_VERIFY(idle());
    QVERIFY(server->waitForLaterRequest());
    QCOMPARE(server->requestCount(), std::size_t(1));

    const testing::RecordedRequest put = server->requests().front();
    QCOMPARE(put.method, std::string("PUT"));
    QCOMPARE(put.target, itemPath);
    // The session's token goes in a "Token <token>" Authorization header.
    QCOMPARE(put.header("Authorization"), std::string("Token secret-token"));
    QCOMPARE(put.header("Content-Type"), std::string("application/json"));
    QJsonObject expected;
    // The body is the item's whole record as finaStatDetailToJson writes it, not the amount alone.
    vorn::finaStatDetailToJson(*item, expected);
    QCOMPARE(bodyOf(put), expected);
    QCOMPARE(bodyOf(put).value("value"), QJsonValue(1234.5));
    QCOMPARE(item->stored_value, 1234.5);
    QCOMPARE(messages->count(), 0);
}

void TestFinaStatDetailTools::typedValues_data()
{
    // clang-format off
    QTest::addColumn<QVariant>("typed");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<double>("amount");
    QTest::addColumn<QStringList>("reported");

    const QStringList none;
    // Every rejected row reports this one message and leaves stored_value at its starting 7.0.
    const QStringList notANumber{QString::fromStdString(msgAmountNotNumber)};
    QTest::newRow("number") << QVariant(12.75) << true << 12.75 << none;
    QTest::newRow("plain text") << QVariant("1234.5") << true << 1234.5 << none;
    QTest::newRow("blanks around it") << QVariant(" -5e3 ") << true << -5000.0 << none;
    // Commas are accepted only between groups of three digits, and the full-width comma counts as
    // a comma; "1,5" below is rejected.
    QTest::newRow("thousands commas") << QVariant("1,234,567.5") << true << 1234567.5 << none;
    QTest::newRow("full-width commas") << QVariant("1，234.56") << true << 1234.56 << none;
    // Empty text is not rejected: it sends and stores 0.
    QTest::newRow("empty text sends 0") << QVariant("") << true << 0.0 << none;
    QTest::newRow("letters after the number") << QVariant("12abc") << false << 7.0 << notANumber;
    QTest::newRow("unit after the number") << QVariant("12元") << false << 7.0 << notANumber;
    QTest::newRow("blank inside the number") << QVariant("12 345") << false << 7.0 << notANumber;
    QTest::newRow("comma not between thousands") << QVariant("1,5") << false << 7.0 << notANumber;
    QTest::newRow("no leading number") << QVariant("abc") << false << 7.0 << notANumber;
    QTest::newRow("only commas") << QVariant(",,，") << false << 7.0 << notANumber;
    QTest::newRow("nan") << QVariant("nan") << false << 7.0 << notANumber;
    QTest::newRow("inf") << QVariant("-inf") << false << 7.0 << notANumber;
    QTest::newRow("beyond a double") << QVariant("1e999") << false << 7.0 << notANumber;
    QTest::newRow("non-finite number")
        << QVariant(std::numeric_limits<double>::quiet_NaN()) << false << 7.0 << notANumber;
    // clang-format on
}

void TestFinaStatDetailTools::typedValues()
{
    QFETCH(QVariant, typed);
    QFETCH(bool, sent);
    QFETCH(double, amount);
    QFETCH(QStringList, reported);

    server->reply("PUT", itemPath, replyOf(200));
    Item *item = addItem();
    // setData's result tells whether the amount was accepted and sent.
    QCOMPARE(item->setData(2, typed), sent);
    QCOMPARE(item->stored_value, amount);
    if (sent) {
        QTRY_COMPARE(server->requestCount(), std::size_t(1));
        const QJsonValue value = bodyOf(server->requests().front()).value("value");
        QVERIFY(value.isDouble()); // never null
        QCOMPARE(value.toDouble(), amount);
    } else {
        // The rejection message appears asynchronously, so it is polled.
        QTRY_COMPARE(messages->texts(), reported);
        QVERIFY(idle());
        QVERIFY(server->waitForLaterRequest());
        QCOMPARE(server->requestCount(), std::size_t(0));
    }
    QCOMPARE(messages->texts(), reported);
}

void TestFinaStatDetailTools::failuresAreResentThenReported_data()
{
    // clang-format off
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");

    // On a 400 the reply's JSON string is shown as the message; a 500 falls back to
    // msgNetworkError and a 404 to msgOperationRefused.
    QTest::newRow("refusal shows the reply text")
        << 400 << QByteArray("\"金额超出允许范围\"") << QStringLiteral("金额超出允许范围");
    QTest::newRow("server error shows the network message")
        << 500 << QByteArray("{}") << QString::fromStdString(msgNetworkError);
    QTest::newRow("unknown item") << 404 << QByteArray("{}")
                                  << QString::fromStdString(msgOperationRefused);
    // clang-format on
}

void TestFinaStatDetailTools::failuresAreResentThenReported()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    server->reply("PUT", itemPath, replyOf(status, body.toStdString()));
    Item *item = addItem();
    // The update sends three times with the same body before giving up.
    item->setData(2, 99.5);
    QTRY_COMPARE(messages->count(), 1);
    // Only one message, shown after the last failed send.
    QCOMPARE(messages->texts().front(), message);
    // After the final failure the amount rolls back to the 7.0 that the service still holds.
    QCOMPARE(item->stored_value, 7.0);
    QVERIFY(idle());
    QVERIFY(server->waitForLaterRequest());
    const auto requests = server->requests();
    QCOMPARE(requests.size(), std::size_t(3));
    for (const auto &r : requests) {
        QCOMPARE(r.body, requests.front().body);
        QCOMPARE(bodyOf(r).value("value"), QJsonValue(99.5));
    }
    QCOMPARE(messages->count(), 1);
}

void TestFinaStatDetailTools::resendThatSucceeds()
{
    // The first PUT gets 503 and later ones get 200, so one resend succeeds and nothing is
    // reported.
    server->enqueue("PUT", itemPath, replyOf(503));
    server->reply("PUT", itemPath, replyOf(200));
    Item *item = addItem();
    item->setData(2, 5.0);
    QTRY_VERIFY(idle());
    QVERIFY(server->waitForLaterRequest());
    QCOMPARE(server->requestCount(), std::size_t(2));
    QCOMPARE(item->stored_value, 5.0);
    QCOMPARE(messages->count(), 0);
}

void TestFinaStatDetailTools::idIsOnePathSegment()
{
    server->setHandler([](const testing::RecordedRequest &) { return replyOf(200); });
    // The id holds path and query characters that must not leave its segment.
    Item *item = addItem("../a b/?x=1#y");
    item->setData(2, 1.0);
    QTRY_COMPARE(server->requestCount(), std::size_t(1));
    // Each '/', blank, '?', '=' and '#' is percent-encoded; the dots stay, because inside the
    // segment they no longer form "..".
    QCOMPARE(server->requests().front().target,
             std::string("/fina-stat-detail-list/..%2Fa%20b%2F%3Fx%3D1%23y/"));
}

void TestFinaStatDetailTools::crossingEdits_data()
{
    // clang-format off
    QTest::addColumn<int>("olderStatus");
    QTest::addColumn<int>("newerStatus");
    QTest::addColumn<QList<double>>("sentAmounts");
    QTest::addColumn<double>("finalAmount");
    QTest::addColumn<int>("messagesShown");

    // The older edit's reply comes late; the newer edit was typed meanwhile.
    QTest::newRow("older fails: neither re-sent nor rolled back")
        << 500 << 200 << QList<double>{10, 20} << 20.0 << 0;
    // The older edit stores 10; the newer one fails on all three sends of 20, so the amount rolls
    // back to the 10 the service holds, with one message.
    QTest::newRow("older stored, newer fails: back to what the service holds")
        << 200 << 500 << QList<double>{10, 20, 20, 20} << 10.0 << 1;
    // clang-format on
}

void TestFinaStatDetailTools::crossingEdits()
{
    QFETCH(int, olderStatus);
    QFETCH(int, newerStatus);
    QFETCH(QList<double>, sentAmounts);
    QFETCH(double, finalAmount);
    QFETCH(int, messagesShown);

    // The first reply waits 300 ms, so the second edit is typed while the first is still out.
    server->enqueue("PUT", itemPath, replyOf(olderStatus, "{}", 300));
    server->reply("PUT", itemPath, replyOf(newerStatus));
    Item *item = addItem();
    item->setData(2, 10.0);
    item->setData(2, 20.0);
    // The last typed amount is shown at once, whatever happens to the older request.
    QCOMPARE(item->stored_value, 20.0);
    QTRY_COMPARE(server->requestCount(), std::size_t(sentAmounts.size()));
    QTRY_COMPARE(messages->count(), messagesShown);
    QTRY_VERIFY(idle());
    QVERIFY(server->waitForLaterRequest());
    const auto requests = server->requests();
    QCOMPARE(requests.size(), std::size_t(sentAmounts.size()));
    for (int i = 0; i < sentAmounts.size(); ++i)
        QCOMPARE(bodyOf(requests[std::size_t(i)]).value("value"), QJsonValue(sentAmounts[i]));
    QCOMPARE(item->stored_value, finalAmount);
    QCOMPARE(messages->count(), messagesShown);
}

void TestFinaStatDetailTools::deletedItemIsNeverTouched_data()
{
    // clang-format off
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("messagesShown");
    QTest::newRow("failed reply is only reported") << 500 << 1;
    QTest::newRow("successful reply") << 200 << 0;
    // clang-format on
}

void TestFinaStatDetailTools::deletedItemIsNeverTouched()
{
    QFETCH(int, status);
    QFETCH(int, messagesShown);

    server->reply("PUT", itemPath, replyOf(status, "{}", 200));
    Item *item = addItem();
    item->setData(2, 10.0);
    QTRY_COMPARE(server->requestCount(), std::size_t(1));
    // Taken from the ledger while the item still exists, because the item is deleted below.
    QPointer<FinaStatDetailTools> update = item->amountLedger()->sending;
    QVERIFY(update);
    QVERIFY(root->removeChild(0)); // the editor reloads its tree
    // The update deletes itself once its reply arrives, even though its item is gone.
    QTRY_VERIFY(update.isNull());  // gone after its reply
    QCOMPARE(messages->count(), messagesShown);
    QVERIFY(server->waitForLaterRequest());
    // A failed reply for a deleted item is reported but never resent.
    QCOMPARE(server->requestCount(), std::size_t(1));
}

void TestFinaStatDetailTools::lifetimeWaitsForOpenMessageBox()
{
    // Long enough for three failed sends on a loaded machine, shorter than the open box.
    FinaStatDetailTools::setLifetimeMs(1500);
    server->reply("PUT", itemPath, replyOf(500));
    Item *item = addItem();
    bool aliveAfterLifetime = false;
    bool lifetimePassed = false;
    QObject lifetimeClock;
    QPointer<FinaStatDetailTools> update;
    // Runs while the message box is open; QTRY spins the event loop, so the lifetime timer can
    // fire inside the box.
    messages->setDuringBox([&](const vorn::MessageRequest &) {
        // The box stays open past the object's lifetime: a timer as long, started after it, fired.
        QTRY_VERIFY_WITH_TIMEOUT(lifetimePassed, 20000);
        // Read after the lifetime has passed: the update must still exist while its box is open.
        aliveAfterLifetime = !update.isNull();
    });
    item->setData(2, 10.0);
    // lifetimeClock is the timer's context, so the lambda is dropped if the test returns first.
    QTimer::singleShot(FinaStatDetailTools::lifetimeMs(), &lifetimeClock,
                       [&] { lifetimePassed = true; });
    update = item->amountLedger()->sending;
    QVERIFY(update);
    QTRY_COMPARE(messages->count(), 1);
    QVERIFY(aliveAfterLifetime);
    // Once the box is closed, the update ends.
    QTRY_VERIFY(update.isNull());
    QCOMPARE(item->stored_value, 7.0);
}

// The server holds the reply until the update has gone: its lifetime ended it, not the reply.
// On a busy machine the lifetime may pass before the PUT has left; either way none is re-sent.
void TestFinaStatDetailTools::lifetimeEndsIdleObject()
{
    FinaStatDetailTools::setLifetimeMs(100);
    // Shared with the server's thread, which may still answer once this test has returned.
    struct Gate
    {
        // The mutex guards gone, and released wakes the server thread when gone turns true.
        std::mutex mutex;
        std::condition_variable released;
        bool gone = false;
    };
    // Held by shared_ptr because the handler copy on the server thread may outlive this function.
    const auto gate = std::make_shared<Gate>();
    server->setHandler([gate](const testing::RecordedRequest &) {
        std::unique_lock<std::mutex> lock(gate->mutex);
        // Blocks the reply until the test releases it, so only the lifetime can end the update.
        gate->released.wait(lock, [&] { return gate->gone; });
        return replyOf(200);
    });
    // Releases the server thread on every exit from the test, including failures, so cleanup's
    // waits are not blocked.
    const auto release = qScopeGuard([gate] {
        {
            const std::lock_guard<std::mutex> lock(gate->mutex);
            gate->gone = true;
        }
        gate->released.notify_all();
    });
    Item *item = addItem();
    item->setData(2, 10.0);
    QPointer<FinaStatDetailTools> update = item->amountLedger()->sending;
    QVERIFY(update);
    QTRY_VERIFY(update.isNull());
    QVERIFY(idle());
    // At most one request: the PUT may not have left before the lifetime ended it, and none is
    // resent.
    QVERIFY(server->requestCount() <= 1);
}

void TestFinaStatDetailTools::updateGoesAfterItsLastReply_data()
{
    // clang-format off
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<double>>("edits");
    QTest::addColumn<int>("requests");
    // One request when stored, and three when every send fails.
    QTest::newRow("stored") << 200 << QList<double>{10} << 1;
    QTest::newRow("refused after its re-sends") << 500 << QList<double>{10} << 3;
    // 10 goes out, 20 waits, and 30 replaces 20 before it is sent: two requests.
    QTest::newRow("a waiting edit superseded") << 200 << QList<double>{10, 20, 30} << 2;
    // NaN is rejected before any update is made, so nothing is sent.
    QTest::newRow("no amount typed") << 200 << QList<double>{qQNaN()} << 0;
    // clang-format on
}

// Each update goes once it is done, long before its lifetime (300 s here).
void TestFinaStatDetailTools::updateGoesAfterItsLastReply()
{
    QFETCH(int, status);
    QFETCH(QList<double>, edits);
    QFETCH(int, requests);
    // Updates are children of the ApplicationOwner; an empty children list means each one has
    // ended.
    vorn::ApplicationOwner owner;
    // Only the first reply is delayed, so later edits are typed while it is still out.
    server->enqueue("PUT", itemPath, replyOf(status, "{}", 200));
    server->reply("PUT", itemPath, replyOf(status));
    Item *item = addItem();
    for (double amount : edits)
        item->setData(2, amount);
    QTRY_VERIFY(owner.children().isEmpty());
    QVERIFY(idle());
    QVERIFY(server->waitForLaterRequest());
    QCOMPARE(server->requestCount(), std::size_t(requests));
}

// The application ends while a request is out: its updates go with the owner and the edit that
// waited is not sent.
void TestFinaStatDetailTools::ownerEndDropsUpdatesUnsent()
{
    // Held by pointer so it can be destroyed in the middle of the test.
    auto owner = std::make_unique<vorn::ApplicationOwner>();
    server->reply("PUT", itemPath, replyOf(200, "{}", 300));
    Item *item = addItem();
    item->setData(2, 10.0);
    item->setData(2, 20.0);
    // 10 is out and 20 is waiting behind it when the owner ends.
    QPointer<FinaStatDetailTools> sending = item->amountLedger()->sending;
    QPointer<FinaStatDetailTools> waiting = item->amountLedger()->waiting;
    QVERIFY(sending && waiting);
    QTRY_COMPARE(server->requestCount(), std::size_t(1));
    owner.reset();
    // Destroying the owner deletes both updates at once, without waiting for the delayed reply.
    QVERIFY(sending.isNull() && waiting.isNull());
    QVERIFY(server->waitForLaterRequest());
    // Only the first PUT was sent; the waiting 20 never goes out.
    QCOMPARE(server->requestCount(), std::size_t(1));
}

QTEST_MAIN(TestFinaStatDetailTools)
#include "tst_finastatdetailtools.moc"
