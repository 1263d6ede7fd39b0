/*
 * Lists indicator-formula packages a page at a time with no filter, and from a selected row opens
 * the rename form or the package's own indicator list. Pages come through requestPage and the GET
 * reply slot, which fills the model and then tells the pager. Add, edit and delete go through the
 * base's openWriter and deleteSelected. takeSelectedPackage keeps a copy of the chosen row in
 * currentPackage, and that copy is what the edit form and the indicator list are both given.
 */
#include "finaindicsummaryform.h"

#include "checkedreply.h"
#include "constants.h"
#include "finaindicdetailform.h"
#include "finaindicsummaryaddform.h"
#include "finaindicsummarytablemodel.h"
#include "helpers.h"
#include "messagebox.h"
#include "request.h"
#include "session.h"
#include "ui_finaindicsummaryform.h"
#include "urlid.h"

#include <QNetworkReply>

FinaIndicSummaryForm::FinaIndicSummaryForm(QWidget *parent)
    : vorn::PagedListWindow({pageSize, [this](int page) { requestPage(page); }, pathFinaIndicList,
                             std::string(),
                             vorn::replySlot(this, &FinaIndicSummaryForm::gotResponseOfDeleteSlot)},
                            parent)
    , ui(new Ui::FinaIndicSummaryForm)
    , model(new FinaIndicSummaryTableModel(this))
{
    ui->setupUi(this);
    vorn::setFormTitle(this, ui->customTitleBar, titleFinaIndicSummaryList);
    ui->tableView->setModel(model);
    setUpList(ui->tableView, ui->labelPageDetail, ui->buttonPreviousPage, ui->buttonNextPage,
              vorn::setFinaIndicSummaryColumnWidths);

    connect(ui->buttonAdd, &QPushButton::clicked, this, &FinaIndicSummaryForm::showAddFormSlot);
    connect(ui->buttonDel, &QPushButton::clicked, this, &FinaIndicSummaryForm::deleteSlot);
    connect(ui->buttonEdit, &QPushButton::clicked, this, &FinaIndicSummaryForm::showEditFormSlot);
    // Entering a row opens its indicators, not the edit form that the Edit button opens.
    openRowsWhenIdle(ui->tableView, ui->buttonEnter, &FinaIndicSummaryForm::showDetailFormSlot);
    pager.load(1);
}

FinaIndicSummaryForm::~FinaIndicSummaryForm()
{
    delete ui;
}

void FinaIndicSummaryForm::requestPage(int page)
{
    // For page 2 this asks for the list path followed by "?page=2".
    vorn::sendGetRequest(apiRootUrl + pathFinaIndicList + "?page=" + std::to_string(page), this,
                         this, &FinaIndicSummaryForm::gotResponseOfGetDataSlot, true);
}

void FinaIndicSummaryForm::gotResponseOfGetDataSlot(QNetworkReply *reply)
{
    // A failed page is reported at once; the list does not re-send it.
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply);
    if (!checked.ok())
        return;
    const QJsonObject page = checked.object();
    std::vector<vorn::FinaIndicSummary> packages;
    // A page without a "results" array yields an empty array, so an empty list goes to the model.
    vorn::parseFinaIndicSummaries(page.value(QLatin1String("results")).toArray(), packages);
    model->setItems(packages);
    pager.pageArrived(page);
}

void FinaIndicSummaryForm::refreshViewSlot()
{
    reloadWhenSettled();
}

bool FinaIndicSummaryForm::takeSelectedPackage()
{
    const std::vector<int> rows = vorn::selectedRows(ui->tableView);
    if (rows.empty())
        return false;
    // Each call replaces currentPackage with a fresh copy; anything still holding the earlier
    // pointer keeps that object alive.
    currentPackage = std::make_shared<vorn::FinaIndicSummary>(model->getItem(rows.front()));
    return true;
}

void FinaIndicSummaryForm::showAddFormSlot()
{
    openWriter<FinaIndicSummaryAddForm>(Writer::Add, Reload::FirstPage,
                                        &FinaIndicSummaryAddForm::addOrUpdateItemSignal, true,
                                        std::shared_ptr<vorn::FinaIndicSummary>(), nullptr);
}

void FinaIndicSummaryForm::showEditFormSlot()
{
    if (!takeSelectedPackage())
        return;
    // The edit form writes the typed name into this same copy, not into the model's row, so the
    // table changes only when it reloads.
    openWriter<FinaIndicSummaryAddForm>(Writer::Edit, Reload::FirstPage,
                                        &FinaIndicSummaryAddForm::addOrUpdateItemSignal, false,
                                        currentPackage, nullptr);
}

void FinaIndicSummaryForm::showDetailFormSlot()
{
    if (!takeSelectedPackage())
        return;
    detailForm.openModal(currentPackage, nullptr);
}

void FinaIndicSummaryForm::deleteSlot()
{
    deleteSelected();
}

std::optional<vorn::PagedListWindow::Row> FinaIndicSummaryForm::deletableRow(int row) const
{
    const vorn::FinaIndicSummary &package = model->getItem(row);
    // Every row may be deleted; no row yields an empty optional.
    return Row{package.id, package.name};
}

QString FinaIndicSummaryForm::deleteQuestion(const std::vector<Row> &rows) const
{
    // The question names only the first row, so `rows` must not be empty.
    return QString::fromStdString(msgConfirmDeleteFinaIndicSummary)
        .arg(QString::fromStdString(titleFinaIndicSummaryList),
             QString::fromStdString(rows.front().name));
}

void FinaIndicSummaryForm::gotResponseOfDeleteSlot(QNetworkReply *reply)
{
    deleteReplied(reply);
}

void FinaIndicSummaryForm::closeFormSlot()
{
    close();
}
