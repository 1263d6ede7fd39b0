// The company list, its picker mode and the two company forms against the stand-in service.
#include "companyaddform.h"
#include "companyeditform.h"
#include "companyfields.h"
#include "companyform.h"
#include "constants.h"
#include "messagerecorder.h"
#include "request.h"
#include "session.h"
#include "signedinsession.h"
#include "windowdriver.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include <nlohmann/json.hpp>

using nlohmann::json;
using testing::child;
using testing::onlyVisible;

namespace {

// Builds trades in the order the ids are given, each named from its id. Tests pass {7, 3, 5}, so
// combo row and id differ: row 2 carries id 5, not 3.
std::vector<vorn::Trade> tradesWithIds(std::initializer_list<int> ids)
{
    std::vector<vorn::Trade> list;
    for (int id : ids) {
        vorn::Trade t;
        t.id = id;
        t.name = "行业" + std::to_string(id);
        list.push_back(t);
    }
    return list;
}

// Builds markets the same way; their names carry a space on each side.
std::vector<vorn::StockMarket> marketsWithIds(std::initializer_list<int> ids)
{
    std::vector<vorn::StockMarket> list;
    for (int id : ids) {
        vorn::StockMarket m;
        m.id = id;
        m.name = " 市场" + std::to_string(id) + " ";
        list.push_back(m);
    }
    return list;
}

} // namespace

// Each test gets a fresh signed-in session in init and drops it in cleanup. The private helpers
// read that session's request log to check exactly what the forms sent, and in what order.
class TestCompanyForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void loadChainThenFirstPage();
    void chainStopsWhenTradesFailForGood();
    void addFormChoosesIds_data();
    void addFormChoosesIds();
    void editFormSelectsById_data();
    void editFormSelectsById();
    void addSendsFiveKeysAndReloads();
    void refusedAddKeepsTheFormOpen();
    void editPutsToTheCompany();
    void deleteSendsOneRequestPerSelectedRow();
    void deleteAnsweredNoSendsNothing();
    void listWritesWhileAnyDeleteIsOut_data();
    void listWritesWhileAnyDeleteIsOut();
    void busyListOpensNoRow();
    void editTakesNoTypingWhileItsSaveIsOut();
    void deleteTakesTheRowsAskedAbout();
    void selectModePicksAndHides();
    void listModeEmitsAndSetsTheCurrentCompany();

private:
    void reloadAndWait(QWidget *list);
    std::vector<kservice::LoggedRequest> requests(const std::string &method,
                                                  const std::string &path) const;
    std::unique_ptr<CompanyForm> openList();

    std::unique_ptr<servicetest::SignedInSession> session;
    std::unique_ptr<testing::MessageRecorder> messages;
};

void TestCompanyForm::init()
{
    session = std::make_unique<servicetest::SignedInSession>();
    // Hooks are switched on before any form exists, so every test can queue failures or delays
    // from its first line.
    session->service().service().setTestHooksEnabled(true);
    // A new recorder per test, so message counts and queued answers never carry over between
    // tests.
    messages = std::make_unique<testing::MessageRecorder>();
}

void TestCompanyForm::cleanup()
{
    // Released in the reverse order of creation.
    messages.reset();
    session.reset();
}

// A reload asked for here reaches the service after anything the list sent before.
void TestCompanyForm::reloadAndWait(QWidget *list)
{
    // Counts company-list GETs so far. The refresh slot is invoked by name, and waiting for
    // exactly one more GET shows the reload went out. The pressable delete button then shows the
    // list is idle again.
    const std::size_t pages = requests("GET", "company-list/").size();
    QVERIFY(QMetaObject::invokeMethod(list, "refreshCompanyViewSlot"));
    QTRY_COMPARE(requests("GET", "company-list/").size(), pages + 1);
    QVERIFY(testing::waitPressable(list, "buttonDel"));
}

// Keeps entries whose method matches exactly and whose path starts with "/api/" plus path; rfind
// from 0 is a starts-with test. So "company-list/" also matches per-company paths such as
// "/api/company-list/<id>/".
std::vector<kservice::LoggedRequest> TestCompanyForm::requests(const std::string &method,
                                                               const std::string &path) const
{
    std::vector<kservice::LoggedRequest> found;
    for (const auto &request : session->service().service().requestLog()) {
        if (request.method == method && request.path.rfind("/api/" + path, 0) == 0)
            found.push_back(request);
    }
    return found;
}

