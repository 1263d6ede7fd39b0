// The line-item editor against the stand-in service, on the balance-sheet template.
#include "constants.h"
#include "editorfixture.h"
#include "finastatdetailtemplateaddform.h"
#include "finastatdetailtemplateeditform.h"
#include "finastatdetailtemplateselectform.h"
#include "finastatdetailtemplatetreeitem.h"
#include "finastatdetailtemplatetreemodel.h"
#include "importexceldata.h"
#include "logging.h"
#include "logrecorder.h"
#include "statementwrites.h"
#include "tempworkdir.h"
#include "write.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

using templatetest::EditorFixture;
using templatetest::json;

namespace {

// Turns a logged request's text body into JSON, so that tests can read single fields such as
// value, code, parent_code or sorting_factor and compare them as JSON values.
json bodyOf(const kservice::LoggedRequest &request)
{
    return json::parse(request.body);
}

// Moves the row up and waits until the editor is given back; the updates the move sent.
std::vector<kservice::LoggedRequest> moveUp(EditorFixture &fx, const std::string &code)
{
    // The log is cleared first so the returned list holds only the move's own PUTs. The fixture's
    // first load and any earlier updates are left out.
    fx.service().service().clearRequestLog();
    fx.select(code);
    fx.click("buttonMoveUp");
    fx.waitIdle();
    // The prefix matches every item's update path, so the moved item's PUT and its neighbour's
    // both come back, in log order. Each re-send after a failure shows as one more entry.
    return fx.requests("PUT", "/api/fina-stat-detail-list/");
}

// Counts every item below the given one, but not the item itself. A root with three children, each
// holding two, gives 3 × (1 + 2) = 9. Tests compare this with the service's item list, which has
// no entry for the invisible root.
int countItems(FinaStatDetailTemplateTreeItem *item)
{
    int count = 0;
    for (int i = 0; i < item->childCount(); ++i)
        count += 1 + countItems(item->child(i));
    return count;
}

template<typename Form> Form *visibleTopLevel()
{
    // Looks through the application's top-level widgets for a visible one of the given QObject
    // type. Hidden instances left from earlier opens are passed over, and the first visible match
    // in Qt's list wins.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *form = qobject_cast<Form *>(widget); form && form->isVisible())
            return form;
    // Null when none is showing; tests use this to check that a picker has gone away.
    return nullptr;
}

// Chooses an item in the parent picker that the form's parent button opens.
void pickParent(QWidget *form, EditorFixture &fx, const std::string &code)
{
    // The click must return while the picker is still shown, so that it can be found among the
    // top-level widgets right after.
    form->findChild<QToolButton *>("buttonSelectParent")->click();
    auto *picker = visibleTopLevel<FinaStatDetailTemplateSelectForm>();
    // QVERIFY returns only from this helper, not from the test that called it, so a failure here
    // still leaves the test to run on.
    QVERIFY(picker);
    QVERIFY(picker->isModal());
    auto *tree = picker->findChild<QTreeView *>("treeView");
    // The index is built for the picker's own model through indexOf's third argument. An index
    // from the editor's model belongs to another model, and setting it on this view would not
    // select the row.
    tree->setCurrentIndex(fx.indexOf(fx.item(code), 0, tree->model()));
    // Choosing takes the view's current row. The form then accepts or refuses it (a refusal shows
    // a message), and either way the picker has to be hidden.
    picker->findChild<QPushButton *>("buttonSelect")->click();
    QVERIFY(!picker->isVisible());
}

void choose(QWidget *form, const char *combo, int index)
{
    // setCurrentIndex emits currentIndexChanged but not activated, which QComboBox emits only for
    // a user's choice. Emitting activated by hand runs the forms' handlers for a choice made by
    // the user; for example, the compute mode is then written into the tree at once.
    auto *box = form->findChild<QComboBox *>(combo);
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// Opens the edit form on the item, fills it in and saves.
void editAndSave(EditorFixture &fx, const std::string &code, void (*fill)(QWidget *form))
{
    fx.select(code);
    fx.click("buttonDisplay");
    // The edit window the editor holds after buttonDisplay; callers go on only if it is there.
    FinaStatDetailTemplateEditForm *form = fx.editor().editForm();
    QVERIFY(form);
    fill(form);
    // The click returns before any reply comes. Callers wait with waitClosed or waitIdle when they
    // need the outcome.
    form->findChild<QPushButton *>("buttonSave")->click();
}

// The editor with the amounts' rows watched, for one change that amounts depend on.
struct AmountsCase
{
    // Members are initialised in the order they are declared. The fixture must come first, because
    // the model, the path and the spy below are all read from it.
    EditorFixture fx;
    FinaStatDetailTemplateTreeModel *model = fx.editor().treeModel();
    // hbzj's update path, worked out once at construction from the item's id. The refused-amount
    // row queues its failures on this path.
    const std::string path = "/api/fina-stat-detail-list/" + fx.item("hbzj")->id + "/";
    // Records every dataChanged from the model from now on. The test clears it right before the
    // change, so only the change's own signals are checked.
    QSignalSpy changedRows{model, &QAbstractItemModel::dataChanged};

    // Reads the amount cell through the model's data for DisplayRole, as a view showing the row
    // would. The result is the formatted text, such as "800.00".
    QString shown(const char *code)
    {
        return model
            ->data(fx.indexOf(fx.item(code), FinaStatDetailTemplateTreeItem::AmountColumn),
                   Qt::DisplayRole)
            .toString();
    }

    void typeAmount(const QString &amount)
    {
        // hbzj's updates already in the log, so the wait below sees the new one whatever came
        // before.
        const std::size_t before = fx.requests("PUT", path).size();
        // setData with EditRole is the path a cell editor takes when it commits. It must return
        // true, or the typed amount was not taken.
        QVERIFY(model->setData(
            fx.indexOf(fx.item("hbzj"), FinaStatDetailTemplateTreeItem::AmountColumn), amount,
            Qt::EditRole));
        // Waits only until the PUT is logged, not for its reply. Callers that need the reply wait
        // for it on their own, through confirmedAmount or waitIdle.
        QTRY_VERIFY(fx.requests("PUT", path).size() > before);
    }

    // Opens the edit form on hbzj, fills it in and saves.
    void edit(void (*fill)(QWidget *form))
    {
        // The form closes once its save is answered. The reload the save asks for may free it,
        // which waitClosed allows for, and only then does waitIdle wait out the reload.
        editAndSave(fx, "hbzj", fill);
        fx.waitClosed(fx.editor().editForm());
        fx.waitIdle();
    }
};

using AmountsChange = void (*)(AmountsCase &);

// Something done to the editor's tree, through a window or a cell.
using EditorStep = void (*)(EditorFixture &fx);

// What is done in a window opened on the shown tree before a reload; what must go with it.
using Watched = QList<QPointer<QObject>>;
using WindowStep = Watched (*)(QWidget *window, EditorFixture &fx);

// Changes the code, saves with the reply held back by the service, and asks the window to close
// while the save is out: it stays until the reply, refused once with status (0: accepted) and
// re-sent, has come after the reload.
Watched saveSlowlyAndClose(QWidget *window, EditorFixture &fx, int status)
{
    // Only ch's update path gets the held-back reply, so the move and amount routes run at normal
    // speed.
    const std::string path = "/api/fina-stat-detail-list/" + fx.item("ch")->id + "/";
    // With status 0 the request goes through after 1500 ms. With any other status it is answered
    // once with that status after the delay, and the editor's re-send then goes through.
    fx.service().service().injectFailure("PUT", path, {status, 1500, false});
    window->findChild<QLineEdit *>("lineEditCode")->setText(QStringLiteral("ch_new"));
    window->findChild<QPushButton *>("buttonSave")->click();
    Watched replies;
    // vorn::Write::of lists the writes the window has out. The test expects exactly one, the save,
    // and watches it: its QPointer must become null once the window has gone with the old tree.
    for (vorn::Write *write : vorn::Write::of(window))
        replies.append(write);
    // A close asked for while the save is out is refused, so the window stays visible; the check
    // below depends on that.
    window->close();
    // QCOMPARE and QVERIFY expand to a bare return on failure, which cannot compile in a function
    // that returns Watched. Wrapping them in a void lambda lets them run here, and the caller then
    // checks QTest::currentTestFailed().
    [&] {
        QCOMPARE(replies.size(), 1);
        QVERIFY(window->isVisible());
    }();
    return replies;
}

// The next times requests of the route are answered with the status.
void fail(EditorFixture &fx, const char *method, const std::string &path, int status, int times)
{
    // Each call queues one answer with no delay, so calling it n times answers the next n requests
    // to the route with the status. Callers pass 3 where the failure has to outlast every re-send,
    // since loads and updates are seen to be tried three times in all.
    for (int i = 0; i < times; ++i)
        fx.service().service().injectFailure(method, path, {status, 0, false});
}

// Opens the add window under ldzc with its amount typed, and presses its create button.
void createUnderLdzc(EditorFixture &fx, const char *amount)
{
    // ldzc must be selected so that the add window opens with ldzc as its parent.
    fx.select("ldzc");
    fx.click("buttonAddChild");
    FinaStatDetailTemplateAddForm *form = fx.editor().addForm();
    QVERIFY(form);
    // A code is typed so that the create is not held up by the default code; the amount is what
    // each caller varies.
    form->findChild<QLineEdit *>("lineEditCode")->setText(QStringLiteral("new1"));
    form->findChild<QLineEdit *>("lineEditValue")->setText(QString::fromUtf8(amount));
    // The create is sent, or refused before sending when the amount is not one number. The window
    // stays open until the outcome comes.
    form->findChild<QPushButton *>("buttonCreate")->click();
}

// Opens the edit window on the item with its amount typed, and presses its save button.
void saveAmountOf(EditorFixture &fx, const std::string &code, const char *amount)
{
    // The item must be selected before buttonDisplay, because the edit window opens on the current
    // row.
    fx.select(code);
    fx.click("buttonDisplay");
    FinaStatDetailTemplateEditForm *form = fx.editor().editForm();
    QVERIFY(form);
    form->findChild<QLineEdit *>("lineEditValue")->setText(QString::fromUtf8(amount));
    // Returns at once. Later steps see the save's result as a message or as a closed window.
    form->findChild<QPushButton *>("buttonSave")->click();
}

} // namespace

// Opens a window or cell on the shown tree and types into it; the widget holding the input.
using InputStep = QWidget *(*)(EditorFixture &fx);
// Sends what was typed.
using SendStep = void (*)(EditorFixture &fx, QWidget *input);

// Registering the function-pointer types lets QTest::addColumn and QFETCH carry them in data rows,
// which hold their values as QVariants.
Q_DECLARE_METATYPE(AmountsChange)
Q_DECLARE_METATYPE(InputStep)
Q_DECLARE_METATYPE(SendStep)
Q_DECLARE_METATYPE(WindowStep)
Q_DECLARE_METATYPE(EditorStep)

class TestFinaStatDetailTemplateForm : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs each private slot as one test, in the order declared. A slot whose name ends in
    // _data supplies the rows for the slot of the same name without it.
    void loadShowsTheWholeTreeExpanded();
    void columnWidthsOnlyAfterTheFirstLoad();
    void threeFailedLoadsKeepTheShownTree();
    void replacedTreeIsFreedOnceTheNewOneShows();
    void rowsAreaIsWhiteBelowTheLastRow();
    void reloadWaitsForWindowsOnTheShownTree_data();
    void reloadWaitsForWindowsOnTheShownTree();
    void reloadDuringAMoveWaitsForIt();
    void reloadInsideABox_data();
    void reloadInsideABox();
    void confirmedDeleteTakesTheChosenItemOnly();
    void realQuestionStaysAnswerableThroughAReload();
    void typedAmountsOutlastAReload_data();
    void typedAmountsOutlastAReload();
    void saveDuringASlowAmountKeepsBoth();
    void moveWaitsForTheItemsAmount();
    void typedInputOutlastsAReload_data();
    void typedInputOutlastsAReload();
    void savedItemStaysAsTheServiceTookIt_data();
    void savedItemStaysAsTheServiceTookIt();
    void twoLoadsInFlightBuildOneTree();
    void addChildAndSibling();
    void addUnderTheInvisibleRoot();
    void editChangesTheParentAndKeepsTheCase();
    void editRefusesItsOwnSubtreeAsParent();
    void childrenFollowARenamedCode_data();
    void childrenFollowARenamedCode();
    void editAfterAFinalFailureSendsWhatTheFormShows();
    void immutableItemIsLocked();
    void immutableItemTakesOnlyAnAmount_data();
    void immutableItemTakesOnlyAnAmount();
    void formulaModeNeedsAFormula_data();
    void formulaModeNeedsAFormula();
    void deleteTakesTheSubtree();
    void deleteOfAnImmutableItemIsRefused();
    void moveUpSendsTwoUpdatesAndRemembers();
    void moveAtTheEndsSendsNothing();
    void moveLeavesTheWindowAnswering();
    void movesKeepTheUserOrderAfterAddsAndDeletes();
    void firstMoveUpdateIsResent();
    void secondMoveUpdateIsResent_data();
    void secondMoveUpdateIsResent();
    void refusedMoveShowsTheServiceOrder();
    void moveWritesNoUnreadableAmount_data();
    void moveWritesNoUnreadableAmount();
    void editWritesNoUnreadableAmount_data();
    void editWritesNoUnreadableAmount();
    void amountSendsOneUpdate();
    void typedAmountMustBeOneNumber_data();
    void typedAmountMustBeOneNumber();
    void dependentAmountsShowAtOnce_data();
    void dependentAmountsShowAtOnce();
    void importWindowIsMadeOnceAndKept();
    void itemLinesAreAllLoggedOffTheWindowThread();
};

