#pragma once

#include "childwindow.h"
#include "company.h"
#include "pagedlistwindow.h"

#include <string>
#include <vector>

class FinaStatDetailTemplateForm;
class FinaStatTableModel;
class FinaStatTemplateChangeForm;
class QNetworkReply;

namespace Ui {
class FinaStatTemplateForm;
}

// The statement templates, page by page; a template's line items open in the editor. Creating,
// changing and deleting templates is kept out of sight for now, as the title says.
class FinaStatTemplateForm : public vorn::PagedListWindow
{
    Q_OBJECT

public:
    explicit FinaStatTemplateForm(QWidget *parent = nullptr);
    ~FinaStatTemplateForm() override;

    static constexpr int pageSize = 10;

    FinaStatDetailTemplateForm *detailForm() const;

public slots:
    void showAddFormSlot();
    void deleteSlot();
    void showEditFormSlot();
    void showDetailFormSlot();
    void refreshViewSlot();
    void gotResponseOfTradeListSlot(QNetworkReply *reply);
    void gotResponseOfGetTemplateListSlot(QNetworkReply *reply);
    void gotResponseOfDelTemplateSlot(QNetworkReply *reply);

private:
    void requestTradeList();
    void requestTemplateList(int page);
    std::vector<int> selectedRows() const;
    std::optional<Row> deletableRow(int row) const override;
    QString deleteQuestion(const std::vector<Row> &rows) const override;

    Ui::FinaStatTemplateForm *ui;
    FinaStatTableModel *model;
    std::vector<vorn::Trade> trades;
    vorn::ChildWindow<FinaStatDetailTemplateForm> editor;
};
