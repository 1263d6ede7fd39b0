/*
 * Loads the common analysis setting from the service when the form is built and fills the
 * currency-unit, thousand-separator and multi-company combo boxes from fixed name tables. It then
 * shows the loaded values in the combos and text fields. Saving copies the form back into the same
 * shared setting object, sends it with a PUT request and closes the form on success. The loaded
 * flag ties the two steps together: nothing can be saved until a load has succeeded, so the form's
 * blank defaults never replace the service's values.
 */
#include "analyzecommonsettingform.h"

#include "checkedreply.h"
#include "constants.h"
#include "messagebox.h"
#include "request.h"
#include "session.h"
#include "ui_analyzecommonsettingform.h"

#include <QNetworkReply>
#include <QStringListModel>
#include <QtDebug>

#include <iterator>

namespace {

// Converts the half-open range [first, last) of standard strings, in the form std::begin and
// std::end give for a table.
QStringList texts(const std::string *first, const std::string *last)
{
    QStringList list;
    for (const std::string *text = first; text != last; ++text)
        list << QString::fromStdString(*text);
    return list;
}

// Fills a combo box as a user's choice would: activated first, then the current row.
void choose(QComboBox *combo, int row)
{
    // Emitting activated by hand imitates a user's pick, so slots connected to activated also run.
    // setCurrentIndex alone does not emit activated.
    emit combo->activated(row);
    combo->setCurrentIndex(row);
}

} // namespace

AnalyzeCommonSettingForm::AnalyzeCommonSettingForm(QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::AnalyzeCommonSettingForm)
    , currencyUnitModel(new QStringListModel(this))
    , thousandSeparatorModel(new QStringListModel(this))
    , compareCompaniesModel(new QStringListModel(this))
    , setting(std::make_shared<vorn::AnalyzeCommonSetting>())
{
    ui->setupUi(this);
    vorn::setFormTitle(this, ui->customTitleBar, titleCommonSetting);
    connect(ui->buttonSave, &QPushButton::clicked, this, &AnalyzeCommonSettingForm::saveSlot);
    connect(ui->buttonClose, &QPushButton::clicked, this, &AnalyzeCommonSettingForm::closeFormSlot);
    connect(ui->comboCurrencyUnitType, QOverload<int>::of(&QComboBox::activated), this,
            &AnalyzeCommonSettingForm::typeChangedSlot);
    // Loading starts at construction, and saveSlot refuses to save until its reply succeeds.
    requestGetSetting();
}

AnalyzeCommonSettingForm::~AnalyzeCommonSettingForm()
{
    delete ui;
}

void AnalyzeCommonSettingForm::requestGetSetting()
{
    vorn::sendGetRequest(apiRootUrl + pathCommonSetting, this, this,
                         &AnalyzeCommonSettingForm::gotResponseOfGetSettingSlot, true);
}

void AnalyzeCommonSettingForm::gotResponseOfGetSettingSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply);
    // On a failed reply loaded stays false, so the form shows nothing from the service and saving
    // stays refused.
    if (!checked.ok())
        return;
    vorn::parseAnalyzeCommonSetting(checked.object(), setting);

    // The lists are set again on every successful load. Each combo is then activated at row 0
    // before showSetting chooses the real rows.
    currencyUnitModel->setStringList(texts(std::begin(moneyUnitNames), std::end(moneyUnitNames)));
    thousandSeparatorModel->setStringList(
        texts(std::begin(separatorOptionNames), std::end(separatorOptionNames)));
    compareCompaniesModel->setStringList(
        texts(std::begin(switchOptionNames), std::end(switchOptionNames)));
    ui->comboCurrencyUnitType->setModel(currencyUnitModel);
    ui->comboUseThousandSeparator->setModel(thousandSeparatorModel);
    ui->comboEnableCompareMultipleCompanies->setModel(compareCompaniesModel);
    for (QComboBox *combo : {ui->comboCurrencyUnitType, ui->comboUseThousandSeparator,
                             ui->comboEnableCompareMultipleCompanies})
        emit combo->activated(0);

    showSetting();
    // loaded is set last, after every field is shown, so a save always starts from the loaded
    // values.
    loaded = true;
}

void AnalyzeCommonSettingForm::showSetting()
{
    const int unit = setting->currency_unit_type;
    // Example: with four unit names, 2 selects row 2, while 7 or -1 is out of range and leaves the
    // box without a current entry.
    if (unit >= 0 && unit < currencyUnitModel->rowCount()) {
        choose(ui->comboCurrencyUnitType, unit);
    } else {
        // A unit this list cannot name shows as no entry and is saved back unchanged.
        qWarning() << "currency_unit_type out of range:" << unit
                   << "- kept unless another is chosen";
        ui->comboCurrencyUnitType->setCurrentIndex(-1);
    }
    // The flags map to row 1 for true and row 0 for false.
    choose(ui->comboUseThousandSeparator, setting->use_thousand_separator ? 1 : 0);
    choose(ui->comboEnableCompareMultipleCompanies,
           setting->enable_compare_multiple_companies ? 1 : 0);
    ui->lineEditName->setText(QString::fromStdString(setting->my_company_name));
    ui->lineEditPhone->setText(QString::fromStdString(setting->my_company_phone));
    ui->lineEditFax->setText(QString::fromStdString(setting->my_company_fax));
    ui->lineEditAddress->setText(QString::fromStdString(setting->my_company_address));
    ui->lineEditPostcode->setText(QString::fromStdString(setting->my_company_postcode));
}

void AnalyzeCommonSettingForm::readSettingFromForm()
{
    // Index -1 means the loaded unit was out of range and nothing else was chosen, so the loaded
    // unit is kept instead of being overwritten with -1.
    if (ui->comboCurrencyUnitType->currentIndex() >= 0)
        setting->currency_unit_type = ui->comboCurrencyUnitType->currentIndex();
    // Any row other than 0 reads as true, the inverse of the mapping in showSetting.
    setting->use_thousand_separator = ui->comboUseThousandSeparator->currentIndex() != 0;
    setting->enable_compare_multiple_companies =
        ui->comboEnableCompareMultipleCompanies->currentIndex() != 0;
    setting->my_company_name = ui->lineEditName->text().toStdString();
    setting->my_company_phone = ui->lineEditPhone->text().toStdString();
    setting->my_company_fax = ui->lineEditFax->text().toStdString();
    setting->my_company_address = ui->lineEditAddress->text().toStdString();
    setting->my_company_postcode = ui->lineEditPostcode->text().toStdString();
}

void AnalyzeCommonSettingForm::saveSlot()
{
    if (!loaded) {
        vorn::showPlainMessage(msgCommonSettingNotLoaded);
        return;
    }
    readSettingFromForm();
    requestUpdateSetting();
}

void AnalyzeCommonSettingForm::requestUpdateSetting()
{
    QJsonObject body;
    // The whole shared setting is written into the body, including the fields the form does not
    // show.
    vorn::analyzeCommonSettingToJson(setting, body);
    vorn::sendPutRequest(apiRootUrl + pathCommonSetting, body, this, this,
                         &AnalyzeCommonSettingForm::gotResponseOfUpdateSlot, true);
}

void AnalyzeCommonSettingForm::gotResponseOfUpdateSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::SaveRespChecker<>> checked(this, reply);
    // Only a successful save closes the form; otherwise it stays open with the user's edits.
    if (checked.ok())
        close();
}

void AnalyzeCommonSettingForm::closeFormSlot()
{
    close();
}

void AnalyzeCommonSettingForm::typeChangedSlot(int)
{}