void TestFinaStatDetailTemplateForm::loadShowsTheWholeTreeExpanded()
{
    EditorFixture fx;
    // Every item the service holds is shown once: the count below the invisible root equals the
    // length of the service's list.
    QCOMPARE(countItems(fx.editor().rootItem()), static_cast<int>(fx.serviceItems().size()));
    // An empty code names the invisible root. Its children are the three top-level items in the
    // order the service keeps.
    QCOMPARE(fx.childCodes(""), (std::vector<std::string>{"zczj", "fzhqyzj", "yyzj"}));
    QCOMPARE(fx.childCodes("zczj"), (std::vector<std::string>{"ldzc", "fldzc"}));
    auto *tree = fx.editor().findChild<QTreeView *>("treeView");
    // Items at more than one depth are expanded, not only the top level.
    QVERIFY(tree->isExpanded(fx.indexOf(fx.item("zczj"))));
    QVERIFY(tree->isExpanded(fx.indexOf(fx.item("ldzc"))));
    QVERIFY(tree->isExpanded(fx.indexOf(fx.item("fzhj"))));
    // Widths in pixels that the first load gives the seven columns, from left to right.
    const int widths[] = {300, 200, 180, 100, 70, 200, 70};
    for (int column = 0; column < 7; ++column)
        QCOMPARE(tree->columnWidth(column), widths[column]);
    // The title is a shared constant followed by the template's name, padded with three spaces on
    // each side.
    QCOMPARE(fx.editor().windowTitle(),
             QString::fromStdString(titleStatementDataEntry + "   一般企业资产负债表   "));
    // front() is the fixture's own first load, since the log was never cleared. The template is
    // asked for by a query on its id.
    QCOMPARE(fx.requests("GET", "/api/fina-stat-detail-list/").front().query,
             "fina_stat=" + fx.statId());
}

void TestFinaStatDetailTemplateForm::columnWidthsOnlyAfterTheFirstLoad()
{
    EditorFixture fx;
    auto *tree = fx.editor().findChild<QTreeView *>("treeView");
    // A width as a user might set it. A later load has to keep it, because only the first load
    // applies the widths.
    tree->setColumnWidth(0, 55);
    fx.editor().refreshTreeViewSlot();
    fx.waitIdle();
    QCOMPARE(tree->columnWidth(0), 55);
}

void TestFinaStatDetailTemplateForm::threeFailedLoadsKeepTheShownTree()
{
    EditorFixture fx;
    FinaStatDetailTemplateTreeItem *shown = fx.editor().rootItem();
    const int items = countItems(shown);
    // Three queued 500s answer the load and both of its re-sends, so the load fails for good.
    for (int i = 0; i < 3; ++i)
        fx.service().service().injectFailure("GET", "/api/fina-stat-detail-list/", {500, 0, false});
    fx.service().service().clearRequestLog();
    fx.editor().refreshTreeViewSlot();
    // One message for the final failure, not one for each attempt.
    QTRY_COMPARE(fx.messages().count(), 1);
    fx.waitIdle();
    QCOMPARE(fx.requests("GET", "/api/fina-stat-detail-list/").size(), std::size_t(3));
    // The editor and its model still point at the old root: nothing half-built took its place.
    QCOMPARE(fx.editor().rootItem(), shown);
    QCOMPARE(fx.editor().treeModel()->rootItem(), shown);
    // The tree is whole, not cut back by the failed load.
    QCOMPARE(countItems(shown), items);

    // The shown tree is the one the forms work on.
    fx.select("ldzc");
    // The add window reads its parent text from the shown tree, which shows that the tree is still
    // the one the forms work on.
    fx.click("buttonAddChild");
    QVERIFY(fx.editor().addForm());
    QCOMPARE(fx.editor().addForm()->findChild<QLineEdit *>("lineEditParent")->text(),
             QStringLiteral("流动资产合计 --- ldzc"));
    fx.editor().addForm()->close();
}

void TestFinaStatDetailTemplateForm::replacedTreeIsFreedOnceTheNewOneShows()
{
    EditorFixture fx;
    FinaStatDetailTemplateTreeItem *shown = fx.editor().rootItem();
    // The ledger lives exactly as long as its item.
    const std::weak_ptr<vorn::AmountEditLedger> ledger = fx.item("ldzc")->amountLedger();
    fx.editor().refreshTreeViewSlot();
    fx.waitIdle();
    // The root changes only once the new tree has arrived.
    QTRY_VERIFY(fx.editor().rootItem() != shown);
    QCOMPARE(fx.editor().treeModel()->rootItem(), fx.editor().rootItem());
    // QTRY because the old tree is freed after the new one shows, not in the same step.
    QTRY_VERIFY(ledger.expired());
    QCOMPARE(countItems(fx.editor().rootItem()), static_cast<int>(fx.serviceItems().size()));

    // A reload whose old tree is still to be freed when the editor goes.
    fx.editor().refreshTreeViewSlot();
    fx.waitIdle();
}

void TestFinaStatDetailTemplateForm::rowsAreaIsWhiteBelowTheLastRow()
{
    EditorFixture fx;
    auto *tree = fx.editor().findChild<QTreeView *>("treeView");
    // With every row collapsed only the three top-level rows remain, so row 2 is the last one
    // drawn.
    tree->collapseAll();
    const QRect last =
        tree->visualRect(tree->model()->index(2, FinaStatDetailTemplateTreeItem::NameColumn));
    const QImage shot = tree->viewport()->grab().toImage();
    // Asks for at least 20 pixels of empty viewport below the last row, so that there is blank
    // area to sample.
    QVERIFY(last.bottom() < shot.height() - 20);
    // Samples every seventh pixel across and down. That is enough to catch a band of another
    // colour without reading the whole image.
    for (int y = last.bottom() + 1; y < shot.height(); y += 7)
        for (int x = 0; x < shot.width(); x += 7)
            QCOMPARE(shot.pixelColor(x, y), QColor(Qt::white));
}

void TestFinaStatDetailTemplateForm::reloadWaitsForWindowsOnTheShownTree_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<WindowStep>("step");
    QTest::addColumn<QString>("code"); // of the item afterwards

    // Rows that only open the window, with no extra objects to watch.
    const WindowStep nothing = [](QWidget *, EditorFixture &) { return Watched(); };
    QTest::newRow("edit window") << "buttonEdit" << nothing << "ch";
    QTest::newRow("add window") << "buttonAddChild" << nothing << "ch";
    QTest::newRow("edit window and its parent picker")
        << "buttonEdit" << WindowStep([](QWidget *window, EditorFixture &) {
               window->findChild<QToolButton *>("buttonSelectParent")->click();
               return Watched{visibleTopLevel<FinaStatDetailTemplateSelectForm>()};
           })
        << "ch";
    // Status 0: the held-back save is accepted after the reload was asked for, so the service ends
    // with ch_new.
    QTest::newRow("edit window asked to close, its slow save accepted after the reload")
        << "buttonEdit" << WindowStep([](QWidget *window, EditorFixture &fx) {
               return saveSlowlyAndClose(window, fx, 0);
           })
        << "ch_new";
    // Status 500: the save is refused once after the delay and then re-sent, so the service still
    // ends with ch_new.
    QTest::newRow("edit window asked to close, its slow save refused after the reload, re-sent")
        << "buttonEdit" << WindowStep([](QWidget *window, EditorFixture &fx) {
               return saveSlowlyAndClose(window, fx, 500);
           })
        << "ch_new";
}

// A reload another reply asks for (an import finishing) while a window works on the shown tree,
// or while its save is out: it waits until the window has closed, by the user or after its save,
// and the window goes with the tree it worked on.
void TestFinaStatDetailTemplateForm::reloadWaitsForWindowsOnTheShownTree()
{
    QFETCH(QString, button);
    QFETCH(WindowStep, step);
    QFETCH(QString, code);
    EditorFixture fx;
    fx.select("ch");
    fx.click(button.toStdString().c_str());
    QWidget *window = button == "buttonEdit" ? static_cast<QWidget *>(fx.editor().editForm())
                                             : fx.editor().addForm();
    QVERIFY(window && window->isVisible());
    // QPointer becomes null when the window is deleted. This tells a freed window apart from one
    // that is only hidden.
    const QPointer<QWidget> watched = window;
    // A step's own checks return only from the step, so its failure is picked up on the next line.
    const Watched alsoGone = step(window, fx);
    QVERIFY(!QTest::currentTestFailed());
    // Everything the step reported has to exist before the reload, or the later null check would
    // prove nothing.
    for (const QPointer<QObject> &object : alsoGone)
        QVERIFY(object);
    FinaStatDetailTemplateTreeItem *shown = fx.editor().rootItem();
    fx.editor().refreshTreeViewSlot();
    // reloadWaiting reports a load that has arrived but is held back while a window works on the
    // shown tree.
    QTRY_VERIFY(fx.editor().reloadWaiting());
    // The old root stays in place as long as the window is open.
    QCOMPARE(fx.editor().rootItem(), shown);
    QVERIFY(watched && watched->isVisible());
    window->close(); // refused while a save is out: its reply closes the window
    fx.waitIdle();
    // The window is deleted, not just hidden, once it and the waiting reload have run their
    // course.
    QTRY_VERIFY(watched.isNull());
    for (const QPointer<QObject> &object : alsoGone)
        QVERIFY(object.isNull());
    QVERIFY(!fx.editor().editForm() && !fx.editor().addForm());
    // The tree shown afterwards is the one the service holds in full.
    QCOMPARE(countItems(fx.editor().rootItem()), static_cast<int>(fx.serviceItems().size()));
    // ch_new in the rows whose save went through, so the delayed save reached the service and the
    // reload shows it.
    QVERIFY(fx.item(code.toStdString()));
}

// The first update of a move is slow; a reload is asked for before its answer comes. The tree
// stays until the move's second update is in, then shows the order the service holds.
void TestFinaStatDetailTemplateForm::reloadDuringAMoveWaitsForIt()
{
    EditorFixture fx;
    // yszk's update is the first of its move up, because the moved item is sent before its
    // neighbour.
    const std::string path = "/api/fina-stat-detail-list/" + fx.item("yszk")->id + "/";
    const int row = fx.item("yszk")->row();
    // Status 0 lets the update through after 1500 ms, which leaves time to ask for a reload while
    // it is out.
    fx.service().service().injectFailure("PUT", path, {0, 1500, false});
    fx.service().service().clearRequestLog();
    fx.select("yszk");
    fx.click("buttonMoveUp");
    FinaStatDetailTemplateTreeItem *shown = fx.editor().rootItem();
    // Asked for right after the click, while the move's first update is still out.
    fx.editor().refreshTreeViewSlot();
    QTRY_VERIFY(fx.editor().reloadWaiting());
    QCOMPARE(fx.editor().rootItem(), shown);
    // The root changes only after both updates are in; the compare on the line before shows it had
    // not changed yet.
    QTRY_VERIFY(fx.editor().rootItem() != shown);
    fx.waitIdle();
    // Two PUTs with no re-send: the slow reply was accepted.
    QCOMPARE(fx.requests("PUT", "/api/fina-stat-detail-list/").size(), std::size_t(2));
    // The reloaded tree shows yszk one row higher, as the service now keeps it.
    QCOMPARE(fx.item("yszk")->row(), row - 1);
    QCOMPARE(countItems(fx.editor().rootItem()), static_cast<int>(fx.serviceItems().size()));
    QVERIFY(fx.messages().texts().isEmpty());
}

