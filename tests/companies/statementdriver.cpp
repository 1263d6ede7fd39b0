/*
 * Drives the company list, the statement list, the template picker, the summary form and the
 * line-item editor through their widgets, the way a user would click through them. The functions
 * form a chain. addCompany and openStatementList return the FinaStatForm. addStatement on that
 * form yields the new statement's id. openLineItemEditor takes that id. typeAmount then uses
 * indexOf to reach an item's amount cell. Every widget is found by its object name through
 * testing::child. Each step polls with a shared time limit and reports failure as false, null or
 * an empty string; it never asserts, so callers decide how to report.
 */
#include "statementdriver.h"

#include "companyaddform.h"
#include "companyform.h"
#include "constants.h"
#include "finastatchangeform.h"
#include "finastatdetailtemplateform.h"
#include "finastatdetailtemplateitemform.h"
#include "finastatdetailtemplatetreeitem.h"
#include "finastatdetailtemplatetreemodel.h"
#include "finastatform.h"
#include "finastattemplateselectform.h"
#include "windowdriver.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <vector>

namespace statementdriver {

namespace {

// Limit in milliseconds for each qWaitFor here. A chain of steps that all fail slowly can
// therefore take several multiples of this before returning.
constexpr int waitMs = 20000;

using testing::child;
using testing::rowShowing;

// Column 0 text of each row, in model order. addStatement compares a snapshot taken before the
// click with later ones to find the new statement's id.
QStringList idsShown(const QTableView *table)
{
    QStringList ids;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        ids << table->model()->index(row, 0).data().toString();
    return ids;
}

} // namespace

bool addCompany(CompanyForm &companies, const QString &name, const QString &description,
                const QString &trade)
{
    // Fetched before the click, because the list's table outlives the add form that comes and
    // goes.
    auto *table = child<QTableView>(&companies, "tableView");
    if (!testing::waitPressable(&companies, "buttonAdd"))
        return false;
    child<QPushButton>(&companies, "buttonAdd")->click();
    // Held in a QPointer because the form may be destroyed once it sends. The final wait then sees
    // null instead of a dangling pointer.
    QPointer<CompanyAddForm> form = testing::onlyVisible<CompanyAddForm>();
    if (!form)
        return false;
    child<QLineEdit>(form, "nameEdit")->setText(name);
    child<QPlainTextEdit>(form, "descEdit")->setPlainText(description);
    auto *trades = child<QComboBox>(form, "tradeCB");
    // When a trade is given, the step waits for the combo to list it before choosing it. If either
    // the wait or the choice fails, the add is abandoned before anything is sent. An empty trade
    // leaves the combo on its default.
    if (!trade.isEmpty() &&
        (!QTest::qWaitFor([&] { return trades->findText(trade) >= 0; }, waitMs) ||
         !testing::choose(trades, trade)))
        return false;
    child<QPushButton>(form, "addButton")->click();
    // Both conditions must hold: column 1 shows the name, and the form is gone or hidden. A
    // refused add that keeps the form open therefore returns false, even if the list already had
    // that name.
    return QTest::qWaitFor(
        [&] { return rowShowing(table, 1, name) >= 0 && (!form || !form->isVisible()); }, waitMs);
}

FinaStatForm *openStatementList(CompanyForm &companies, const QString &name)
{
    auto *table = child<QTableView>(&companies, "tableView");
    if (!QTest::qWaitFor([&] { return rowShowing(table, 1, name) >= 0; }, waitMs))
        return nullptr;
    // rowShowing is evaluated again, because its earlier result lived only inside the wait. The
    // first matching row is selected.
    table->selectRow(rowShowing(table, 1, name));
    child<QPushButton>(&companies, "buttonSelect")->click();
    // Read after the click; null means the select button opened no statement list.
    FinaStatForm *statements = companies.statementList();
    if (!statements || !QTest::qWaitFor([statements] { return statements->isVisible(); }, waitMs) ||
        !testing::waitPressable(statements, "buttonAdd"))
        return nullptr;
    return statements;
}

QString addStatement(FinaStatForm &statements, const QString &templateName, const QString &year)
{
    auto *table = child<QTableView>(&statements, "tableView");
    if (!testing::waitPressable(&statements, "buttonAdd"))
        return {};
    // Snapshot taken before the click, so ids that already existed are not mistaken for the new
    // one.
    const QStringList before = idsShown(table);
    child<QPushButton>(&statements, "buttonAdd")->click();
    FinaStatTemplateSelectForm *picker = statements.templatePicker();
    if (!picker)
        return {};
    auto *templates = child<QTableView>(picker, "tableView");
    if (!QTest::qWaitFor([&] { return rowShowing(templates, 1, templateName) >= 0; }, waitMs))
        return {};
    templates->selectRow(rowShowing(templates, 1, templateName));
    child<QPushButton>(picker, "buttonNextStep")->click();
    FinaStatChangeForm *summary = statements.createForm();
    // No wait here: the summary must already be showing as soon as the picker's next-step click
    // returns.
    if (!summary || !summary->isVisible())
        return {};
    // With a year, the period type is set to the yearly value from the constants, then the period
    // is set to the year. Without one, the summary form's defaults are sent.
    if (!year.isEmpty() && (!testing::choose(child<QComboBox>(summary, "comboPeriodType"),
                                             QString::fromStdString(periodTypeYear)) ||
                            !testing::choose(child<QComboBox>(summary, "comboPeriod"), year)))
        return {};
    child<QPushButton>(summary, "buttonUpdate")->click();
    QString added;
    // The wait's result is ignored: a timeout leaves added empty, and that is the failure return.
    // If several unseen ids appear, the last one in table order wins.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            for (const QString &id : idsShown(table))
                if (!before.contains(id))
                    added = id;
            return !added.isEmpty();
        },
        waitMs));
    return added;
}

