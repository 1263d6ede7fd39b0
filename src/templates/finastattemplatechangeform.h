#pragma once

#include "company.h"
#include "framedwidget.h"

#include <memory>
#include <vector>

class QComboBox;
class QNetworkReply;

namespace Ui {
class FinaStatTemplateChangeForm;
}

// A template's summary: created here (create mode) or changed in a copy of the list's record that
// the list's record takes once the service has saved it (edit mode). The line items are kept in
// the line-item editor.
class FinaStatTemplateChangeForm : public vorn::FramedWidget
{
    Q_OBJECT

public:
    FinaStatTemplateChangeForm(bool createMode, vorn::FinaStat *record,
                               const std::vector<vorn::Trade> &trades, QWidget *parent = nullptr);
    ~FinaStatTemplateChangeForm() override;

signals:
    void updateItemSignal();

public slots:
    void typeChangedSlot(int index);
    void tradeChangedSlot(int index);
    void createSlot();
    void saveSlot();
    void gotResponseOfCreateTemplateSlot(QNetworkReply *reply);
    void gotResponseOfUpdateTemplateSlot(QNetworkReply *reply);

private:
    void initUi();
    void initTypeComboBox(QComboBox *comboBox);
    void initTradeComboBox(QComboBox *comboBox);
    void collectFormData();
    void requestCreateTemplate();
    void requestUpdateTemplate();

    Ui::FinaStatTemplateChangeForm *ui;
    bool createMode;
    std::unique_ptr<vorn::FinaStat> ownRecord;
    vorn::FinaStat *record;
    vorn::FinaStat *listRecord = nullptr; // edit mode: the list's row, not owned
    std::vector<vorn::Trade> trades;
};
