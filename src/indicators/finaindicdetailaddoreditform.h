#pragma once

#include "finaindic.h"
#include "framedwidget.h"
#include "targetwriter.h"

#include <memory>

class QNetworkReply;

namespace Ui {
class FinaIndicDetailAddOrEditForm;
}

// Creates an indicator in a package (add mode) or edits one (edit mode). The formula is sent as
// typed; the service evaluates it.
class FinaIndicDetailAddOrEditForm : public vorn::FramedWidget, public vorn::TargetWriter
{
    Q_OBJECT

public:
    // In add mode `indicator` is ignored and the form makes its own record.
    FinaIndicDetailAddOrEditForm(bool addMode, std::shared_ptr<vorn::FinaIndicDetail> indicator,
                                 std::shared_ptr<vorn::FinaIndicSummary> package,
                                 QWidget *parent = nullptr);
    ~FinaIndicDetailAddOrEditForm() override;

signals:
    void addOrUpdateItemSignal();

private slots:
    void createOrSaveSlot();
    void closeFormSlot();
    void gotResponseSlot(QNetworkReply *reply);

private:
    void hideInfoRows();
    void showDetail(const vorn::FinaIndicDetail &detail);
    void readForm();
    void createDetail();
    void updateDetail();

    Ui::FinaIndicDetailAddOrEditForm *ui;
    std::shared_ptr<vorn::FinaIndicDetail> indicator;
    std::shared_ptr<vorn::FinaIndicSummary> package;
    bool addMode;
};
