#include "companyform.h"

#include "checkedreply.h"
#include "companyaddform.h"
#include "companyeditform.h"
#include "companymodel.h"
#include "constants.h"
#include "finastatform.h"
#include "helpers.h"
#include "messagebox.h"
#include "request.h"
#include "session.h"
#include "ui_companyform.h"
#include "urlid.h"

#include <QNetworkReply>

namespace {
constexpr int companyPageSize = 10;
}

CompanyForm::CompanyForm(QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::CompanyForm)
    , model(nullptr)
    , pager(companyPageSize, [this](int page) { requestCompanyList(page); })
{
    ui->setupUi(this);
    vorn::setFormTitle(this, ui->customTitleBar, titleCompanyList);
    model = new CompanyModel(this);
    ui->tableView->setModel(model);
    pager.setLabel(ui->labelPageDetail);
    pager.reloadAfterUnansweredWrite(this);

    connect(ui->buttonAdd, &QPushButton::clicked, this, &CompanyForm::showCompanyAddFormSlot);
    connect(ui->buttonPreviousPage, &QToolButton::clicked, this, &CompanyForm::previousPageSlot);
    connect(ui->buttonNextPage, &QToolButton::clicked, this, &CompanyForm::nextPageSlot);
    connect(ui->buttonDel, &QPushButton::clicked, this, &CompanyForm::delCompanySlot);
    connect(ui->buttonEdit, &QPushButton::clicked, this, &CompanyForm::editCompanySlot);
    connect(ui->buttonSelect, &QPushButton::clicked, this, &CompanyForm::showFinaStatListForm);
    vorn::openRowsWhenIdle(ui->tableView, this, &CompanyForm::showFinaStatListForm);

    vorn::setUpListView(ui->tableView, vorn::setCompanyColumnWidths);
    requestTradeList();
}

CompanyForm::~CompanyForm()
{
    finaStatForm.reset();
    addForm.reset();
    editForm.reset();
    delete ui;
}

FinaStatForm *CompanyForm::statementList() const
{
    return finaStatForm.get();
}

void CompanyForm::setSelectMode(bool selectMode)
{
    this->selectMode = selectMode;
    if (selectMode)
        ui->widgetButton->hide();
}

void CompanyForm::requestTradeList()
{
    vorn::sendGetRequest(apiRootUrl + pathTradeList, this, this,
                         &CompanyForm::gotResponseOfTradeListSlot, true);
}

void CompanyForm::requestStockMarketList()
{
    vorn::sendGetRequest(apiRootUrl + pathStockMarketList, this, this,
                         &CompanyForm::gotResponseOfStockMarketListSlot, true);
}

void CompanyForm::requestCompanyList(int page)
{
    vorn::sendGetRequest(apiRootUrl + pathCompanyList + "?page=" + std::to_string(page), this, this,
                         &CompanyForm::gotResponseOfCompanyListSlot, true);
}

void CompanyForm::requestDeleteCompany(const std::string &id)
{
    vorn::sendDeleteRequest(apiRootUrl + pathCompanyList + vorn::urlId(id) + "/", this, this,
                            &CompanyForm::gotResponseOfDelCompanySlot, true);
}

void CompanyForm::gotResponseOfTradeListSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply, tradeListResends,
                                                       [this] { requestTradeList(); });
    if (!checked.ok())
        return;
    vorn::parseTrades(checked.array(), trades);
    model->setTradeList(trades);
    requestStockMarketList();
}

void CompanyForm::gotResponseOfStockMarketListSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply, stockMarketListResends,
                                                       [this] { requestStockMarketList(); });
    if (!checked.ok())
        return;
    vorn::parseStockMarkets(checked.array(), stockMarkets);
    model->setStockMarketList(stockMarkets);
    pager.load(1);
}

void CompanyForm::gotResponseOfCompanyListSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply, companyListResends,
                                                       [this] { pager.reload(); });
    if (!checked.ok())
        return;
    std::vector<vorn::Company> companies;
    vorn::parseCompanies(checked.results(), companies);
    model->setCompanyList(companies);
    pager.pageArrived(checked.object());
}

void CompanyForm::refreshCompanyViewSlot()
{
    pager.load(1);
}

void CompanyForm::nextPageSlot()
{
    pager.next();
}

void CompanyForm::previousPageSlot()
{
    pager.previous();
}

void CompanyForm::delCompanySlot()
{
    // Taken before the question: the list may be loaded again while it is open.
    std::vector<std::string> ids;
    for (int row : vorn::selectedRows(ui->tableView))
        ids.push_back(model->companyAt(row).id);
    if (!vorn::askYesNo(this, QStringLiteral("删除"),
                        QString::fromStdString(msgConfirmDeleteCompany)))
        return;
    for (const std::string &id : ids)
        requestDeleteCompany(id);
}

void CompanyForm::gotResponseOfDelCompanySlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::DeleteRespChecker<>> checked(this, reply);
    if (checked.ok())
        pager.load(1);
}

void CompanyForm::showCompanyAddFormSlot()
{
    addForm.replaceAndShow(&CompanyAddForm::addNewCompanySignal, this,
                           &CompanyForm::refreshCompanyViewSlot, trades, stockMarkets, nullptr);
}

void CompanyForm::editCompanySlot()
{
    const std::vector<int> rows = vorn::selectedRows(ui->tableView);
    if (rows.empty())
        return;
    const vorn::Company company = model->companyAt(rows.front());
    editForm.replaceAndShow(&CompanyEditForm::finishModifyCompanySignal, this,
                            &CompanyForm::refreshCompanyViewSlot, trades, stockMarkets, company.id,
                            company.name, company.trade_code, company.stock_market,
                            company.is_consolidated, company.desc, nullptr);
}

void CompanyForm::showFinaStatListForm()
{
    const std::vector<int> rows = vorn::selectedRows(ui->tableView);
    if (rows.empty())
        return;
    const vorn::Company company = model->companyAt(rows.front());
    emit selectedCompanyID(QString::fromStdString(company.id),
                           QString::fromStdString(company.name));
    if (selectMode) {
        close();
        return;
    }
    currentCompanyId = company.id;
    currentCompanyName = company.name;
    finaStatForm.openModal(currentCompanyId, currentCompanyName, nullptr);
}
