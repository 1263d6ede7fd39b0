#pragma once

#include "childwindow.h"
#include "finaindic.h"
#include "pagedlistwindow.h"

#include <memory>
#include <string>

class FinaIndicDetailForm;
class FinaIndicSummaryAddForm;
class FinaIndicSummaryTableModel;
class QNetworkReply;

namespace Ui {
class FinaIndicSummaryForm;
}

// The paged list of indicator-formula packages, 20 a page: add, edit, delete, and enter a
// package's indicators.
class FinaIndicSummaryForm : public vorn::PagedListWindow
{
    Q_OBJECT

public:
    static constexpr int pageSize = 20;

    explicit FinaIndicSummaryForm(QWidget *parent = nullptr);
    ~FinaIndicSummaryForm() override;

private slots:
    void showAddFormSlot();
    void refreshViewSlot();
    void deleteSlot();
    void showEditFormSlot();
    void showDetailFormSlot();
    void closeFormSlot();
    void gotResponseOfGetDataSlot(QNetworkReply *reply);
    void gotResponseOfDeleteSlot(QNetworkReply *reply);

private:
    void requestPage(int page);
    std::optional<Row> deletableRow(int row) const override;
    QString deleteQuestion(const std::vector<Row> &rows) const override;
    // A copy of the first selected row as the current package; false when none is selected.
    bool takeSelectedPackage();

    Ui::FinaIndicSummaryForm *ui;
    FinaIndicSummaryTableModel *model; // child of the form
    std::shared_ptr<vorn::FinaIndicSummary> currentPackage;
    vorn::ChildWindow<FinaIndicDetailForm> detailForm;
};
