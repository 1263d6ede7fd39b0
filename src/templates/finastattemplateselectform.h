#pragma once

#include "childwindow.h"
#include "company.h"
#include "framedwidget.h"
#include "pager.h"

#include <string>
#include <vector>

class FinaStatDetailTemplateForm;
class FinaStatTableModel;
class QNetworkReply;

namespace Ui {
class FinaStatTemplateSelectForm;
}

// First step of a new statement: pick a template from the paged list, preview its line items
// read-only, and hand its id and statement kind to the statement list.
class FinaStatTemplateSelectForm : public vorn::FramedWidget
{
    Q_OBJECT

public:
    explicit FinaStatTemplateSelectForm(const std::vector<vorn::Trade> &trades,
                                        QWidget *parent = nullptr);
    ~FinaStatTemplateSelectForm() override;

    static constexpr int pageSize = 10;

    FinaStatDetailTemplateForm *previewEditor() const;

signals:
    void finishSelectingTemplateSignal(std::string templateId, uint templateType);

public slots:
    void previousPageSlot();
    void nextPageSlot();
    void showDetailFormSlot();
    void nextStepSlot();
    void gotResponseOfGetTemplatesSlot(QNetworkReply *reply);

private:
    void requestTemplates(int page);
    void updatePageLabel();
    void setTrades();
    std::vector<int> selectedRows() const;

    Ui::FinaStatTemplateSelectForm *ui;
    FinaStatTableModel *model;
    std::vector<vorn::Trade> trades;
    vorn::FinaStat *chosenTemplate = nullptr;
    vorn::Pager pager;
    vorn::ChildWindow<FinaStatDetailTemplateForm> preview;
};
