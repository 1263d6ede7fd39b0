#include "finastatdetailtemplatetreeitem.h"
#include "lineitemtreeworker.h"
#include "logrecorder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThreadPool>
#include <QtTest>

#include <functional>

using Item = FinaStatDetailTemplateTreeItem;
using vorn::LineItemRoot;
using vorn::LineItemTreeBuild;

namespace {

LineItemRoot makeRoot()
{
    return std::make_unique<Item>("999999999999999", "rootItem(invisible)", "", 0, "", true,
                                  "temp_formula", 0, true, "temp_desc", 100, "s1", "", 0);
}

// A list page of a chain of sums, each below the one before, ending in an amount.
QByteArray chainOf(int length)
{
    QJsonArray list;
    for (int i = 0; i < length; ++i)
        list.append(QJsonObject{
            {"code", QStringLiteral("c%1").arg(i)},
            {"parent_code", i ? QStringLiteral("c%1").arg(i - 1) : QString()},
            {"compute_mode", i + 1 == length ? 1 : 0},
            {"value", QStringLiteral("2.5")},
        });
    return QJsonDocument(QJsonObject{{"results", list}}).toJson(QJsonDocument::Compact);
}

// A list page of that many amounts side by side, each with a description of that many letters.
QByteArray wideOf(int count, int descriptionLength)
{
    QJsonArray list;
    const QString description(descriptionLength, QLatin1Char('d'));
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject{{"code", QStringLiteral("w%1").arg(i)},
                                {"compute_mode", 1},
                                {"value", QStringLiteral("1")},
                                {"description", description}});
    return QJsonDocument(QJsonObject{{"results", list}}).toJson(QJsonDocument::Compact);
}

// This process's resident memory in MB.
double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * 4096 / (1024.0 * 1024.0);
}

LineItemRoot built(const QByteArray &page)
{
    QObject receiver;
    LineItemRoot arrived;
    LineItemTreeBuild build(makeRoot(), page, &receiver,
                            [&](LineItemRoot root) { arrived = std::move(root); });
    while (!arrived)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return arrived;
}

int depth(const Item *item)
{
    int levels = 0;
    for (; item->childCount() > 0; item = item->child(0))
        ++levels;
    return levels;
}

// Waits until every build and every freeing has run and every tree handed over has arrived.
void settle()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QThreadPool::globalInstance()->waitForDone();
}

const QString freedLine = QStringLiteral("FinaStatDetailTemplateTreeItem destructor called");

} // namespace

using BuildEnd = void (*)(std::unique_ptr<LineItemTreeBuild> &build,
                          std::unique_ptr<QObject> &receiver);
Q_DECLARE_METATYPE(BuildEnd)

class TestLineItemTreeWorker : public QObject
{
    Q_OBJECT

private slots:
    void builtTreeArrivesWhole();
    void treeNotTakenIsFreedOffTheThread_data();
    void treeNotTakenIsFreedOffTheThread();
    void freeingTellsTheAmountUpdatesAtOnce();
    void freedMemoryGoesBackOnceIdle();
};

void TestLineItemTreeWorker::builtTreeArrivesWhole()
{
    const int length = 500;
    QObject receiver;
    LineItemRoot arrived;
    QThread *arrivedOn = nullptr;
    LineItemTreeBuild build(makeRoot(), chainOf(length), &receiver, [&](LineItemRoot root) {
        arrived = std::move(root);
        arrivedOn = QThread::currentThread();
    });
    QTRY_VERIFY(arrived);
    QCOMPARE(arrivedOn, QThread::currentThread());
    QCOMPARE(depth(arrived.get()), length);
    QCOMPARE(arrived->value(), 2.5);
    QVERIFY(arrived->findItemByCode("c499"));
}

