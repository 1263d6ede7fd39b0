/*
 * Shows one package's indicators a page at a time, and opens the add and edit forms and the delete
 * flow for them. The base PagedListWindow is handed the page size, a callback that requests a
 * page, the list path with the package filter, and the delete reply slot. Its pager calls
 * requestPage; the reply is parsed into the table model before the pager is told the page arrived.
 * Adding and editing go through the base's openWriter, deleting through deleteSelected, for which
 * deletableRow and deleteQuestion supply the rows and the question.
 */
#include "finaindicdetailform.h"

#include "checkedreply.h"
#include "constants.h"
#include "finaindicdetailaddoreditform.h"
#include "finaindicdetailtablemodel.h"
#include "helpers.h"
#include "messagebox.h"
#include "request.h"
#include "session.h"
#include "ui_finaindicdetailform.h"
#include "urlid.h"

#include <QNetworkReply>

// The base is built before the member `package`, so the filter is made from the constructor's
// parameter. The lambda reaches this->package through requestPage, so it must not run before the
// member is set; the first load is the last step of the body.
FinaIndicDetailForm::FinaIndicDetailForm(std::shared_ptr<vorn::FinaIndicSummary> package,
                                         QWidget *parent)
    : vorn::PagedListWindow({pageSize, [this](int page) { requestPage(page); },
                             pathFinaIndicDetailList, "?summary=" + package->id,
                             vorn::replySlot(this, &FinaIndicDetailForm::gotDeleteResponseSlot)},
                            parent)
    , ui(new Ui::FinaIndicDetailForm)
    , model(new FinaIndicDetailTableModel(this))
    , package(std::move(package))
{
    ui->setupUi(this);
    vorn::setFormTitle(this, ui->customTitleBar, titleFinaIndicList);
    ui->tableView->setModel(model);
    setUpList(ui->tableView, ui->labelPageDetail, ui->buttonPreviousPage, ui->buttonNextPage,
              vorn::setFinaIndicDetailColumnWidths);

    connect(ui->buttonAdd, &QPushButton::clicked, this, &FinaIndicDetailForm::showAddFormSlot);
    connect(ui->buttonDel, &QPushButton::clicked, this, &FinaIndicDetailForm::deleteSlot);
    connect(ui->buttonEdit, &QPushButton::clicked, this, &FinaIndicDetailForm::showEditFormSlot);
    openRowsWhenIdle(ui->tableView, ui->buttonEnter, &FinaIndicDetailForm::showEditFormSlot);
    // The first page is asked for only once the model, the table and the pager's controls are all
    // set up.
    pager.load(1);
}

FinaIndicDetailForm::~FinaIndicDetailForm()
{
    delete ui;
}

void FinaIndicDetailForm::requestPage(int page)
{
    // For page 3 of a package whose id urlId leaves as 7, this asks for the list path followed by
    // "?summary=7&page=3".
    vorn::sendGetRequest(apiRootUrl + pathFinaIndicDetailList + "?summary=" +
                             vorn::urlId(package->id) + "&page=" + std::to_string(page),
                         this, this, &FinaIndicDetailForm::gotListResponseSlot, true);
}

void FinaIndicDetailForm::gotListResponseSlot(QNetworkReply *reply)
{
    // A failed page is reported at once; the list does not re-send it.
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply);
    if (!checked.ok())
        return;
    parseListResponse(checked.body(), pager.currentPage());
}

void FinaIndicDetailForm::parseListResponse(const QByteArray &body, int page)
{
    Q_UNUSED(page); // the pager reads the count from page 1 only
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    std::vector<vorn::FinaIndicDetail> indicators;
    // A body without a "results" array gives an empty array, so an empty list goes to the model.
    vorn::parseFinaIndicDetails(object.value(QLatin1String("results")).toArray(), indicators);
    // The model gets the page's rows before pager.pageArrived reads the same object.
    model->setItems(indicators);
    pager.pageArrived(object);
}

void FinaIndicDetailForm::refreshViewSlot()
{
    reloadWhenSettled();
}

void FinaIndicDetailForm::showAddFormSlot()
{
    openWriter<FinaIndicDetailAddOrEditForm>(
        Writer::Add, Reload::FirstPage, &FinaIndicDetailAddOrEditForm::addOrUpdateItemSignal, true,
        std::shared_ptr<vorn::FinaIndicDetail>(), package, nullptr);
}

void FinaIndicDetailForm::showEditFormSlot()
{
    // Only the first selected row is edited; with none selected, nothing opens.
    const std::vector<int> rows = vorn::selectedRows(ui->tableView);
    if (rows.empty())
        return;
    // The row is copied into a new record, so the edit form changes its own copy and the table
    // keeps what was read until it reloads.
    auto indicator = std::make_shared<vorn::FinaIndicDetail>(model->getItem(rows.front()));
    openWriter<FinaIndicDetailAddOrEditForm>(Writer::Edit, Reload::FirstPage,
                                             &FinaIndicDetailAddOrEditForm::addOrUpdateItemSignal,
                                             false, indicator, package, nullptr);
}

void FinaIndicDetailForm::deleteSlot()
{
    deleteSelected();
}

std::optional<vorn::PagedListWindow::Row> FinaIndicDetailForm::deletableRow(int row) const
{
    const vorn::FinaIndicDetail &indicator = model->getItem(row);
    // Every row can be deleted: this never returns an empty optional.
    return Row{indicator.id, indicator.name};
}

QString FinaIndicDetailForm::deleteQuestion(const std::vector<Row> &rows) const
{
    // Only the first row's name goes into the question, so `rows` must not be empty.
    return QString::fromStdString(msgConfirmDeleteFinaIndic)
        .arg(QString::fromStdString(titleFinaIndicList), QString::fromStdString(rows.front().name));
}

void FinaIndicDetailForm::gotDeleteResponseSlot(QNetworkReply *reply)
{
    deleteReplied(reply);
}

void FinaIndicDetailForm::closeFormSlot()
{
    close();
}
