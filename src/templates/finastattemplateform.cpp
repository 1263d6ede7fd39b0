/*
 * Paged list window for the statement templates. The trade list is requested first, and page 1 is
 * loaded only once it arrives, so the trade column can show names. Each template page replaces the
 * model's rows and goes to the pager. Opening a row shows its line items in the detail editor,
 * editable only for staff. Add, edit and delete are wired to the shared writer and delete helpers,
 * but their buttons are hidden.
 */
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
    : vorn::PagedListWindow(
          {pageSize, [this](int page) { requestTemplateList(page); }, pathFinaStatList,
           "?is_template=True",
           vorn::replySlot(this, &FinaStatTemplateForm::gotResponseOfDelTemplateSlot)},
          parent)
    , ui(new Ui::FinaStatTemplateForm)
{
    ui->setupUi(this);
    model = new FinaStatTableModel(true, this);
    ui->tableView->setModel(model);
    setUpList(ui->tableView, ui->labelPageDetail, ui->buttonPreviousPage, ui->buttonNextPage,
              vorn::setTemplateListColumnWidths);

    connect(ui->buttonAdd, &QPushButton::clicked, this, &FinaStatTemplateForm::showAddFormSlot);
    connect(ui->buttonDel, &QPushButton::clicked, this, &FinaStatTemplateForm::deleteSlot);
    connect(ui->buttonEdit, &QPushButton::clicked, this, &FinaStatTemplateForm::showEditFormSlot);
    // Opening a row, or pressing enter, goes to the line-item editor.
    openRowsWhenIdle(ui->tableView, ui->buttonEnter, &FinaStatTemplateForm::showDetailFormSlot);

    vorn::setFormTitle(this, ui->customTitleBar, titleTemplateList);
    requestTradeList();
    // The create, change and delete buttons stay hidden while their slots stay connected.
    ui->buttonAdd->hide();
    ui->buttonEdit->hide();
    ui->buttonDel->hide();
}

FinaStatTemplateForm::~FinaStatTemplateForm()
{
    // The child editor window is released before the ui is deleted.
    editor.reset();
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
    // No page is loaded from here when the trade request fails.
    if (!checked.ok())
        return;
    // A bare array; anything else gives no trades.
    vorn::parseTrades(checked.array(), trades);
    // The model gets its trade names before the first page, so no row is drawn without them.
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
    // The whole reply object goes to the pager, after the rows are set.
    pager.pageArrived(checked.object());
}

std::vector<int> FinaStatTemplateForm::selectedRows() const
{
    return vorn::selectedRows(ui->tableView);
}

void FinaStatTemplateForm::refreshViewSlot()
{
    reloadWhenSettled();
}

void FinaStatTemplateForm::showDetailFormSlot()
{
    const std::vector<int> rows = selectedRows();
    if (rows.empty())
        return;
    // Copied, so the id and name do not depend on the model's rows staying put.
    const vorn::FinaStat record = *model->getItem(static_cast<unsigned>(rows.front()));
    // Templates are the staff's to change: others see the line items read-only.
    editor.openModal(record.id, record.name, !userIsStaff, false, std::string());
}

void FinaStatTemplateForm::showAddFormSlot()
{
    // A new template reloads from the first page once saved. The trailing arguments go to the
    // change form: create mode, no record and the trade list.
    openWriter<FinaStatTemplateChangeForm>(Writer::Add, Reload::FirstPage,
                                           &FinaStatTemplateChangeForm::updateItemSignal, true,
                                           nullptr, trades);
}

void FinaStatTemplateForm::showEditFormSlot()
{
    const std::vector<int> rows = selectedRows();
    if (rows.empty())
        return;
    const vorn::FinaStat record = *model->getItem(static_cast<unsigned>(rows.front()));
    // A changed template reloads the current page. The local copy is enough because the change
    // form copies the record.
    openWriter<FinaStatTemplateChangeForm>(Writer::Edit, Reload::CurrentPage,
                                           &FinaStatTemplateChangeForm::updateItemSignal, false,
                                           &record, trades);
}

void FinaStatTemplateForm::deleteSlot()
{
    deleteSelected();
}

std::optional<vorn::PagedListWindow::Row> FinaStatTemplateForm::deletableRow(int row) const
{
    const vorn::FinaStat *record = model->getItem(static_cast<unsigned>(row));
    // Every row can be deleted; its id and name are handed on for the request and the question.
    return Row{record->id, record->name};
}

QString FinaStatTemplateForm::deleteQuestion(const std::vector<Row> &rows) const
{
    // Only the first selected row's name goes into the confirmation text.
    return QString::fromStdString(msgConfirmDeleteStatement)
        .arg(QString::fromStdString(rows.front().name));
}

void FinaStatTemplateForm::gotResponseOfDelTemplateSlot(QNetworkReply *reply)
{
    deleteReplied(reply);
}

FinaStatDetailTemplateForm *FinaStatTemplateForm::detailForm() const
{
    return editor.get();
}
