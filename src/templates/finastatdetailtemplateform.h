#pragma once

#include "childwindow.h"
#include "framedwidget.h"
#include "resendcounter.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <string>

namespace vorn {
class LineItemTreeBuild;
class StatementWrite;
class WriteTarget;
} // namespace vorn

class FinaStatDetailTemplateAddForm;
class FinaStatDetailTemplateEditForm;
class FinaStatDetailTemplateTreeItem;
class FinaStatDetailTemplateTreeModel;
class ImportExcelData;
class QNetworkReply;

namespace Ui {
class FinaStatDetailTemplateForm;
}

// The line-item tree of one template or statement: loaded whole into a tree below an invisible
// root, shown expanded, and worked on through the add and edit forms, deletes, moves, an Excel
// import and amounts typed into the tree. Preview mode shows the tree alone.
class FinaStatDetailTemplateForm : public vorn::FramedWidget
{
    Q_OBJECT

public:
    FinaStatDetailTemplateForm(std::string finaStatId, std::string name, bool readOnly,
                               bool templateTitle, std::string secondName,
                               QWidget *parent = nullptr);
    ~FinaStatDetailTemplateForm() override;

    // The wait before a move's re-send and after its first update; tests shorten it.
    static constexpr int moveWaitMs = 1000;
    static void setMoveWaitMsForTesting(int ms);

    // The invisible root of the tree shown.
    FinaStatDetailTemplateTreeItem *rootItem() const { return root.get(); }
    FinaStatDetailTemplateTreeModel *treeModel() const { return model; }
    FinaStatDetailTemplateAddForm *addForm() const;
    FinaStatDetailTemplateEditForm *editForm() const;
    ImportExcelData *importExcelForm() const { return importForm.get(); }
    // A tree arrived while the shown one was in use, or while a write into the statement was
    // out: it is loaded again once that has ended.
    bool reloadWaiting() const { return reloadWhenUnused; }

public slots:
    void showFinaStatDetailTemplateEditFormSlot();
    void showFinaStatDetailTemplateAddFormSlot();
    void clickButtonAddSiblingSlot();
    void deleteItemSlot();
    void refreshTreeViewSlot();
    void moveUpSlot();
    void moveDownSlot();
    void importExcel();
    void gotResponseSlot(QNetworkReply *reply);
    void gotResponseOfDeleteSlot(QNetworkReply *reply);
    void gotResponseForMoveFirstItemSlot(QNetworkReply *reply);
    void gotResponseForMoveSecondItemSlot(QNetworkReply *reply);

protected:
    void closeEvent(QCloseEvent *event) override;
    void customEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<FinaStatDetailTemplateTreeItem> makeRoot() const;
    FinaStatDetailTemplateTreeItem *selectedItem() const;
    void requestItemList();
    void sendDeleteRequest(const std::string &id);
    void moveItemUp(FinaStatDetailTemplateTreeItem *item);
    void moveItemDown(FinaStatDetailTemplateTreeItem *item);
    void sendMoveFirstItemRequest(FinaStatDetailTemplateTreeItem *item);
    void sendMoveSecondItemRequest(FinaStatDetailTemplateTreeItem *item);
    void sendMoveRequest(FinaStatDetailTemplateTreeItem *item,
                         void (FinaStatDetailTemplateForm::*slot)(QNetworkReply *));
    static void takePlaces(FinaStatDetailTemplateTreeItem *moved,
                           FinaStatDetailTemplateTreeItem *displaced);
    void
    sendAfterMoveWait(FinaStatDetailTemplateTreeItem *item,
                      void (FinaStatDetailTemplateForm::*send)(FinaStatDetailTemplateTreeItem *));
    // Preview mode keeps the tree read-only after every reply gave the window back.
    void keepReadOnly();
    void letGoOfShownItems();
    // Reloads that wait for the window may come once it is closed.
    void watchClosing(QWidget *window);
    void showBuiltTree(std::unique_ptr<FinaStatDetailTemplateTreeItem> built);
    void reloadIfUnused();
    // Whether the shown tree must stay: something works on it, or writes into the statement.
    bool treeMustStay() const;
    void startMove();
    void endMove();
    void retire(std::unique_ptr<FinaStatDetailTemplateTreeItem> oldRoot);
    void dropRetired();

    Ui::FinaStatDetailTemplateForm *ui;
    FinaStatDetailTemplateTreeModel *model;
    std::unique_ptr<FinaStatDetailTemplateTreeItem> root;        // the tree shown
    std::unique_ptr<FinaStatDetailTemplateTreeItem> retiredRoot; // the tree shown before, to free
    // A load is under way from its request until its tree, built on another thread, is shown.
    bool loading = false;
    std::unique_ptr<vorn::LineItemTreeBuild> building;
    bool reloadAgain = false; // a reload was asked for while a load was under way
    bool reloadWhenUnused = false;
    std::shared_ptr<vorn::WriteTarget> writes; // the statement's
    unsigned long long writesBeforeLoad = 0;   // as the load in flight was asked for
    bool loadBesideWrites = false; // the load in flight was asked for while a write was out
    std::unique_ptr<vorn::StatementWrite> moveWrite; // from a move's first update to its end
    std::string deletedId; // the item of the delete whose reply is being handled
    FinaStatDetailTemplateTreeItem *movedItem = nullptr;
    FinaStatDetailTemplateTreeItem *displacedItem = nullptr;
    QTimer moveWait;
    std::function<void()> nextMoveSend; // what the move sends once its wait is over
    std::string finaStatId;
    std::string name;
    bool readOnly;
    bool templateTitle;
    std::string upName, upCode;
    std::string downName, downCode;
    bool widthsSet = false;
    vorn::ChildWindow<FinaStatDetailTemplateAddForm> addItemForm;
    vorn::ChildWindow<FinaStatDetailTemplateEditForm> editItemForm;
    // Made on first use and kept: it remembers the workbook and worksheet chosen before.
    std::unique_ptr<ImportExcelData> importForm;
    vorn::ResendCounter loadResends;
    vorn::ResendCounter firstMoveResends;
    vorn::ResendCounter secondMoveResends;
};
