#include "finastatdetailtemplateform.h"

#include "checkedreply.h"
#include "constants.h"
#include "finastatdetailtemplateaddform.h"
#include "finastatdetailtemplateeditform.h"
#include "finastatdetailtemplateitemform.h"
#include "finastatdetailtemplatetreeitem.h"
#include "finastatdetailtemplatetreemodel.h"
#include "helpers.h"
#include "importexceldata.h"
#include "lineitemjson.h"
#include "lineitemtreeworker.h"
#include "messagebox.h"
#include "request.h"
#include "session.h"
#include "statementwrites.h"
#include "ui_finastatdetailtemplateform.h"
#include "urlid.h"
#include "write.h"

#include <QAbstractItemDelegate>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QNetworkReply>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOption>

#include <algorithm>

using vorn::text;

namespace {

int currentMoveWaitMs = FinaStatDetailTemplateForm::moveWaitMs;

const QEvent::Type dropRetiredEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

FinaStatDetailTemplateTreeItem *findItemById(FinaStatDetailTemplateTreeItem *root,
                                             const std::string &id)
{
    std::vector<FinaStatDetailTemplateTreeItem *> items;
    collectTemplateItems(root, items);
    for (FinaStatDetailTemplateTreeItem *item : items)
        if (item != root && item->id == id)
            return item;
    return nullptr;
}

} // namespace

void FinaStatDetailTemplateForm::setMoveWaitMsForTesting(int ms)
{
    currentMoveWaitMs = ms;
}

FinaStatDetailTemplateForm::FinaStatDetailTemplateForm(std::string statId, std::string statName,
                                                       bool readOnlyMode, bool withTemplateTitle,
                                                       std::string secondName, QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::FinaStatDetailTemplateForm)
    , finaStatId(std::move(statId))
    , name(std::move(statName))
    , readOnly(readOnlyMode)
    , templateTitle(withTemplateTitle)
{
    ui->setupUi(this);
    moveWait.setSingleShot(true);
    connect(&moveWait, &QTimer::timeout, this, [this] { std::exchange(nextMoveSend, nullptr)(); });
    vorn::whenWindowUseEnds(this, [this] { reloadIfUnused(); });
    writes = vorn::statementWrites(finaStatId);
    connect(writes.get(), &vorn::StatementWrites::settled, this,
            &FinaStatDetailTemplateForm::reloadIfUnused, Qt::QueuedConnection);
    // What the service holds is read back once the writes have settled.
    connect(writes.get(), &vorn::StatementWrites::outcomeUnknown, this,
            [this] { reloadWhenUnused = true; });
    model = new FinaStatDetailTemplateTreeModel(this);
    root = makeRoot();
    model->setRootItem(root.get());
    ui->treeView->setModel(model);
    // The viewport fills its own background (see eventFilter), so a repaint of the rows need not
    // paint the frame, title bar and buttons of this translucent window beneath it first.
    ui->treeView->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    ui->treeView->viewport()->installEventFilter(this);
    // An amount being typed holds the tree too (see treeMustStay).
    connect(ui->treeView->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            &FinaStatDetailTemplateForm::reloadIfUnused, Qt::QueuedConnection);

    connect(ui->buttonDisplay, &QPushButton::clicked, this,
            &FinaStatDetailTemplateForm::showFinaStatDetailTemplateEditFormSlot);
    connect(ui->buttonEdit, &QPushButton::clicked, this,
            &FinaStatDetailTemplateForm::showFinaStatDetailTemplateEditFormSlot);
    connect(ui->buttonAddChild, &QPushButton::clicked, this,
            &FinaStatDetailTemplateForm::showFinaStatDetailTemplateAddFormSlot);
    connect(ui->buttonAddSibling, &QPushButton::clicked, this,
            &FinaStatDetailTemplateForm::clickButtonAddSiblingSlot);
    connect(ui->buttonDelete, &QPushButton::clicked, this,
            &FinaStatDetailTemplateForm::deleteItemSlot);
    connect(ui->buttonMoveUp, &QPushButton::clicked, this, &FinaStatDetailTemplateForm::moveUpSlot);
    connect(ui->buttonMoveDown, &QPushButton::clicked, this,
            &FinaStatDetailTemplateForm::moveDownSlot);
    connect(ui->buttonImport, &QPushButton::clicked, this,
            &FinaStatDetailTemplateForm::importExcel);

    const std::string blanks = "   ";
    vorn::setFormTitle(this, ui->customTitleBar,
                       templateTitle
                           ? titleDetailTemplateEditor + blanks + name
                           : titleStatementDataEntry + blanks + name + blanks + secondName);

    if (readOnly) {
        ui->treeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
        for (QPushButton *button :
             {ui->buttonDisplay, ui->buttonAddChild, ui->buttonAddSibling, ui->buttonMoveUp,
              ui->buttonMoveDown, ui->buttonDelete, ui->buttonImport, ui->buttonEdit}) {
            button->setEnabled(false);
            button->hide();
        }
    }
    refreshTreeViewSlot();
}

