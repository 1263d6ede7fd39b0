/*
 * Window that prepares a new line item under a chosen parent and creates it on the service.
 * Creating reads the form into the pending item and posts its JSON as one of the statement's
 * writes. A successful reply closes the window and emits addNewItemSignal so that the owner can
 * reload its tree. When the outcome cannot be known, the window only closes, and nothing is
 * re-sent. Any other failure leaves the window open with what was typed.
 */
#include "finastatdetailtemplateaddform.h"

#include "checkedreply.h"
#include "constants.h"
#include "finastatdetailtemplatetreeitem.h"
#include "lineitemjson.h"
#include "request.h"
#include "session.h"
#include "ui_finastatdetailtemplateaddform.h"

#include <QNetworkReply>

FinaStatDetailTemplateAddForm::FinaStatDetailTemplateAddForm(
    FinaStatDetailTemplateTreeItem *root, FinaStatDetailTemplateTreeItem *parentItem,
    QWidget *parent)
    : FinaStatDetailTemplateItemForm(root, parent)
    , ui(new Ui::FinaStatDetailTemplateAddForm)
    , parentItem(parentItem)
{
    ui->setupUi(this);
    parentCode = parentItem->code;
    // Takes ownership of the item that makeDefaultChildItem returns.
    pending.reset(makeDefaultChildItem(parentItem));
    loadItemIntoForm({ui->customTitleBar, ui->lineEditName, ui->lineEditCode, ui->lineEditParent,
                      ui->buttonSelectParent, ui->comboBoxComputeMode, ui->labelHintComputeMode,
                      ui->lineEditValue, ui->comboBoxPlusSign, ui->labelHintPlusSign,
                      ui->lineEditFormula, ui->comboBoxImmutable, ui->textEditDesc,
                      ui->buttonCreate, ui->buttonClose},
                     titleNewItem);
    connect(ui->buttonCreate, &QPushButton::clicked, this,
            &FinaStatDetailTemplateAddForm::createSlot);
}

FinaStatDetailTemplateAddForm::~FinaStatDetailTemplateAddForm()
{
    delete ui;
}

void FinaStatDetailTemplateAddForm::updateParentCodeSlot()
{
    displayParent();
}

void FinaStatDetailTemplateAddForm::createSlot()
{
    sendCreateRequest();
}

void FinaStatDetailTemplateAddForm::sendCreateRequest()
{
    if (!readItemFromForm()) {
        vorn::setWidgetIdle(this); // a re-send finds an amount typed meanwhile unreadable
        return;
    }
    QJsonObject body;
    vorn::finaStatDetailToJson(*pending, body);
    // Goes out in turn behind the statement's earlier writes.
    vorn::sendPostRequest(apiRootUrl + pathFinaStatDetailList, body, this, this,
                          &FinaStatDetailTemplateAddForm::gotResponseSlot, true, statementWrites());
}

void FinaStatDetailTemplateAddForm::gotResponseSlot(QNetworkReply *reply)
{
    // A reply that calls for a re-send runs sendCreateRequest again, which reads the form afresh.
    vorn::CheckedReply<vorn::SaveRespChecker<>> checked(this, reply, resends,
                                                        [this] { sendCreateRequest(); });
    // An item that may have been made is not made twice: the window goes, and the tree reads
    // back what the service holds.
    if (checked.outcomeUnknown()) {
        close();
        return;
    }
    if (!checked.ok())
        return;
    close();
    // Emitted only after a confirmed create, and after close, so the new item is read back from
    // the service.
    emit addNewItemSignal();
}

void FinaStatDetailTemplateAddForm::closeFormSlot()
{
    close();
}
