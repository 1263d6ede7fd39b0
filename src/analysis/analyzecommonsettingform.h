#pragma once

#include "analyze.h"
#include "framedwidget.h"

#include <memory>

class QComboBox;
class QNetworkReply;
class QStringListModel;

namespace Ui {
class AnalyzeCommonSettingForm;
}

// The signed-in user's common analysis settings: loaded when the form is built, saved with one
// PUT that closes the form.
class AnalyzeCommonSettingForm : public vorn::FramedWidget
{
    Q_OBJECT

public:
    explicit AnalyzeCommonSettingForm(QWidget *parent = nullptr);
    ~AnalyzeCommonSettingForm() override;

public slots:
    void saveSlot();
    void closeFormSlot();
    void typeChangedSlot(int index);
    void gotResponseOfUpdateSlot(QNetworkReply *reply);
    void gotResponseOfGetSettingSlot(QNetworkReply *reply);

private:
    void requestGetSetting();
    void requestUpdateSetting();
    void showSetting();
    void readSettingFromForm();

    Ui::AnalyzeCommonSettingForm *ui;
    QStringListModel *currencyUnitModel;
    QStringListModel *thousandSeparatorModel;
    QStringListModel *compareCompaniesModel;
    std::shared_ptr<vorn::AnalyzeCommonSetting> setting;
    // Until a load succeeded the form holds no stored values, so a save would overwrite them.
    bool loaded = false;
};
