// The writes into one statement: they go out one at a time, each built once the one before has
// been answered, and a write that got no answer in time is neither re-sent nor rolled back.
#include "constants.h"
#include "editorfixture.h"
#include "finastatdetailtemplateaddform.h"
#include "finastatdetailtemplateeditform.h"
#include "finastatdetailtemplatetreeitem.h"
#include "finastatdetailtemplatetreemodel.h"
#include "request.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

using templatetest::EditorFixture;
using templatetest::json;

namespace {

const std::string itemsPath = "/api/fina-stat-detail-list/";

json bodyOf(const kservice::LoggedRequest &request)
{
    return json::parse(request.body);
}

std::string pathOf(EditorFixture &fx, const std::string &code)
{
    return itemsPath + fx.item(code)->id + "/";
}

bool typeAmount(EditorFixture &fx, const std::string &code, const char *amount)
{
    return fx.editor().treeModel()->setData(
        fx.indexOf(fx.item(code), FinaStatDetailTemplateTreeItem::AmountColumn),
        QString::fromUtf8(amount), Qt::EditRole);
}

QString shownAmount(EditorFixture &fx, const std::string &code)
{
    return fx.indexOf(fx.item(code), FinaStatDetailTemplateTreeItem::AmountColumn)
        .data()
        .toString();
}

json serviceItem(EditorFixture &fx, const std::string &code)
{
    for (const json &item : fx.serviceItems())
        if (item["code"] == code)
            return item;
    return json();
}

std::vector<std::string> serviceChildCodes(EditorFixture &fx, const std::string &parent)
{
    std::vector<std::pair<int, std::string>> placed;
    for (const json &item : fx.serviceItems())
        if (item["parent_code"] == parent)
            placed.emplace_back(item["sorting_factor"].get<int>(), item["code"]);
    std::sort(placed.begin(), placed.end());
    std::vector<std::string> codes;
    for (const auto &entry : placed)
        codes.push_back(entry.second);
    return codes;
}

// The client's transfer limit for the test, and back after it.
auto limitFor(int ms)
{
    const int saved = vorn::requestTransferTimeoutMs();
    vorn::setRequestTransferTimeoutMs(ms);
    return qScopeGuard([saved] { vorn::setRequestTransferTimeoutMs(saved); });
}

QString unknownOutcome()
{
    return QString::fromStdString(msgWriteOutcomeUnknown);
}

} // namespace

class TestStatementWrites : public QObject
{
    Q_OBJECT

private slots:
    void saveGoesAfterAnEarlierAmount_data();
    void saveGoesAfterAnEarlierAmount();
    void laterWriteCarriesThePlacesADeleteLeft();
    void amountWithoutAnswerIsNeitherResentNorPutBack();
    void newerAmountGoesAfterALateOne();
    void addWithoutAnswerMakesOneItem();
};

void TestStatementWrites::saveGoesAfterAnEarlierAmount_data()
{
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("amount answered within the limit") << 10000 << 1500;
    QTest::newRow("amount answered past the limit") << 700 << 1500;
}

// 111 typed on 货币资金 while its update is slow, then its edit window saves a new name at once:
// the save goes out once the amount's update has ended, and carries both.
void TestStatementWrites::saveGoesAfterAnEarlierAmount()
{
    QFETCH(int, limitMs);
    QFETCH(int, delayMs);
    EditorFixture fx;
    const auto restore = limitFor(limitMs);
    const std::string path = pathOf(fx, "hbzj");
    fx.service().service().injectFailure("PUT", path, {0, delayMs, false});
    fx.service().service().clearRequestLog();
    QVERIFY(typeAmount(fx, "hbzj", "111"));
    QTRY_COMPARE(fx.requests("PUT", path).size(), std::size_t(1));

    fx.select("hbzj");
    fx.click("buttonDisplay");
    QPointer<FinaStatDetailTemplateEditForm> form = fx.editor().editForm();
    QVERIFY(form);
    auto *name = form->findChild<QLineEdit *>("lineEditName");
    name->setText(name->text() + QStringLiteral("X"));
    form->findChild<QPushButton *>("buttonSave")->click();
    // Not sent while the amount's update is out: the window waits, and takes no typing.
    QTest::qWait(200);
    QCOMPARE(fx.requests("PUT", path).size(), std::size_t(1));
    QVERIFY(form->isVisible());
    QVERIFY(name->isReadOnly());

    fx.waitClosed(form);
    QTRY_COMPARE_WITH_TIMEOUT(fx.requests("PUT", path).size(), std::size_t(2), 15000);
    const auto puts = fx.requests("PUT", path);
    QCOMPARE(bodyOf(puts[0])["name"], "货币资金");
    QCOMPARE(bodyOf(puts[1])["name"], "货币资金X");
    QCOMPARE(bodyOf(puts[1])["value"].get<double>(), 111.0);
    fx.waitIdle();
    if (limitMs > delayMs) {
        QCOMPARE(serviceItem(fx, "hbzj")["name"], "货币资金X");
        QCOMPARE(serviceItem(fx, "hbzj")["value"], "111.00");
        QCOMPARE(fx.messages().texts(), QStringList());
    } else {
        // The amount's outcome was not known: told, not re-sent.
        QCOMPARE(fx.messages().texts(), QStringList{unknownOutcome()});
    }
}