std::unique_ptr<CompanyForm> TestCompanyForm::openList()
{
    // Shows a new list and waits up to 10 s for rows, then for the add button. Timeouts only warn,
    // so the test itself fails later on its own checks.
    auto form = std::make_unique<CompanyForm>();
    form->show();
    auto *table = child<QTableView>(form.get(), "tableView");
    if (!QTest::qWaitFor([&] { return table->model()->rowCount() > 0; }, 10000))
        qWarning("the company list did not load");
    // Without a timeout argument, qWaitFor uses Qt's default of 5 s.
    if (!QTest::qWaitFor([&] { return child<QPushButton>(form.get(), "buttonAdd")->isEnabled(); }))
        qWarning("the company list stayed busy");
    return form;
}

void TestCompanyForm::loadChainThenFirstPage()
{
    auto form = openList();
    auto *table = child<QTableView>(form.get(), "tableView");
    QCOMPARE(table->model()->rowCount(), 3);
    QCOMPARE(child<QLabel>(form.get(), "labelPageDetail")->text(), QStringLiteral("第1页/总1页"));
    QCOMPARE(form->windowTitle(), QStringLiteral("公司列表"));

    // Rebuilds each logged path with its query, in order. This checks the load chain: trades, then
    // markets, and only then page 1 of the companies.
    std::vector<std::string> order;
    for (const auto &request : session->service().service().requestLog())
        order.push_back(request.path + (request.query.empty() ? "" : "?" + request.query));
    QCOMPARE(order, (std::vector<std::string>{"/api/trade-list/", "/api/stock-market-list/",
                                              "/api/company-list/?page=1"}));
    // Trade and market names come from the lists loaded first.
    QStringList trades;
    QStringList markets;
    // Columns 2 and 3 show names resolved from the trade and market lists, not raw codes.
    for (int row = 0; row < 3; ++row) {
        trades << table->model()->index(row, 2).data().toString();
        markets << table->model()->index(row, 3).data().toString();
    }
    QVERIFY(trades.contains(QStringLiteral("制造业")));
    QVERIFY(markets.contains(QStringLiteral("未上市")));
}

void TestCompanyForm::chainStopsWhenTradesFailForGood()
{
    // Three failures are queued for the trade list. The form retries until they are used up,
    // reports once, and never asks for markets or companies.
    for (int i = 0; i < 3; ++i)
        session->service().service().injectFailure("GET", "/api/trade-list/", {500, 0, false});
    CompanyForm form;
    form.show();
    QTRY_COMPARE(messages->count(), 1);
    // The add button comes back even after the failed chain, leaving an empty but usable list.
    QTRY_VERIFY(child<QPushButton>(&form, "buttonAdd")->isEnabled());
    QCOMPARE(requests("GET", "trade-list/").size(), std::size_t(3));
    QVERIFY(requests("GET", "stock-market-list/").empty());
    QVERIFY(requests("GET", "company-list/").empty());
    QCOMPARE(child<QTableView>(&form, "tableView")->model()->rowCount(), 0);
}

void TestCompanyForm::addFormChoosesIds_data()
{
    // clang-format off
    QTest::addColumn<int>("tradeIndex");
    QTest::addColumn<int>("marketIndex");
    QTest::addColumn<int>("tradeCode");
    QTest::addColumn<int>("marketId");
    // An index of -1 leaves that combo on its opening entry. With trades {7, 3, 5} and markets
    // {40, 22}, trade index 2 sends 5 and market index 1 sends 22.
    QTest::newRow("opens on the first entries") << -1 << -1 << 7 << 40;
    QTest::newRow("third trade sends its id, not 3") << 2 << -1 << 5 << 40;
    QTest::newRow("second market sends its id") << -1 << 1 << 7 << 22;
    // clang-format on
}

