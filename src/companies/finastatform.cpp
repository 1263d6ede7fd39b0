/*
 * Lists one company's non-template statements ten at a time through the PagedListWindow base,
 * which is handed the page size, the page request, the delete path and query, and the delete reply
 * slot. The constructor asks only for the trade list; its reply gives the trades to the model and
 * then loads page 1, so statement rows are first requested after the trades have arrived. Adding
 * goes through the template picker, whose choice opens a FinaStatChangeForm; editing opens the
 * same kind of window on the selected record, and both reload from the first page. Deletion runs
 * in the base's deleteSelected, with deletableRow and deleteQuestion overriding its hooks.
 */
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
    : vorn::PagedListWindow({pageSize, [this](int page) { requestFinaStatList(page); },
                             pathFinaStatList, "?company=" + companyId,
                             vorn::replySlot(this, &FinaStatForm::gotResponseOfDelete), false,
                             Reload::CurrentPage},
                            parent)
    , ui(new Ui::FinaStatForm)
    , companyId(std::move(companyId))
    , companyName(std::move(companyName))
    , model(nullptr)
{
    ui->setupUi(this);
    // Parented to the form, so Qt deletes the model with it; the table only views it.
    model = new FinaStatTableModel(false, this);
    ui->tableView->setModel(model);
    // Hands the table, page label and paging buttons to the base, which drives them from the
    // pager.
    setUpList(ui->tableView, ui->labelPageDetail, ui->buttonPreviousPage, ui->buttonNextPage,
              vorn::setFinaStatColumnWidths);

    connect(ui->buttonAdd, &QPushButton::clicked, this, &FinaStatForm::showAddFormSlot);
    connect(ui->buttonDel, &QPushButton::clicked, this, &FinaStatForm::deleteSlot);
    connect(ui->buttonEdit, &QPushButton::clicked, this, &FinaStatForm::showEditFormSlot);
    // Activating a row opens the line-item editor, but only while the form has no request out.
    openRowsWhenIdle(ui->tableView, ui->buttonEnter, &FinaStatForm::showDetailFormSlot);

    vorn::setFormTitle(this, ui->customTitleBar,
                       titleFinaStatList + "  (" + this->companyName + ")");
    // The statement list is not requested here: gotResponseOfTradeList starts it once the trades
    // are known.
    requestTradeList();
}

FinaStatForm::~FinaStatForm()
{
    // The two children are deleted here, detail form first; left to member destruction,
    // templateSelectForm would go before detailForm.
    delete ui;
    detailForm.reset();
    templateSelectForm.reset();
}

FinaStatTemplateSelectForm *FinaStatForm::templatePicker() const
{
    return templateSelectForm.get();
}

FinaStatChangeForm *FinaStatForm::createForm() const
{
    // The cast holds because this form opens every add or edit writer as a FinaStatChangeForm.
    return static_cast<FinaStatChangeForm *>(addWindow());
}

FinaStatChangeForm *FinaStatForm::summaryEditForm() const
{
    return static_cast<FinaStatChangeForm *>(editWindow());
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
    // is_template=False keeps templates out of the list. For example, page 3 of company 7 asks
    // "?company=7&is_template=False&page=3", with the id passed through urlId.
    vorn::sendGetRequest(apiRootUrl + pathFinaStatList + "?company=" + vorn::urlId(companyId) +
                             "&is_template=False&page=" + std::to_string(page),
                         this, this, &FinaStatForm::gotResponseOfFinaStatList, true);
}

void FinaStatForm::gotResponseOfTradeList(QNetworkReply *reply)
{
    // A failed reply is re-sent while tradeListResends allows; a success resets that counter.
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply, tradeListResends,
                                                       [this] { requestTradeList(); });
    if (!checked.ok())
        return;
    vorn::parseTrades(checked.array(), trades);
    model->setTrades(trades);
    // Paging starts only now, so the model has the trades before its first rows arrive.
    pager.load(1);
}