void TestFinaStatDetailTemplateForm::reloadInsideABox_data()
{
    QTest::addColumn<EditorStep>("open");
    QTest::addColumn<QString>("box"); // its text or title

    // Shared by the three rows whose box says the typed amount is not a number.
    const QString notNumber = QString::fromStdString(msgAmountNotNumber);

    // The delete's question box, matched by its title.
    QTest::newRow("delete question") << EditorStep([](EditorFixture &fx) {
        fx.select("ch");
        fx.click("buttonDelete");
    }) << "删除";
    QTest::newRow("delete refused") << EditorStep([](EditorFixture &fx) {
        fail(fx, "DELETE", "/api/fina-stat-detail-list/" + fx.item("ch")->id + "/", 404, 1);
        fx.select("ch");
        fx.click("buttonDelete");
    }) << QString::fromStdString(msgOperationRefused);
    // A first move up makes yszk the remembered item. With the selection then cleared, the button
    // asks about moving that item again, and that question is the box.
    QTest::newRow("move question") << EditorStep([](EditorFixture &fx) {
        moveUp(fx, "yszk");
        fx.editor().findChild<QTreeView *>("treeView")->setCurrentIndex(QModelIndex());
        fx.click("buttonMoveUp");
    }) << "上移";
    QTest::newRow("move refused") << EditorStep([](EditorFixture &fx) {
        // Three 403s refuse the move's first update for good, and the box says the permission is
        // missing.
        fail(fx, "PUT", "/api/fina-stat-detail-list/" + fx.item("yszk")->id + "/", 403, 3);
        fx.select("yszk");
        fx.click("buttonMoveUp");
    }) << QString::fromStdString(msgNoOperationPermission);
    QTest::newRow("typed amount unreadable") << EditorStep([](EditorFixture &fx) {
        // Unreadable text typed into hbzj's amount cell goes through the same setData a cell
        // editor uses.
        fx.editor().treeModel()->setData(
            fx.indexOf(fx.item("hbzj"), FinaStatDetailTemplateTreeItem::AmountColumn),
            QStringLiteral("abc"), Qt::EditRole);
    }) << notNumber;
    QTest::newRow("add window, amount unreadable")
        << EditorStep([](EditorFixture &fx) { createUnderLdzc(fx, "abc"); }) << notNumber;
    QTest::newRow("add window, save refused") << EditorStep([](EditorFixture &fx) {
        // Three 400s refuse the create for good. The box shows the text of the refusal itself, not
        // one of the shared messages.
        fail(fx, "POST", "/api/fina-stat-detail-list/", 400, 3);
        createUnderLdzc(fx, "1");
    }) << "模拟的故障";
    QTest::newRow("edit window, amount unreadable")
        << EditorStep([](EditorFixture &fx) { saveAmountOf(fx, "hbzj", "abc"); }) << notNumber;
    QTest::newRow("edit window, immutable item changed") << EditorStep([](EditorFixture &fx) {
        // zczj is immutable, so changing its description is refused before anything is sent.
        editAndSave(fx, "zczj", [](QWidget *form) {
            form->findChild<QTextEdit *>("textEditDesc")->setPlainText(QStringLiteral("新说明"));
        });
    }) << QString::fromStdString(msgFixedItemNotEditable);
    QTest::newRow("edit window, save refused") << EditorStep([](EditorFixture &fx) {
        fail(fx, "PUT", "/api/fina-stat-detail-list/" + fx.item("hbzj")->id + "/", 500, 3);
        saveAmountOf(fx, "hbzj", "5");
    }) << QString::fromStdString(msgNetworkError);
    // Picking hbzj, a child of ldzc, as ldzc's new parent is refused, because it lies in ldzc's
    // own subtree.
    QTest::newRow("parent picker, item's own subtree") << EditorStep([](EditorFixture &fx) {
        fx.select("ldzc");
        fx.click("buttonDisplay");
        pickParent(fx.editor().editForm(), fx, "hbzj");
    }) << QString::fromStdString(msgParentInOwnSubtree);
}

// A box runs events: a reload finishing while it is open leaves the tree, and the windows on it,
// to the slot that opened the box; the tree is loaded again once the box is closed.
void TestFinaStatDetailTemplateForm::reloadInsideABox()
{
    QFETCH(EditorStep, open);
    QFETCH(QString, box);
    EditorFixture fx;
    int reloads = 0;
    // Runs while each box is open, inside the event loop the box keeps turning.
    fx.messages().setDuringBox([&](const vorn::MessageRequest &request) {
        // Only the first box whose text or title matches the row reloads. Later boxes, such as a
        // question after a refusal, are left alone.
        if ((request.text != box && request.title != box) || reloads++ > 0)
            return;
        FinaStatDetailTemplateTreeItem *shown = fx.editor().rootItem();
        fx.editor().refreshTreeViewSlot();
        // Either a finished reload or a held one ends the wait. The compare after it still demands
        // the old root, so only a held reload passes.
        QTRY_VERIFY(fx.editor().rootItem() != shown || fx.editor().reloadWaiting());
        QCOMPARE(fx.editor().rootItem(), shown);
    });
    // The row's action runs until its box has been answered by the recorder.
    open(fx);
    QVERIFY(!QTest::currentTestFailed());
    QTRY_COMPARE(reloads, 1);
    // A window left open keeps its input, and the reload, until the user closes it.
    for (QWidget *window : {static_cast<QWidget *>(fx.editor().addForm()),
                            static_cast<QWidget *>(fx.editor().editForm())})
        if (window)
            QTRY_VERIFY(window->close());
    // Once no window is left on the old tree, the held reload runs.
    QTRY_VERIFY(!fx.editor().reloadWaiting());
    fx.waitIdle();
    QTRY_VERIFY(!fx.editor().addForm() && !fx.editor().editForm());
    // A parent picker opened from a closed edit window must be gone as well.
    QTRY_VERIFY(!visibleTopLevel<FinaStatDetailTemplateSelectForm>());
    // A delete's reply may come after the reload it follows, and load the tree once more.
    QTRY_COMPARE(countItems(fx.editor().rootItem()), static_cast<int>(fx.serviceItems().size()));
}

// The question stays open while a reload replaces the tree: the item asked about is deleted.
void TestFinaStatDetailTemplateForm::confirmedDeleteTakesTheChosenItemOnly()
{
    EditorFixture fx;
    const std::string id = fx.item("ch")->id;
    std::vector<std::string> kept;
    // The ids expected after the delete: all but ch's. The compare below then shows that the
    // delete took ch alone.
    for (const json &item : fx.serviceItems())
        if (item["id"] != id)
            kept.push_back(item["id"].get<std::string>());
    // Each box asks for a reload, so the tree is replaced, or a reload is held, while the question
    // is open.
    fx.messages().setDuringBox([&](const vorn::MessageRequest &) {
        FinaStatDetailTemplateTreeItem *shown = fx.editor().rootItem();
        fx.editor().refreshTreeViewSlot();
        QTRY_VERIFY(fx.editor().rootItem() != shown || fx.editor().reloadWaiting());
    });
    fx.service().service().clearRequestLog();
    fx.select("ch");
    fx.click("buttonDelete");
    // The delete is sent only after the question is answered.
    QTRY_VERIFY(!fx.requests("DELETE", "/api/").empty());
    fx.waitIdle();
    const auto deletes = fx.requests("DELETE", "/api/");
    // One delete, for the id of the item asked about, even though the tree may have been rebuilt
    // while the question was open.
    QCOMPARE(deletes.size(), std::size_t(1));
    QCOMPARE(deletes.front().path, "/api/fina-stat-detail-list/" + id + "/");
    std::vector<std::string> left;
    for (const json &item : fx.serviceItems())
        left.push_back(item["id"].get<std::string>());
    // Sorted on both sides, because the service's order does not matter here.
    std::sort(left.begin(), left.end());
    std::sort(kept.begin(), kept.end());
    QCOMPARE(left, kept);
    // The shown tree loses ch once the delete's reload arrives.
    QTRY_VERIFY(!fx.item("ch"));
}

// The real box, a child of the editor: a reload asked for while it is open marks the editor busy
// and brings a tree that waits; Yes still answers, and the item asked about is deleted.
void TestFinaStatDetailTemplateForm::realQuestionStaysAnswerableThroughAReload()
{
    EditorFixture fx;
    const std::string id = fx.item("ch")->id;
    // With an empty handler the editor shows a real QMessageBox. The recorder's handler is kept
    // and restored by the scope guard, even when a check returns early.
    const vorn::MessageHandler recorder = vorn::setMessageHandler({});
    const auto restore = qScopeGuard([&] { vorn::setMessageHandler(recorder); });
    bool asked = false;
    bool answerable = false;
    // A zero timer fires once an event loop runs. The click below stays inside the box's own loop
    // until the box is answered, so the timer fires while the box is open.
    QTimer::singleShot(0, [&] {
        // QTRY_VERIFY returns from the lambda on failure; the checks after the click catch that.
        QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        asked = true;
        fx.editor().refreshTreeViewSlot();
        // The reload asked for while the box is open is held back, and the editor is busy.
        QTRY_VERIFY(fx.editor().reloadWaiting());
        QAbstractButton *yes = box->button(QMessageBox::Yes);
        // Answerable only when both Yes and No are still enabled while the editor is busy.
        answerable = yes && yes->isEnabled() && box->button(QMessageBox::No)->isEnabled();
        if (answerable)
            QTest::mouseClick(yes, Qt::LeftButton);
        else
            box->done(QMessageBox::No); // what the user could not do
    });
    fx.service().service().clearRequestLog();
    fx.select("ch");
    fx.click("buttonDelete");
    // The click returns only after the box was answered, so both flags are set by then.
    QVERIFY(asked);
    QVERIFY(answerable);
    QTRY_COMPARE(fx.requests("DELETE", "/api/").size(), std::size_t(1));
    // The delete names ch's id, though the tree changed while the question was open.
    QCOMPARE(fx.requests("DELETE", "/api/").front().path, "/api/fina-stat-detail-list/" + id + "/");
    fx.waitIdle();
    QTRY_VERIFY(!fx.item("ch"));
    for (const json &item : fx.serviceItems())
        QVERIFY(item["id"] != id);
}

void TestFinaStatDetailTemplateForm::typedAmountsOutlastAReload_data()
{
    QTest::addColumn<EditorStep>("reload");
    // A plain reload asked for at once.
    QTest::newRow("reload asked for")
        << EditorStep([](EditorFixture &fx) { fx.editor().refreshTreeViewSlot(); });
    // A move of another item, which reloads once its updates are in.
    QTest::newRow("another item moved") << EditorStep([](EditorFixture &fx) {
        fx.select("yspj");
        fx.click("buttonMoveDown");
    });
    // A delete of another item, which also reloads after its reply.
    QTest::newRow("another item deleted") << EditorStep([](EditorFixture &fx) {
        fx.select("ch");
        fx.click("buttonDelete");
    });
}

// Two amounts typed on one item while its update is slow, and a reload between them: both go out
// in order, the tree is not replaced before they are in, then shows the last, and a later save of
// another field sends it.
void TestFinaStatDetailTemplateForm::typedAmountsOutlastAReload()
{
    QFETCH(EditorStep, reload);
    EditorFixture fx;
    const std::string path = "/api/fina-stat-detail-list/" + fx.item("hbzj")->id + "/";
    // Status 0 with a 3000 ms hold: the first amount's reply comes late, leaving time for a reload
    // and a second amount.
    fx.service().service().injectFailure("PUT", path, {0, 3000, false});
    fx.service().service().clearRequestLog();
    auto typeAmount = [&](const char *amount) {
        return fx.editor().treeModel()->setData(
            fx.indexOf(fx.item("hbzj"), FinaStatDetailTemplateTreeItem::AmountColumn),
            QString::fromUtf8(amount), Qt::EditRole);
    };
    // setData returns true once the amount is taken, before its update is answered.
    QVERIFY(typeAmount("111"));
    QTRY_COMPARE(fx.requests("PUT", path).size(), std::size_t(1));
    reload(fx);
    // A move or delete waits behind the amount's update, and its reload with it.
    QTRY_VERIFY(fx.editor().reloadWaiting() || !vorn::Write::of(&fx.editor()).isEmpty());
    // The second amount is typed while the first is still out.
    QVERIFY(typeAmount("222"));

    // The long timeout leaves room for the held reply and for whatever is queued behind it.
    QTRY_COMPARE_WITH_TIMEOUT(fx.requests("PUT", path).size(), std::size_t(2), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!fx.editor().reloadWaiting(), 15000);
    fx.waitIdle();
    const auto amounts = fx.requests("PUT", path);
    // The updates go out in the order typed: 111, then 222.
    QCOMPARE(bodyOf(amounts[0])["value"].get<double>(), 111.0);
    QCOMPARE(bodyOf(amounts[1])["value"].get<double>(), 222.0);
    // After the held reload the cell shows the last amount, formatted to two decimals.
    QCOMPARE(
        fx.indexOf(fx.item("hbzj"), FinaStatDetailTemplateTreeItem::AmountColumn).data().toString(),
        QStringLiteral("222.00"));
    QCOMPARE(countItems(fx.editor().rootItem()), static_cast<int>(fx.serviceItems().size()));

    // A later save of another field sends the amount the tree now holds, 222, not an older one.
    editAndSave(fx, "hbzj", [](QWidget *form) {
        form->findChild<QTextEdit *>("textEditDesc")->setPlainText(QStringLiteral("d"));
    });
    QTRY_COMPARE(fx.requests("PUT", path).size(), std::size_t(3));
    QCOMPARE(bodyOf(fx.requests("PUT", path)[2])["value"].get<double>(), 222.0);
    fx.waitIdle();
    for (const json &item : fx.serviceItems())
        if (item["code"] == "hbzj")
            QCOMPARE(item["value"], "222.00");
    for (const vorn::MessageRequest &box : fx.messages().requests())
        QCOMPARE(box.icon, QMessageBox::Question); // the delete's question alone
}

namespace {

// 111 typed on 货币资金, whose update the service holds 3 s: the update's path once it is out.
std::string typeSlowAmount(EditorFixture &fx)
{
    // Same route and hold as in typedAmountsOutlastAReload, for the tests that start from a slow
    // amount.
    const std::string path = "/api/fina-stat-detail-list/" + fx.item("hbzj")->id + "/";
    fx.service().service().injectFailure("PUT", path, {0, 3000, false});
    fx.service().service().clearRequestLog();
    // A failure returns an empty path, which the caller checks. The QTRY macros would return
    // without a value, and this function returns a string.
    if (!fx.editor().treeModel()->setData(
            fx.indexOf(fx.item("hbzj"), FinaStatDetailTemplateTreeItem::AmountColumn),
            QStringLiteral("111"), Qt::EditRole))
        return {};
    // qWaitFor turns the events while it waits and reports whether the PUT showed up before its
    // timeout.
    return QTest::qWaitFor([&] { return fx.requests("PUT", path).size() == 1; }) ? path
                                                                                 : std::string();
}

} // namespace