void TestCompanyForm::addFormChoosesIds()
{
    QFETCH(int, tradeIndex);
    QFETCH(int, marketIndex);
    QFETCH(int, tradeCode);
    QFETCH(int, marketId);
    CompanyAddForm form(tradesWithIds({7, 3, 5}), marketsWithIds({40, 22}));
    auto *trade = child<QComboBox>(&form, "tradeCB");
    auto *market = child<QComboBox>(&form, "stockMarketCB");
    // Each pick both sets the index and emits activated, since setCurrentIndex alone never emits
    // that user-pick signal.
    if (tradeIndex >= 0) {
        trade->setCurrentIndex(tradeIndex);
        emit trade->activated(tradeIndex);
    }
    if (marketIndex >= 0) {
        market->setCurrentIndex(marketIndex);
        emit market->activated(marketIndex);
    }
    const vorn::Company input = form.readCompanyInput();
    QCOMPARE(input.trade_code, tradeCode);
    QCOMPARE(input.stock_market, marketId);
    QCOMPARE(child<QComboBox>(&form, "reportTypeCB")->count(), 2);

    // With no trades or markets loaded, the input falls back to the CompanyFields defaults.
    CompanyAddForm empty({}, {});
    QCOMPARE(empty.readCompanyInput().trade_code, vorn::CompanyFields::defaultTradeCode);
    QCOMPARE(empty.readCompanyInput().stock_market, vorn::CompanyFields::defaultStockMarketId);
}

void TestCompanyForm::editFormSelectsById_data()
{
    // clang-format off
    QTest::addColumn<int>("tradeCode");
    QTest::addColumn<int>("marketId");
    QTest::addColumn<bool>("consolidated");
    QTest::addColumn<int>("tradeRow");
    QTest::addColumn<int>("marketRow");
    QTest::addColumn<int>("sentTrade");
    QTest::addColumn<int>("sentMarket");
    // Trade 3 is row 1 of {7, 3, 5} and market 22 is row 1 of {40, 22}. An unknown trade or trade
    // code 0 shows no row (-1) yet still sends its code. An unknown market 99 shows row 0 and
    // sends 40.
    QTest::newRow("both found by id") << 3 << 22 << true << 1 << 1 << 3 << 22;
    QTest::newRow("unknown trade keeps its code and shows none") << 9 << 40 << false << -1 << 0 << 9 << 40;
    QTest::newRow("trade code 0 shows none") << 0 << 40 << false << -1 << 0 << 0 << 40;
    QTest::newRow("unknown market takes the first") << 7 << 99 << false << 0 << 0 << 7 << 40;
    // clang-format on
}

void TestCompanyForm::editFormSelectsById()
{
    QFETCH(int, tradeCode);
    QFETCH(int, marketId);
    QFETCH(bool, consolidated);
    QFETCH(int, tradeRow);
    QFETCH(int, marketRow);
    QFETCH(int, sentTrade);
    QFETCH(int, sentMarket);
    CompanyEditForm form(tradesWithIds({7, 3, 5}), marketsWithIds({40, 22}), "c1", "乙", tradeCode,
                         marketId, consolidated, "说明");
    QCOMPARE(child<QComboBox>(&form, "tradeCB")->currentIndex(), tradeRow);
    QCOMPARE(child<QComboBox>(&form, "stockMarketCB")->currentIndex(), marketRow);
    QCOMPARE(child<QComboBox>(&form, "reportTypeCB")->currentIndex(), consolidated ? 1 : 0);
    QCOMPARE(child<QLineEdit>(&form, "nameEdit")->text(), QStringLiteral("乙"));
    QCOMPARE(child<QPlainTextEdit>(&form, "descEdit")->toPlainText(), QStringLiteral("说明"));
    QCOMPARE(form.windowTitle(), QStringLiteral("修改公司基本信息"));
    const vorn::Company input = form.readCompanyInput();
    QCOMPARE(input.trade_code, sentTrade);
    QCOMPARE(input.stock_market, sentMarket);
    QCOMPARE(input.is_consolidated, consolidated);
    // The "c1" given to the constructor does not appear in the input read back; id stays empty.
    QVERIFY(input.id.empty());
}

