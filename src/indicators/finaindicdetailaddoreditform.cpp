/*
 * Shows one indicator in a form, or a blank one in add mode, copies what is typed back into that
 * record when Save is pressed, and sends it: a POST into the package's list in add mode, a PUT to
 * the indicator's own address in edit mode. Both replies meet in gotResponseSlot, which closes the
 * form on success or on an unknown outcome, and emits addOrUpdateItemSignal only for a reply that
 * passes the check.
 */
#include "finaindicdetailaddoreditform.h"

#include "checkedreply.h"
#include "constants.h"
#include "helpers.h"
#include "request.h"
#include "session.h"
#include "ui_finaindicdetailaddoreditform.h"
#include "urlid.h"

#include <QNetworkReply>

FinaIndicDetailAddOrEditForm::FinaIndicDetailAddOrEditForm(
    bool addMode, std::shared_ptr<vorn::FinaIndicDetail> indicator,
    std::shared_ptr<vorn::FinaIndicSummary> package, QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::FinaIndicDetailAddOrEditForm)
    , package(std::move(package))
    , addMode(addMode)
{
    ui->setupUi(this);
    if (addMode) {
        hideInfoRows();
        // The blank record has no id; the POST names only the package, so none is needed.
        this->indicator = std::make_shared<vorn::FinaIndicDetail>();
        ui->buttonSave->setText(QString::fromStdString(buttonTextCreate));
        vorn::setFormTitle(this, ui->customTitleBar, titleNewFinaIndic);
    } else {
        // The fields are filled from the parameter before it is moved into the member: after the
        // move the parameter is null and could not be read.
        showDetail(*indicator);
        this->indicator = std::move(indicator);
        ui->buttonSave->setText(QString::fromStdString(buttonTextSave));
        vorn::setFormTitle(this, ui->customTitleBar, titleEditFinaIndic);
    }
    connect(ui->buttonSave, &QPushButton::clicked, this,
            &FinaIndicDetailAddOrEditForm::createOrSaveSlot);
    connect(ui->buttonClose, &QPushButton::clicked, this,
            &FinaIndicDetailAddOrEditForm::closeFormSlot);
}

FinaIndicDetailAddOrEditForm::~FinaIndicDetailAddOrEditForm()
{
    delete ui;
}

void FinaIndicDetailAddOrEditForm::hideInfoRows()
{
    for (QWidget *row : std::initializer_list<QWidget *>{
             ui->labelCreateTime, ui->lineEditCreateTime, ui->labelCreateUser,
             ui->lineEditCreateUser, ui->labelID, ui->lineEditId})
        row->hide();
}

void FinaIndicDetailAddOrEditForm::showDetail(const vorn::FinaIndicDetail &detail)
{
    ui->lineEditId->setText(QString::fromStdString(detail.id));
    ui->lineEditName->setText(QString::fromStdString(detail.name));
    ui->lineEditCode->setText(QString::fromStdString(detail.code));
    ui->lineEditFormula->setText(QString::fromStdString(detail.formula));
    ui->lineEditCreateTime->setText(
        QString::fromStdString(vorn::isoToLocalTimeText(detail.create_time)));
    ui->lineEditCreateUser->setText(QString::fromStdString(detail.create_user_name));
    ui->lineEditDesc->setText(QString::fromStdString(detail.desc));
}

void FinaIndicDetailAddOrEditForm::readForm()
{
    // Only the four typed fields are copied; id, summary and the creation fields keep what the
    // record already held.
    indicator->name = ui->lineEditName->text().toStdString();
    indicator->code = ui->lineEditCode->text().toStdString();
    indicator->formula = ui->lineEditFormula->text().toStdString();
    indicator->desc = ui->lineEditDesc->text().toStdString();
}

void FinaIndicDetailAddOrEditForm::createOrSaveSlot()
{
    readForm();
    if (addMode)
        createDetail();
    else
        updateDetail();
}

void FinaIndicDetailAddOrEditForm::createDetail()
{
    // The record's summary is set to the package's id just before the body is built, so the body
    // and the query string name the same package.
    indicator->summary = package->id;
    QJsonObject body;
    vorn::finaIndicDetailToJson(indicator, body);
    vorn::sendPostRequest(
        apiRootUrl + pathFinaIndicDetailList + "?summary=" + vorn::urlId(package->id), body, this,
        this, &FinaIndicDetailAddOrEditForm::gotResponseSlot, true, writeTarget());
}

void FinaIndicDetailAddOrEditForm::updateDetail()
{
    QJsonObject body;
    vorn::finaIndicDetailToJson(indicator, body);
    // The indicator's id, run through urlId, and a trailing slash give its own address: for an id
    // that urlId leaves as 42, the list path followed by "42/".
    vorn::sendPutRequest(apiRootUrl + pathFinaIndicDetailList + vorn::urlId(indicator->id) + "/",
                         body, this, this, &FinaIndicDetailAddOrEditForm::gotResponseSlot, true,
                         writeTarget());
}

void FinaIndicDetailAddOrEditForm::gotResponseSlot(QNetworkReply *reply)
{
    // A refusal keeps the form with what was typed; the next press sends again.
    vorn::CheckedReply<vorn::SaveRespChecker<>> checked(this, reply);
    // One that may have been made is not made twice: the window goes, and its opener reads back.
    if (checked.outcomeUnknown())
        close();
    if (!checked.ok())
        return;
    // The form closes before the signal goes, so whatever the opener does on the signal happens
    // with this form already closed.
    close();
    emit addOrUpdateItemSignal();
}

void FinaIndicDetailAddOrEditForm::closeFormSlot()
{
    close();
}