void FinaStatForm::gotResponseOfFinaStatList(QNetworkReply *reply)
{
    // Whichever page failed, page 1 is asked for again and becomes the current page.
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply, finaStatListResends,
                                                       [this] { pager.load(1); });
    // A re-send already scheduled leaves ok() false without failedForGood(), and falls through to
    // the plain return below.
    if (checked.failedForGood()) {
        // The rows stay; the label names the page the paging buttons now start from.
        pager.updateLabel();
        return;
    }
    if (!checked.ok())
        return;
    std::vector<vorn::FinaStat> stats;
    vorn::parseFinaStats(checked.results(), stats);
    // The model takes the page's "results" rows, and the pager takes the whole reply object.
    model->setItems(stats);
    pager.pageArrived(checked.object());
}

void FinaStatForm::refreshViewSlot()
{
    // The reload is left to the base, which waits for any write into the list to settle.
    reloadWhenSettled();
}

const vorn::FinaStat *FinaStatForm::firstSelected() const
{
    const std::vector<int> rows = vorn::selectedRows(ui->tableView);
    if (rows.empty())
        return nullptr;
    // With several rows selected only the topmost in selectedRows order is used; the row index is
    // non-negative, so the unsigned cast keeps it.
    return model->getItem(static_cast<unsigned>(rows.front()));
}

void FinaStatForm::showAddFormSlot()
{
    // While a request of the form is out, no picker is opened.
    if (busy())
        return;
    // Any previous picker is deleted, or retired if a write of its is out; the trades are passed
    // to the new one, and its choice arrives at selectTemplateSlot.
    templateSelectForm.replaceAndShow(&FinaStatTemplateSelectForm::finishSelectingTemplateSignal,
                                      this, &FinaStatForm::selectTemplateSlot, trades, nullptr);
}

void FinaStatForm::selectTemplateSlot(std::string templateId, uint templateType)
{
    // An empty template id opens no change window.
    if (templateId.empty())
        return;
    // The new record carries only the template's type; the template id travels beside it.
    vorn::FinaStat record;
    record.type = templateType;
    openWriter<FinaStatChangeForm>(Writer::Add, Reload::FirstPage,
                                   &FinaStatChangeForm::updateItemSignal, true, templateId, record,
                                   companyId, nullptr);
}

void FinaStatForm::showEditFormSlot()
{
    const vorn::FinaStat *stat = firstSelected();
    if (!stat)
        return;
    // Edit passes an empty template id and the selected record, and reloads the first page
    // afterwards.
    openWriter<FinaStatChangeForm>(Writer::Edit, Reload::FirstPage,
                                   &FinaStatChangeForm::updateItemSignal, false, std::string(),
                                   *stat, companyId, nullptr);
}

void FinaStatForm::showDetailFormSlot()
{
    const vorn::FinaStat *stat = firstSelected();
    if (!stat)
        return;
    // The editor is modal and titled with the company name in brackets.
    detailForm.openModal(stat->id, stat->name, false, false, "(" + companyName + ")", nullptr);
}

void FinaStatForm::deleteSlot()
{
    deleteSelected();
}

std::optional<vorn::PagedListWindow::Row> FinaStatForm::deletableRow(int row) const
{
    const vorn::FinaStat *stat = model->getItem(static_cast<unsigned>(row));
    // A missing row, or one that is both a template and officially released, gives no Row and is
    // not offered for deletion.
    if (!stat || (stat->is_template && stat->official_release))
        return std::nullopt;
    return Row{stat->id, stat->name};
}

QString FinaStatForm::deleteQuestion(const std::vector<Row> &rows) const
{
    // Only the first row's name goes into the question, however many rows are selected.
    return QString::fromStdString(msgConfirmDeleteStatement)
        .arg(QString::fromStdString(rows.front().name));
}

void FinaStatForm::gotResponseOfDelete(QNetworkReply *reply)
{
    deleteReplied(reply);
}