void TestCompanyForm::addSendsFiveKeysAndReloads()
{
    auto list = openList();
    child<QPushButton>(list.get(), "buttonAdd")->click();
    auto *add = onlyVisible<CompanyAddForm>();
    QVERIFY(add);
    // Surrounding spaces are kept on purpose: the body checked below shows the name is sent
    // untrimmed.
    child<QLineEdit>(add, "nameEdit")->setText(QStringLiteral("  新公司 "));
    auto *trade = child<QComboBox>(add, "tradeCB");
    trade->setCurrentIndex(2);
    emit trade->activated(2);
    auto *market = child<QComboBox>(add, "stockMarketCB");
    market->setCurrentIndex(market->count() - 1);
    emit market->activated(market->count() - 1);
    child<QComboBox>(add, "reportTypeCB")->setCurrentIndex(1);
    child<QPlainTextEdit>(add, "descEdit")->setPlainText(QStringLiteral("做点什么"));
    // The log is cleared just before the click, so only the add and its reload are counted.
    session->service().service().clearRequestLog();
    child<QPushButton>(add, "addButton")->click();

    auto *table = child<QTableView>(list.get(), "tableView");
    // Three rows loaded at start plus the new one, after the reload.
    QTRY_COMPARE(table->model()->rowCount(), 4);
    QVERIFY(!add->isVisible());
    const auto posts = requests("POST", "company-list/");
    QCOMPARE(posts.size(), std::size_t(1));
    // Exactly five keys are sent, and the trade and market go as ids, not combo indexes.
    QCOMPARE(json::parse(posts.front().body), (json{{"name", "  新公司 "},
                                                    {"trade_code", 3},
                                                    {"stock_market", 22},
                                                    {"is_consolidated", true},
                                                    {"desc", "做点什么"}}));
    // The reload after adding asks for page 1.
    QCOMPARE(requests("GET", "company-list/").back().query, std::string("page=1"));
    QVERIFY(messages->texts().isEmpty());
}

void TestCompanyForm::refusedAddKeepsTheFormOpen()
{
    auto list = openList();
    child<QPushButton>(list.get(), "buttonAdd")->click();
    auto *add = onlyVisible<CompanyAddForm>();
    // A name of spaces only is refused. The form stays open with the text untouched, and its
    // button comes back.
    child<QLineEdit>(add, "nameEdit")->setText(QStringLiteral("   "));
    child<QPushButton>(add, "addButton")->click();
    QTRY_COMPARE(messages->count(), 1);
    QCOMPARE(messages->texts().front(), QStringLiteral("公司名称不能为空"));
    QVERIFY(add->isVisible());
    QTRY_VERIFY(child<QPushButton>(add, "addButton")->isEnabled());
    QCOMPARE(child<QLineEdit>(add, "nameEdit")->text(), QStringLiteral("   "));
}

void TestCompanyForm::editPutsToTheCompany()
{
    auto list = openList();
    auto *table = child<QTableView>(list.get(), "tableView");
    table->selectRow(1);
    // The selected row's id, kept to check the PUT path.
    const QString id = table->model()->index(1, 0).data().toString();
    child<QPushButton>(list.get(), "buttonEdit")->click();
    auto *edit = onlyVisible<CompanyEditForm>();
    QVERIFY(edit);
    QCOMPARE(child<QLineEdit>(edit, "nameEdit")->text(), table->model()->index(1, 1).data());
    child<QLineEdit>(edit, "nameEdit")->setText(QStringLiteral("改过的名字"));
    child<QPushButton>(edit, "confirmBtn")->click();
    QTRY_VERIFY(!edit->isVisible());
    const auto puts = requests("PUT", "company-list/");
    QCOMPARE(puts.size(), std::size_t(1));
    QCOMPARE(puts.front().path, "/api/company-list/" + id.toStdString() + "/");
    const json body = json::parse(puts.front().body);
    // The edit sends the same five keys as the add.
    QCOMPARE(body.size(), std::size_t(5));
    QCOMPARE(body["name"], json("改过的名字"));
    // An immediately invoked lambda, re-run on each retry of the macro, until any row's column 1
    // shows the new name.
    QTRY_VERIFY([&] {
        for (int row = 0; row < table->model()->rowCount(); ++row)
            if (table->model()->index(row, 1).data().toString() == QStringLiteral("改过的名字"))
                return true;
        return false;
    }());
}

