#pragma once

#include "company.h"
#include "framedwidget.h"
#include "targetwriter.h"

#include <memory>
#include <vector>

class QComboBox;
class QNetworkReply;

namespace Ui {
class FinaStatTemplateChangeForm;
}

// A template's summary: created here (create mode) or changed in a copy of a list's record (edit
// mode); updateItemSignal says that the service has saved it. The line items are kept in the
// line-item editor.
class FinaStatTemplateChangeForm : public vorn::FramedWidget, public vorn::TargetWriter
{
    Q_OBJECT

public:
    // The record is copied: the form keeps no pointer into the list.
    FinaStatTemplateChangeForm(bool createMode, const vorn::FinaStat *record,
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
    std::vector<vorn::Trade> trades;
};
