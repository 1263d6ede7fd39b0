/*
 * Shows the template tree, fully expanded, in a window of its own over a model on the given root,
 * so the user can pick a parent item. Select writes the current item's code through the caller's
 * pointer, emits selectParentItemSignal and closes the window. Close leaves the code unchanged.
 * The root and the pointer belong to the caller and must outlive the window.
 */
#include "finastatdetailtemplateselectform.h"

#include "constants.h"
#include "finastatdetailtemplatetreeitem.h"
#include "finastatdetailtemplatetreemodel.h"
#include "helpers.h"
#include "ui_finastatdetailtemplateselectform.h"

FinaStatDetailTemplateSelectForm::FinaStatDetailTemplateSelectForm(
    FinaStatDetailTemplateTreeItem *root, std::string *targetCode, QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::FinaStatDetailTemplateSelectForm)
    , root(root)
    , targetCode(targetCode)
{
    ui->setupUi(this);
    connect(ui->buttonSelect, &QPushButton::clicked, this,
            &FinaStatDetailTemplateSelectForm::selectButtonSlot);
    connect(ui->buttonClose, &QPushButton::clicked, this,
            &FinaStatDetailTemplateSelectForm::closeButtonSlot);
    model = new FinaStatDetailTemplateTreeModel(this);
    model->setRootItem(root);
    ui->treeView->setModel(model);
    ui->treeView->expandAll();
    vorn::setFormTitle(this, ui->customTitleBar, titleParentItemPicker);
    vorn::setTemplateTreeColumnWidths(ui->treeView);
}

FinaStatDetailTemplateSelectForm::~FinaStatDetailTemplateSelectForm()
{
    delete ui;
}

void FinaStatDetailTemplateSelectForm::setTakesEdits(bool takesEdits)
{
    ui->treeView->setEditTriggers(takesEdits ? QAbstractItemView::DoubleClicked |
                                                   QAbstractItemView::EditKeyPressed
                                             : QAbstractItemView::NoEditTriggers);
}

void FinaStatDetailTemplateSelectForm::selectButtonSlot()
{
    const QModelIndex current = ui->treeView->currentIndex();
    // With no current row, select does nothing and the window stays open.
    if (!current.isValid())
        return;
    *targetCode = model->itemFor(current)->code;
    // The code is written before the signal, so receivers already read the new value.
    emit selectParentItemSignal();
    close();
}

void FinaStatDetailTemplateSelectForm::closeButtonSlot()
{
    close();
}