// An item is moved while its amount's update is slow: the move goes out after it, so the service
// ends with both the amount and the new place. The editor cannot be closed before.
void TestFinaStatDetailTemplateForm::moveWaitsForTheItemsAmount()
{
    EditorFixture fx;
    const std::string path = typeSlowAmount(fx);
    QVERIFY(!path.empty());
    // The editor refuses to close while the amount is out.
    QVERIFY(!fx.editor().close()); // the amount would go with the tree
    fx.select("hbzj");             // first child of ldzc
    fx.click("buttonMoveDown");
    // Three PUTs: the amount, then the move's two updates, which go out after it.
    QTRY_COMPARE_WITH_TIMEOUT(fx.requests("PUT", "/api/fina-stat-detail-list/").size(),
                              std::size_t(3), 15000);
    fx.waitIdle();
    // hbzj's second PUT is the move, taking hbzj from row 0 to row 1.
    QCOMPARE(bodyOf(fx.requests("PUT", path)[1])["sorting_factor"], 1);
    QCOMPARE(fx.childCodes("ldzc")[1], "hbzj");
    for (const json &item : fx.serviceItems())
        if (item["code"] == "hbzj") {
            // The service ends with both the amount and the new place on hbzj.
            QCOMPARE(item["value"], "111.00");
            QCOMPARE(item["sorting_factor"], 1);
        }
    // With nothing out any more, the editor closes.
    QVERIFY(fx.editor().close());
}

// An amount's update is slow; the item's edit window saves another field meanwhile: the save
// carries the amount typed, and the service ends with both.
void TestFinaStatDetailTemplateForm::saveDuringASlowAmountKeepsBoth()
{
    EditorFixture fx;
    const std::string path = typeSlowAmount(fx);
    QVERIFY(!path.empty());
    editAndSave(fx, "hbzj", [](QWidget *form) {
        form->findChild<QTextEdit *>("textEditDesc")->setPlainText(QStringLiteral("d"));
    });
    // The window stays open while its save waits behind the slow amount.
    QPointer<FinaStatDetailTemplateEditForm> form = fx.editor().editForm();
    QVERIFY(form && form->isVisible());
    // hbzj's second PUT is the save, sent after the amount's reply.
    QTRY_COMPARE_WITH_TIMEOUT(fx.requests("PUT", path).size(), std::size_t(2), 15000);
    fx.waitClosed(form);
    fx.waitIdle();
    const json saved = bodyOf(fx.requests("PUT", path)[1]);
    QCOMPARE(saved["desc"], "d");
    // The save carries the amount typed in the cell, 111, along with the new description.
    QCOMPARE(saved["value"].get<double>(), 111.0);
    for (const json &item : fx.serviceItems()) {
        if (item["code"] == "hbzj") {
            QCOMPARE(item["desc"], "d");
            QCOMPARE(item["value"], "111.00");
        }
    }
    // Both writes went through, so no box was shown.
    QVERIFY(fx.messages().texts().isEmpty());
}

void TestFinaStatDetailTemplateForm::typedInputOutlastsAReload_data()
{
    QTest::addColumn<InputStep>("type");
    QTest::addColumn<SendStep>("send");
    QTest::addColumn<QString>("code");   // of the item the input went to
    QTest::addColumn<QString>("amount"); // as the tree shows it afterwards

    // The add window's fields are filled but not yet sent.
    QTest::newRow("add window with its fields typed") << InputStep([](EditorFixture &fx) {
        fx.select("ldzc");
        fx.click("buttonAddChild");
        QWidget *form = fx.editor().addForm();
        form->findChild<QLineEdit *>("lineEditName")->setText(QStringLiteral("新项目"));
        form->findChild<QLineEdit *>("lineEditCode")->setText(QStringLiteral("new1"));
        form->findChild<QLineEdit *>("lineEditValue")->setText(QStringLiteral("77"));
        return form;
    }) << SendStep([](EditorFixture &, QWidget *form) {
        // The typed code must still be in the field after the held reload, which shows the window
        // was not rebuilt.
        QCOMPARE(form->findChild<QLineEdit *>("lineEditCode")->text(), QStringLiteral("new1"));
        form->findChild<QPushButton *>("buttonCreate")->click();
    }) << "new1"
                                                      << "77.00";
    QTest::newRow("amount typed into its cell") << InputStep([](EditorFixture &fx) {
        auto *tree = fx.editor().findChild<QTreeView *>("treeView");
        tree->edit(fx.indexOf(fx.item("hbzj"), FinaStatDetailTemplateTreeItem::AmountColumn));
        // The cell's editor is a QLineEdit created inside the viewport; it is the only one there.
        auto *cell = tree->viewport()->findChild<QLineEdit *>();
        cell->selectAll();
        // keyClicks sends key events one by one, as a person types, after selectAll so that the
        // old text is replaced.
        QTest::keyClicks(cell, QStringLiteral("555"));
        return static_cast<QWidget *>(cell);
    }) << SendStep([](EditorFixture &, QWidget *cell) {
        QCOMPARE(static_cast<QLineEdit *>(cell)->text(), QStringLiteral("555"));
        // Return commits the editor's text to the model.
        QTest::keyClick(cell, Qt::Key_Return);
    }) << "hbzj"
                                                << "555.00";
}

// A reload arriving while the user types waits until the input is sent (or the window closed);
// then the tree shows what the service took.
void TestFinaStatDetailTemplateForm::typedInputOutlastsAReload()
{
    QFETCH(InputStep, type);
    QFETCH(SendStep, send);
    QFETCH(QString, code);
    QFETCH(QString, amount);
    EditorFixture fx;
    // A QPointer, so a window or cell freed by the reload shows as null instead of dangling.
    const QPointer<QWidget> input = type(fx);
    QVERIFY(input && input->isVisible());
    FinaStatDetailTemplateTreeItem *shown = fx.editor().rootItem();
    fx.editor().refreshTreeViewSlot();
    // The reload arrives and is held while the input is open.
    QTRY_VERIFY(fx.editor().reloadWaiting());
    QCOMPARE(fx.editor().rootItem(), shown);
    QVERIFY(input && input->isVisible());
    send(fx, input);
    QVERIFY(!QTest::currentTestFailed());
    // The tree is replaced only after the input is sent.
    QTRY_VERIFY(fx.editor().rootItem() != shown);
    QTRY_VERIFY(!fx.editor().reloadWaiting());
    fx.waitIdle();
    QTRY_VERIFY(fx.item(code.toStdString()));
    // The tree shows the amount as the service took it, formatted to two decimals.
    QCOMPARE(fx.indexOf(fx.item(code.toStdString()), FinaStatDetailTemplateTreeItem::AmountColumn)
                 .data()
                 .toString(),
             amount);
    QCOMPARE(countItems(fx.editor().rootItem()), static_cast<int>(fx.serviceItems().size()));
    QVERIFY(fx.messages().texts().isEmpty());
}

void TestFinaStatDetailTemplateForm::savedItemStaysAsTheServiceTookIt_data()
{
    QTest::addColumn<QString>("edited"); // the item whose field is changed
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    // The field's name in hbzj's later amount update. Renaming hbzj's name shows under "name";
    // renaming its parent ldzc shows under "parent_code".
    QTest::addColumn<QString>("key"); // in the amount's update of hbzj
    // clang-format off
    QTest::newRow("name of the item")    << "hbzj" << "lineEditName" << "现金" << "name";
    // ldzc's code is changed. hbzj is a child of ldzc, so hbzj's later update has to name the new
    // parent code.
    QTest::newRow("code of its parent")  << "ldzc" << "lineEditCode" << "ldzc_new" << "parent_code";
    // clang-format on
}

// The window manager's close comes while the save is out and the reply is slow: the window
// stays until the reply, and an amount typed afterwards sends what the service took.
void TestFinaStatDetailTemplateForm::savedItemStaysAsTheServiceTookIt()
{
    QFETCH(QString, edited);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, key);
    EditorFixture fx;
    const std::string path =
        "/api/fina-stat-detail-list/" + fx.item(edited.toStdString())->id + "/";
    // Status 0 with 1500 ms: the save is accepted late.
    fx.service().service().injectFailure("PUT", path, {0, 1500, false});
    fx.select(edited.toStdString());
    fx.click("buttonEdit");
    QPointer<FinaStatDetailTemplateEditForm> form = fx.editor().editForm();
    form->findChild<QLineEdit *>(field)->setText(value);
    form->findChild<QPushButton *>("buttonSave")->click();
    form->close(); // as the window manager's close does
    // Read right after the close. It is true only if the close was refused while the save was out.
    const bool stayed = form->isVisible();
    // The window closes once the reply has come.
    fx.waitClosed(form);
    fx.waitIdle();

    fx.service().service().clearRequestLog();
    QVERIFY(fx.editor().treeModel()->setData(
        fx.indexOf(fx.item("hbzj"), FinaStatDetailTemplateTreeItem::AmountColumn),
        QStringLiteral("100"), Qt::EditRole));
    QTRY_COMPARE(fx.requests("PUT", "/api/").size(), std::size_t(1));
    // The ledger's sending pointer becomes null once the amount's reply has been handled.
    QTRY_VERIFY(fx.item("hbzj")->amountLedger()->sending.isNull());
    // The amount update carries the field as the service took it in the earlier save.
    QCOMPARE(bodyOf(fx.requests("PUT", "/api/").front())[key.toStdString()], value.toStdString());
    for (const json &item : fx.serviceItems()) {
        if (item["id"] == fx.item("hbzj")->id) {
            QCOMPARE(item[key.toStdString()], value.toStdString());
            QCOMPARE(item["value"], "100.00");
        }
    }
    // A name is shown in the name column of hbzj. A parent's code is shown in the code column of
    // the renamed parent, found by its new code.
    const int column = key == "name" ? FinaStatDetailTemplateTreeItem::NameColumn
                                     : FinaStatDetailTemplateTreeItem::CodeColumn;
    const std::string shownAt = key == "name" ? "hbzj" : value.toStdString();
    QVERIFY(fx.item(shownAt));
    QCOMPARE(fx.indexOf(fx.item(shownAt), column).data().toString(), value);
    QVERIFY(fx.messages().texts().isEmpty());
    QVERIFY(stayed);
}

void TestFinaStatDetailTemplateForm::twoLoadsInFlightBuildOneTree()
{
    EditorFixture fx;
    // Status 0 with a 200 ms hold on the next GET, so the two loads asked for below are out at the
    // same time.
    fx.service().service().injectFailure("GET", "/api/fina-stat-detail-list/", {0, 200, false});
    fx.editor().refreshTreeViewSlot();
    fx.editor().refreshTreeViewSlot();
    fx.waitIdle();
    // One tree with every item once, not two trees merged or stacked.
    QTRY_COMPARE(countItems(fx.editor().rootItem()), static_cast<int>(fx.serviceItems().size()));
    // zczj's children are not doubled.
    QCOMPARE(fx.childCodes("zczj"), (std::vector<std::string>{"ldzc", "fldzc"}));
}