void TestCompanyForm::deleteSendsOneRequestPerSelectedRow()
{
    auto list = openList();
    auto *table = child<QTableView>(list.get(), "tableView");
    // MultiSelection makes selectRow(2) add to row 0 instead of replacing it.
    table->setSelectionMode(QAbstractItemView::MultiSelection);
    table->selectRow(0);
    table->selectRow(2);
    const QString kept = table->model()->index(1, 0).data().toString();
    // The queued Yes answers the confirmation box, whose text carries the count of rows, here 2.
    messages->answerNext(QMessageBox::Yes);
    child<QPushButton>(list.get(), "buttonDel")->click();
    QCOMPARE(messages->requests().front().title, QStringLiteral("删除"));
    QCOMPARE(messages->texts().front(), QString::fromStdString(msgConfirmDeleteCompanies).arg(2));
    QTRY_COMPARE(table->model()->rowCount(), 1);
    QCOMPARE(requests("DELETE", "company-list/").size(), std::size_t(2));
    // Only the unselected middle row remains.
    QCOMPARE(table->model()->index(0, 0).data().toString(), kept);
}

void TestCompanyForm::listWritesWhileAnyDeleteIsOut_data()
{
    QTest::addColumn<int>("status");  // of the slow second delete; 0: carried out
    QTest::addColumn<int>("limitMs"); // the client's transfer limit
    QTest::addColumn<QString>("told");
    QTest::addColumn<int>("rowsLeft"); // of the two asked about
    // On refusal, one of the two rows stays. With the 600 ms limit, the client gives up before the
    // slow reply and reports an unknown outcome, yet the service still deletes, so no rows stay.
    QTest::newRow("carried out in time") << 0 << 10000 << QString() << 0;
    QTest::newRow("refused") << 500 << 10000 << QString::fromStdString(msgNetworkError) << 1;
    QTest::newRow("answered past the limit")
        << 0 << 600 << QString::fromStdString(msgWriteOutcomeUnknown) << 0;
}

// Two companies deleted, the second slowly: the list stays writing, and refuses to close, until
// the second reply too has been handled; then it shows what the service holds, and any refusal.
void TestCompanyForm::listWritesWhileAnyDeleteIsOut()
{
    QFETCH(int, status);
    QFETCH(int, limitMs);
    QFETCH(QString, told);
    QFETCH(int, rowsLeft);
    // The guard restores the process-wide transfer limit even when a QVERIFY returns early.
    const int savedLimit = vorn::requestTransferTimeoutMs();
    auto restore = qScopeGuard([=] { vorn::setRequestTransferTimeoutMs(savedLimit); });
    vorn::setRequestTransferTimeoutMs(limitMs);
    auto list = openList();
    auto *table = child<QTableView>(list.get(), "tableView");
    table->setSelectionMode(QAbstractItemView::MultiSelection);
    table->selectRow(0);
    table->selectRow(2);
    // Row 2's id, read before the delete, so its request can be made the slow one.
    const std::string slow = table->model()->index(2, 0).data().toString().toStdString();
    session->service().service().injectFailure("DELETE", "/api/company-list/" + slow + "/",
                                               {status, 1500, false});
    const int rowsBefore = table->model()->rowCount();
    messages->answerNext(QMessageBox::Yes);
    child<QPushButton>(list.get(), "buttonDel")->click();
    QTRY_COMPARE(requests("DELETE", "company-list/").size(), std::size_t(2));
    // By now only the second delete is outstanding, so the writing state checked below comes from
    // it alone.
    QTest::qWait(500); // the first delete's reply has been handled
    QVERIFY(vorn::writeOut(list.get()));
    QVERIFY(!list->close());
    QVERIFY(list->isVisible());
    QVERIFY(!child<QPushButton>(list.get(), "buttonDel")->isEnabled());

    // Waits up to 10 s for the list to stop writing, then for its buttons to work again.
    QTRY_VERIFY_WITH_TIMEOUT(!vorn::writeOut(list.get()), 10000);
    QVERIFY(testing::waitPressable(list.get(), "buttonDel"));
    // One message means only the confirmation; two means a report followed it.
    QTRY_COMPARE_WITH_TIMEOUT(messages->texts().size(), told.isEmpty() ? 1 : 2, 10000);
    if (!told.isEmpty())
        QCOMPARE(messages->texts().back(), told);
    QCOMPARE(requests("DELETE", "company-list/").size(), std::size_t(2));
    // The late delete lands; then the list shows what the service holds.
    QTest::qWait(1500);
    reloadAndWait(list.get());
    // For example, 3 rows before, minus 2, plus 1 left after a refusal, gives 2.
    QTRY_COMPARE(table->model()->rowCount(), rowsBefore - 2 + rowsLeft);
    QVERIFY(list->close());
}

