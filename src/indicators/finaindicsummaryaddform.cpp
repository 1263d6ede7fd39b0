/*
 * Creates or renames an indicator package. The constructor picks the mode, readForm copies the
 * typed name into the package record, and Save sends that record as a POST to the package list or
 * as a PUT to the package's own address. Both replies go to gotResponseSlot, which closes the form
 * on success or on an unknown outcome, and emits addOrUpdateItemSignal only for a reply that
 * passes the check.
 */
#include "finaindicsummaryaddform.h"

#include "checkedreply.h"
#include "constants.h"
#include "helpers.h"
#include "request.h"
#include "session.h"
#include "ui_finaindicsummaryaddform.h"
#include "urlid.h"

#include <QNetworkReply>

FinaIndicSummaryAddForm::FinaIndicSummaryAddForm(bool addMode,
                                                 std::shared_ptr<vorn::FinaIndicSummary> package,
                                                 QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::FinaIndicSummaryAddForm)
    , addMode(addMode)
{
    ui->setupUi(this);
    if (addMode) {
        // A new package has no creation time or creator to show, so those rows are hidden.
        for (QWidget *row :
             std::initializer_list<QWidget *>{ui->labelCreateTime, ui->labelCreateUser,
                                              ui->lineEditCreateTime, ui->lineEditUser})
            row->hide();
        this->package = std::make_shared<vorn::FinaIndicSummary>();
        // The new package is credited to userId, narrowed to the record's 32-bit field.
        this->package->create_user = static_cast<std::uint32_t>(userId);
        ui->buttonSave->setText(QString::fromStdString(buttonTextCreate));
        vorn::setFormTitle(this, ui->customTitleBar, titleNewFinaIndicSummary);
    } else {
        // The member is set first and read from afterwards, since the parameter is null once
        // moved.
        this->package = std::move(package);
        ui->lineEditName->setText(QString::fromStdString(this->package->name));
        ui->lineEditCreateTime->setText(
            QString::fromStdString(vorn::isoToLocalTimeText(this->package->create_time)));
        ui->lineEditUser->setText(QString::fromStdString(this->package->create_user_name));
        ui->buttonSave->setText(QString::fromStdString(buttonTextSave));
        vorn::setFormTitle(this, ui->customTitleBar, titleEditFinaIndicSummary);
    }
    connect(ui->buttonSave, &QPushButton::clicked, this,
            &FinaIndicSummaryAddForm::createOrSaveSlot);
    connect(ui->buttonClose, &QPushButton::clicked, this, &FinaIndicSummaryAddForm::closeFormSlot);
}

FinaIndicSummaryAddForm::~FinaIndicSummaryAddForm()
{
    delete ui;
}

// Only the name is copied; in edit mode the id, creator and creation time stay as they were read.
void FinaIndicSummaryAddForm::readForm()
{
    package->name = ui->lineEditName->text().toStdString();
}

void FinaIndicSummaryAddForm::createOrSaveSlot()
{
    readForm();
    if (addMode)
        createSummary();
    else
        updateSummary();
}

void FinaIndicSummaryAddForm::createSummary()
{
    QJsonObject body;
    vorn::finaIndicSummaryToJson(package, body);
    // No id goes into the URL: the package list itself takes the POST.
    vorn::sendPostRequest(apiRootUrl + pathFinaIndicList, body, this, this,
                          &FinaIndicSummaryAddForm::gotResponseSlot, true, writeTarget());
}

void FinaIndicSummaryAddForm::updateSummary()
{
    QJsonObject body;
    vorn::finaIndicSummaryToJson(package, body);
    // The package id, run through urlId, and a trailing slash make the package's own address.
    vorn::sendPutRequest(apiRootUrl + pathFinaIndicList + vorn::urlId(package->id) + "/", body,
                         this, this, &FinaIndicSummaryAddForm::gotResponseSlot, true,
                         writeTarget());
}

void FinaIndicSummaryAddForm::gotResponseSlot(QNetworkReply *reply)
{
    // A refusal keeps the form with what was typed; the next press sends again.
    vorn::CheckedReply<vorn::SaveRespChecker<>> checked(this, reply);
    // One that may have been made is not made twice: the window goes, and its opener reads back.
    if (checked.outcomeUnknown())
        close();
    // Any reply that fails the check stops here, so the opener hears the signal only for a write
    // that was made.
    if (!checked.ok())
        return;
    close();
    emit addOrUpdateItemSignal();
}

void FinaIndicSummaryAddForm::closeFormSlot()
{
    close();
}
