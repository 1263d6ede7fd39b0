/*
 * Form for a statement template's summary fields. It works on its own FinaStat: a default one in
 * create mode, or a copy of the given record in edit mode. The type and trade combo boxes write
 * into that record as the user picks. Name, description and the listed-company radio are read in
 * collectFormData just before sending. The button posts a new template or puts the changed one by
 * id. A saved reply closes the form and emits updateItemSignal.
 */
#include "finastattemplatechangeform.h"

#include "checkedreply.h"
#include "constants.h"
#include "helpers.h"
#include "messagebox.h"
#include "request.h"
#include "session.h"
#include "ui_finastattemplatechangeform.h"
#include "urlid.h"

#include <QNetworkReply>

using vorn::text;

FinaStatTemplateChangeForm::FinaStatTemplateChangeForm(bool create, const vorn::FinaStat *given,
                                                       const std::vector<vorn::Trade> &tradeList,
                                                       QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::FinaStatTemplateChangeForm)
    , createMode(create)
    , trades(tradeList)
{
    ui->setupUi(this);
    // In edit mode the given record is dereferenced, so it must not be null there.
    if (createMode)
        ownRecord = std::make_unique<vorn::FinaStat>();
    else
        ownRecord = std::make_unique<vorn::FinaStat>(*given);
    // record always points at the owned copy, so all writes stay inside this form.
    record = ownRecord.get();
    initUi();
}

FinaStatTemplateChangeForm::~FinaStatTemplateChangeForm()
{
    delete ui;
}

void FinaStatTemplateChangeForm::initUi()
{
    // Create mode hides creator and creation time, since a new record has neither. The one button
    // then creates instead of saving.
    if (createMode) {
        ui->buttonUpdate->setText(QStringLiteral("新增"));
        ui->labelCreator->hide();
        ui->lineEditCreator->hide();
        ui->labelCreateTime->hide();
        ui->lineEditCreateTime->hide();
        connect(ui->buttonUpdate, &QPushButton::clicked, this,
                &FinaStatTemplateChangeForm::createSlot);
    } else {
        ui->lineEditName->setText(text(record->name));
        ui->lineEditCreator->setText(text(record->create_user_name));
        ui->lineEditCreateTime->setText(text(vorn::isoToLocalTimeText(record->create_time)));
        ui->textEditDesc->setPlainText(text(record->desc));
        ui->buttonUpdate->setText(QStringLiteral("保存"));
        connect(ui->buttonUpdate, &QPushButton::clicked, this,
                &FinaStatTemplateChangeForm::saveSlot);
    }
    connect(ui->buttonClose, &QPushButton::clicked, this, &QWidget::close);
    // The radio pairs start from the record, which holds default values in create mode.
    if (record->is_listed_company_template)
        ui->radioYesIsListedCompanyTemplate->setChecked(true);
    else
        ui->radioNoIsListedCompanyTemplate->setChecked(true);
    if (record->official_release)
        ui->radioYes->setChecked(true);
    else
        ui->radioNo->setChecked(true);
    initTypeComboBox(ui->comboBoxType);
    initTradeComboBox(ui->comboBoxTrade);
}

void FinaStatTemplateChangeForm::initTypeComboBox(QComboBox *comboBox)
{
    // activated fires only on user choices, so filling the box and setting its index below do not
    // write into the record.
    connect(comboBox, QOverload<int>::of(&QComboBox::activated), this,
            &FinaStatTemplateChangeForm::typeChangedSlot);
    comboBox->addItems({text(statTypeBalanceSheet), text(statTypeIncome), text(statTypeCashFlow),
                        text(statTypeEquity)});
    // The stored type code is used directly as the item position, in the order added here.
    comboBox->setCurrentIndex(static_cast<int>(record->type));
}

// The items carry the trades' ids: the service reads "trade" as an id, not as a position.
void FinaStatTemplateChangeForm::initTradeComboBox(QComboBox *comboBox)
{
    connect(comboBox, QOverload<int>::of(&QComboBox::activated), this,
            &FinaStatTemplateChangeForm::tradeChangedSlot);
    for (const vorn::Trade &trade : trades)
        comboBox->addItem(text(trade.name), trade.id);
    // findData returns -1 for a trade id not in the list, which leaves the box with no current
    // item.
    comboBox->setCurrentIndex(comboBox->findData(static_cast<int>(record->trade)));
    // A new template starts with the first trade of the list.
    if (createMode && !trades.empty()) {
        comboBox->setCurrentIndex(0);
        // Set directly because setting the index in code does not emit activated.
        record->trade = static_cast<std::uint32_t>(trades.front().id);
    }
}

void FinaStatTemplateChangeForm::typeChangedSlot(int index)
{
    record->type = static_cast<std::uint32_t>(index);
}

void FinaStatTemplateChangeForm::tradeChangedSlot(int index)
{
    // Items were added in the order of trades, so a position maps to that trade's id. An
    // out-of-range index changes nothing.
    if (index >= 0 && index < static_cast<int>(trades.size()))
        record->trade = static_cast<std::uint32_t>(trades[static_cast<std::size_t>(index)].id);
}

void FinaStatTemplateChangeForm::collectFormData()
{
    // Type and trade were already written by the combo box slots, so only these fields are copied
    // here.
    record->name = ui->lineEditName->text().toStdString();
    record->desc = ui->textEditDesc->toPlainText().toStdString();
    record->is_listed_company_template = ui->radioYesIsListedCompanyTemplate->isChecked();
}

void FinaStatTemplateChangeForm::createSlot()
{
    collectFormData();
    requestCreateTemplate();
}

void FinaStatTemplateChangeForm::saveSlot()
{
    collectFormData();
    requestUpdateTemplate();
}

void FinaStatTemplateChangeForm::requestCreateTemplate()
{
    QJsonObject body;
    // The same JSON is built for creating and updating.
    vorn::finaStatToJson(*record, body, true);
    vorn::sendPostRequest(apiRootUrl + pathFinaStatList, body, this, this,
                          &FinaStatTemplateChangeForm::gotResponseOfCreateTemplateSlot, true,
                          writeTarget());
}

void FinaStatTemplateChangeForm::requestUpdateTemplate()
{
    QJsonObject body;
    vorn::finaStatToJson(*record, body, true);
    // The update goes to the list path plus the record's id and a trailing slash.
    vorn::sendPutRequest(apiRootUrl + pathFinaStatList + vorn::urlId(record->id) + "/", body, this,
                         this, &FinaStatTemplateChangeForm::gotResponseOfUpdateTemplateSlot, true,
                         writeTarget());
}

void FinaStatTemplateChangeForm::gotResponseOfCreateTemplateSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::SaveRespChecker<>> checked(this, reply);
    // One that may have been made is not made twice: the window goes, and its opener reads back.
    if (checked.outcomeUnknown())
        close();
    if (!checked.ok())
        return;
    // On success a created message is shown first, then the form closes and the signal tells the
    // opener to reload.
    vorn::showPlainMessage(msgStatementCreated);
    close();
    emit updateItemSignal();
}

void FinaStatTemplateChangeForm::gotResponseOfUpdateTemplateSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::SaveRespChecker<>> checked(this, reply);
    // One that may have been made is not made twice: the window goes, and its opener reads back.
    if (checked.outcomeUnknown())
        close();
    if (!checked.ok())
        return;
    close();
    emit updateItemSignal();
}
