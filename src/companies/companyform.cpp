/*
 * Runs the paged company list. Loading is chained: the trade reply asks for the stock markets, and
 * that reply loads page 1, so the model can name both before any rows arrive. PagedListWindow
 * drives paging and deletion, calling requestCompanyList and the delete reply slot and asking
 * deletableRow and deleteQuestion for the rows and wording. Add and edit open writer forms that
 * reload the first page when they signal. Choosing a row reports it and then either closes the
 * window or opens that company's statements.
 */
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

// The page loader captures this before CompanyForm is fully built; the first page is asked for
// only from the stock-market reply, after construction.
CompanyForm::CompanyForm(QWidget *parent)
    : vorn::PagedListWindow(
          {companyPageSize, [this](int page) { requestCompanyList(page); }, pathCompanyList,
           std::string(), vorn::replySlot(this, &CompanyForm::gotResponseOfDelCompanySlot), true},
          parent)
    , ui(new Ui::CompanyForm)
    , model(nullptr)
{
    ui->setupUi(this);
    vorn::setFormTitle(this, ui->customTitleBar, titleCompanyList);
    model = new CompanyModel(this);
    ui->tableView->setModel(model);
    setUpList(ui->tableView, ui->labelPageDetail, ui->buttonPreviousPage, ui->buttonNextPage,
              vorn::setCompanyColumnWidths);

    connect(ui->buttonAdd, &QPushButton::clicked, this, &CompanyForm::showCompanyAddFormSlot);
    connect(ui->buttonDel, &QPushButton::clicked, this, &CompanyForm::delCompanySlot);
    connect(ui->buttonEdit, &QPushButton::clicked, this, &CompanyForm::editCompanySlot);
    openRowsWhenIdle(ui->tableView, ui->buttonSelect, &CompanyForm::showFinaStatListForm);
    requestTradeList();
}

CompanyForm::~CompanyForm()
{
    finaStatForm.reset();
    delete ui;
}

FinaStatForm *CompanyForm::statementList() const
{
    return finaStatForm.get();
}

void CompanyForm::setSelectMode(bool selectMode)
{
    // This only hides the button panel; setting it back to false does not show it again.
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
    // Page 3 gives apiRootUrl + pathCompanyList + "?page=3".
    vorn::sendGetRequest(apiRootUrl + pathCompanyList + "?page=" + std::to_string(page), this, this,
                         &CompanyForm::gotResponseOfCompanyListSlot, true);
}

void CompanyForm::gotResponseOfTradeListSlot(QNetworkReply *reply)
{
    // The counter and the lambda let CheckedReply ask for the trade list again; a reply that is
    // not ok stops the chain here, so no later list is requested.
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply, tradeListResends,
                                                       [this] { requestTradeList(); });
    if (!checked.ok())
        return;
    vorn::parseTrades(checked.array(), trades);
    model->setTradeList(trades);
    // Requested only now, so the model can name trades before any company row arrives.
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
    // The first company page waits for both lookup lists.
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
    // The pager gets the whole reply object, not only the results parsed into the model.
    pager.pageArrived(checked.object());
}

void CompanyForm::refreshCompanyViewSlot()
{
    reloadWhenSettled();
}

void CompanyForm::delCompanySlot()
{
    deleteSelected();
}

std::optional<vorn::PagedListWindow::Row> CompanyForm::deletableRow(int row) const
{
    // This always gives a row and never an empty optional; companyAt throws on a row out of range.
    const vorn::Company company = model->companyAt(row);
    return Row{company.id, company.name};
}

QString CompanyForm::deleteQuestion(const std::vector<Row> &rows) const
{
    // Zero or one row uses the singular message; three rows pass 3 to arg.
    if (rows.size() <= 1)
        return QString::fromStdString(msgConfirmDeleteCompany);
    return QString::fromStdString(msgConfirmDeleteCompanies).arg(rows.size());
}

void CompanyForm::gotResponseOfDelCompanySlot(QNetworkReply *reply)
{
    deleteReplied(reply);
}

void CompanyForm::showCompanyAddFormSlot()
{
    // The forms get the lists as loaded so far; before the lookup replies arrive, the lists are
    // empty and the combo boxes get no entries.
    openWriter<CompanyAddForm>(Writer::Add, Reload::FirstPage, &CompanyAddForm::addNewCompanySignal,
                               trades, stockMarkets, nullptr);
}

void CompanyForm::editCompanySlot()
{
    const std::vector<int> rows = vorn::selectedRows(ui->tableView);
    if (rows.empty())
        return;
    // Only the first selected row is edited; with none selected, nothing opens.
    const vorn::Company company = model->companyAt(rows.front());
    openWriter<CompanyEditForm>(Writer::Edit, Reload::FirstPage,
                                &CompanyEditForm::finishModifyCompanySignal, trades, stockMarkets,
                                company.id, company.name, company.trade_code, company.stock_market,
                                company.is_consolidated, company.desc, nullptr);
}

void CompanyForm::showFinaStatListForm()
{
    const std::vector<int> rows = vorn::selectedRows(ui->tableView);
    if (rows.empty())
        return;
    const vorn::Company company = model->companyAt(rows.front());
    // Emitted in both modes, before the window closes or the statement list opens.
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
