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
    : vorn::FramedWidget(parent)
    , ui(new Ui::FinaIndicSummaryForm)
    , model(new FinaIndicSummaryTableModel(this))
    , pager(pageSize, [this](int page) { requestPage(page); })
{
    ui->setupUi(this);
    vorn::setFormTitle(this, ui->customTitleBar, titleFinaIndicSummaryList);
    ui->tableView->setModel(model);
    pager.setLabel(ui->labelPageDetail);
    pager.reloadAfterUnansweredWrite(this);

    connect(ui->buttonAdd, &QPushButton::clicked, this, &FinaIndicSummaryForm::showAddFormSlot);
    connect(ui->buttonPreviousPage, &QToolButton::clicked, this,
            &FinaIndicSummaryForm::previousPageSlot);
    connect(ui->buttonNextPage, &QToolButton::clicked, this, &FinaIndicSummaryForm::nextPageSlot);
    connect(ui->buttonDel, &QPushButton::clicked, this, &FinaIndicSummaryForm::deleteSlot);
    connect(ui->buttonEdit, &QPushButton::clicked, this, &FinaIndicSummaryForm::showEditFormSlot);
    vorn::openRowsWhenIdle(ui->tableView, this, &FinaIndicSummaryForm::showDetailFormSlot);
    connect(ui->buttonEnter, &QPushButton::clicked, this,
            &FinaIndicSummaryForm::showDetailFormSlot);

    vorn::setUpListView(ui->tableView, vorn::setFinaIndicSummaryColumnWidths);
    loadPage(1);
}

FinaIndicSummaryForm::~FinaIndicSummaryForm()
{
    delete ui;
}

void FinaIndicSummaryForm::loadPage(int page)
{
    pager.load(page);
}

void FinaIndicSummaryForm::requestPage(int page)
{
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
    vorn::parseFinaIndicSummaries(page.value(QLatin1String("results")).toArray(), packages);
    model->setItems(packages);
    pager.pageArrived(page);
}

void FinaIndicSummaryForm::nextPageSlot()
{
    pager.next();
}

void FinaIndicSummaryForm::previousPageSlot()
{
    pager.previous();
}

void FinaIndicSummaryForm::refreshViewSlot()
{
    loadPage(1);
}

bool FinaIndicSummaryForm::takeSelectedPackage()
{
    const std::vector<int> rows = vorn::selectedRows(ui->tableView);
    if (rows.empty())
        return false;
    currentPackage = std::make_shared<vorn::FinaIndicSummary>(model->getItem(rows.front()));
    return true;
}

void FinaIndicSummaryForm::showAddFormSlot()
{
    addForm.replaceAndShow(&FinaIndicSummaryAddForm::addOrUpdateItemSignal, this,
                           &FinaIndicSummaryForm::refreshViewSlot, true,
                           std::shared_ptr<vorn::FinaIndicSummary>(), nullptr);
}

void FinaIndicSummaryForm::showEditFormSlot()
{
    if (!takeSelectedPackage())
        return;
    addForm.replaceAndShow(&FinaIndicSummaryAddForm::addOrUpdateItemSignal, this,
                           &FinaIndicSummaryForm::refreshViewSlot, false, currentPackage, nullptr);
}

void FinaIndicSummaryForm::showDetailFormSlot()
{
    if (!takeSelectedPackage())
        return;
    detailForm.openModal(currentPackage, nullptr);
}

void FinaIndicSummaryForm::deleteSlot()
{
    const std::vector<int> rows = vorn::selectedRows(ui->tableView);
    if (rows.empty())
        return;
    const vorn::FinaIndicSummary &package = model->getItem(rows.front());
    const std::string id = package.id;
    const QString question = QString::fromStdString(msgConfirmDeleteFinaIndicSummary)
                                 .arg(QString::fromStdString(titleFinaIndicSummaryList),
                                      QString::fromStdString(package.name));
    if (vorn::askYesNo(this, QString::fromStdString(titleDelete), question))
        requestDelete(id);
}

void FinaIndicSummaryForm::requestDelete(const std::string &id)
{
    vorn::sendDeleteRequest(apiRootUrl + pathFinaIndicList + vorn::urlId(id) + "/", this, this,
                            &FinaIndicSummaryForm::gotResponseOfDeleteSlot, true);
}

void FinaIndicSummaryForm::gotResponseOfDeleteSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::DeleteRespChecker<>> checked(this, reply);
    if (checked.ok())
        loadPage(1);
}

void FinaIndicSummaryForm::closeFormSlot()
{
    close();
}
