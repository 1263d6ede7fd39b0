// The paged lists' shared base against the stand-in service: a write into a list is read back
// once it has settled, one whose outcome is unknown keeps the list busy until then, and the
// delete question fits the rows it deletes.
#include "companyform.h"
#include "constants.h"
#include "listroads.h"
#include "logrecorder.h"
#include "messagerecorder.h"
#include "pagedlistwindow.h"
#include "request.h"
#include "signedinsession.h"
#include "windowdriver.h"
#include "write.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableView>
#include <QtTest>

#include <memory>

using listroads::ListDelete;
using listroads::rowsOf;
using listroads::tableOf;
using listroads::waitMs;
using testing::child;

namespace {

int visibleWindows()
{
    int visible = 0;
    for (const QWidget *window : QApplication::topLevelWidgets())
        visible += window->isVisible() ? 1 : 0;
    return visible;
}

bool listShows(QWidget *list, const QString &text)
{
    const QAbstractItemModel *model = tableOf(list)->model();
    for (int row = 0; row < model->rowCount(); ++row)
        for (int column = 0; column < model->columnCount(); ++column)
            if (model->index(row, column).data().toString() == text)
                return true;
    return false;
}

QStringList idsShown(QWidget *list)
{
    QStringList ids;
    for (int row = 0; row < rowsOf(list); ++row)
        ids << tableOf(list)->model()->index(row, 0).data().toString();
    return ids;
}

} // namespace

class TestPagedListWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writeMadeReadsPage1_data();
    void writeMadeReadsPage1();
    void unansweredDeleteReadsOnceSettled_data();
    void unansweredDeleteReadsOnceSettled();
    void unansweredAddReadsOnceSettled_data();
    void unansweredAddReadsOnceSettled();
    void lateAddIsShownOnceLanded();
    void deleteQuestionFitsTheRows_data();
    void deleteQuestionFitsTheRows();
    void refusedDeleteAmongSeveral();

private:
    void everyList();
    // The requests of that method to that path the service has seen, as "query".
    QStringList seen(const std::string &method, const std::string &path) const;
    // The demo's three companies listed, the first `rows` of them selected; null if not listed.
    std::unique_ptr<CompanyForm> companiesSelected(int rows);
    // The company list with its add window open and `name` typed; null if it did not open.
    std::unique_ptr<CompanyForm> companyAdding(const QString &name);
    // The reads of the road's list pages the client has sent.
    int pageReadsSent() const;
    // The list of the test row, shown with a row selected whose DELETE the service answers with
    // `failure`; null when no row could be selected.
    vorn::PagedListWindow *openToDelete(kservice::InjectedFailure failure);

    std::unique_ptr<servicetest::SignedInSession> session;
    std::unique_ptr<testing::MessageRecorder> messages;
    std::unique_ptr<testing::LogRecorder> log;
    const ListDelete *road = nullptr;
    std::unique_ptr<QWidget> window;
    std::string deletePath;
};

void TestPagedListWindow::init()
{
    session = std::make_unique<servicetest::SignedInSession>();
    session->service().service().setTestHooksEnabled(true);
    messages = std::make_unique<testing::MessageRecorder>();
    log = std::make_unique<testing::LogRecorder>();
}

void TestPagedListWindow::cleanup()
{
    window.reset();
    deletePath.clear();
    log.reset();
    messages.reset();
    session.reset();
}

void TestPagedListWindow::everyList()
{
    QTest::addColumn<QString>("list");
    for (const auto &entry : listroads::listDeletes())
        QTest::newRow(qPrintable(entry.first)) << entry.first;
}

QStringList TestPagedListWindow::seen(const std::string &method, const std::string &path) const
{
    QStringList queries;
    for (const auto &request : session->service().service().requestLog())
        if (request.method == method && request.path == path)
            queries << QString::fromStdString(request.query);
    return queries;
}

std::unique_ptr<CompanyForm> TestPagedListWindow::companiesSelected(int rows)
{
    auto list = std::make_unique<CompanyForm>();
    list->show();
    if (!testing::waitPressable(list.get(), "buttonDel", waitMs) || rowsOf(list.get()) != 3)
        return nullptr;
    QTableView *table = tableOf(list.get());
    table->setSelectionMode(QAbstractItemView::MultiSelection);
    for (int row = 0; row < rows; ++row)
        table->selectRow(row);
    return list;
}

std::unique_ptr<CompanyForm> TestPagedListWindow::companyAdding(const QString &name)
{
    auto list = std::make_unique<CompanyForm>();
    list->show();
    if (!testing::waitPressable(list.get(), "buttonAdd", waitMs))
        return nullptr;
    child<QAbstractButton>(list.get(), "buttonAdd")->click();
    if (!list->addWindow())
        return nullptr;
    child<QLineEdit>(list->addWindow(), "nameEdit")->setText(name);
    return list;
}

int TestPagedListWindow::pageReadsSent() const
{
    return log->lines()
        .filter(QStringLiteral("sent http get"))
        .filter(QString::fromStdString(road->listPath + "?"))
        .size();
}

