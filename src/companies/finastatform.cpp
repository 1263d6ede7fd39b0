#include "finastatform.h"

#include "checkedreply.h"
#include "constants.h"
#include "finastatchangeform.h"
#include "finastatdetailtemplateform.h"
#include "finastattablemodel.h"
#include "finastattemplateselectform.h"
#include "helpers.h"
#include "messagebox.h"
#include "request.h"
#include "session.h"
#include "ui_finastatform.h"
#include "urlid.h"

#include <QNetworkReply>
#include <QUrl>

FinaStatForm::FinaStatForm(std::string companyId, std::string companyName, QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::FinaStatForm)
    , companyId(std::move(companyId))
    , companyName(std::move(companyName))
    , model(nullptr)
    , pager(pageSize, [this](int page) { requestFinaStatList(page); })
{
    ui->setupUi(this);
    model = new FinaStatTableModel(false, this);
    ui->tableView->setModel(model);
    pager.setLabel(ui->labelPageDetail);
    pager.reloadAfterUnansweredWrite(this);

    connect(ui->buttonAdd, &QPushButton::clicked, this, &FinaStatForm::showAddFormSlot);
    connect(ui->buttonPreviousPage, &QToolButton::clicked, this, &FinaStatForm::previousPageSlot);
    connect(ui->buttonNextPage, &QToolButton::clicked, this, &FinaStatForm::nextPageSlot);
    connect(ui->buttonDel, &QPushButton::clicked, this, &FinaStatForm::deleteSlot);
    connect(ui->buttonEdit, &QPushButton::clicked, this, &FinaStatForm::showEditFormSlot);
    connect(ui->buttonEnter, &QPushButton::clicked, this, &FinaStatForm::showDetailFormSlot);
    vorn::openRowsWhenIdle(ui->tableView, this, &FinaStatForm::showDetailFormSlot);

    vorn::setFormTitle(this, ui->customTitleBar,
                       titleFinaStatList + "  (" + this->companyName + ")");
    vorn::setUpListView(ui->tableView, vorn::setFinaStatColumnWidths);
    requestTradeList();
}

FinaStatForm::~FinaStatForm()
{
    delete ui;
    detailForm.reset();
    templateSelectForm.reset();
    addForm.reset();
    editForm.reset();
}

FinaStatTemplateSelectForm *FinaStatForm::templatePicker() const
{
    return templateSelectForm.get();
}

FinaStatChangeForm *FinaStatForm::createForm() const
{
    return addForm.get();
}

FinaStatChangeForm *FinaStatForm::summaryEditForm() const
{
    return editForm.get();
}

FinaStatDetailTemplateForm *FinaStatForm::lineItemEditor() const
{
    return detailForm.get();
}

void FinaStatForm::requestTradeList()
{
    vorn::sendGetRequest(apiRootUrl + pathTradeList, this, this,
                         &FinaStatForm::gotResponseOfTradeList, true);
}

void FinaStatForm::requestFinaStatList(int page)
{
    vorn::sendGetRequest(apiRootUrl + pathFinaStatList + "?company=" + vorn::urlId(companyId) +
                             "&is_template=False&page=" + std::to_string(page),
                         this, this, &FinaStatForm::gotResponseOfFinaStatList, true);
}

void FinaStatForm::requestDelete(const std::string &id)
{
    vorn::sendDeleteRequest(apiRootUrl + pathFinaStatList + vorn::urlId(id) + "/", this, this,
                            &FinaStatForm::gotResponseOfDelete, true);
}

void FinaStatForm::gotResponseOfTradeList(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply, tradeListResends,
                                                       [this] { requestTradeList(); });
    if (!checked.ok())
        return;
    vorn::parseTrades(checked.array(), trades);
    model->setTrades(trades);
    pager.load(1);
}

void FinaStatForm::gotResponseOfFinaStatList(QNetworkReply *reply)
{
    // Whichever page failed, page 1 is asked for again and becomes the current page.
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply, finaStatListResends,
                                                       [this] { pager.load(1); });
    if (checked.failedForGood()) {
        // The rows stay; the label names the page the paging buttons now start from.
        pager.updateLabel();
        return;
    }
    if (!checked.ok())
        return;
    std::vector<vorn::FinaStat> stats;
    vorn::parseFinaStats(checked.results(), stats);
    model->setItems(stats);
    pager.pageArrived(checked.object());
}

void FinaStatForm::nextPageSlot()
{
    pager.next();
}

void FinaStatForm::previousPageSlot()
{
    pager.previous();
}

void FinaStatForm::refreshViewSlot()
{
    pager.load(1);
}

const vorn::FinaStat *FinaStatForm::firstSelected() const
{
    const std::vector<int> rows = vorn::selectedRows(ui->tableView);
    if (rows.empty())
        return nullptr;
    return model->getItem(static_cast<unsigned>(rows.front()));
}

void FinaStatForm::showAddFormSlot()
{
    templateSelectForm.replaceAndShow(&FinaStatTemplateSelectForm::finishSelectingTemplateSignal,
                                      this, &FinaStatForm::selectTemplateSlot, trades, nullptr);
}

void FinaStatForm::selectTemplateSlot(std::string templateId, uint templateType)
{
    if (templateId.empty())
        return;
    vorn::FinaStat record;
    record.type = templateType;
    addForm.replaceAndShow(&FinaStatChangeForm::updateItemSignal, this,
                           &FinaStatForm::refreshViewSlot, true, templateId, record, companyId,
                           nullptr);
}

void FinaStatForm::showEditFormSlot()
{
    const vorn::FinaStat *stat = firstSelected();
    if (!stat)
        return;
    editForm.replaceAndShow(&FinaStatChangeForm::updateItemSignal, this,
                            &FinaStatForm::refreshViewSlot, false, std::string(), *stat, companyId,
                            nullptr);
}

void FinaStatForm::showDetailFormSlot()
{
    const vorn::FinaStat *stat = firstSelected();
    if (!stat)
        return;
    detailForm.openModal(stat->id, stat->name, false, false, "(" + companyName + ")", nullptr);
}

void FinaStatForm::deleteSlot()
{
    const vorn::FinaStat *stat = firstSelected();
    if (!stat || (stat->is_template && stat->official_release))
        return;
    const std::string id = stat->id;
    if (!vorn::askYesNo(this, QStringLiteral("删除"),
                        QString::fromStdString(msgConfirmDeleteStatement)
                            .arg(QString::fromStdString(stat->name))))
        return;
    requestDelete(id);
}

void FinaStatForm::gotResponseOfDelete(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::DeleteRespChecker<>> checked(this, reply);
    if (checked.ok())
        pager.reload();
}