FinaStatDetailTemplateForm::~FinaStatDetailTemplateForm()
{
    addItemForm.reset();
    editItemForm.reset();
    importForm.reset();
    model->setRootItem(nullptr);
    building.reset(); // a tree still on its way is freed where it is
    dropRetired();
    vorn::freeLineItemTreeInBackground(std::move(root), true);
    delete ui;
}

std::unique_ptr<FinaStatDetailTemplateTreeItem> FinaStatDetailTemplateForm::makeRoot() const
{
    return std::make_unique<FinaStatDetailTemplateTreeItem>(
        "999999999999999", "rootItem(invisible)", "", 0, "", true, "temp_formula", 0, true,
        "temp_desc", 100, finaStatId, "2020-01-11T01:00:00Z", 1);
}

FinaStatDetailTemplateTreeItem *FinaStatDetailTemplateForm::selectedItem() const
{
    const QModelIndex current = ui->treeView->currentIndex();
    if (!current.isValid())
        return nullptr;
    return model->itemFor(current);
}

void FinaStatDetailTemplateForm::keepReadOnly()
{
    if (readOnly)
        ui->treeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

// The view keeps showing the present tree until the new one has arrived. One load runs at a
// time: a reload asked for meanwhile drops that load's reply and starts afresh.
void FinaStatDetailTemplateForm::refreshTreeViewSlot()
{
    if (loading) {
        reloadAgain = !reloadWhenUnused; // a load that waits is made afresh anyway
        reloadIfUnused();
        return;
    }
    loading = true;
    requestItemList();
}

void FinaStatDetailTemplateForm::requestItemList()
{
    // A list read while a write is queued or out, unanswered, may be read before the service
    // makes it, and the write may be answered before the tree is built: it is read again.
    loadBesideWrites = writes->unanswered();
    writesBeforeLoad = writes->startedSoFar();
    vorn::sendGetRequest(apiRootUrl + pathFinaStatDetailList +
                             "?fina_stat=" + vorn::urlId(finaStatId),
                         this, this, &FinaStatDetailTemplateForm::gotResponseSlot, true);
}

void FinaStatDetailTemplateForm::gotResponseSlot(QNetworkReply *reply)
{
    if (reloadAgain) {
        reloadAgain = false;
        reply->deleteLater();
        requestItemList();
        return;
    }
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply, loadResends,
                                                       [this] { requestItemList(); });
    keepReadOnly();
    if (!checked.ok()) {
        if (checked.failedForGood()) {
            loading = false;
            if (std::exchange(reloadAgain, false)) // asked for while the failure was shown
                refreshTreeViewSlot();
        }
        return;
    }
    // Every item made writes a log line: the tree is built on another thread, and the window
    // stays busy, answering, until it is shown.
    vorn::setWidgetBusy(this);
    building = std::make_unique<vorn::LineItemTreeBuild>(
        makeRoot(), checked.body(), this,
        [this](std::unique_ptr<FinaStatDetailTemplateTreeItem> built) {
            showBuiltTree(std::move(built));
        });
}

void FinaStatDetailTemplateForm::showBuiltTree(
    std::unique_ptr<FinaStatDetailTemplateTreeItem> built)
{
    building.reset();
    // A slot inside a box, or a window whose request is out, still works on the shown tree, and
    // may change what the service holds; a write started since the list was asked for may be
    // missing from it: the tree is loaded again once they are done.
    if (reloadAgain || treeMustStay() || loadBesideWrites ||
        writes->startedSoFar() != writesBeforeLoad) {
        reloadAgain = false;
        vorn::freeLineItemTreeInBackground(std::move(built));
        reloadWhenUnused = true;
        reloadIfUnused();
        return;
    }
    loading = false;
    letGoOfShownItems();
    model->setRootItem(built.get());
    retire(std::exchange(root, std::move(built)));
    vorn::setWidgetIdle(this);
    keepReadOnly();
    ui->treeView->expandAll();
    if (!widthsSet) {
        vorn::setTemplateTreeColumnWidths(ui->treeView);
        widthsSet = true;
    }
}