// 预付款项 (5th of 流动资产合计) is typed while the delete of 交易性金融资产 (2nd) is slow: the
// amount goes once the delete is answered, with the place the service gave it when it closed up.
void TestStatementWrites::laterWriteCarriesThePlacesADeleteLeft()
{
    EditorFixture fx;
    const std::string deleted = pathOf(fx, "jyxjrzc");
    const std::string typed = pathOf(fx, "yfkx");
    fx.service().service().injectFailure("DELETE", deleted, {0, 1500, false});
    fx.service().service().clearRequestLog();
    std::vector<std::string> order = fx.childCodes("ldzc");
    order.erase(std::find(order.begin(), order.end(), "jyxjrzc"));
    fx.select("jyxjrzc");
    fx.messages().answerNext(QMessageBox::Yes);
    fx.click("buttonDelete");
    QTRY_COMPARE(fx.requests("DELETE", deleted).size(), std::size_t(1));
    QVERIFY(typeAmount(fx, "yfkx", "77"));

    QTRY_COMPARE_WITH_TIMEOUT(fx.requests("PUT", typed).size(), std::size_t(1), 15000);
    QCOMPARE(bodyOf(fx.requests("PUT", typed)[0])["sorting_factor"], 3);
    fx.waitIdle();
    QTRY_VERIFY(!fx.editor().reloadWaiting());
    QCOMPARE(serviceChildCodes(fx, "ldzc"), order);
    QCOMPARE(fx.childCodes("ldzc"), order);
    QCOMPARE(serviceItem(fx, "yfkx")["value"], "77.00");
}

// An amount's update answered past the limit: it may have been stored, so it is not sent again,
// the typed amount is not put back, and the user is told.
void TestStatementWrites::amountWithoutAnswerIsNeitherResentNorPutBack()
{
    EditorFixture fx;
    const auto restore = limitFor(600);
    const std::string path = pathOf(fx, "hbzj");
    fx.service().service().injectFailure("PUT", path, {0, 1500, false});
    fx.service().service().clearRequestLog();
    QVERIFY(typeAmount(fx, "hbzj", "555"));
    QTRY_COMPARE_WITH_TIMEOUT(fx.messages().texts(), QStringList{unknownOutcome()}, 10000);
    // The late update lands; nothing was sent after it.
    QTRY_COMPARE_WITH_TIMEOUT(serviceItem(fx, "hbzj")["value"], "555.00", 10000);
    QTest::qWait(300);
    QCOMPARE(fx.requests("PUT", path).size(), std::size_t(1));
    fx.waitIdle();
    fx.editor().refreshTreeViewSlot();
    fx.waitIdle();
    QTRY_COMPARE(shownAmount(fx, "hbzj"), QStringLiteral("555.00"));
}

// 333 is answered past the limit, and 444 is typed once the user has been told: 444 goes only
// after 333's late answer, so the service, the tree and the shown amount all end at 444.
void TestStatementWrites::newerAmountGoesAfterALateOne()
{
    EditorFixture fx;
    const auto restore = limitFor(600);
    const std::string path = pathOf(fx, "hbzj");
    fx.service().service().injectFailure("PUT", path, {0, 2000, false});
    fx.service().service().clearRequestLog();
    QVERIFY(typeAmount(fx, "hbzj", "333"));
    QTRY_COMPARE_WITH_TIMEOUT(fx.messages().texts(), QStringList{unknownOutcome()}, 10000);
    // The reads and writes from here on take their time on a loaded machine.
    vorn::setRequestTransferTimeoutMs(10000);
    QVERIFY(typeAmount(fx, "hbzj", "444"));
    QTest::qWait(300);
    QCOMPARE(fx.requests("PUT", path).size(), std::size_t(1));

    QTRY_COMPARE_WITH_TIMEOUT(fx.requests("PUT", path).size(), std::size_t(2), 10000);
    QCOMPARE(bodyOf(fx.requests("PUT", path)[1])["value"].get<double>(), 444.0);
    fx.waitIdle();
    QTRY_VERIFY(!fx.editor().reloadWaiting());
    QCOMPARE(serviceItem(fx, "hbzj")["value"], "444.00");
    QTRY_COMPARE(shownAmount(fx, "hbzj"), QStringLiteral("444.00"));
    QCOMPARE(fx.messages().texts(), QStringList{unknownOutcome()});
}

// A new item's POST answered past the limit: one POST, the window goes rather than offer to
// make it again, and the user is told.
void TestStatementWrites::addWithoutAnswerMakesOneItem()
{
    EditorFixture fx;
    const auto restore = limitFor(600);
    fx.service().service().injectFailure("POST", itemsPath, {0, 1500, false});
    fx.service().service().clearRequestLog();
    const std::size_t before = fx.serviceItems().size();
    fx.select("hbzj");
    fx.click("buttonAddSibling");
    QPointer<FinaStatDetailTemplateAddForm> form = fx.editor().addForm();
    QVERIFY(form);
    form->findChild<QLineEdit *>("lineEditCode")->setText(QStringLiteral("late_code"));
    form->findChild<QPushButton *>("buttonCreate")->click();
    QTRY_COMPARE_WITH_TIMEOUT(fx.messages().texts(), QStringList{unknownOutcome()}, 10000);
    fx.waitClosed(form);
    QTRY_COMPARE_WITH_TIMEOUT(fx.serviceItems().size(), before + 1, 10000);
    QTest::qWait(300);
    QCOMPARE(fx.requests("POST", itemsPath).size(), std::size_t(1));
    QCOMPARE(fx.serviceItems().size(), before + 1);
}

QTEST_MAIN(TestStatementWrites)
#include "tst_statementwrites.moc"
