#pragma once

#include "childwindow.h"
#include "company.h"
#include "framedwidget.h"
#include "pager.h"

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
class FinaStatTemplateForm : public vorn::FramedWidget
{
    Q_OBJECT

public:
    explicit FinaStatTemplateForm(QWidget *parent = nullptr);
    ~FinaStatTemplateForm() override;

    static constexpr int pageSize = 10;

    FinaStatDetailTemplateForm *detailForm() const;

public slots:
    void showAddFormSlot();
    void previousPageSlot();
    void nextPageSlot();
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
    void requestDelTemplate(const std::string &templateId);
    std::vector<int> selectedRows() const;

    Ui::FinaStatTemplateForm *ui;
    FinaStatTableModel *model;
    std::vector<vorn::Trade> trades;
    vorn::Pager pager;
    vorn::ChildWindow<FinaStatDetailTemplateForm> editor;
    vorn::ChildWindow<FinaStatTemplateChangeForm> summaryForm;
};
