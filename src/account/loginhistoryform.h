#pragma once

#include "framedwidget.h"
#include "loginhistory.h"

#include <vector>

class QNetworkReply;
class LoginHistoryTableModel;

namespace Ui {
class LoginHistoryForm;
}

// Lists the signed-in account's past sign-ins, loaded once when the window is built.
class LoginHistoryForm : public vorn::FramedWidget
{
    Q_OBJECT

public:
    explicit LoginHistoryForm(QWidget *parent = nullptr);
    ~LoginHistoryForm() override;

    void requestLoginHistory();

public slots:
    void gotResponseSlot(QNetworkReply *reply);

private:
    Ui::LoginHistoryForm *ui;
    LoginHistoryTableModel *model;
    std::vector<vorn::LoginHistory> histories;
};
