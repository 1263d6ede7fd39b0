#include "finastatdetailtemplateeditform.h"

#include "checkedreply.h"
#include "constants.h"
#include "helpers.h"
#include "lineitemjson.h"
#include "messagebox.h"
#include "request.h"
#include "session.h"
#include "ui_finastatdetailtemplateeditform.h"
#include "urlid.h"
#include "write.h"

#include <QNetworkReply>

FinaStatDetailTemplateEditForm::FinaStatDetailTemplateEditForm(FinaStatDetailTemplateTreeItem *root,
                                                               FinaStatDetailTemplateTreeItem *item,
                                                               QWidget *parent)
    : FinaStatDetailTemplateItemForm(root, parent)
    , ui(new Ui::FinaStatDetailTemplateEditForm)
    , item(item)
    , backup(*item)
{
    ui->setupUi(this);
    parentCode = item->parentItem() ? item->parentItem()->code : std::string();
    acceptedParentCode = parentCode;
    loadItemIntoForm({ui->customTitleBar, ui->lineEditName, ui->lineEditCode, ui->lineEditParent,
                      ui->buttonSelectParent, ui->comboBoxComputeMode, ui->labelHintComputeMode,
                      ui->lineEditValue, ui->comboBoxPlusSign, ui->labelHintPlusSign,
                      ui->lineEditFormula, ui->comboBoxImmutable, ui->textEditDesc, ui->buttonSave,
                      ui->buttonClose},
                     titleEditItem);
    connect(ui->buttonSave, &QPushButton::clicked, this, &FinaStatDetailTemplateEditForm::saveSlot);
    if (item->immutable)
        lockImmutable();
}

FinaStatDetailTemplateEditForm::~FinaStatDetailTemplateEditForm()
{
    delete ui;
}

void FinaStatDetailTemplateEditForm::lockImmutable()
{
    if (!backup.immutable)
        return;
    ui->lineEditName->setReadOnly(true);
    ui->lineEditCode->setReadOnly(true);
    ui->buttonSelectParent->setEnabled(false);
    ui->comboBoxPlusSign->setEnabled(false);
    ui->comboBoxImmutable->setEnabled(false);
}

void FinaStatDetailTemplateEditForm::showCurrentParent()
{
    displayParent();
}

void FinaStatDetailTemplateEditForm::updateParentCodeSlot()
{
    FinaStatDetailTemplateTreeItem *found = displayParent();
    if (!found) {
        parentCode = acceptedParentCode;
        return;
    }
    // Below itself the item and its subtree would no longer hang from the root.
    for (const FinaStatDetailTemplateTreeItem *up = found; up; up = up->parentItem()) {
        if (up == item) {
            parentCode = acceptedParentCode;
            displayParent();
            vorn::showPlainMessage(msgParentInOwnSubtree);
            return;
        }
    }
    acceptedParentCode = parentCode;
    parentChanged = true;
    item->sorting_factor = found->childCount();
}

void FinaStatDetailTemplateEditForm::saveSlot()
{
    sendSaveRequest();
}

bool FinaStatDetailTemplateEditForm::changesMoreThanTheAmount() const
{
    const int mode = ui->comboBoxComputeMode->currentIndex();
    return parentChanged || ui->lineEditName->text().toStdString() != backup.name ||
           ui->lineEditCode->text().toStdString() != backup.code ||
           (mode >= 0 && mode != backup.compute_mode) ||
           (ui->comboBoxPlusSign->currentIndex() == 0) != backup.plus_sign ||
           ui->lineEditFormula->text().toStdString() != backup.formula ||
           (ui->comboBoxImmutable->currentIndex() == 0) != backup.immutable ||
           ui->textEditDesc->toPlainText().toStdString() != backup.desc;
}

void FinaStatDetailTemplateEditForm::sendSaveRequest()
{
    // An immutable item is neither deleted nor changed; only its amount is entered.
    if (backup.immutable && changesMoreThanTheAmount()) {
        restoreItem();
        vorn::setWidgetIdle(this);
        lockImmutable();
        vorn::showPlainMessage(msgFixedItemNotEditable);
        return;
    }
    if (!readItemFromForm()) {
        vorn::setWidgetIdle(this); // a re-send finds an amount typed meanwhile unreadable
        lockImmutable();
        return;
    }
    // Built when it goes, behind the statement's earlier writes (an amount typed, a move): their
    // replies have been taken into the item by then. An amount that has become unreadable is not
    // written on a guess: the write is dropped.
    vorn::Write::send(
        vorn::Write::Method::Put, apiRootUrl + pathFinaStatDetailList + vorn::urlId(item->id) + "/",
        [this]() -> std::optional<QJsonObject> {
            QJsonObject body;
            if (!vorn::finaStatDetailToJson(*item, body))
                return std::nullopt;
            return body;
        },
        this, this, vorn::replySlot(this, &FinaStatDetailTemplateEditForm::gotResponseSlot), true,
        statementWrites());
}

void FinaStatDetailTemplateEditForm::gotResponseSlot(QNetworkReply *reply)
{
    if (!reply) { // dropped: nothing was sent, and the window stays for an amount to be typed
        vorn::setWidgetIdle(this);
        lockImmutable();
        vorn::showPlainMessage(vorn::text(msgAmountUnreadable).arg(vorn::text(item->name)));
        return;
    }
    vorn::CheckedReply<vorn::SaveRespChecker<>> checked(this, reply, resends,
                                                        [this] { sendSaveRequest(); });
    lockImmutable();
    if (checked.outcomeUnknown()) {
        // It may have been stored: nothing is put back on a guess, and the tree reads back what
        // the service holds once the statement's writes have settled.
        saved = true;
        close();
        return;
    }
    if (!checked.ok()) {
        if (checked.failedForGood())
            restoreItem();
        return;
    }
    saved = true;
    // The service closed up the siblings the item left; a write queued behind this one carries
    // their places.
    if (parentChanged)
        vorn::closeUpSiblings(item->parentItem(), item);
    // The service hangs the children on the new code; theirs follow, or their next update (a
    // typed amount, a move) names a parent that no longer exists.
    if (item->code != backup.code)
        for (int i = 0; i < item->childCount(); ++i)
            item->child(i)->parent_code = item->code;
    close();
    if (parentChanged)
        emit changeParentItemSignal();
}

void FinaStatDetailTemplateEditForm::restoreItem()
{
    item->copyFieldsFrom(backup);
}

void FinaStatDetailTemplateEditForm::closeFormSlot()
{
    close();
}

void FinaStatDetailTemplateEditForm::closing()
{
    if (!saved)
        restoreItem();
}