void TestFinaStatDetailTemplateForm::addChildAndSibling()
{
    EditorFixture fx;
    fx.select("ldzc");
    fx.click("buttonAddChild");
    FinaStatDetailTemplateAddForm *form = fx.editor().addForm();
    QVERIFY(form && form->isVisible() && form->isModal());
    QCOMPARE(form->windowTitle(), QString::fromStdString(titleNewItem));
    // The defaults a new item starts with.
    QCOMPARE(form->findChild<QLineEdit *>("lineEditName")->text(), QStringLiteral("尚未命名"));
    QCOMPARE(form->findChild<QLineEdit *>("lineEditCode")->text(), QStringLiteral("temp_code"));
    QCOMPARE(form->findChild<QLineEdit *>("lineEditValue")->text(), QStringLiteral("0.000000"));
    QCOMPARE(form->findChild<QComboBox *>("comboBoxComputeMode")->currentText(),
             QString::fromStdString(hintComputeModeManual));
    QCOMPARE(form->findChild<QLabel *>("labelHintComputeMode")->text(),
             QString::fromStdString(hintComputeModeManual));
    QCOMPARE(form->findChild<QLabel *>("labelHintPlusSign")->text(),
             QString::fromStdString(hintPlusSignPlus));
    QCOMPARE(form->findChild<QComboBox *>("comboBoxImmutable")->currentText(),
             QStringLiteral("可以删除，可以更改"));
    QCOMPARE(form->findChild<QLineEdit *>("lineEditParent")->text(),
             QStringLiteral("流动资产合计 --- ldzc"));
    // ldzc has seven children, in rows 0 to 6, so the new item takes sorting factor 7 and goes
    // after them.
    QCOMPARE(form->pendingItem()->sorting_factor, 7);

    form->findChild<QLineEdit *>("lineEditName")->setText(QStringLiteral("合同资产"));
    form->findChild<QLineEdit *>("lineEditCode")->setText(QStringLiteral("HTZC"));
    // The thousands comma is accepted: "1,234.5" is sent as 1234.5.
    form->findChild<QLineEdit *>("lineEditValue")->setText(QStringLiteral("1,234.5"));
    form->findChild<QPushButton *>("buttonCreate")->click();
    fx.waitClosed(form);
    fx.waitIdle();
    const json created = bodyOf(fx.requests("POST", "/api/fina-stat-detail-list/").back());
    QCOMPARE(created["code"], "HTZC"); // as typed
    QCOMPARE(created["value"].get<double>(), 1234.5);
    QCOMPARE(created["parent_code"], "ldzc");
    QCOMPARE(created["fina_stat"], fx.statId());
    // No id is sent; the service gives the new item one.
    QVERIFY(!created.contains("id"));
    // The new item is shown last under ldzc, at the place its sorting factor gives.
    QCOMPARE(fx.childCodes("ldzc").back(), "HTZC");

    fx.select("HTZC");
    // A sibling is added under the selected item's parent, ldzc.
    fx.click("buttonAddSibling");
    form = fx.editor().addForm();
    QCOMPARE(form->findChild<QLineEdit *>("lineEditParent")->text(),
             QStringLiteral("流动资产合计 --- ldzc"));
    form->findChild<QLineEdit *>("lineEditCode")->setText(QStringLiteral("sibling"));
    form->findChild<QPushButton *>("buttonCreate")->click();
    fx.waitClosed(form);
    fx.waitIdle();
    const std::vector<std::string> children = fx.childCodes("ldzc");
    // The last two children, in the order they were created.
    QCOMPARE(std::vector<std::string>(children.end() - 2, children.end()),
             (std::vector<std::string>{"HTZC", "sibling"}));
    QVERIFY(fx.messages().texts().isEmpty());
}

void TestFinaStatDetailTemplateForm::addUnderTheInvisibleRoot()
{
    EditorFixture fx;
    fx.select("zczj");
    fx.click("buttonAddSibling");
    FinaStatDetailTemplateAddForm *form = fx.editor().addForm();
    // zczj is top-level, so its sibling's parent is the invisible root, whose code is empty.
    QCOMPARE(form->findChild<QLineEdit *>("lineEditParent")->text(),
             QStringLiteral("rootItem(invisible) --- "));
    // Unreadable amounts are refused before anything is sent.
    for (const char *typed : {"abc", "12元", "1,5", ""}) {
        fx.messages().clear();
        form->findChild<QLineEdit *>("lineEditValue")->setText(QString::fromUtf8(typed));
        form->findChild<QPushButton *>("buttonCreate")->click();
        // One message for each press, and the form stays open.
        QCOMPARE(fx.messages().texts(), QStringList{QString::fromStdString(msgAmountNotNumber)});
        QVERIFY(fx.requests("POST", "/api/fina-stat-detail-list/").empty());
        QVERIFY(form->isVisible());
    }

    // Nothing selected in a tree with items: no form.
    form->close();
    // A tree with items and nothing selected opens no add window.
    fx.editor().findChild<QTreeView *>("treeView")->setCurrentIndex(QModelIndex());
    fx.editor().findChild<QPushButton *>("buttonAddChild")->click();
    QVERIFY(!fx.editor().addForm());
}

void TestFinaStatDetailTemplateForm::editChangesTheParentAndKeepsTheCase()
{
    EditorFixture fx;
    fx.select("ch");
    fx.click("buttonDisplay");
    FinaStatDetailTemplateEditForm *form = fx.editor().editForm();
    QVERIFY(form && form->isVisible());
    QCOMPARE(form->findChild<QLineEdit *>("lineEditParent")->text(),
             QStringLiteral("流动资产合计 --- ldzc"));
    // Picking fldzc changes the parent at once in the form's parent field.
    pickParent(form, fx, "fldzc");
    QCOMPARE(form->findChild<QLineEdit *>("lineEditParent")->text(),
             QStringLiteral("非流动资产合计 --- fldzc"));
    // Mixed upper and lower case, which has to reach the service as typed.
    form->findChild<QLineEdit *>("lineEditCode")->setText(QStringLiteral("CH_A01"));
    form->findChild<QLineEdit *>("lineEditFormula")->setText(QStringLiteral("Math.abs(1)"));
    form->findChild<QPushButton *>("buttonSave")->click();
    fx.waitClosed(form);
    fx.waitIdle();
    const json saved = bodyOf(fx.requests("PUT", "/api/fina-stat-detail-list/").back());
    QCOMPARE(saved["code"], "CH_A01");
    QCOMPARE(saved["formula"], "Math.abs(1)");
    QCOMPARE(saved["parent_code"], "fldzc");
    QCOMPARE(saved["sorting_factor"], 6); // behind the six children of its new parent
    // The item is shown last under its new parent.
    QCOMPARE(fx.childCodes("fldzc").back(), "CH_A01");
    QVERIFY(fx.item("CH_A01"));
}

void TestFinaStatDetailTemplateForm::childrenFollowARenamedCode_data()
{
    QTest::addColumn<bool>("typeAmount");
    // clang-format off
    QTest::newRow("amount typed into a child") << true;
    QTest::newRow("child moved down")          << false;
    // clang-format on
}

// A parent's code changed in the edit form: its children's later updates name the new code.
void TestFinaStatDetailTemplateForm::childrenFollowARenamedCode()
{
    QFETCH(bool, typeAmount);
    EditorFixture fx;
    fx.select("ldzc");
    fx.click("buttonEdit");
    FinaStatDetailTemplateEditForm *form = fx.editor().editForm();
    // ldzc's code is renamed and saved before anything else is sent.
    form->findChild<QLineEdit *>("lineEditCode")->setText(QStringLiteral("ldzc_new"));
    form->findChild<QPushButton *>("buttonSave")->click();
    fx.waitClosed(form);
    fx.waitIdle();
    // The log is cleared so that only the children's later updates are checked.
    fx.service().service().clearRequestLog();

    if (typeAmount) {
        fx.editor().treeModel()->setData(
            fx.indexOf(fx.item("hbzj"), FinaStatDetailTemplateTreeItem::AmountColumn),
            QStringLiteral("100"), Qt::EditRole);
        // An amount typed into hbzj sends one update.
        QTRY_COMPARE(fx.requests("PUT", "/api/").size(), std::size_t(1));
    } else {
        fx.select("hbzj");
        fx.click("buttonMoveDown");
        // A move down sends two updates, hbzj's and its neighbour's.
        QTRY_COMPARE(fx.requests("PUT", "/api/").size(), std::size_t(2));
    }
    fx.waitIdle();
    QTRY_VERIFY(fx.item("hbzj")->amountLedger()->sending.isNull()); // its reply has been handled
    QVERIFY2(fx.messages().texts().isEmpty(), qPrintable(fx.messages().texts().join('|')));
    for (const auto &request : fx.requests("PUT", "/api/"))
        QCOMPARE(bodyOf(request)["parent_code"], "ldzc_new");
    for (const json &item : fx.serviceItems()) {
        if (item["code"] == "hbzj") {
            // Typed: value 100 at hbzj's old place, factor 0. Moved: value unchanged at 0.00 and
            // factor 1, one row down.
            QCOMPARE(item["value"], typeAmount ? "100.00" : "0.00");
            QCOMPARE(item["sorting_factor"], typeAmount ? 0 : 1);
        }
    }
}

void TestFinaStatDetailTemplateForm::editRefusesItsOwnSubtreeAsParent()
{
    EditorFixture fx;
    fx.select("zczj");
    fx.click("buttonDisplay"); // immutable: the picker button is locked
    // On an immutable item the parent picker button is disabled.
    QVERIFY(!fx.editor().editForm()->findChild<QToolButton *>("buttonSelectParent")->isEnabled());
    fx.editor().editForm()->close();

    fx.select("ldzc");
    fx.click("buttonDisplay");
    FinaStatDetailTemplateEditForm *form = fx.editor().editForm();
    // Both a child of ldzc and ldzc itself are refused as its parent.
    for (const char *code : {"hbzj", "ldzc"}) {
        fx.messages().clear();
        pickParent(form, fx, code);
        QCOMPARE(fx.messages().texts(), QStringList{QString::fromStdString(msgParentInOwnSubtree)});
        // The parent field and the chosen code stay at ldzc's current parent.
        QCOMPARE(form->findChild<QLineEdit *>("lineEditParent")->text(),
                 QStringLiteral("资产总计 --- zczj"));
        QCOMPARE(form->chosenParentCode(), "zczj");
    }
    // The picker opened from the edit form takes no amounts.
    form->findChild<QToolButton *>("buttonSelectParent")->click();
    auto *picker = visibleTopLevel<FinaStatDetailTemplateSelectForm>();
    // This picker only chooses: its cells open no editor.
    QCOMPARE(picker->findChild<QTreeView *>("treeView")->editTriggers(),
             QAbstractItemView::NoEditTriggers);
    picker->close();
    QTRY_VERIFY(!visibleTopLevel<FinaStatDetailTemplateSelectForm>());

    form->findChild<QPushButton *>("buttonSave")->click();
    fx.waitClosed(form);
    fx.waitIdle();
    // The save sends the unchanged parent.
    QCOMPARE(bodyOf(fx.requests("PUT", "/api/fina-stat-detail-list/").back())["parent_code"],
             "zczj");
    // zczj's children are unchanged after the save.
    QCOMPARE(fx.childCodes("zczj"), (std::vector<std::string>{"ldzc", "fldzc"}));
}

void TestFinaStatDetailTemplateForm::editAfterAFinalFailureSendsWhatTheFormShows()
{
    EditorFixture fx;
    fx.select("hbzj");
    fx.click("buttonDisplay");
    FinaStatDetailTemplateEditForm *form = fx.editor().editForm();
    // The activated signal writes the compute mode into the tree item before any save.
    choose(form, "comboBoxComputeMode", FinaStatDetailTemplateTreeItem::ByFormula);
    // Written into the tree at once.
    QCOMPARE(fx.item("hbzj")->compute_mode, int(FinaStatDetailTemplateTreeItem::ByFormula));
    form->findChild<QLineEdit *>("lineEditFormula")->setText(QStringLiteral("{{ch}}"));

    const std::string path = "/api/fina-stat-detail-list/" + fx.item("hbzj")->id + "/";
    // Three 500s refuse the save for good.
    for (int i = 0; i < 3; ++i)
        fx.service().service().injectFailure("PUT", path, {500, 0, false});
    form->findChild<QPushButton *>("buttonSave")->click();
    // One message for the final failure.
    QTRY_COMPARE(fx.messages().count(), 1);
    QCOMPARE(fx.requests("PUT", path).size(), std::size_t(3));
    // The tree item gets its old mode back after the final failure.
    QCOMPARE(fx.item("hbzj")->compute_mode,
             int(FinaStatDetailTemplateTreeItem::ManualInput)); // the tree item is restored
    QVERIFY(form->isVisible());

    // A second save, now with nothing failing, sends the mode the form still shows, not the one
    // restored in the tree.
    form->findChild<QPushButton *>("buttonSave")->click();
    fx.waitClosed(form);
    QCOMPARE(bodyOf(fx.requests("PUT", path).back())["compute_mode"],
             int(FinaStatDetailTemplateTreeItem::ByFormula));
}

void TestFinaStatDetailTemplateForm::immutableItemIsLocked()
{
    EditorFixture fx;
    fx.select("zczj");
    fx.click("buttonDisplay");
    FinaStatDetailTemplateEditForm *form = fx.editor().editForm();
    // Name, code, sign and the immutable flag are locked. Compute mode and formula stay editable.
    QVERIFY(form->findChild<QLineEdit *>("lineEditName")->isReadOnly());
    QVERIFY(form->findChild<QLineEdit *>("lineEditCode")->isReadOnly());
    QVERIFY(!form->findChild<QComboBox *>("comboBoxPlusSign")->isEnabled());
    QVERIFY(!form->findChild<QComboBox *>("comboBoxImmutable")->isEnabled());
    QVERIFY(form->findChild<QComboBox *>("comboBoxComputeMode")->isEnabled());
    QVERIFY(!form->findChild<QLineEdit *>("lineEditFormula")->isReadOnly());

    // A failed save gives the form back; the lock stays.
    const std::string path = "/api/fina-stat-detail-list/" + fx.item("zczj")->id + "/";
    // Three 403s refuse the save for good.
    for (int i = 0; i < 3; ++i)
        fx.service().service().injectFailure("PUT", path, {403, 0, false});
    form->findChild<QPushButton *>("buttonSave")->click();
    QTRY_COMPARE(fx.messages().texts(),
                 QStringList{QString::fromStdString(msgNoOperationPermission)});
    // The failed save gives back a usable save button, while the picker button stays locked.
    QVERIFY(form->findChild<QPushButton *>("buttonSave")->isEnabled());
    QVERIFY(!form->findChild<QToolButton *>("buttonSelectParent")->isEnabled());
}