// A row double-clicked while the list's delete is out opens nothing, as its buttons refuse.
void TestCompanyForm::busyListOpensNoRow()
{
    auto list = openList();
    auto *table = child<QTableView>(list.get(), "tableView");
    table->selectRow(0);
    // Row 0's delete is slowed so that the list stays busy while the double-click arrives.
    const std::string id = table->model()->index(0, 0).data().toString().toStdString();
    session->service().service().injectFailure("DELETE", "/api/company-list/" + id + "/",
                                               {0, 1500, false});
    messages->answerNext(QMessageBox::Yes);
    child<QPushButton>(list.get(), "buttonDel")->click();
    QTRY_COMPARE(requests("DELETE", "company-list/").size(), std::size_t(1));
    table->selectRow(0);
    // Double-clicking while the delete is out opens no statement list. After the list is idle, the
    // same gesture opens one.
    emit table->doubleClicked(table->model()->index(0, 1));
    QCOMPARE(list->statementList(), nullptr);
    QVERIFY(testing::waitPressable(list.get(), "buttonDel"));
    table->selectRow(0);
    emit table->doubleClicked(table->model()->index(0, 1));
    QTRY_VERIFY(list->statementList() != nullptr);
}

// What is typed while the edit's save is out would not be in it: the fields take nothing.
void TestCompanyForm::editTakesNoTypingWhileItsSaveIsOut()
{
    auto list = openList();
    auto *table = child<QTableView>(list.get(), "tableView");
    table->selectRow(1);
    const QString id = table->model()->index(1, 0).data().toString();
    // The edit's PUT is slowed, so the form is still saving while keys are typed.
    session->service().service().injectFailure("PUT", "/api/company-list/" + id.toStdString() + "/",
                                               {0, 1500, false});
    child<QPushButton>(list.get(), "buttonEdit")->click();
    QPointer<CompanyEditForm> edit = onlyVisible<CompanyEditForm>();
    QVERIFY(edit);
    auto *name = child<QLineEdit>(edit, "nameEdit");
    auto *desc = child<QPlainTextEdit>(edit, "descEdit");
    name->setText(name->text() + QStringLiteral("A"));
    const QString descBefore = desc->toPlainText();
    child<QPushButton>(edit, "confirmBtn")->click();
    QTRY_COMPARE(requests("PUT", "company-list/").size(), std::size_t(1));
    desc->setFocus();
    // Typing into both fields during the save: the description is read-only and the name gains no
    // B.
    QTest::keyClicks(desc, QStringLiteral(" more typed"));
    QTest::keyClicks(name, QStringLiteral("B"));
    QVERIFY(desc->isReadOnly());
    QCOMPARE(desc->toPlainText(), descBefore);
    QVERIFY(!name->text().endsWith(QLatin1Char('B')));
    // Checked through the QPointer, because the form may be deleted once the save completes.
    QTRY_VERIFY_WITH_TIMEOUT(edit.isNull() || !edit->isVisible(), 10000);
    // The saved description is the text from before the typing.
    QCOMPARE(json::parse(requests("PUT", "company-list/").front().body)["desc"],
             json(descBefore.toStdString()));
}

void TestCompanyForm::deleteAnsweredNoSendsNothing()
{
    auto list = openList();
    child<QTableView>(list.get(), "tableView")->selectRow(0);
    // Answering No sends nothing. The reload helper's ordering guarantee shows no DELETE was
    // merely late.
    messages->answerNext(QMessageBox::No);
    child<QPushButton>(list.get(), "buttonDel")->click();
    reloadAndWait(list.get());
    QVERIFY(requests("DELETE", "company-list/").empty());

    // Nothing selected: still asked, nothing sent.
    child<QTableView>(list.get(), "tableView")->clearSelection();
    messages->answerNext(QMessageBox::Yes);
    child<QPushButton>(list.get(), "buttonDel")->click();
    // The box was still shown with nothing selected, so two questions have now been asked.
    QCOMPARE(messages->count(), 2);
    reloadAndWait(list.get());
    QVERIFY(requests("DELETE", "company-list/").empty());
}

