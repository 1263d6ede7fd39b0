#pragma once

#include "childwindow.h"
#include "company.h"
#include "pagedlistwindow.h"
#include "resendcounter.h"

#include <string>
#include <vector>

class FinaStatChangeForm;
class FinaStatDetailTemplateForm;
class FinaStatTableModel;
class FinaStatTemplateSelectForm;
class QNetworkReply;

namespace Ui {
class FinaStatForm;
}

// One company's statements, page by page: new from a template, summary edited, deleted, figures
// entered in the line-item editor.
class FinaStatForm : public vorn::PagedListWindow
{
    Q_OBJECT

public:
    FinaStatForm(std::string companyId, std::string companyName, QWidget *parent = nullptr);
    ~FinaStatForm() override;

    static constexpr int pageSize = 10;

    // The child windows opened last, for the tests and the screenshots.
    FinaStatTemplateSelectForm *templatePicker() const;
    FinaStatChangeForm *createForm() const;
    FinaStatChangeForm *summaryEditForm() const;
    FinaStatDetailTemplateForm *lineItemEditor() const;

private slots:
    void showAddFormSlot();
    void refreshViewSlot();
    void deleteSlot();
    void showEditFormSlot();
    void showDetailFormSlot();
    void selectTemplateSlot(std::string templateId, uint templateType);
    void gotResponseOfTradeList(QNetworkReply *reply);
    void gotResponseOfFinaStatList(QNetworkReply *reply);
    void gotResponseOfDelete(QNetworkReply *reply);

private:
    void requestTradeList();
    void requestFinaStatList(int page);
    std::optional<Row> deletableRow(int row) const override;
    QString deleteQuestion(const std::vector<Row> &rows) const override;
    // The record of the first selected row, or none.
    const vorn::FinaStat *firstSelected() const;

    Ui::FinaStatForm *ui;
    std::string companyId;
    std::string companyName;
    FinaStatTableModel *model;
    std::vector<vorn::Trade> trades;
    vorn::ChildWindow<FinaStatDetailTemplateForm> detailForm;
    vorn::ChildWindow<FinaStatTemplateSelectForm> templateSelectForm;
    vorn::ResendCounter tradeListResends;
    vorn::ResendCounter finaStatListResends;
};
