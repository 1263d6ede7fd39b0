// The template list against a scripted server: what it shows, opening a template's line items,
// the delete question, and a failed trade list that stops the loading chain.
#include "constants.h"
#include "finastatdetailtemplateform.h"
#include "finastatdetailtemplatetreeitem.h"
#include "finastatdetailtemplatetreemodel.h"
#include "finastattemplateform.h"
#include "scriptedsession.h"
#include "session.h"
#include "windowdriver.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

namespace {

// Both ids appear in the page body and in request targets such as the delete path and the detail
// query.
const std::string firstId = "0123456789abcdef0123456789abcde1";
const std::string secondId = "0123456789abcdef0123456789abcde2";

// A page of two templates, both in trade 1, with the first id on row 0 and the second on row 1.
std::string templatePage()
{
    return R"({"count": 2, "results": [{"id": ")" + firstId +
           R"(", "name": "一般企业资产负债表", "is_template": true, "trade": 1}, {"id": ")" +
           secondId + R"(", "name": "一般企业利润表", "is_template": true, "trade": 1}]})";
}

// A request matches only on its full target, query string included, so "/fina-stat-list/" and
// "/fina-stat-list/?is_template=True&page=1" are counted apart.
std::size_t countOf(const testing::TestServer &server, const std::string &method,
                    const std::string &target)
{
    std::size_t n = 0;
    for (const testing::RecordedRequest &request : server.requests())
        n += request.method == method && request.target == target ? 1 : 0;
    return n;
}

// The tests treat a null result as no editor being open.
FinaStatDetailTemplateForm *openEditor()
{
    return testing::onlyVisible<FinaStatDetailTemplateForm>();
}

} // namespace

class TestFinaStatTemplateForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void failedTradeListStopsTheLoading();
    void enterAndDoubleClickOpenTheEditor();
    void editorIsReadOnlyForOrdinaryUsers_data();
    void editorIsReadOnlyForOrdinaryUsers();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void deleteNamesTheTemplateAskedAbout();

private:
    void openList();
    // The list on its page of two, the second selected; its delete is accepted.
    void selectTheSecondTemplate();

    // A new session is made for each test function and data row in init; table points into list's
    // children and is set by openList.
    std::unique_ptr<testing::ScriptedSession> session;
    std::unique_ptr<FinaStatTemplateForm> list;
    QTableView *table = nullptr;
};

// A default empty detail-list reply means any editor opened gets zero items unless a test scripts
// its own.
void TestFinaStatTemplateForm::init()
{
    session = std::make_unique<testing::ScriptedSession>("tok-templates");
    session->server.reply("GET", "/fina-stat-detail-list/",
                          {200, R"({"count": 0, "results": []})"});
}

// The list is destroyed before the session it was built against.
void TestFinaStatTemplateForm::cleanup()
{
    list.reset();
    session.reset();
}

// Loading starts from here, and callers wait for rows before acting on them.
void TestFinaStatTemplateForm::openList()
{
    list = std::make_unique<FinaStatTemplateForm>();
    list->show();
    table = testing::child<QTableView>(list.get(), "tableView");
}

// Scripts the trade list, the page and a 204 for deleting the second template, then waits for two
// rows and a pressable enter button before selecting row 1.
void TestFinaStatTemplateForm::selectTheSecondTemplate()
{
    session->server.reply("GET", "/trade-list/", {200, "[]"});
    session->server.reply("GET", "/fina-stat-list/", {200, templatePage()});
    session->server.reply("DELETE", "/fina-stat-list/" + secondId + "/", {204, ""});
    openList();
    QTRY_COMPARE(table->model()->rowCount(), 2);
    QVERIFY(testing::waitPressable(list.get(), "buttonEnter"));
    table->selectRow(1);
}

// A 500 on the trade list must produce exactly one network-error message and still leave the enter
// button pressable.
void TestFinaStatTemplateForm::failedTradeListStopsTheLoading()
{
    session->server.reply("GET", "/trade-list/", {500, R"("down")"});
    session->server.reply("GET", "/fina-stat-list/", {200, templatePage()});
    openList();
    QTRY_COMPARE(session->messages.count(), 1);
    QCOMPARE(session->messages.texts().first(), QString::fromStdString(msgNetworkError));
    QVERIFY(testing::waitPressable(list.get(), "buttonEnter"));

    // A page asked for by hand is the first one to go out: none followed the failure.
    list->refreshViewSlot();
    // Only one page-1 request and one trade-list request in the log: the manual refresh asks for
    // the page but not the trades again, and nothing went out after the failure.
    QTRY_COMPARE(table->model()->rowCount(), 2);
    QCOMPARE(countOf(session->server, "GET", "/fina-stat-list/?is_template=True&page=1"),
             std::size_t(1));
    QCOMPARE(countOf(session->server, "GET", "/trade-list/"), std::size_t(1));
}

