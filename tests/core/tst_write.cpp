// A write and the target it goes into: a write past the transfer limit is told as unknown but
// keeps its place until its late answer (or the longest wait), and a run waits its turn too.
#include "messagerecorder.h"
#include "request.h"
#include "testserver.h"
#include "write.h"

#include <QNetworkReply>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

struct Limits
{
    int transferMs;
    int lateMs;
};

auto limitsFor(Limits limits)
{
    const int transfer = vorn::requestTransferTimeoutMs();
    const int late = vorn::Write::lateAnswerLimitMs();
    vorn::setRequestTransferTimeoutMs(limits.transferMs);
    vorn::Write::setLateAnswerLimitMs(limits.lateMs);
    return qScopeGuard([transfer, late] {
        vorn::setRequestTransferTimeoutMs(transfer);
        vorn::Write::setLateAnswerLimitMs(late);
    });
}

// What a write's handler saw.
struct Told
{
    int times = 0;
    bool unknown = false;
};

vorn::Write *put(const std::string &url, QObject *context, Told &told,
                 std::shared_ptr<vorn::WriteTarget> target)
{
    return vorn::sendPutRequest(
        url, QJsonObject{{"value", "1"}}, nullptr, context,
        [&told](QNetworkReply *reply) {
            ++told.times;
            told.unknown = vorn::replyOutcomeUnknown(reply);
            reply->deleteLater();
        },
        true, std::move(target));
}

} // namespace

class TestWrite : public QObject
{
    Q_OBJECT

private slots:
    void lateWriteHoldsItsPlace_data();
    void lateWriteHoldsItsPlace();
    void runWaitsItsTurn();
};

void TestWrite::lateWriteHoldsItsPlace_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("answered after the transfer limit") << true;
    QTest::newRow("never answered") << false;
}

// The first write is told its outcome is unknown at the limit; the second, into the same target,
// goes only once the first's late answer has come, or its longest wait has passed; the target
// settles after both.
void TestWrite::lateWriteHoldsItsPlace()
{
    QFETCH(bool, answered);
    const auto restore = limitsFor({300, 1500});
    testing::TestServer server;
    testing::SilentServer silent;
    server.enqueue("PUT", "/slow/", {200, "{}", "application/json", 1200});
    server.reply("PUT", "/next/", {200, "{}"});
    const std::string first = (answered ? server.baseUrl() : silent.baseUrl()) + "slow/";
    auto target = vorn::WriteTarget::of("test:late");
    QSignalSpy settled(target.get(), &vorn::WriteTarget::settled);
    QSignalSpy unknown(target.get(), &vorn::WriteTarget::outcomeUnknown);
    QObject context;
    Told firstTold, secondTold;

    put(first, &context, firstTold, target);
    QTRY_COMPARE(firstTold.times, 1);
    QVERIFY(firstTold.unknown);
    QCOMPARE(unknown.count(), 1);
    QVERIFY(target->unanswered());
    put(server.baseUrl() + "next/", &context, secondTold, target);
    QTest::qWait(150);
    for (const auto &request : server.requests())
        QCOMPARE(request.path, std::string("/slow/"));
    QCOMPARE(settled.count(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(secondTold.times, 1, 5000);
    QVERIFY(!secondTold.unknown);
    const auto requests = server.requests();
    QCOMPARE(requests.back().path, std::string("/next/"));
    QCOMPARE(settled.count(), 1);
    QCOMPARE(firstTold.times, 1);
    QVERIFY(!target->unanswered());
}

// A run (an import) made while a write is out begins once the write has ended; a write made while
// the run lives goes once the run is gone.
void TestWrite::runWaitsItsTurn()
{
    const auto restore = limitsFor({10000, 60000});
    testing::TestServer server;
    server.enqueue("PUT", "/before/", {200, "{}", "application/json", 400});
    server.reply("PUT", "/after/", {200, "{}"});
    auto target = vorn::WriteTarget::of("test:run");
    QObject context;
    Told before, after;

    put(server.baseUrl() + "before/", &context, before, target);
    bool begun = false;
    auto run = std::make_unique<vorn::RunTurn>(target, [&] { begun = true; });
    QTest::qWait(100);
    QVERIFY(!begun);
    QTRY_VERIFY(begun);
    QCOMPARE(before.times, 1);

    put(server.baseUrl() + "after/", &context, after, target);
    QTest::qWait(200);
    QCOMPARE(server.requests().size(), std::size_t(1));
    QVERIFY(target->unanswered());
    run.reset();
    QTRY_COMPARE(after.times, 1);
    QCOMPARE(server.requests().back().path, std::string("/after/"));
}

QTEST_MAIN(TestWrite)
#include "tst_write.moc"
