/*
 * Edits one stored company. The constructor builds the widgets, fills the shared CompanyFields
 * lists and shows the passed values. Combo choices reach CompanyFields through tradeChanged and
 * stockMarketChanged, which keep the ids that read returns. Confirm sends the fields' JSON as a
 * PUT to the company's own URL, and an accepted reply closes the window and emits
 * finishModifyCompanySignal.
 */
#include "companyeditform.h"

#include "checkedreply.h"
#include "constants.h"
#include "request.h"
#include "session.h"
#include "ui_companyeditform.h"
#include "urlid.h"

CompanyEditForm::CompanyEditForm(const std::vector<vorn::Trade> &trades,
                                 const std::vector<vorn::StockMarket> &stockMarkets,
                                 const std::string &id, const std::string &name, int tradeCode,
                                 int stockMarket, bool isConsolidated, const std::string &desc,
                                 QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::CompanyEditForm)
    , fields((ui->setupUi(this),
              vorn::CompanyFields::Widgets{ui->nameEdit, ui->tradeCB, ui->stockMarketCB,
                                           ui->reportTypeCB, ui->descEdit}),
             trades, stockMarkets)
    , companyId(id)
{
    vorn::setFormTitle(this, ui->customTitleBar, titleEditCompany);
    connect(ui->confirmBtn, &QPushButton::clicked, this, &CompanyEditForm::modifyCompanySlot);
    connect(ui->tradeCB, QOverload<int>::of(&QComboBox::activated), this,
            &CompanyEditForm::tradeChanged);
    connect(ui->stockMarketCB, QOverload<int>::of(&QComboBox::activated), this,
            &CompanyEditForm::stockMarketChanged);
    connect(ui->cancelBtn, &QPushButton::clicked, this, &QWidget::close);
    // The entries must exist before show selects them by position.
    fields.fill();

    vorn::Company company;
    company.id = id;
    company.name = name;
    company.trade_code = tradeCode;
    company.stock_market = stockMarket;
    company.is_consolidated = isConsolidated;
    company.desc = desc;
    // show emits activated for the stored trade and market, so the connections above must already
    // exist; the stock-market id is kept only through stockMarketChanged.
    fields.show(company);
}

CompanyEditForm::~CompanyEditForm()
{
    delete ui;
}

void CompanyEditForm::tradeChanged(int index)
{
    fields.tradeChanged(index);
}

void CompanyEditForm::stockMarketChanged(int index)
{
    fields.stockMarketChanged(index);
}

void CompanyEditForm::modifyCompanySlot()
{
    vorn::sendPutRequest(apiRootUrl + pathCompanyList + vorn::urlId(companyId) + "/",
                         vorn::CompanyFields::toJson(readCompanyInput()), this, this,
                         &CompanyEditForm::gotResponseSlot, true, writeTarget());
}

void CompanyEditForm::gotResponseSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::SaveRespChecker<>> checked(this, reply);
    // One that may have been made is not made twice: the window goes, and its opener reads back.
    if (checked.outcomeUnknown())
        close();
    if (!checked.ok())
        return;
    close();
    emit finishModifyCompanySignal();
}