void TestFinaStatTemplateForm::enterAndDoubleClickOpenTheEditor()
{
    session->server.reply("GET", "/trade-list/", {200, R"([{"id": 1, "name": "制造业"}])"});
    session->server.reply("GET", "/fina-stat-list/", {200, templatePage()});
    openList();
    QCOMPARE(list->windowTitle(), QString::fromStdString(titleTemplateList));
    for (const char *hidden : {"buttonAdd", "buttonEdit", "buttonDel"})
        QVERIFY2(testing::child<QPushButton>(list.get(), hidden)->isHidden(), hidden);
    QTRY_COMPARE(table->model()->rowCount(), 2);
    QVERIFY(testing::waitPressable(list.get(), "buttonEnter"));
    auto *enter = testing::child<QPushButton>(list.get(), "buttonEnter");
    QVERIFY(enter->isVisible());
    QVERIFY(testing::child<QToolButton>(list.get(), "buttonNextPage")->isVisible());

    // Nothing selected: nothing opens.
    enter->click();
    // With no row selected, openEditor stays null.
    QVERIFY(!openEditor());

    table->selectRow(0);
    enter->click();
    QPointer<FinaStatDetailTemplateForm> first = openEditor();
    QVERIFY(first);
    QVERIFY(first->windowTitle().contains(QStringLiteral("一般企业资产负债表")));
    // Opening row 0 asks for its items exactly once, with fina_stat set to the first id.
    QTRY_COMPARE(countOf(session->server, "GET", "/fina-stat-detail-list/?fina_stat=" + firstId),
                 std::size_t(1));

    // A double click on the other row replaces the editor.
    const QPoint second = table->visualRect(table->model()->index(1, 1)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, second);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, second);
    // The first editor is hidden at once, even before it is deleted.
    QVERIFY(!first || !first->isVisible());
    QTRY_VERIFY(!first); // let go once the event loop is back
    FinaStatDetailTemplateForm *replacement = openEditor();
    QVERIFY(replacement);
    QVERIFY(replacement->windowTitle().contains(QStringLiteral("一般企业利润表")));
    QTRY_COMPARE(countOf(session->server, "GET", "/fina-stat-detail-list/?fina_stat=" + secondId),
                 std::size_t(1));
    // The whole run, including the replacement, raises no message.
    QVERIFY(session->messages.texts().isEmpty());
}

void TestFinaStatTemplateForm::editorIsReadOnlyForOrdinaryUsers_data()
{
    QTest::addColumn<bool>("staff");
    QTest::newRow("ordinary user: read-only") << false;
    QTest::newRow("staff: editable") << true;
}

// Only staff may change templates: for anyone else the editor offers no change.
void TestFinaStatTemplateForm::editorIsReadOnlyForOrdinaryUsers()
{
    // userIsStaff is set before the list opens, so the editor it opens is built with this value.
    QFETCH(bool, staff);
    userIsStaff = staff;
    session->server.reply("GET", "/trade-list/", {200, "[]"});
    session->server.reply("GET", "/fina-stat-list/", {200, templatePage()});
    session->server.reply("GET", "/fina-stat-detail-list/",
                          {200, R"({"count": 1, "results": [{"id": "i1", "name": "货币资金", )"
                                R"("code": "hbzj", "parent_code": "", "compute_mode": 1, )"
                                R"("value": "5.00"}]})"});
    openList();
    QTRY_COMPARE(table->model()->rowCount(), 2);
    QVERIFY(testing::waitPressable(list.get(), "buttonEnter"));
    table->selectRow(0);
    testing::child<QPushButton>(list.get(), "buttonEnter")->click();
    FinaStatDetailTemplateForm *editor = openEditor();
    QVERIFY(editor);
    // Waiting for the busy cursor to clear makes sure the item load has ended before the buttons
    // are checked.
    QTRY_VERIFY(editor->cursor().shape() != Qt::BusyCursor);
    QTRY_COMPARE(editor->treeModel()->rowCount(), 1);
    // Each of the seven buttons is visible exactly when the user is staff.
    for (const char *button : {"buttonDisplay", "buttonAddChild", "buttonAddSibling",
                               "buttonMoveUp", "buttonMoveDown", "buttonDelete", "buttonImport"})
        QVERIFY2(testing::child<QPushButton>(editor, button)->isVisible() == staff, button);
    auto *tree = testing::child<QTreeView>(editor, "treeView");
    QCOMPARE(tree->editTriggers() != QAbstractItemView::NoEditTriggers, staff);
    // A double click on an amount opens an editor for staff only.
    const QModelIndex amount =
        editor->treeModel()->index(0, FinaStatDetailTemplateTreeItem::AmountColumn);
    const QPoint cell = tree->visualRect(amount).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, cell);
    // Only for staff does the double click leave an inline QLineEdit in the tree's viewport.
    QCOMPARE(tree->viewport()->findChild<QLineEdit *>() != nullptr, staff);
}