void TestFinaStatDetailTemplateForm::immutableItemTakesOnlyAnAmount_data()
{
    QTest::addColumn<EditorStep>("step");
    // True when the change is sent, false when it is refused before sending.
    QTest::addColumn<bool>("saved"); // else refused before sending

    QTest::newRow("amount typed into its cell") << EditorStep([](EditorFixture &fx) {
        QVERIFY(fx.editor().treeModel()->setData(
            fx.indexOf(fx.item("hbzj"), FinaStatDetailTemplateTreeItem::AmountColumn),
            QStringLiteral("500"), Qt::EditRole));
    }) << true;
    QTest::newRow("amount saved in the edit form") << EditorStep([](EditorFixture &fx) {
        editAndSave(fx, "hbzj", [](QWidget *form) {
            form->findChild<QLineEdit *>("lineEditValue")->setText(QStringLiteral("500"));
        });
    }) << true;
    QTest::newRow("description changed") << EditorStep([](EditorFixture &fx) {
        editAndSave(fx, "hbzj", [](QWidget *form) {
            form->findChild<QTextEdit *>("textEditDesc")->setPlainText(QStringLiteral("新说明"));
        });
    }) << false;
    QTest::newRow("formula mode with a formula") << EditorStep([](EditorFixture &fx) {
        editAndSave(fx, "hbzj", [](QWidget *form) {
            choose(form, "comboBoxComputeMode", FinaStatDetailTemplateTreeItem::ByFormula);
            form->findChild<QLineEdit *>("lineEditFormula")->setText(QStringLiteral("{{ch}}"));
        });
    }) << false;
    QTest::newRow("formula mode without a formula") << EditorStep([](EditorFixture &fx) {
        editAndSave(fx, "hbzj", [](QWidget *form) {
            choose(form, "comboBoxComputeMode", FinaStatDetailTemplateTreeItem::ByFormula);
        });
    }) << false;
}

// An item marked immutable is neither deleted nor changed: its amount is still entered, in its
// cell or in the edit form, and every other change is refused before anything is sent.
void TestFinaStatDetailTemplateForm::immutableItemTakesOnlyAnAmount()
{
    QFETCH(EditorStep, step);
    QFETCH(bool, saved);
    EditorFixture fx;
    // A copy of the service's hbzj, sent back with no id, a zero amount and the immutable flag
    // set.
    json cash;
    for (const json &item : fx.serviceItems())
        if (item["code"] == "hbzj")
            cash = item;
    const std::string path = "/api/fina-stat-detail-list/" + cash["id"].get<std::string>() + "/";
    cash.erase("id");
    cash["value"] = 0;
    cash["immutable"] = true;
    // The staff token lets the fixture write the service directly. A reload then brings the flag
    // into the tree.
    QCOMPARE(fx.service().put(path, cash, fx.token()).status, 200);
    fx.editor().refreshTreeViewSlot();
    fx.waitIdle();
    QVERIFY(fx.item("hbzj")->immutable);
    // The log is cleared so that only the step's requests are counted.
    fx.service().service().clearRequestLog();

    step(fx);
    QVERIFY(!QTest::currentTestFailed());
    if (saved) {
        // One update, whether sent from the cell or from the edit window.
        QTRY_COMPARE(fx.requests("PUT", path).size(), std::size_t(1));
        QTRY_VERIFY(fx.item("hbzj")->amountLedger()->sending.isNull());
        fx.waitIdle();
        // The amount sent is the 500 typed.
        QCOMPARE(bodyOf(fx.requests("PUT", path).front())["value"].get<double>(), 500.0);
        QVERIFY(fx.messages().texts().isEmpty());
    } else {
        FinaStatDetailTemplateEditForm *form = fx.editor().editForm();
        // One refusal message.
        QCOMPARE(fx.messages().texts(),
                 QStringList{QString::fromStdString(msgFixedItemNotEditable)});
        // The form stays open for the user to undo the change.
        QVERIFY(form->isVisible());
        QVERIFY(form->findChildren<QNetworkAccessManager *>().isEmpty()); // nothing sent
        QVERIFY(form->findChild<QPushButton *>("buttonSave")->isEnabled());
        // The tree keeps what the service holds.
        QCOMPARE(fx.item("hbzj")->compute_mode, int(FinaStatDetailTemplateTreeItem::ManualInput));
        QCOMPARE(fx.item("hbzj")->desc, cash["desc"].get<std::string>());
    }
}

void TestFinaStatDetailTemplateForm::formulaModeNeedsAFormula_data()
{
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("method");
    // The edit window sends a PUT on save; the add window sends a POST on create.
    QTest::newRow("edit form") << "buttonDisplay"
                               << "buttonSave"
                               << "PUT";
    QTest::newRow("add form") << "buttonAddChild"
                              << "buttonCreate"
                              << "POST";
}

// An item computed by a formula computes nothing without one: an empty or blank formula is
// refused before anything is sent.
void TestFinaStatDetailTemplateForm::formulaModeNeedsAFormula()
{
    QFETCH(QString, opener);
    QFETCH(QString, sender);
    QFETCH(QString, method);
    EditorFixture fx;
    fx.service().service().clearRequestLog();
    // ch is the item edited, or the parent of the new item.
    fx.select("ch");
    fx.click(opener.toStdString().c_str());
    // Only one of the two windows opens for each opener.
    QWidget *form = fx.editor().editForm();
    if (!form)
        form = fx.editor().addForm();
    QVERIFY(form);
    // The formula mode is chosen through activated, as a user would choose it.
    choose(form, "comboBoxComputeMode", FinaStatDetailTemplateTreeItem::ByFormula);
    auto *send = form->findChild<QPushButton *>(sender);
    // Both an empty formula and one of spaces only are refused.
    for (const QString &formula : {QString(), QStringLiteral("  ")}) {
        fx.messages().clear();
        form->findChild<QLineEdit *>("lineEditFormula")->setText(formula);
        send->click();
        QCOMPARE(fx.messages().texts(), QStringList{QString::fromStdString(msgFormulaEmpty)});
        QVERIFY(form->isVisible());
        QVERIFY(form->findChildren<QNetworkAccessManager *>().isEmpty()); // nothing sent
    }
    // A real formula is sent as typed.
    form->findChild<QLineEdit *>("lineEditFormula")->setText(QStringLiteral("{{hbzj}} * 2"));
    send->click();
    fx.waitClosed(form);
    fx.waitIdle();
    const auto sent = fx.requests(method.toStdString(), "/api/fina-stat-detail-list/");
    QCOMPARE(sent.size(), std::size_t(1));
    QCOMPARE(bodyOf(sent.front())["formula"], "{{hbzj}} * 2");
    QCOMPARE(bodyOf(sent.front())["compute_mode"], int(FinaStatDetailTemplateTreeItem::ByFormula));
    // The one message is the refusal from the last loop pass; the send that went through added
    // none.
    QCOMPARE(fx.messages().count(), 1);
}

void TestFinaStatDetailTemplateForm::deleteTakesTheSubtree()
{
    EditorFixture fx;
    const std::size_t before = fx.serviceItems().size();
    fx.select("ldzc");
    fx.click("buttonDelete");
    // The question's title and its text, which names the item.
    QCOMPARE(fx.messages().requests().front().title, QStringLiteral("删除"));
    QCOMPARE(fx.messages().texts().front(),
             QString::fromStdString(msgConfirmDeleteItem).arg(QStringLiteral("流动资产合计")));
    // The recorder answered the question, so the delete goes ahead.
    fx.waitIdle();
    QVERIFY(!fx.item("ldzc"));
    QVERIFY(!fx.item("hbzj"));
    QCOMPARE(fx.childCodes("zczj"), std::vector<std::string>{"fldzc"});
    // Eight gone: ldzc and its seven children.
    QCOMPARE(fx.serviceItems().size(), before - 8);
    // The shown tree matches the service afterwards.
    QCOMPARE(fx.serviceItems().size(),
             static_cast<std::size_t>(countItems(fx.editor().rootItem())));
}

void TestFinaStatDetailTemplateForm::deleteOfAnImmutableItemIsRefused()
{
    EditorFixture fx;
    const std::size_t before = fx.serviceItems().size();
    // The question is answered Yes, but the service refuses, so a second message follows.
    fx.messages().answerNext(QMessageBox::Yes);
    fx.select("zczj");
    fx.click("buttonDelete");
    QTRY_COMPARE(fx.messages().count(), 2);
    QCOMPARE(fx.messages().texts().last(), QString::fromStdString(msgNoDeletePermission));
    QCOMPARE(fx.serviceItems().size(), before);
    // The refused item stays in the tree.
    QVERIFY(fx.item("zczj"));

    // No: nothing is sent.
    fx.messages().answerNext(QMessageBox::No);
    fx.select("hbzj");
    fx.service().service().clearRequestLog();
    fx.click("buttonDelete");
    QVERIFY(fx.requests("DELETE", "/api/").empty());
}

void TestFinaStatDetailTemplateForm::moveUpSendsTwoUpdatesAndRemembers()
{
    EditorFixture fx;
    fx.select("yspj"); // third child of ldzc
    fx.service().service().clearRequestLog();
    QElapsedTimer clock;
    clock.start();
    fx.click("buttonMoveUp");
    fx.waitIdle();
    // At least 20 ms pass between the move's start and its end, the wait held between its two
    // updates.
    QVERIFY(clock.elapsed() >= 20);
    const auto puts = fx.requests("PUT", "/api/fina-stat-detail-list/");
    QCOMPARE(puts.size(), std::size_t(2));
    QCOMPARE(bodyOf(puts[0])["code"], "yspj");
    // yspj goes from row 2 to row 1, and jyxjrzc from row 1 to row 2.
    QCOMPARE(bodyOf(puts[0])["sorting_factor"], 1);
    QCOMPARE(bodyOf(puts[1])["code"], "jyxjrzc");
    QCOMPARE(bodyOf(puts[1])["sorting_factor"], 2);
    QCOMPARE(fx.childCodes("ldzc")[1], "yspj");
    // The move clears the selection afterwards.
    QVERIFY(!fx.editor().findChild<QTreeView *>("treeView")->currentIndex().isValid());

    // Nothing selected: the same item, once asked.
    fx.messages().answerNext(QMessageBox::Yes);
    fx.click("buttonMoveUp");
    QCOMPARE(fx.messages().texts(),
             QStringList{QString::fromStdString(msgConfirmMoveUp).arg("应收票据", "yspj")});
    QCOMPARE(fx.messages().requests().front().title, QStringLiteral("上移"));
    fx.waitIdle();
    QCOMPARE(fx.childCodes("ldzc")[0], "yspj");

    // Answered No: nothing moves.
    fx.messages().answerNext(QMessageBox::No);
    fx.service().service().clearRequestLog();
    fx.click("buttonMoveDown");
    // No down move has been made yet, so nothing is remembered for it and no question is asked.
    QVERIFY(fx.messages().count() == 1); // no down move remembered yet: no question
    fx.select("hbzj");
    // This move down makes hbzj the remembered item for later down moves.
    fx.click("buttonMoveDown");
    fx.waitIdle();
    fx.messages().answerNext(QMessageBox::No);
    fx.service().service().clearRequestLog();
    // The question names hbzj; answered No, nothing is sent.
    fx.click("buttonMoveDown");
    QCOMPARE(fx.messages().texts().last(),
             QString::fromStdString(msgConfirmMoveDown).arg("货币资金", "hbzj"));
    QVERIFY(fx.requests("PUT", "/api/").empty());
}

void TestFinaStatDetailTemplateForm::moveAtTheEndsSendsNothing()
{
    EditorFixture fx;
    fx.service().service().clearRequestLog();
    fx.select("hbzj");
    // The first child moved up, the last child moved down, and the first top-level item moved up:
    // none of them can move.
    fx.click("buttonMoveUp");
    fx.select("ch");
    fx.click("buttonMoveDown");
    fx.select("zczj");
    fx.click("buttonMoveUp");
    QVERIFY(fx.requests("PUT", "/api/").empty());
    QCOMPARE(fx.childCodes("ldzc").front(), "hbzj");
    // No move happened: nothing is remembered.
    fx.editor().findChild<QTreeView *>("treeView")->setCurrentIndex(QModelIndex());
    fx.click("buttonMoveUp");
    fx.click("buttonMoveDown");
    QVERIFY(fx.messages().texts().isEmpty());
}