vorn::PagedListWindow *TestPagedListWindow::openToDelete(kservice::InjectedFailure failure)
{
    QFETCH(QString, list);
    road = &listroads::listDeletes().at(list);
    window.reset(road->open(*session, deletePath));
    if (deletePath.empty() || vorn::selectedRows(tableOf(window.get())).empty())
        return nullptr;
    session->service().service().injectFailure("DELETE", deletePath, failure);
    return qobject_cast<vorn::PagedListWindow *>(window.get());
}

void TestPagedListWindow::writeMadeReadsPage1_data()
{
    everyList();
}

// A delete the service answers as made: page 1 is read after it.
void TestPagedListWindow::writeMadeReadsPage1()
{
    vorn::PagedListWindow *paged = openToDelete({204, 0, false});
    QVERIFY(paged);
    const std::string &listPath = road->listPath;
    auto &service = session->service().service();
    service.clearRequestLog();
    messages->answerNext(QMessageBox::Yes);
    child<QAbstractButton>(paged, "buttonDel")->click();
    QTRY_COMPARE_WITH_TIMEOUT(seen("GET", listPath).size(), 1, waitMs);
    QVERIFY(seen("GET", listPath).front().contains(QStringLiteral("page=1")));
    QCOMPARE(seen("DELETE", deletePath).size(), 1);
    QCOMPARE(service.requestLog().front().method, std::string("DELETE"));
    QCOMPARE(messages->count(), 1);
}

void TestPagedListWindow::unansweredDeleteReadsOnceSettled_data()
{
    everyList();
}