void TestFinaStatTemplateForm::deleteAsksFirst_data()
{
    // clang-format off
    QTest::addColumn<int>("answer");
    // The answer is stored as an int column and cast back to a button when it is used.
    QTest::addColumn<int>("deletes");
    QTest::newRow("Yes deletes and shows page 1 again") << int(QMessageBox::Yes) << 1;
    QTest::newRow("No sends nothing") << int(QMessageBox::No) << 0;
    // clang-format on
}

void TestFinaStatTemplateForm::deleteAsksFirst()
{
    // A failed check inside the helper only returns from the helper, so the current test is
    // stopped here explicitly.
    QFETCH(int, answer);
    QFETCH(int, deletes);
    selectTheSecondTemplate();
    QVERIFY(!QTest::currentTestFailed());
    // Sets the reply that the next message box will receive.
    session->messages.answerNext(static_cast<QMessageBox::StandardButton>(answer));
    list->deleteSlot();
    // The question names the selected template, the second one, under the title 删除.
    QCOMPARE(session->messages.texts(),
             QStringList{QString::fromStdString(msgConfirmDeleteStatement)
                             .arg(QStringLiteral("一般企业利润表"))});
    QCOMPARE(session->messages.requests().front().title, QStringLiteral("删除"));

    // Page 1 comes again after a delete; after No, it is asked for here, as the later event.
    if (deletes == 0)
        list->refreshViewSlot();
    // Page 1 is asked for twice in both rows: once on opening, and once after the delete or by
    // hand after No.
    QTRY_COMPARE(countOf(session->server, "GET", "/fina-stat-list/?is_template=True&page=1"),
                 std::size_t(2));
    QCOMPARE(countOf(session->server, "DELETE", "/fina-stat-list/" + secondId + "/"),
             std::size_t(deletes));
    // The confirmation is the only message; a delete answered with 204 adds none.
    QCOMPARE(session->messages.count(), 1);
}

// The list is loaded again, in another order, while the question is open.
void TestFinaStatTemplateForm::deleteNamesTheTemplateAskedAbout()
{
    // While the box is open, a three-row page is loaded in which the second template moves from
    // row 1 to row 2.
    selectTheSecondTemplate();
    QVERIFY(!QTest::currentTestFailed());
    session->messages.setDuringBox([&](const vorn::MessageRequest &) {
        session->server.enqueue(
            "GET", "/fina-stat-list/",
            {200, R"({"count": 3, "results": [{"id": "t3", "name": "第三张表", "trade": 1}, )"
                  R"({"id": ")" +
                      firstId +
                      R"(", "name": "一般企业资产负债表", "trade": 1}, )"
                      R"({"id": ")" +
                      secondId + R"(", "name": "一般企业利润表", "trade": 1}]})"});
        list->refreshViewSlot();
        QTRY_COMPARE(table->model()->rowCount(), 3);
    });
    // The question and the delete must still name the second template, the one selected when
    // asked, rather than whatever now sits at row 1.
    list->deleteSlot();
    QCOMPARE(session->messages.texts(),
             QStringList{QString::fromStdString(msgConfirmDeleteStatement)
                             .arg(QStringLiteral("一般企业利润表"))});
    QTRY_COMPARE(countOf(session->server, "DELETE", "/fina-stat-list/" + secondId + "/"),
                 std::size_t(1));
    // Once a later request has come in, the log must hold exactly one DELETE of any kind.
    QVERIFY(session->server.waitForLaterRequest());
    std::size_t deletes = 0;
    for (const testing::RecordedRequest &request : session->server.requests())
        deletes += request.method == "DELETE" ? 1 : 0;
    QCOMPARE(deletes, std::size_t(1));
}

QTEST_MAIN(TestFinaStatTemplateForm)
#include "tst_finastattemplateform.moc"
