/*
 * Dialog that creates a company: CompanyFields fills and links the name, trade, market, report
 * type and description widgets from the given trades and markets, and addCompanySlot posts what
 * they hold. A reply that saved the company closes the window and emits addNewCompanySignal; one
 * whose outcome is unknown closes it as well.
 */
#include "companyaddform.h"

#include "checkedreply.h"
#include "constants.h"
#include "request.h"
#include "session.h"
#include "ui_companyaddform.h"

CompanyAddForm::CompanyAddForm(const std::vector<vorn::Trade> &trades,
                               const std::vector<vorn::StockMarket> &stockMarkets, QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::CompanyAddForm)
    , fields((ui->setupUi(this),
              vorn::CompanyFields::Widgets{ui->nameEdit, ui->tradeCB, ui->stockMarketCB,
                                           ui->reportTypeCB, ui->descEdit}),
             trades, stockMarkets)
{
    setWindowTitle(QString::fromStdString(titleNewCompany));
    connect(ui->addButton, &QPushButton::clicked, this, &CompanyAddForm::addCompanySlot);
    connect(ui->tradeCB, QOverload<int>::of(&QComboBox::activated), this,
            &CompanyAddForm::tradeChanged);
    connect(ui->stockMarketCB, QOverload<int>::of(&QComboBox::activated), this,
            &CompanyAddForm::stockMarketChanged);
    connect(ui->cancelButton, &QPushButton::clicked, this, &QWidget::close);
    // The lists are filled before the first entries are chosen; the reverse order would have
    // nothing to choose.
    fields.fill();
    fields.chooseFirst();
}

CompanyAddForm::~CompanyAddForm()
{
    delete ui;
}

void CompanyAddForm::tradeChanged(int index)
{
    fields.tradeChanged(index);
}

void CompanyAddForm::stockMarketChanged(int index)
{
    fields.stockMarketChanged(index);
}

void CompanyAddForm::addCompanySlot()
{
    // Posted as JSON built from the current input, with the reply handled by gotResponseSlot.
    vorn::sendPostRequest(apiRootUrl + pathCompanyList,
                          vorn::CompanyFields::toJson(readCompanyInput()), this, this,
                          &CompanyAddForm::gotResponseSlot, true, writeTarget());
}

void CompanyAddForm::gotResponseSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::SaveRespChecker<>> checked(this, reply);
    // One that may have been made is not made twice: the window goes, and its opener reads back.
    if (checked.outcomeUnknown())
        close();
    if (!checked.ok())
        return;
    // Only a reply checked as ok reaches here and tells the opener a company was added.
    close();
    emit addNewCompanySignal();
}