// A delete that got no answer may still be carried out: while its list's target has not settled,
// the list reads nothing, opens nothing and starts nothing, even with its buttons enabled; page 1
// is read once the target settles.
void TestPagedListWindow::unansweredDeleteReadsOnceSettled()
{
    vorn::PagedListWindow *paged = openToDelete({0, 0, true});
    QVERIFY(paged);
    QWidget *window = paged;
    // Stands for a write still listening for its late answer.
    auto stillOut = std::make_unique<vorn::WriteHold>(paged->listTarget());
    auto &service = session->service().service();
    log->clear();
    messages->answerNext(QMessageBox::Yes);
    child<QAbstractButton>(window, "buttonDel")->click();
    QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 2, waitMs);
    QCOMPARE(messages->texts().back(), QString::fromStdString(msgWriteOutcomeUnknown));
    QVERIFY(!vorn::writeOut(window));
    QCOMPARE(pageReadsSent(), 0);
    QVERIFY(paged->busy());

    const int windows = visibleWindows();
    tableOf(window)->selectRow(0);
    emit tableOf(window)->doubleClicked(tableOf(window)->model()->index(0, 1));
    // Given back as a read answered meanwhile would: the buttons take clicks again.
    vorn::setWidgetIdle(window);
    for (const char *action : {"buttonAdd", "buttonEdit", "buttonDel"})
        child<QAbstractButton>(window, action)->click();
    QCOMPARE(visibleWindows(), windows);
    QCOMPARE(paged->addWindow(), nullptr);
    QCOMPARE(paged->editWindow(), nullptr);
    QCOMPARE(messages->count(), 2);
    QVERIFY(!vorn::writeOut(window));
    QCOMPARE(pageReadsSent(), 0);

    service.clearRequestLog();
    stillOut.reset();
    QCOMPARE(pageReadsSent(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(seen("GET", road->listPath).size(), 1, waitMs);
    QVERIFY(seen("GET", road->listPath).front().contains(QStringLiteral("page=1")));
    QVERIFY(testing::waitPressable(window, "buttonDel", waitMs));
    QVERIFY(!paged->busy());
}

void TestPagedListWindow::unansweredAddReadsOnceSettled_data()
{
    // clang-format off
    QTest::addColumn<int>("timeLimitMs");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("drop");
    QTest::newRow("the connection is lost") << 10000 << 0 << true;
    QTest::newRow("the time limit is reached") << 300 << 1500 << false;
    // clang-format on
}

// The add window's write goes into its list. It may have been made: the user is told so, the add
// window goes rather than offer to make the company twice, and the list asks the service again
// once the write has settled.
void TestPagedListWindow::unansweredAddReadsOnceSettled()
{
    QFETCH(int, timeLimitMs);
    QFETCH(int, delayMs);
    QFETCH(bool, drop);
    std::unique_ptr<CompanyForm> list = companyAdding(QStringLiteral("新公司"));
    QVERIFY(list);
    QWidget *add = list->addWindow();
    auto stillOut = std::make_unique<vorn::WriteHold>(list->listTarget());
    auto &service = session->service().service();
    service.injectFailure("POST", "/api/company-list/", {0, delayMs, drop});
    service.clearRequestLog();
    log->clear();
    const int limit = vorn::requestTransferTimeoutMs();
    auto restore = qScopeGuard([=] { vorn::setRequestTransferTimeoutMs(limit); });
    vorn::setRequestTransferTimeoutMs(timeLimitMs);
    child<QAbstractButton>(add, "addButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 1, waitMs);
    QCOMPARE(messages->texts().front(), QString::fromStdString(msgWriteOutcomeUnknown));
    QTRY_VERIFY(!add->isVisible());
    QVERIFY(list->busy());
    QCOMPARE(log->lines().filter(QStringLiteral("sent http get")).size(), 0);
    vorn::setRequestTransferTimeoutMs(limit);
    stillOut.reset();
    QTRY_COMPARE_WITH_TIMEOUT(seen("GET", "/api/company-list/").size(), 1, waitMs);
    QVERIFY(testing::waitPressable(list.get(), "buttonAdd", waitMs));
}

// A new company's POST answered past the limit: the user is told, 新建 opens nothing while the
// late answer is awaited, and once it has come the list shows the company, made once.
void TestPagedListWindow::lateAddIsShownOnceLanded()
{
    const QString name = QStringLiteral("迟到公司");
    std::unique_ptr<CompanyForm> list = companyAdding(name);
    QVERIFY(list);
    QWidget *add = list->addWindow();
    auto &service = session->service().service();
    service.injectFailure("POST", "/api/company-list/", {0, 1500, false});
    service.clearRequestLog();
    const int limit = vorn::requestTransferTimeoutMs();
    auto restore = qScopeGuard([=] { vorn::setRequestTransferTimeoutMs(limit); });
    vorn::setRequestTransferTimeoutMs(300);
    child<QAbstractButton>(add, "addButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 1, waitMs);
    QCOMPARE(messages->texts().front(), QString::fromStdString(msgWriteOutcomeUnknown));
    QTRY_VERIFY(!add->isVisible());
    // The read-back takes its time on a loaded machine.
    vorn::setRequestTransferTimeoutMs(limit);
    vorn::setWidgetIdle(list.get());
    child<QAbstractButton>(list.get(), "buttonAdd")->click();
    QVERIFY(!list->addWindow() || !list->addWindow()->isVisible());

    QTRY_VERIFY_WITH_TIMEOUT(listShows(list.get(), name), waitMs);
    QCOMPARE(seen("POST", "/api/company-list/").size(), 1);
    QVERIFY(testing::waitPressable(list.get(), "buttonAdd", waitMs));
    QCOMPARE(messages->count(), 1);
}

void TestPagedListWindow::deleteQuestionFitsTheRows_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("question");
    QTest::newRow("one company") << 1 << QString::fromStdString(msgConfirmDeleteCompany);
    QTest::newRow("two companies") << 2 << QStringLiteral("确定要删除选中的2家公司吗?");
    QTest::newRow("three companies") << 3 << QStringLiteral("确定要删除选中的3家公司吗?");
}

void TestPagedListWindow::deleteQuestionFitsTheRows()
{
    QFETCH(int, rows);
    QFETCH(QString, question);
    std::unique_ptr<CompanyForm> list = companiesSelected(rows);
    QVERIFY(list);
    messages->answerNext(QMessageBox::No);
    child<QAbstractButton>(list.get(), "buttonDel")->click();
    QCOMPARE(messages->texts(), QStringList{question});
    QCOMPARE(messages->requests().front().title, QString::fromStdString(titleDelete));
    QVERIFY(!vorn::writeOut(list.get()));
}

// Three companies deleted, the service refusing the second: the refusal is shown, and the list,
// read once all three have been answered, shows the one company the service still holds.
void TestPagedListWindow::refusedDeleteAmongSeveral()
{
    std::unique_ptr<CompanyForm> list = companiesSelected(3);
    QVERIFY(list);
    QTableView *table = tableOf(list.get());
    const QString refused = table->model()->index(1, 0).data().toString();
    auto &service = session->service().service();
    service.injectFailure("DELETE", "/api/company-list/" + refused.toStdString() + "/",
                          {500, 0, false});
    service.clearRequestLog();
    messages->answerNext(QMessageBox::Yes);
    child<QAbstractButton>(list.get(), "buttonDel")->click();
    QTRY_COMPARE_WITH_TIMEOUT(idsShown(list.get()), QStringList{refused}, waitMs);
    QCOMPARE(messages->texts().back(), QString::fromStdString(msgNetworkError));
    QCOMPARE(messages->count(), 2);
    QVERIFY(testing::waitPressable(list.get(), "buttonDel", waitMs));

    const auto requests = service.requestLog();
    QCOMPARE(requests.size(), std::size_t(4));
    for (std::size_t i = 0; i < 3; ++i)
        QCOMPARE(requests[i].method, std::string("DELETE"));
    QCOMPARE(requests.back().method, std::string("GET"));
    const servicetest::json page =
        session->service().get("/api/company-list/?page=1", session->token()).value();
    QCOMPARE(page.at("results").size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(listroads::idOf(page.at("results").at(0))), refused);
}

QTEST_MAIN(TestPagedListWindow)
#include "tst_pagedlistwindow.moc"