// Amounts typed and still on their way go with the tree: the window stays until they are in.
void FinaStatDetailTemplateForm::closeEvent(QCloseEvent *event)
{
    if (writes->out()) {
        event->ignore();
        return;
    }
    vorn::FramedWidget::closeEvent(event);
}

void FinaStatDetailTemplateForm::reloadIfUnused()
{
    if (reloadWhenUnused && !treeMustStay()) {
        reloadWhenUnused = false;
        requestItemList();
    }
}

// An open add or edit window, or a cell editor, holds what the user typed: a reload waits until
// it is closed rather than take it away.
bool FinaStatDetailTemplateForm::treeMustStay() const
{
    const auto open = [](QWidget *window) { return window && window->isVisible(); };
    // A cell's editor is a child of the rows area while it is shown.
    const QList<QWidget *> cells =
        ui->treeView->viewport()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    return vorn::inUse(addItemForm, editItemForm) || writes->out() || open(addItemForm.get()) ||
           open(editItemForm.get()) || std::any_of(cells.begin(), cells.end(), open);
}

void FinaStatDetailTemplateForm::startMove()
{
    if (!moveWrite)
        moveWrite = std::make_unique<vorn::StatementWrite>(finaStatId);
}

void FinaStatDetailTemplateForm::endMove()
{
    movedItem = nullptr;
    displacedItem = nullptr;
    moveWrite.reset();
}

// An add or edit window, and a move still under way, work on items of the tree that a reload
// replaces (one that another reply asked for, an import finishing): they end with it rather than
// go on with freed items. None of them is in use by now.
void FinaStatDetailTemplateForm::letGoOfShownItems()
{
    addItemForm.letGo();
    editItemForm.letGo();
    moveWait.stop();
    nextMoveSend = nullptr;
    endMove();
}

// The tree replaced is seen by no model any more. Freeing it and its reply takes a while, the
// more so with the items' log lines: done on another thread once the new tree has been painted.
void FinaStatDetailTemplateForm::retire(std::unique_ptr<FinaStatDetailTemplateTreeItem> oldRoot)
{
    dropRetired();
    retiredRoot = std::move(oldRoot);
    // Posted behind the view's update request, which has the same low priority.
    QCoreApplication::postEvent(this, new QEvent(dropRetiredEvent), Qt::LowEventPriority);
}

void FinaStatDetailTemplateForm::dropRetired()
{
    vorn::freeLineItemTreeInBackground(std::move(retiredRoot));
}

bool FinaStatDetailTemplateForm::eventFilter(QObject *watched, QEvent *event)
{
    // An add or edit window closed: a reload that waited for it may come now. One being deleted
    // is no longer of its type, and its holder may be gone.
    if (event->type() == QEvent::Hide && (qobject_cast<FinaStatDetailTemplateAddForm *>(watched) ||
                                          qobject_cast<FinaStatDetailTemplateEditForm *>(watched)))
        QMetaObject::invokeMethod(this, &FinaStatDetailTemplateForm::reloadIfUnused,
                                  Qt::QueuedConnection);
    if (event->type() == QEvent::Paint && watched == ui->treeView->viewport()) {
        // The fill the style sheet would otherwise have given the viewport.
        QWidget *viewport = ui->treeView->viewport();
        QStyleOption option;
        option.initFrom(viewport);
        QPainter painter(viewport);
        painter.fillRect(static_cast<QPaintEvent *>(event)->rect(),
                         option.palette.brush(viewport->backgroundRole()));
    }
    return vorn::FramedWidget::eventFilter(watched, event);
}

void FinaStatDetailTemplateForm::customEvent(QEvent *event)
{
    if (event->type() == dropRetiredEvent)
        dropRetired();
    vorn::FramedWidget::customEvent(event);
}

void FinaStatDetailTemplateForm::showFinaStatDetailTemplateAddFormSlot()
{
    addItemForm.letGo();
    FinaStatDetailTemplateTreeItem *parentItem = selectedItem();
    if (!parentItem) {
        if (root->childCount() > 0)
            return;
        parentItem = root.get();
    }
    watchClosing(addItemForm.replaceAndShow(&FinaStatDetailTemplateAddForm::addNewItemSignal, this,
                                            &FinaStatDetailTemplateForm::refreshTreeViewSlot,
                                            root.get(), parentItem));
}

