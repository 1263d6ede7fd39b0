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

FinaIndicDetailForm::FinaIndicDetailForm(std::shared_ptr<vorn::FinaIndicSummary> package,
                                         QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::FinaIndicDetailForm)
    , model(new FinaIndicDetailTableModel(this))
    , package(std::move(package))
    , pager(pageSize, [this](int page) { requestPage(page); })
{
    ui->setupUi(this);
    vorn::setFormTitle(this, ui->customTitleBar, titleFinaIndicList);
    ui->tableView->setModel(model);
    pager.setLabel(ui->labelPageDetail);
    pager.reloadAfterUnansweredWrite(this);

    connect(ui->buttonAdd, &QPushButton::clicked, this, &FinaIndicDetailForm::showAddFormSlot);
    connect(ui->buttonPreviousPage, &QToolButton::clicked, this,
            &FinaIndicDetailForm::previousPageSlot);
    connect(ui->buttonNextPage, &QToolButton::clicked, this, &FinaIndicDetailForm::nextPageSlot);
    connect(ui->buttonDel, &QPushButton::clicked, this, &FinaIndicDetailForm::deleteSlot);
    connect(ui->buttonEdit, &QPushButton::clicked, this, &FinaIndicDetailForm::showEditFormSlot);
    vorn::openRowsWhenIdle(ui->tableView, this, &FinaIndicDetailForm::showEditFormSlot);
    connect(ui->buttonEnter, &QPushButton::clicked, this, &FinaIndicDetailForm::showEditFormSlot);

    loadPage(1);
    vorn::setUpListView(ui->tableView, vorn::setFinaIndicDetailColumnWidths);
}

FinaIndicDetailForm::~FinaIndicDetailForm()
{
    delete ui;
}

void FinaIndicDetailForm::loadPage(int page)
{
    pager.load(page);
}

void FinaIndicDetailForm::requestPage(int page)
{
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
    vorn::parseFinaIndicDetails(object.value(QLatin1String("results")).toArray(), indicators);
    model->setItems(indicators);
    pager.pageArrived(object);
}

void FinaIndicDetailForm::nextPageSlot()
{
    pager.next();
}

void FinaIndicDetailForm::previousPageSlot()
{
    pager.previous();
}

void FinaIndicDetailForm::refreshViewSlot()
{
    loadPage(1);
}

void FinaIndicDetailForm::showAddFormSlot()
{
    detailForm.replaceAndShow(&FinaIndicDetailAddOrEditForm::addOrUpdateItemSignal, this,
                              &FinaIndicDetailForm::refreshViewSlot, true,
                              std::shared_ptr<vorn::FinaIndicDetail>(), package, nullptr);
}

void FinaIndicDetailForm::showEditFormSlot()
{
    const std::vector<int> rows = vorn::selectedRows(ui->tableView);
    if (rows.empty())
        return;
    auto indicator = std::make_shared<vorn::FinaIndicDetail>(model->getItem(rows.front()));
    detailForm.replaceAndShow(&FinaIndicDetailAddOrEditForm::addOrUpdateItemSignal, this,
                              &FinaIndicDetailForm::refreshViewSlot, false, indicator, package,
                              nullptr);
}

void FinaIndicDetailForm::deleteSlot()
{
    const std::vector<int> rows = vorn::selectedRows(ui->tableView);
    if (rows.empty())
        return;
    const vorn::FinaIndicDetail &indicator = model->getItem(rows.front());
    const std::string id = indicator.id;
    const QString question = QString::fromStdString(msgConfirmDeleteFinaIndic)
                                 .arg(QString::fromStdString(titleFinaIndicList),
                                      QString::fromStdString(indicator.name));
    if (vorn::askYesNo(this, QString::fromStdString(titleDelete), question))
        requestDelete(id);
}

void FinaIndicDetailForm::requestDelete(const std::string &id)
{
    vorn::sendDeleteRequest(apiRootUrl + pathFinaIndicDetailList + vorn::urlId(id) + "/", this,
                            this, &FinaIndicDetailForm::gotDeleteResponseSlot, true);
}

void FinaIndicDetailForm::gotDeleteResponseSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::DeleteRespChecker<>> checked(this, reply);
    if (checked.ok())
        loadPage(1);
}

void FinaIndicDetailForm::closeFormSlot()
{
    close();
}
