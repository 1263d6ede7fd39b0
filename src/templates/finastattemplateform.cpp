#include "finastattemplateform.h"

#include "checkedreply.h"
#include "constants.h"
#include "finastatdetailtemplateform.h"
#include "finastattablemodel.h"
#include "finastattemplatechangeform.h"
#include "helpers.h"
#include "messagebox.h"
#include "request.h"
#include "session.h"
#include "ui_finastattemplateform.h"
#include "urlid.h"

#include <QNetworkReply>

FinaStatTemplateForm::FinaStatTemplateForm(QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::FinaStatTemplateForm)
    , pager(pageSize, [this](int page) { requestTemplateList(page); })
{
    ui->setupUi(this);
    model = new FinaStatTableModel(true, this);
    ui->tableView->setModel(model);
    pager.setLabel(ui->labelPageDetail);
    pager.reloadAfterUnansweredWrite(this);

    connect(ui->buttonAdd, &QPushButton::clicked, this, &FinaStatTemplateForm::showAddFormSlot);
    connect(ui->buttonPreviousPage, &QToolButton::clicked, this,
            &FinaStatTemplateForm::previousPageSlot);
    connect(ui->buttonNextPage, &QToolButton::clicked, this, &FinaStatTemplateForm::nextPageSlot);
    connect(ui->buttonDel, &QPushButton::clicked, this, &FinaStatTemplateForm::deleteSlot);
    connect(ui->buttonEdit, &QPushButton::clicked, this, &FinaStatTemplateForm::showEditFormSlot);
    connect(ui->buttonEnter, &QPushButton::clicked, this,
            &FinaStatTemplateForm::showDetailFormSlot);
    vorn::openRowsWhenIdle(ui->tableView, this, &FinaStatTemplateForm::showDetailFormSlot);

    vorn::setFormTitle(this, ui->customTitleBar, titleTemplateList);
    vorn::setUpListView(ui->tableView, vorn::setTemplateListColumnWidths);
    requestTradeList();
    ui->buttonAdd->hide();
    ui->buttonEdit->hide();
    ui->buttonDel->hide();
}

FinaStatTemplateForm::~FinaStatTemplateForm()
{
    editor.reset();
    summaryForm.reset();
    delete ui;
}

void FinaStatTemplateForm::requestTradeList()
{
    vorn::sendGetRequest(apiRootUrl + pathTradeList, this, this,
                         &FinaStatTemplateForm::gotResponseOfTradeListSlot, true);
}

void FinaStatTemplateForm::gotResponseOfTradeListSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply);
    if (!checked.ok())
        return;
    // A bare array; anything else gives no trades.
    vorn::parseTrades(checked.array(), trades);
    model->setTrades(trades);
    pager.load(1);
}

void FinaStatTemplateForm::requestTemplateList(int page)
{
    vorn::sendGetRequest(apiRootUrl + pathFinaStatList +
                             "?is_template=True&page=" + std::to_string(page),
                         this, this, &FinaStatTemplateForm::gotResponseOfGetTemplateListSlot, true);
}

void FinaStatTemplateForm::gotResponseOfGetTemplateListSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply);
    if (!checked.ok())
        return;
    std::vector<vorn::FinaStat> templates;
    vorn::parseFinaStats(checked.results(), templates);
    model->setItems(templates);
    pager.pageArrived(checked.object());
}

std::vector<int> FinaStatTemplateForm::selectedRows() const
{
    return vorn::selectedRows(ui->tableView);
}

void FinaStatTemplateForm::previousPageSlot()
{
    pager.previous();
}

void FinaStatTemplateForm::nextPageSlot()
{
    pager.next();
}

void FinaStatTemplateForm::refreshViewSlot()
{
    pager.load(1);
}

void FinaStatTemplateForm::showDetailFormSlot()
{
    const std::vector<int> rows = selectedRows();
    if (rows.empty())
        return;
    const vorn::FinaStat record = *model->getItem(static_cast<unsigned>(rows.front()));
    // Templates are the staff's to change: others see the line items read-only.
    editor.openModal(record.id, record.name, !userIsStaff, false, std::string());
}

void FinaStatTemplateForm::showAddFormSlot()
{
    summaryForm.replaceAndShow(&FinaStatTemplateChangeForm::updateItemSignal, this,
                               &FinaStatTemplateForm::refreshViewSlot, true, nullptr, trades);
}

void FinaStatTemplateForm::showEditFormSlot()
{
    const std::vector<int> rows = selectedRows();
    if (rows.empty())
        return;
    const vorn::FinaStat record = *model->getItem(static_cast<unsigned>(rows.front()));
    summaryForm.replaceAndShow(
        &FinaStatTemplateChangeForm::updateItemSignal, this, [this] { pager.reload(); }, false,
        &record, trades);
}

void FinaStatTemplateForm::deleteSlot()
{
    const std::vector<int> rows = selectedRows();
    if (rows.empty())
        return;
    // Copied: the list may be loaded again while the question is open.
    const vorn::FinaStat record = *model->getItem(static_cast<unsigned>(rows.front()));
    if (vorn::askYesNo(this, QStringLiteral("删除"),
                       QString::fromStdString(msgConfirmDeleteStatement)
                           .arg(QString::fromStdString(record.name))))
        requestDelTemplate(record.id);
}

void FinaStatTemplateForm::requestDelTemplate(const std::string &templateId)
{
    vorn::sendDeleteRequest(apiRootUrl + pathFinaStatList + vorn::urlId(templateId) + "/", this,
                            this, &FinaStatTemplateForm::gotResponseOfDelTemplateSlot, true);
}

void FinaStatTemplateForm::gotResponseOfDelTemplateSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::DeleteRespChecker<>> checked(this, reply);
    if (checked.ok())
        pager.load(1);
}

FinaStatDetailTemplateForm *FinaStatTemplateForm::detailForm() const
{
    return editor.get();
}