void TestLineItemTreeWorker::treeNotTakenIsFreedOffTheThread_data()
{
    QTest::addColumn<BuildEnd>("end");
    QTest::newRow("cancelled") << BuildEnd([](std::unique_ptr<LineItemTreeBuild> &build,
                                              std::unique_ptr<QObject> &) { build->cancel(); });
    QTest::newRow("build object gone")
        << BuildEnd([](std::unique_ptr<LineItemTreeBuild> &build, std::unique_ptr<QObject> &) {
               build.reset();
           });
    QTest::newRow("receiver gone")
        << BuildEnd([](std::unique_ptr<LineItemTreeBuild> &, std::unique_ptr<QObject> &receiver) {
               receiver.reset();
           });
    QTest::newRow("cancelled once built")
        << BuildEnd([](std::unique_ptr<LineItemTreeBuild> &build, std::unique_ptr<QObject> &) {
               QThreadPool::globalInstance()->waitForDone(); // its handover is on its way
               build->cancel();
           });
    QTest::newRow("receiver gone once built")
        << BuildEnd([](std::unique_ptr<LineItemTreeBuild> &, std::unique_ptr<QObject> &receiver) {
               QThreadPool::globalInstance()->waitForDone();
               receiver.reset();
           });
}

// Every item of a tree that never arrives is freed, each writing its line, and none on the
// thread that asked for the tree.
void TestLineItemTreeWorker::treeNotTakenIsFreedOffTheThread()
{
    QFETCH(BuildEnd, end);
    const int length = 300;
    testing::LogRecorder log;
    int onThisThread = 0;
    QThread *const self = QThread::currentThread();
    log.setOnLine([&](const QString &line) {
        if (line.contains(freedLine) && QThread::currentThread() == self)
            ++onThisThread;
    });
    auto receiver = std::make_unique<QObject>();
    bool arrived = false;
    auto build = std::make_unique<LineItemTreeBuild>(makeRoot(), chainOf(length), receiver.get(),
                                                     [&](LineItemRoot) { arrived = true; });
    end(build, receiver);
    settle();
    QVERIFY(!arrived);
    QCOMPARE(log.count(freedLine), length + 1);
    QCOMPARE(onThisThread, 0);
}

void TestLineItemTreeWorker::freeingTellsTheAmountUpdatesAtOnce()
{
    LineItemRoot root = makeRoot();
    auto *item = new Item("i", "n", "a", 1, "", true, "", 1, false, "", 0, "s1", "", 0);
    root->appendChild(item);
    const std::weak_ptr<vorn::AmountEditLedger> ledger = item->amountLedger();
    const std::weak_ptr<vorn::AmountEditLedger> rootLedger = root->amountLedger();
    vorn::freeLineItemTreeInBackground(std::move(root));
    // Before the tree is freed: an update's reply on this thread finds its item gone.
    QVERIFY(ledger.expired());
    QVERIFY(rootLedger.expired());
    settle();
}

// A reload keeps a freed tree's memory for the next one, but not for good: once no tree has
// been freed for a while, it goes back to the system.
void TestLineItemTreeWorker::freedMemoryGoesBackOnceIdle()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's allocator keeps freed memory on its own terms");
#endif
    settle();
    const double before = residentMb();
    LineItemRoot large = built(wideOf(20000, 1000));
    // Built after it, so that the large tree's memory lies below one still in use.
    LineItemRoot kept = built(wideOf(50, 10));
    settle();
    const double withBoth = residentMb();
    vorn::freeLineItemTreeInBackground(std::move(large));
    settle();
    // glibc gives back on its own only what lies above the memory still in use.
    const auto givenBack = [&] { return residentMb() - before < 0.2 * (withBoth - before); };
    QElapsedTimer idle;
    idle.start();
    while (!givenBack() && idle.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        QThreadPool::globalInstance()->waitForDone();
    }
    QVERIFY2(givenBack(), qPrintable(QStringLiteral("%1 MB, %2 MB with the trees, %3 MB once idle")
                                         .arg(before)
                                         .arg(withBoth)
                                         .arg(residentMb())));
    QVERIFY(kept->findItemByCode("w49"));
}

QTEST_GUILESS_MAIN(TestLineItemTreeWorker)
#include "tst_lineitemtreeworker.moc"
