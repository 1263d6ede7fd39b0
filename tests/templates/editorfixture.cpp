/*
 * Sets up a template editor against the service for one test. It shortens the editor's waits,
 * signs in as staff, and turns on the service's test hooks. It then finds the seeded balance-sheet
 * template by name, shows its form and waits until the form is idle. The destructor deletes the
 * form before the waits are restored. Helpers map item codes to tree nodes and model indexes,
 * select and click in the form, and read the service's items and request log.
 */
#include "editorfixture.h"

#include "finastatdetailtemplateitemform.h"
#include "finastatdetailtemplatetreeitem.h"
#include "finastatdetailtemplatetreemodel.h"

#include <QPushButton>
#include <QTreeView>
#include <QtTest>

#include <stdexcept>

namespace templatetest {

EditorFixture::EditorFixture(bool readOnly)
{
    FinaStatDetailTemplateForm::setMoveWaitMsForTesting(20);
    FinaStatDetailTemplateItemForm::setResendWaitMsForTesting(20);
    session.signInAs("staff", kservice::ServiceOptions().staffPassword);
    service().service().setTestHooksEnabled(true);
    // Only the first page of templates is searched; if several share the name, the last one listed
    // is used.
    const json page = service().get("/api/fina-stat-list/?is_template=True", token()).value();
    for (const json &stat : page["results"])
        if (stat["name"] == "一般企业资产负债表")
            templateId = stat["id"].get<std::string>();
    if (templateId.empty())
        throw std::runtime_error("no balance-sheet template seeded");
    form = std::make_unique<FinaStatDetailTemplateForm>(templateId, "一般企业资产负债表", readOnly,
                                                        false, std::string());
    form->show();
    waitIdle();
}

// The form is destroyed while the short waits still apply; the class defaults are then put back
// for later tests.
EditorFixture::~EditorFixture()
{
    form.reset();
    FinaStatDetailTemplateForm::setMoveWaitMsForTesting(FinaStatDetailTemplateForm::moveWaitMs);
    FinaStatDetailTemplateItemForm::setResendWaitMsForTesting(
        FinaStatDetailTemplateItemForm::resendWaitMs);
}

void EditorFixture::waitIdle()
{
    // A reply slot that sends on marks the editor busy again before it returns, and the editor
    // stays busy through a move's waits: the first idle moment is the end of the chain.
    QTRY_VERIFY_WITH_TIMEOUT(form->cursor().shape() != Qt::BusyCursor, 10000);
}

// A QPointer turns null on deletion, so a window that deletes itself also counts as closed.
void EditorFixture::waitClosed(QWidget *window)
{
    const QPointer<QWidget> watched = window;
    QTRY_VERIFY(watched.isNull() || !watched->isVisible());
}

FinaStatDetailTemplateTreeItem *EditorFixture::item(const std::string &code)
{
    return findTemplateItemByCode(code, form->rootItem());
}

// Collects row numbers from the node up to the root: for example, {2, 0} for the first child of
// the third top-level item. These rows are walked down in column 0, where children hang, and the
// column changes only at the end. A null node or the root gives an invalid index. Another model is
// walked with the same rows.
QModelIndex EditorFixture::indexOf(FinaStatDetailTemplateTreeItem *node, int column,
                                   const QAbstractItemModel *model)
{
    std::vector<int> rows;
    for (FinaStatDetailTemplateTreeItem *up = node; up && up != form->rootItem();
         up = up->parentItem())
        rows.insert(rows.begin(), up->row());
    if (!model)
        model = form->treeModel();
    QModelIndex index;
    for (int row : rows)
        index = model->index(row, 0, index);
    return index.siblingAtColumn(column);
}

// A code that is not found throws rather than clearing the selection.
void EditorFixture::select(const std::string &code)
{
    FinaStatDetailTemplateTreeItem *node = item(code);
    if (!node)
        throw std::runtime_error("no item " + code);
    form->findChild<QTreeView *>("treeView")->setCurrentIndex(indexOf(node));
}

void EditorFixture::click(const char *button)
{
    form->findChild<QPushButton *>(button)->click();
}

// An empty code lists the top-level items; an unknown code gives an empty list.
std::vector<std::string> EditorFixture::childCodes(const std::string &parentCode)
{
    std::vector<std::string> codes;
    FinaStatDetailTemplateTreeItem *parent =
        parentCode.empty() ? form->rootItem() : item(parentCode);
    for (int i = 0; parent && i < parent->childCount(); ++i)
        codes.push_back(parent->child(i)->code);
    return codes;
}

json EditorFixture::serviceItems()
{
    return service()
        .get("/api/fina-stat-detail-list/?fina_stat=" + templateId, token())
        .value()["results"];
}

// The method must match exactly; rfind from position 0 matches pathStart only as a prefix of the
// path.
std::vector<kservice::LoggedRequest> EditorFixture::requests(const std::string &method,
                                                             const std::string &pathStart)
{
    std::vector<kservice::LoggedRequest> found;
    for (const kservice::LoggedRequest &request : service().service().requestLog())
        if (request.method == method && request.path.rfind(pathStart, 0) == 0)
            found.push_back(request);
    return found;
}

} // namespace templatetest