// Between a move's two updates the window answers: its events run while the move waits, and its
// buttons stay disabled until the move has ended, so clicks meanwhile move nothing more.
void TestFinaStatDetailTemplateForm::moveLeavesTheWindowAnswering()
{
    EditorFixture fx;
    // A static setting that makes the wait between updates 300 ms, long enough for several 10 ms
    // ticks to land inside it.
    FinaStatDetailTemplateForm::setMoveWaitMsForTesting(300);
    fx.service().service().clearRequestLog();
    auto *up = fx.editor().findChild<QPushButton *>("buttonMoveUp");
    auto *down = fx.editor().findChild<QPushButton *>("buttonMoveDown");
    int ticksInTheWait = 0;
    bool enabledDuringTheMove = false;
    QTimer ticks;
    connect(&ticks, &QTimer::timeout, this, [&] {
        // The busy cursor marks a move in progress.
        const bool busy = fx.editor().cursor().shape() == Qt::BusyCursor;
        enabledDuringTheMove |= busy && (up->isEnabled() || down->isEnabled());
        // The first update answered and the second not sent yet: no request out.
        if (busy && fx.editor().findChildren<QNetworkAccessManager *>().isEmpty() &&
            fx.requests("PUT", "/api/").size() == 1) {
            ++ticksInTheWait;
            // Clicks made inside that wait must start no move.
            up->click();
            down->click();
        }
    });
    ticks.start(10);
    fx.select("yspj"); // third child of ldzc
    fx.click("buttonMoveUp");
    fx.waitIdle();
    ticks.stop();
    QVERIFY(ticksInTheWait > 0);
    // The buttons never showed enabled while the move ran.
    QVERIFY(!enabledDuringTheMove);
    QVERIFY(up->isEnabled() && down->isEnabled());
    const auto puts = fx.requests("PUT", "/api/");
    QCOMPARE(puts.size(), std::size_t(2));
    QCOMPARE(bodyOf(puts[0])["code"], "yspj");
    QCOMPARE(bodyOf(puts[1])["code"], "jyxjrzc");
    QCOMPARE(fx.childCodes("ldzc")[1], "yspj");
    // One GET, the move's own reload; the clicks during the wait added none.
    QCOMPARE(fx.requests("GET", "/api/fina-stat-detail-list/").size(), std::size_t(1));
}

void TestFinaStatDetailTemplateForm::movesKeepTheUserOrderAfterAddsAndDeletes()
{
    EditorFixture fx;
    // Delete the second child, add one, move the new one up twice, move another down.
    fx.select("jyxjrzc");
    fx.click("buttonDelete");
    fx.waitIdle();
    fx.select("ldzc");
    fx.click("buttonAddChild");
    fx.editor().addForm()->findChild<QLineEdit *>("lineEditCode")->setText("new1");
    fx.editor().addForm()->findChild<QPushButton *>("buttonCreate")->click();
    fx.waitClosed(fx.editor().addForm());
    fx.waitIdle();
    QCOMPARE(fx.childCodes("ldzc"),
             (std::vector<std::string>{"hbzj", "yspj", "yszk", "yfkx", "qtysk", "ch", "new1"}));
    // new1 goes from row 6 to row 4 and lands between yfkx and qtysk. Then hbzj goes from row 0 to
    // row 1, past yspj.
    for (int i = 0; i < 2; ++i) {
        fx.select("new1");
        fx.click("buttonMoveUp");
        fx.waitIdle();
    }
    fx.select("hbzj");
    fx.click("buttonMoveDown");
    fx.waitIdle();
    const std::vector<std::string> arranged{"yspj", "hbzj", "yszk", "yfkx", "new1", "qtysk", "ch"};
    QCOMPARE(fx.childCodes("ldzc"), arranged);
    // The service keeps the same order for the next load.
    fx.editor().refreshTreeViewSlot();
    fx.waitIdle();
    QCOMPARE(fx.childCodes("ldzc"), arranged);
    QVERIFY(fx.messages().count() == 1); // the delete question only
}

void TestFinaStatDetailTemplateForm::firstMoveUpdateIsResent()
{
    EditorFixture fx;
    const std::string path = "/api/fina-stat-detail-list/" + fx.item("yszk")->id + "/";
    // Two 500s on yszk's update, the first update of its move up.
    fx.service().service().injectFailure("PUT", path, {500, 0, false});
    fx.service().service().injectFailure("PUT", path, {500, 0, false});
    const auto puts = moveUp(fx, "yszk");
    // Four PUTs: three attempts for yszk, then one for yspj.
    QCOMPARE(puts.size(), std::size_t(4));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(bodyOf(puts[static_cast<std::size_t>(i)])["code"], "yszk");
    QCOMPARE(bodyOf(puts[3])["code"], "yspj");
    QVERIFY(fx.messages().texts().isEmpty());
    // yszk ends at row 2 as moved, with no message.
    QCOMPARE(fx.childCodes("ldzc")[2], "yszk");
}

void TestFinaStatDetailTemplateForm::secondMoveUpdateIsResent_data()
{
    // clang-format off
    QTest::addColumn<int>("failures");
    QTest::newRow("fails twice, then goes: the tree is loaded again") << 2;
    QTest::newRow("fails for good: reported, nothing loaded") << 3;
    // clang-format on
}

void TestFinaStatDetailTemplateForm::secondMoveUpdateIsResent()
{
    QFETCH(int, failures);
    EditorFixture fx;
    const std::string path = "/api/fina-stat-detail-list/" + fx.item("yspj")->id + "/";
    // The failures go on yspj's update, the second update of the move.
    for (int i = 0; i < failures; ++i)
        fx.service().service().injectFailure("PUT", path, {500, 0, false});
    const auto puts = moveUp(fx, "yszk");
    QCOMPARE(puts.size(), std::size_t(4));
    QCOMPARE(bodyOf(puts[0])["code"], "yszk");
    for (std::size_t i = 1; i < 4; ++i) {
        QCOMPARE(bodyOf(puts[i])["code"], "yspj");
        // Each attempt sends yspj sorting factor 3, the row yszk left.
        QCOMPARE(bodyOf(puts[i])["sorting_factor"], 3);
    }
    const bool lost = failures > 2;
    // Three failures are final and reported once; two are absorbed by the third attempt.
    QCOMPARE(fx.messages().count(), lost ? 1 : 0);
    // The tree keeps the move even when its second update is lost.
    QCOMPARE(fx.childCodes("ldzc")[2], "yszk");
    QCOMPARE(fx.childCodes("ldzc")[3], "yspj");

    // A load asked for here is the only one after a final failure.
    fx.editor().refreshTreeViewSlot();
    fx.waitIdle();
    // With the move's second update lost, no reload followed it. Otherwise the move's reload and
    // the one asked for here make two GETs.
    QCOMPARE(fx.requests("GET", "/api/fina-stat-detail-list/").size(), std::size_t(lost ? 1 : 2));
}

// The tree moves the item at once; when the service refuses the move for good, the tree shows
// the service's order again instead of a move that was not made.
void TestFinaStatDetailTemplateForm::refusedMoveShowsTheServiceOrder()
{
    EditorFixture fx;
    const std::string path = "/api/fina-stat-detail-list/" + fx.item("yszk")->id + "/";
    // Three 403s refuse the move for good.
    for (int i = 0; i < 3; ++i)
        fx.service().service().injectFailure("PUT", path, {403, 0, false});
    fx.select("yszk");
    fx.click("buttonMoveUp");
    QTRY_COMPARE(fx.messages().count(), 1);
    fx.waitIdle();
    std::vector<std::string> onService;
    for (const json &item : fx.serviceItems())
        if (item["parent_code"] == "ldzc")
            onService.push_back(item["code"].get<std::string>());
    // The service still has yszk at row 3 under ldzc.
    QCOMPARE(onService.at(3), "yszk");
    // The tree goes back to the service's order.
    QTRY_COMPARE(fx.childCodes("ldzc"), onService);
}

void TestFinaStatDetailTemplateForm::moveWritesNoUnreadableAmount_data()
{
    QTest::addColumn<QString>("unreadable");
    // When the moved item's amount is unreadable, nothing is sent. When its neighbour's is, the
    // moved item's update goes out first.
    QTest::addColumn<int>("updates"); // sent before it
    QTest::newRow("the item moved") << "yspj" << 0;
    QTest::newRow("the item it changes places with") << "jyxjrzc" << 1;
}

// An item whose amount the service sent unreadable: a move, which writes the whole item, does
// not write it, says why, and shows the tree as the service holds it.
void TestFinaStatDetailTemplateForm::moveWritesNoUnreadableAmount()
{
    QFETCH(QString, unreadable);
    QFETCH(int, updates);
    EditorFixture fx;
    FinaStatDetailTemplateTreeItem *item = fx.item(unreadable.toStdString());
    const std::string name = item->name;
    // A NaN amount on the tree item, as the tests use for an amount the service sent unreadable.
    item->stored_value = std::numeric_limits<double>::quiet_NaN(); // as the reader leaves it
    const auto sent = moveUp(fx, "yspj");
    QCOMPARE(int(sent.size()), updates);
    for (const kservice::LoggedRequest &put : sent)
        QVERIFY(bodyOf(put)["code"] != unreadable.toStdString());
    QCOMPARE(
        fx.messages().texts(),
        QStringList{QString::fromStdString(msgAmountUnreadable).arg(QString::fromStdString(name))});
    std::vector<std::string> onService;
    for (const json &row : fx.serviceItems())
        if (row["parent_code"] == "ldzc")
            onService.push_back(row["code"].get<std::string>());
    QTRY_COMPARE(fx.childCodes("ldzc"), onService);
    // After the reload the item holds a finite amount again.
    QTRY_VERIFY(std::isfinite(fx.item(unreadable.toStdString())->stored_value));
}

void TestFinaStatDetailTemplateForm::editWritesNoUnreadableAmount_data()
{
    QTest::addColumn<QString>("typed");        // into the amount field; empty: left as shown
    // Whether NaN is set again after the save is clicked and before its body is built.
    QTest::addColumn<bool>("turnsUnreadable"); // while the save waits behind another write
    QTest::addColumn<int>("updates");
    QTest::newRow("amount left as shown") << "" << false << 0;
    QTest::newRow("amount typed over it") << "5" << false << 1;
    QTest::newRow("amount unreadable again when the save goes") << "5" << true << 0;
}

// An item whose amount the service sent unreadable: its edit window shows it as the tree does,
// and a save writes an amount only when one has been typed and is still there when it goes.
void TestFinaStatDetailTemplateForm::editWritesNoUnreadableAmount()
{
    QFETCH(QString, typed);
    QFETCH(bool, turnsUnreadable);
    QFETCH(int, updates);
    EditorFixture fx;
    FinaStatDetailTemplateTreeItem *item = fx.item("hbzj");
    const std::string name = item->name;
    const std::string path = "/api/fina-stat-detail-list/" + item->id + "/";
    item->stored_value = std::numeric_limits<double>::quiet_NaN(); // as the reader leaves it
    fx.select("hbzj");
    fx.click("buttonDisplay");
    QPointer<FinaStatDetailTemplateEditForm> form = fx.editor().editForm();
    QVERIFY(form);
    auto *amount = form->findChild<QLineEdit *>("lineEditValue");
    // The edit window shows the shared text for an unreadable amount, not a number.
    QCOMPARE(amount->text(), QString::fromStdString(textAmountUnreadable));
    if (!typed.isEmpty())
        amount->setText(typed);

    // An amount typed into another row goes first: the save waits for its reply, and its body is
    // built only then.
    QVERIFY(fx.editor().treeModel()->setData(
        fx.indexOf(fx.item("ch"), FinaStatDetailTemplateTreeItem::AmountColumn),
        QStringLiteral("7"), Qt::EditRole));
    form->findChild<QPushButton *>("buttonSave")->click();
    // NaN set again after the click but before the body is built, so the save sees the amount
    // unreadable when it goes.
    if (turnsUnreadable)
        item->stored_value = std::numeric_limits<double>::quiet_NaN();
    const QStringList unreadable{
        QString::fromStdString(msgAmountUnreadable).arg(QString::fromStdString(name))};
    if (updates) {
        fx.waitClosed(form);
        // The typed 5 is sent, and the window closes.
        QCOMPARE(bodyOf(fx.requests("PUT", path).at(0))["value"].get<double>(), typed.toDouble());
        QVERIFY(fx.messages().texts().isEmpty());
    } else {
        QTRY_COMPARE(fx.messages().texts(), unreadable);
        QVERIFY(form && form->isVisible());
        // The save button is enabled again, so the user can try once more.
        QTRY_VERIFY(form->findChild<QPushButton *>("buttonSave")->isEnabled());
    }
    fx.waitIdle();
    // The statement's shared queue of writes is empty: nothing is still waiting.
    QTRY_VERIFY(!vorn::statementWrites(fx.statId())->out());
    QCOMPARE(int(fx.requests("PUT", path).size()), updates);
}

void TestFinaStatDetailTemplateForm::amountSendsOneUpdate()
{
    EditorFixture fx;
    fx.service().service().clearRequestLog();
    FinaStatDetailTemplateTreeItem *cash = fx.item("hbzj");
    const QModelIndex amount = fx.indexOf(cash, FinaStatDetailTemplateTreeItem::AmountColumn);
    // A manually entered amount cell is editable in the model.
    QVERIFY(fx.editor().treeModel()->flags(amount) & Qt::ItemIsEditable);
    // A computed amount opens no editor.
    auto *tree = fx.editor().findChild<QTreeView *>("treeView");
    // ldzc's amount is computed, so asking the view to edit it opens no editor.
    tree->edit(fx.indexOf(fx.item("ldzc"), FinaStatDetailTemplateTreeItem::AmountColumn));
    QVERIFY(!tree->viewport()->findChild<QLineEdit *>());
    QVERIFY(fx.editor().treeModel()->setData(amount, QStringLiteral("1,234.5"), Qt::EditRole));
    const std::string path = "/api/fina-stat-detail-list/" + cash->id + "/";
    QTRY_COMPARE(fx.requests("PUT", path).size(), std::size_t(1));
    // The ledger's sending pointer becomes null once the reply has been handled.
    QTRY_VERIFY(cash->amountLedger()->sending.isNull()); // its reply has been handled
    // One PUT in all, not one for each column or a follow-up.
    QCOMPARE(fx.requests("PUT", "/api/").size(), std::size_t(1));
    QCOMPARE(bodyOf(fx.requests("PUT", path).front())["value"].get<double>(), 1234.5);
    // Shown with two decimals after the accepted update.
    QCOMPARE(amount.data().toString(), QStringLiteral("1234.50"));
}

