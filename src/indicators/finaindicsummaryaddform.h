#pragma once

#include "finaindic.h"
#include "framedwidget.h"
#include "targetwriter.h"

#include <memory>

class QNetworkReply;

namespace Ui {
class FinaIndicSummaryAddForm;
}

// Creates a package (add mode) or renames one (edit mode); only the name is typed.
class FinaIndicSummaryAddForm : public vorn::FramedWidget, public vorn::TargetWriter
{
    Q_OBJECT

public:
    // In add mode `package` is ignored and the form makes its own record.
    FinaIndicSummaryAddForm(bool addMode, std::shared_ptr<vorn::FinaIndicSummary> package,
                            QWidget *parent = nullptr);
    ~FinaIndicSummaryAddForm() override;

signals:
    void addOrUpdateItemSignal();

private slots:
    void createOrSaveSlot();
    void closeFormSlot();
    void gotResponseSlot(QNetworkReply *reply);

private:
    void readForm();
    void createSummary();
    void updateSummary();

    Ui::FinaIndicSummaryAddForm *ui;
    std::shared_ptr<vorn::FinaIndicSummary> package;
    bool addMode;
};