// A company is added and the list loaded again, new rows first, while the question is open.
void TestCompanyForm::deleteTakesTheRowsAskedAbout()
{
    auto list = openList();
    auto *table = child<QTableView>(list.get(), "tableView");
    table->selectRow(0);
    const std::string chosen = table->model()->index(0, 0).data().toString().toStdString();
    const int rows = table->model()->rowCount();
    // Runs while the confirmation box is open. It posts a company straight to the service and
    // reloads, so the table gains a row before Yes is given.
    messages->setDuringBox([&](const vorn::MessageRequest &) {
        const json company{{"name", "又一家"},
                           {"trade_code", 3},
                           {"stock_market", 22},
                           {"is_consolidated", false},
                           {"desc", ""}};
        QCOMPARE(session->service().post("/api/company-list/", company, session->token()).status,
                 201);
        QVERIFY(QMetaObject::invokeMethod(list.get(), "refreshCompanyViewSlot"));
        QTRY_COMPARE(table->model()->rowCount(), rows + 1);
    });
    messages->answerNext(QMessageBox::Yes);
    child<QPushButton>(list.get(), "buttonDel")->click();
    QTRY_COMPARE(requests("DELETE", "company-list/").size(), std::size_t(1));
    // The DELETE targets the id chosen before the box, not whatever now sits in row 0.
    QCOMPARE(requests("DELETE", "company-list/").front().path, "/api/company-list/" + chosen + "/");
    QTRY_COMPARE(table->model()->rowCount(), rows); // the one added in, the chosen one out
    QCOMPARE(requests("DELETE", "company-list/").size(), std::size_t(1));
}

void TestCompanyForm::selectModePicksAndHides()
{
    // A sentinel in the global, to show that select mode leaves the current company alone.
    currentCompanyId = "before";
    auto list = openList();
    list->setSelectMode(true);
    // The button strip is hidden in select mode.
    QVERIFY(!child<QWidget>(list.get(), "widgetButton")->isVisible());
    QSignalSpy picked(list.get(), &CompanyForm::selectedCompanyID);
    auto *table = child<QTableView>(list.get(), "tableView");

    emit table->doubleClicked(table->model()->index(0, 0)); // nothing selected: nothing happens
    QCOMPARE(picked.count(), 0);

    table->selectRow(1);
    // The selected row's id and name come from columns 0 and 1, and the list hides itself. The
    // global is cleared afterwards so later tests start empty.
    emit table->doubleClicked(table->model()->index(1, 1));
    QCOMPARE(picked.count(), 1);
    QCOMPARE(picked.front().at(0), table->model()->index(1, 0).data());
    QCOMPARE(picked.front().at(1), table->model()->index(1, 1).data());
    QVERIFY(!list->isVisible());
    QCOMPARE(currentCompanyId, std::string("before"));
    currentCompanyId.clear();

    list->setSelectMode(false);
    // Turning select mode off is reflected by isSelectMode.
    QVERIFY(!list->isSelectMode());
}

void TestCompanyForm::listModeEmitsAndSetsTheCurrentCompany()
{
    auto list = openList();
    QSignalSpy picked(list.get(), &CompanyForm::selectedCompanyID);
    auto *table = child<QTableView>(list.get(), "tableView");
    table->selectRow(0);
    // In list mode, the select button emits once, sets both globals from columns 0 and 1, and
    // keeps the list visible. The globals are cleared afterwards.
    child<QPushButton>(list.get(), "buttonSelect")->click();
    QCOMPARE(picked.count(), 1);
    QCOMPARE(QString::fromStdString(currentCompanyId), table->model()->index(0, 0).data());
    QCOMPARE(QString::fromStdString(currentCompanyName), table->model()->index(0, 1).data());
    QVERIFY(list->isVisible());
    currentCompanyId.clear();
    currentCompanyName.clear();
}

// QTEST_MAIN supplies main with an application object. The moc include is needed because this
// Q_OBJECT class is defined in the .cpp file.
QTEST_MAIN(TestCompanyForm)
#include "tst_companyform.moc"
