/*
 * First step of making a statement: choosing a template from a paged list. The pager calls
 * requestTemplates. Each reply replaces the model's rows, clears the chosen template and updates
 * the page label. Preview opens a template's line items read-only. Next step closes the form and
 * emits the chosen template's id and type.
 */
#include "finastattemplateselectform.h"

#include "checkedreply.h"
#include "constants.h"
#include "finastatdetailtemplateform.h"
#include "finastattablemodel.h"
#include "helpers.h"
#include "messagebox.h"
#include "request.h"
#include "session.h"
#include "ui_finastattemplateselectform.h"

#include <QNetworkReply>

FinaStatTemplateSelectForm::FinaStatTemplateSelectForm(const std::vector<vorn::Trade> &tradeList,
                                                       QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::FinaStatTemplateSelectForm)
    , trades(tradeList)
    , pager(pageSize, [this](int page) { requestTemplates(page); })
{
    ui->setupUi(this);
    model = new FinaStatTableModel(true, this);
    ui->tableView->setModel(model);

    connect(ui->buttonPreviousPage, &QToolButton::clicked, this,
            &FinaStatTemplateSelectForm::previousPageSlot);
    connect(ui->buttonNextPage, &QToolButton::clicked, this,
            &FinaStatTemplateSelectForm::nextPageSlot);
    connect(ui->buttonPreview, &QPushButton::clicked, this,
            &FinaStatTemplateSelectForm::showDetailFormSlot);
    connect(ui->tableView, &QTableView::doubleClicked, this,
            &FinaStatTemplateSelectForm::showDetailFormSlot);
    connect(ui->buttonNextStep, &QPushButton::clicked, this,
            &FinaStatTemplateSelectForm::nextStepSlot);

    // Trades are given to the model before the first page, so the trade column shows names from
    // the start.
    setTrades();
    vorn::setFormTitle(this, ui->customTitleBar, titleNewFinaStatStep1);
    vorn::setUpListView(ui->tableView, vorn::setTemplateSelectColumnWidths);
    pager.load(1);
}

FinaStatTemplateSelectForm::~FinaStatTemplateSelectForm()
{
    delete ui;
}

void FinaStatTemplateSelectForm::requestTemplates(int page)
{
    vorn::sendGetRequest(
        apiRootUrl + pathFinaStatList + "?is_template=True&page=" + std::to_string(page), this,
        this, &FinaStatTemplateSelectForm::gotResponseOfGetTemplatesSlot, true);
}

void FinaStatTemplateSelectForm::gotResponseOfGetTemplatesSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply);
    if (!checked.ok())
        return;
    std::vector<vorn::FinaStat> templates;
    vorn::parseFinaStats(checked.results(), templates);
    // Cleared before setItems, because a pointer from getItem does not outlast the next setItems.
    chosenTemplate = nullptr;
    model->setItems(templates);
    pager.pageArrived(checked.object());
    // Refreshed after pageArrived, so the label shows the new page's state.
    updatePageLabel();
}

void FinaStatTemplateSelectForm::updatePageLabel()
{
    ui->labelPageDetail->setText(pager.labelText());
}

void FinaStatTemplateSelectForm::setTrades()
{
    model->setTrades(trades);
}

std::vector<int> FinaStatTemplateSelectForm::selectedRows() const
{
    return vorn::selectedRows(ui->tableView);
}

void FinaStatTemplateSelectForm::previousPageSlot()
{
    pager.previous();
}

void FinaStatTemplateSelectForm::nextPageSlot()
{
    pager.next();
}

void FinaStatTemplateSelectForm::showDetailFormSlot()
{
    const std::vector<int> rows = selectedRows();
    if (rows.empty())
        return;
    // Copied: the next page may arrive while the note is open.
    const vorn::FinaStat record = *model->getItem(static_cast<unsigned>(rows.front()));
    // A read-only notice is shown before the preview opens.
    vorn::showPlainMessage(msgPreviewReadOnly);
    // Read-only is always passed as true here, whatever the user.
    preview.openModal(record.id, record.name, true, false, std::string());
}

void FinaStatTemplateSelectForm::nextStepSlot()
{
    const std::vector<int> rows = selectedRows();
    // Without a selection the user is told to choose one and the form stays open.
    if (rows.empty()) {
        vorn::showPlainMessage(msgSelectTemplateFirst);
        return;
    }
    chosenTemplate = model->getItem(static_cast<unsigned>(rows.front()));
    // id and type are copied before close, so the signal carries values rather than the model's
    // record.
    const std::string id = chosenTemplate->id;
    const uint type = chosenTemplate->type;
    close();
    // Emitted after close, so the receiver starts the next step with this form already closed.
    emit finishSelectingTemplateSignal(id, type);
}

FinaStatDetailTemplateForm *FinaStatTemplateSelectForm::previewEditor() const
{
    return preview.get();
}