void TestFinaStatDetailTemplateForm::typedAmountMustBeOneNumber_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("shown"); // "" for the amount shown before
    // Accepted and shown as "1234.50". The other rows are refused, and the amount shown before
    // stays.
    QTest::newRow("thousands commas") << "1,234.5" << true << "1234.50";
    QTest::newRow("letters after the number") << "12abc" << false << "";
    QTest::newRow("comma not between thousands") << "1,5" << false << "";
    QTest::newRow("letters alone") << "abc" << false << "";
}

// Typed into the amount cell's editor as a person types: a text that is not one number is
// refused with the message, nothing is sent, and the old amount stays.
void TestFinaStatDetailTemplateForm::typedAmountMustBeOneNumber()
{
    QFETCH(QString, typed);
    QFETCH(bool, sent);
    QFETCH(QString, shown);
    EditorFixture fx;
    fx.service().service().clearRequestLog();
    FinaStatDetailTemplateTreeItem *cash = fx.item("hbzj");
    const QModelIndex amount = fx.indexOf(cash, FinaStatDetailTemplateTreeItem::AmountColumn);
    const QString before = amount.data().toString();
    auto *tree = fx.editor().findChild<QTreeView *>("treeView");
    tree->edit(amount);
    auto *cell = tree->viewport()->findChild<QLineEdit *>();
    QVERIFY(cell);
    cell->selectAll();
    // keyClicks types through the cell's delegate as a person would, not through setData.
    QTest::keyClicks(cell, typed);
    QTest::keyClick(cell, Qt::Key_Return);
    if (sent) {
        QTRY_COMPARE(fx.requests("PUT", "/api/").size(), std::size_t(1));
        QTRY_VERIFY(cash->amountLedger()->sending.isNull()); // its reply has been handled
        QVERIFY(fx.messages().texts().isEmpty());
    } else {
        QTRY_COMPARE(fx.messages().texts(),
                     QStringList{QString::fromStdString(msgAmountNotNumber)});
        // No update was started, so there is no reply to wait for.
        QVERIFY(cash->amountLedger()->sending.isNull()); // no update was started
        QVERIFY(fx.requests("PUT", "/api/").empty());
    }
    // An empty expected text means the amount shown before the typing.
    QCOMPARE(amount.data().toString(), shown.isEmpty() ? before : shown);
}

void TestFinaStatDetailTemplateForm::dependentAmountsShowAtOnce_data()
{
    // hbzj holds 800 before each change; zczj is two levels above it and yyzj is the formula
    // {{ldzc}} - {{ldfz}} naming its parent (ldfz holds 0).
    QTest::addColumn<AmountsChange>("change");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("reloads");
    QTest::addColumn<int>("messages"); // the refusal's message, or the delete question

    QTest::newRow("amount typed and accepted")
        << AmountsChange([](AmountsCase &c) { c.typeAmount(QStringLiteral("1000")); }) << "1000.00"
        << false << 0;
    QTest::newRow("amount refused and restored") << AmountsChange([](AmountsCase &c) {
        for (int i = 0; i < 3; ++i)
            c.fx.service().service().injectFailure("PUT", c.path, {403, 0, false});
        // Three 403s refuse the amount for good, after the tree has shown it.
        c.typeAmount(QStringLiteral("1000"));
        // At once, before the reply; read as a view showing both rows reads them, so each is
        // owed a signal when the old amount comes back.
        QCOMPARE(c.shown("zczj"), QStringLiteral("1000.00"));
        QCOMPARE(c.shown("yyzj"), QStringLiteral("1000.00"));
        // Cleared here so the check at the end needs a signal for the restore of 800 itself.
        c.changedRows.clear();
        QTRY_COMPARE(c.fx.messages().count(), 1);
    }) << "800.00" << false << 1;
    QTest::newRow("edit form saves the amount") << AmountsChange([](AmountsCase &c) {
        c.edit([](QWidget *form) {
            // 500 saved through the edit window.
            form->findChild<QLineEdit *>("lineEditValue")->setText(QStringLiteral("500"));
        });
    }) << "500.00" << false << 0;
    QTest::newRow("edit form saves the sign") << AmountsChange([](AmountsCase &c) {
        // Sign index 1 makes hbzj count as −800.
        c.edit([](QWidget *form) { choose(form, "comboBoxPlusSign", 1); });
    }) << "-800.00" << false << 0;
    QTest::newRow("edit form saves the compute mode") << AmountsChange([](AmountsCase &c) {
        c.edit([](QWidget *form) {
            // hbzj has no children, so the sum of its children, and both rows above, are 0.
            choose(form, "comboBoxComputeMode", FinaStatDetailTemplateTreeItem::SumOfChildren);
        });
    }) << "0.00" << false << 0;
    QTest::newRow("edit form saves a formula") << AmountsChange([](AmountsCase &c) {
        c.edit([](QWidget *form) {
            choose(form, "comboBoxComputeMode", FinaStatDetailTemplateTreeItem::ByFormula);
            form->findChild<QLineEdit *>("lineEditFormula")
                ->setText(QStringLiteral("{{ch}} + 805"));
        });
    }) << "805.00" << false << 0;
    QTest::newRow("edit form saves the code") << AmountsChange([](AmountsCase &c) {
        c.edit([](QWidget *form) {
            form->findChild<QLineEdit *>("lineEditCode")->setText(QStringLiteral("hbzj_new"));
        });
        // Renaming the code leaves the amounts as they were, at 800.
        QVERIFY(c.fx.item("hbzj_new"));
    }) << "800.00" << false << 0;
    QTest::newRow("item added") << AmountsChange([](AmountsCase &c) {
        c.fx.select("ldzc");
        c.fx.click("buttonAddChild");
        FinaStatDetailTemplateAddForm *form = c.fx.editor().addForm();
        QVERIFY(form);
        form->findChild<QLineEdit *>("lineEditCode")->setText(QStringLiteral("new1"));
        // A new child of ldzc with 50 adds to hbzj's 800: 850.
        form->findChild<QLineEdit *>("lineEditValue")->setText(QStringLiteral("50"));
        form->findChild<QPushButton *>("buttonCreate")->click();
        c.fx.waitClosed(form);
    }) << "850.00" << true << 0;
    QTest::newRow("item deleted") << AmountsChange([](AmountsCase &c) {
        // Deleting hbzj leaves nothing under ldzc to add up: 0.
        c.fx.messages().answerNext(QMessageBox::Yes);
        c.fx.select("hbzj");
        c.fx.click("buttonDelete");
    }) << "0.00" << true << 1;
    QTest::newRow("item moved") << AmountsChange([](AmountsCase &c) {
        // A move keeps the amount at 800 but reloads.
        c.fx.select("hbzj");
        c.fx.click("buttonMoveDown");
    }) << "800.00" << true << 0;
    QTest::newRow("tree reloaded") << AmountsChange([](AmountsCase &c) {
        json body;
        for (const json &item : c.fx.serviceItems())
            if (item["code"] == "hbzj")
                body = item;
        body.erase("id");
        // 300 written to the service directly, then loaded.
        body["value"] = 300;
        QCOMPARE(c.fx.service().put(c.path, body, c.fx.token()).status, 200);
        c.fx.editor().refreshTreeViewSlot();
    }) << "300.00" << true << 0;
}

// Whatever changes an item, the rows whose amounts depend on it show the new amounts at once,
// and the model says so.
void TestFinaStatDetailTemplateForm::dependentAmountsShowAtOnce()
{
    QFETCH(AmountsChange, change);
    QFETCH(QString, expected);
    QFETCH(bool, reloads);
    QFETCH(int, messages);
    AmountsCase c;
    // Starts each row from an accepted 800 on hbzj.
    c.typeAmount(QStringLiteral("800"));
    QVERIFY(!QTest::currentTestFailed());
    // confirmedAmount shows that the service has answered 800.
    QTRY_VERIFY(c.fx.item("hbzj")->amountLedger()->confirmedAmount == 800);
    QCOMPARE(c.shown("zczj"), QStringLiteral("800.00"));
    QCOMPARE(c.shown("yyzj"), QStringLiteral("800.00"));

    // Only signals from the change itself are checked below.
    c.changedRows.clear();
    // A reload resets the model instead of sending dataChanged.
    QSignalSpy reset(c.model, &QAbstractItemModel::modelReset);
    change(c);
    QVERIFY(!QTest::currentTestFailed());
    c.fx.waitIdle();
    if (reloads)
        QTRY_VERIFY(!reset.isEmpty());
    QCOMPARE(c.shown("zczj"), expected);
    QCOMPARE(c.shown("yyzj"), expected);
    // The number of boxes the row expects, with their texts in the failure output.
    QVERIFY2(c.fx.messages().count() == messages, qPrintable(c.fx.messages().texts().join('|')));

    // Each row was signalled: by a reset after a reload, else by dataChanged over its amount.
    if (reloads)
        return;
    for (const char *code : {"zczj", "yyzj"}) {
        const QModelIndex amount =
            c.fx.indexOf(c.fx.item(code), FinaStatDetailTemplateTreeItem::AmountColumn);
        bool signalled = false;
        for (const QList<QVariant> &args : c.changedRows) {
            const QModelIndex from = args[0].value<QModelIndex>();
            const QModelIndex to = args[1].value<QModelIndex>();
            // A dataChanged counts when its range, under the same parent, covers both the row and
            // the amount column.
            signalled |= from.parent() == amount.parent() && from.row() <= amount.row() &&
                         amount.row() <= to.row() &&
                         from.column() <= FinaStatDetailTemplateTreeItem::AmountColumn &&
                         FinaStatDetailTemplateTreeItem::AmountColumn <= to.column();
        }
        QVERIFY2(signalled, code);
    }
}

void TestFinaStatDetailTemplateForm::importWindowIsMadeOnceAndKept()
{
    EditorFixture fx;
    fx.click("buttonImport");
    ImportExcelData *first = fx.editor().importExcelForm();
    QVERIFY(first);
    // The window is shown only once it is ready.
    if (first->isReady())
        QVERIFY(first->isVisible());
    first->close();
    fx.click("buttonImport");
    // The second click hands back the window made by the first.
    QCOMPARE(fx.editor().importExcelForm(), first);
}

// QTEST_MAIN builds main(), which creates a QApplication and runs every test slot of the class.
QTEST_MAIN(TestFinaStatDetailTemplateForm)
// Each item made and each item freed writes its line into the day's log file; for a reload and
// for closing the editor those lines come from another thread than the window's.
void TestFinaStatDetailTemplateForm::itemLinesAreAllLoggedOffTheWindowThread()
{
    // The log file is written below this temporary directory.
    testing::TempWorkDir workDir; // the log file is written below it
    std::atomic<int> onWindowThread{0};
    testing::LogRecorder log(vorn::logMessageHandler);
    // Counts item lines written on the window's thread, except the one line for the invisible
    // root.
    log.setOnLine([&](const QString &line) {
        // The invisible root is made on the window's thread, as a single line.
        if (line.contains(QLatin1String("FinaStatDetailTemplateTreeItem")) &&
            !line.contains(QLatin1String("rootItem(invisible)")) &&
            QThread::currentThread() == qApp->thread())
            ++onWindowThread;
    });
    // Counts a text in today's log file, dated in UTC, or returns −1 when the file cannot be
    // opened.
    auto fileLines = [](const char *part) {
        QFile file(vorn::logFilePath(QDateTime::currentDateTimeUtc()));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        return QString::fromUtf8(file.readAll()).count(QLatin1String(part));
    };
    const char *made = "called FinaStatDetailTemplateTreeItem constructor";
    const char *freed = "FinaStatDetailTemplateTreeItem destructor called";

    auto fx = std::make_unique<EditorFixture>();
    // Adds one for the root, which countItems leaves out.
    const int items = countItems(fx->editor().rootItem()) + 1; // with the root
    // A tree large enough for the counts to mean something.
    QVERIFY(items > 20);
    // Lines from pool threads are finished before the file is read.
    QThreadPool::globalInstance()->waitForDone();
    const int madeBefore = fileLines(made);
    const int freedBefore = fileLines(freed);

    fx->editor().refreshTreeViewSlot();
    fx->waitIdle();
    QCOMPARE(countItems(fx->editor().rootItem()) + 1, items);
    // The reload made one line for each item of the new tree.
    QCOMPARE(fileLines(made) - madeBefore, items);
    // The old tree is freed, one line per item, once the new tree has been painted.
    QTRY_COMPARE(fileLines(freed) - freedBefore, items); // once the new tree is painted

    // Destroying the fixture frees the editor and its tree.
    fx.reset();
    QThreadPool::globalInstance()->waitForDone();
    // Freed lines now cover both trees.
    QCOMPARE(fileLines(freed) - freedBefore, 2 * items);
    // No item line came from the window's thread.
    QCOMPARE(onWindowThread.load(), 0);
}

#include "tst_finastatdetailtemplateform.moc"