void FinaStatDetailTemplateForm::clickButtonAddSiblingSlot()
{
    FinaStatDetailTemplateTreeItem *item = selectedItem();
    if (!item)
        return;
    watchClosing(addItemForm.replaceAndShow(&FinaStatDetailTemplateAddForm::addNewItemSignal, this,
                                            &FinaStatDetailTemplateForm::refreshTreeViewSlot,
                                            root.get(), item->parentItem()));
}

void FinaStatDetailTemplateForm::showFinaStatDetailTemplateEditFormSlot()
{
    FinaStatDetailTemplateTreeItem *item = selectedItem();
    if (!item)
        return;
    watchClosing(editItemForm.replaceAndShow(
        &FinaStatDetailTemplateEditForm::changeParentItemSignal, this,
        &FinaStatDetailTemplateForm::refreshTreeViewSlot, root.get(), item));
}

void FinaStatDetailTemplateForm::watchClosing(QWidget *window)
{
    window->installEventFilter(this);
}

void FinaStatDetailTemplateForm::deleteItemSlot()
{
    const FinaStatDetailTemplateTreeItem *item = selectedItem();
    if (!item)
        return;
    const std::string id = item->id;
    if (vorn::askYesNo(this, QStringLiteral("删除"),
                       text(msgConfirmDeleteItem).arg(text(item->name))))
        sendDeleteRequest(id);
}

void FinaStatDetailTemplateForm::sendDeleteRequest(const std::string &id)
{
    vorn::sendDeleteRequest(
        apiRootUrl + pathFinaStatDetailList + vorn::urlId(id) + "/", this, this,
        [this, id](QNetworkReply *reply) {
            deletedId = id;
            gotResponseOfDeleteSlot(reply);
        },
        true, writes);
}

void FinaStatDetailTemplateForm::gotResponseOfDeleteSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::DeleteRespChecker<>> checked(this, reply);
    keepReadOnly();
    if (!checked.ok())
        return;
    // The service closed up the siblings: a write queued behind this one carries their places.
    if (const FinaStatDetailTemplateTreeItem *gone = findItemById(root.get(), deletedId))
        vorn::closeUpSiblings(gone->parentItem(), gone);
    refreshTreeViewSlot();
}

void FinaStatDetailTemplateForm::moveUpSlot()
{
    if (FinaStatDetailTemplateTreeItem *item = selectedItem()) {
        moveItemUp(item);
        return;
    }
    if (upCode.empty() || upName.empty())
        return;
    if (!vorn::askYesNo(this, QStringLiteral("上移"),
                        text(msgConfirmMoveUp).arg(text(upName), text(upCode))))
        return;
    if (FinaStatDetailTemplateTreeItem *item = root->findItemByCode(upCode))
        moveItemUp(item);
}

void FinaStatDetailTemplateForm::moveDownSlot()
{
    if (FinaStatDetailTemplateTreeItem *item = selectedItem()) {
        moveItemDown(item);
        return;
    }
    if (downCode.empty())
        return;
    if (!vorn::askYesNo(this, QStringLiteral("下移"),
                        text(msgConfirmMoveDown).arg(text(downName), text(downCode))))
        return;
    if (FinaStatDetailTemplateTreeItem *item = root->findItemByCode(downCode))
        moveItemDown(item);
}

void FinaStatDetailTemplateForm::moveItemUp(FinaStatDetailTemplateTreeItem *item)
{
    const int position = item->row();
    if (position <= 0 || item == root.get())
        return;
    displacedItem = item->parentItem()->child(position - 1);
    upName = item->name;
    upCode = item->code;
    item->moveUp();
    takePlaces(item, displacedItem);
    movedItem = item;
    startMove();
    sendMoveFirstItemRequest(item);
}

void FinaStatDetailTemplateForm::moveItemDown(FinaStatDetailTemplateTreeItem *item)
{
    const int position = item->row();
    if (position < 0 || item == root.get() || position >= item->parentItem()->childCount() - 1)
        return;
    displacedItem = item->parentItem()->child(position + 1);
    downName = item->name;
    downCode = item->code;
    item->moveDown();
    takePlaces(item, displacedItem);
    movedItem = item;
    startMove();
    sendMoveFirstItemRequest(item);
}

