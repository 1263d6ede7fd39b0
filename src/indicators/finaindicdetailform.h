#pragma once

#include "childwindow.h"
#include "finaindic.h"
#include "pagedlistwindow.h"

#include <QByteArray>

#include <memory>
#include <string>

class FinaIndicDetailAddOrEditForm;
class FinaIndicDetailTableModel;
class QNetworkReply;

namespace Ui {
class FinaIndicDetailForm;
}

// The paged indicators of one package, 100 a page: add, edit and delete.
class FinaIndicDetailForm : public vorn::PagedListWindow
{
    Q_OBJECT

public:
    static constexpr int pageSize = 100;

    explicit FinaIndicDetailForm(std::shared_ptr<vorn::FinaIndicSummary> package,
                                 QWidget *parent = nullptr);
    ~FinaIndicDetailForm() override;

private slots:
    void showAddFormSlot();
    void refreshViewSlot();
    void deleteSlot();
    void showEditFormSlot();
    void closeFormSlot();
    void gotListResponseSlot(QNetworkReply *reply);
    void gotDeleteResponseSlot(QNetworkReply *reply);

private:
    void requestPage(int page);
    // `page`: the page the body answers, named as requestPage names it; the pager keeps the count.
    void parseListResponse(const QByteArray &body, int page);
    std::optional<Row> deletableRow(int row) const override;
    QString deleteQuestion(const std::vector<Row> &rows) const override;

    Ui::FinaIndicDetailForm *ui;
    FinaIndicDetailTableModel *model; // child of the form
    std::shared_ptr<vorn::FinaIndicSummary> package;
};