FinaStatDetailTemplateForm *openLineItemEditor(FinaStatForm &statements, const QString &statementId)
{
    auto *table = child<QTableView>(&statements, "tableView");
    if (!testing::waitPressable(&statements, "buttonEnter"))
        return nullptr;
    // Statements are matched by id in column 0, unlike the name lookups in column 1 above.
    const int row = rowShowing(table, 0, statementId);
    if (row < 0)
        return nullptr;
    table->selectRow(row);
    child<QPushButton>(&statements, "buttonEnter")->click();
    FinaStatDetailTemplateForm *editor = statements.lineItemEditor();
    // A null editor short-circuits to false. Loaded means the root has children and the editor's
    // cursor is no longer busy.
    const bool loaded = editor && QTest::qWaitFor(
                                      [editor] {
                                          return editor->rootItem() &&
                                                 editor->rootItem()->childCount() > 0 &&
                                                 editor->cursor().shape() != Qt::BusyCursor;
                                      },
                                      waitMs);
    return loaded ? editor : nullptr;
}

QModelIndex indexOf(FinaStatDetailTemplateForm &editor, FinaStatDetailTemplateTreeItem *item,
                    int column)
{
    std::vector<int> rows;
    // Climbs parent links up to, but not including, the root, prepending each row so that rows
    // reads top-down. For example, an item at row 2 under a top-level item at row 0 gives {0, 2}.
    // A null item leaves rows empty and yields an invalid index.
    for (FinaStatDetailTemplateTreeItem *up = item; up && up != editor.rootItem();
         up = up->parentItem())
        rows.insert(rows.begin(), up->row());
    QModelIndex index;
    // Descends from the invalid root index through column 0 at every level, because children hang
    // off column-0 parents. Only the final index moves to the requested column.
    for (int row : rows)
        index = editor.treeModel()->index(row, 0, index);
    return index.siblingAtColumn(column);
}

bool typeAmount(FinaStatDetailTemplateForm &editor, const std::string &code, const QString &text)
{
    // Searches by code from the editor's root, so any depth of the tree is covered.
    FinaStatDetailTemplateTreeItem *item = findTemplateItemByCode(code, editor.rootItem());
    if (!item)
        return false;
    const QModelIndex amount = indexOf(editor, item, FinaStatDetailTemplateTreeItem::AmountColumn);
    // setData is attempted only on cells the model flags as editable; its own result decides
    // success.
    return (editor.treeModel()->flags(amount) & Qt::ItemIsEditable) &&
           editor.treeModel()->setData(amount, text, Qt::EditRole);
}

} // namespace statementdriver