// Built when it goes, behind the statement's earlier writes: the tree stays while they are out.
void FinaStatDetailTemplateForm::sendMoveRequest(
    FinaStatDetailTemplateTreeItem *item, void (FinaStatDetailTemplateForm::*slot)(QNetworkReply *))
{
    QJsonObject probe;
    if (!vorn::finaStatDetailToJson(item, probe)) {
        // Its amount is unreadable: no amount is written back on a guess. The tree shows again
        // what the service holds.
        endMove();
        vorn::showPlainMessage(text(msgAmountUnreadable).arg(text(item->name)));
        refreshTreeViewSlot();
        return;
    }
    vorn::Write::send(
        vorn::Write::Method::Put, apiRootUrl + pathFinaStatDetailList + vorn::urlId(item->id) + "/",
        [item]() -> std::optional<QJsonObject> {
            item->sorting_factor = item->row();
            QJsonObject body;
            if (!vorn::finaStatDetailToJson(item, body))
                return std::nullopt;
            return body;
        },
        this, this,
        [this, slot](QNetworkReply *reply) {
            if (!reply) { // dropped: nothing to write back
                endMove();
                refreshTreeViewSlot();
                return;
            }
            (this->*slot)(reply);
        },
        true, writes);
}

// A move's update carries the whole item, so it waits for an amount update of that item still
// out: the older update, which carries the old place, must not land after it and undo the move.
void FinaStatDetailTemplateForm::sendMoveFirstItemRequest(FinaStatDetailTemplateTreeItem *item)
{
    if (item->amountUpdateOut())
        sendAfterMoveWait(item, &FinaStatDetailTemplateForm::sendMoveFirstItemRequest);
    else
        sendMoveRequest(item, &FinaStatDetailTemplateForm::gotResponseForMoveFirstItemSlot);
}

void FinaStatDetailTemplateForm::sendMoveSecondItemRequest(FinaStatDetailTemplateTreeItem *item)
{
    if (item->amountUpdateOut())
        sendAfterMoveWait(item, &FinaStatDetailTemplateForm::sendMoveSecondItemRequest);
    else
        sendMoveRequest(item, &FinaStatDetailTemplateForm::gotResponseForMoveSecondItemSlot);
}

// The service is given a moment between a move's two updates and before a re-send. The window
// answers meanwhile, busy, so that no other move starts. An item a reload took ends the move: the
// tree shows what the service holds instead.
void FinaStatDetailTemplateForm::sendAfterMoveWait(
    FinaStatDetailTemplateTreeItem *item,
    void (FinaStatDetailTemplateForm::*send)(FinaStatDetailTemplateTreeItem *))
{
    if (!item) {
        endMove();
        refreshTreeViewSlot();
        return;
    }
    vorn::setWidgetBusy(this);
    nextMoveSend = [this, item, send] { (this->*send)(item); };
    moveWait.start(currentMoveWaitMs);
}

void FinaStatDetailTemplateForm::gotResponseForMoveFirstItemSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::SaveRespChecker<>> checked(this, reply, firstMoveResends, [this] {
        sendAfterMoveWait(movedItem, &FinaStatDetailTemplateForm::sendMoveFirstItemRequest);
    });
    keepReadOnly();
    if (checked.ok()) {
        sendAfterMoveWait(displacedItem, &FinaStatDetailTemplateForm::sendMoveSecondItemRequest);
    } else if (checked.failedForGood()) {
        endMove();
        refreshTreeViewSlot(); // the tree shows a move the service did not make
    }
}

void FinaStatDetailTemplateForm::gotResponseForMoveSecondItemSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::SaveRespChecker<>> checked(this, reply, secondMoveResends, [this] {
        sendAfterMoveWait(displacedItem, &FinaStatDetailTemplateForm::sendMoveSecondItemRequest);
    });
    keepReadOnly();
    if (checked.ok() || checked.failedForGood())
        endMove();
    if (checked.ok())
        refreshTreeViewSlot();
}

// Writes of either item made before the move's own go out carry the new places.
void FinaStatDetailTemplateForm::takePlaces(FinaStatDetailTemplateTreeItem *moved,
                                            FinaStatDetailTemplateTreeItem *displaced)
{
    moved->sorting_factor = moved->row();
    displaced->sorting_factor = displaced->row();
}

void FinaStatDetailTemplateForm::importExcel()
{
    if (!importForm) {
        importForm = std::make_unique<ImportExcelData>();
        connect(importForm.get(), &ImportExcelData::updateReport, this,
                &FinaStatDetailTemplateForm::refreshTreeViewSlot);
    }
    if (!importForm->isReady())
        return;
    importForm->setFinaStatId(finaStatId);
    importForm->setFinaStatName(name);
    vorn::showCentered(importForm.get(), true);
}

FinaStatDetailTemplateAddForm *FinaStatDetailTemplateForm::addForm() const
{
    return addItemForm.get();
}

FinaStatDetailTemplateEditForm *FinaStatDetailTemplateForm::editForm() const
{
    return editItemForm.get();
}
