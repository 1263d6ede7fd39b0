#pragma once

#include "childwindow.h"
#include "framedwidget.h"
#include "resendcounter.h"

#include <QString>

#include <string>

class QNetworkReply;
class FindPasswordForm;
class RegisterForm;

namespace Ui {
class MyLoginForm;
}

// The sign-in window: trades the credentials for a session token, keeps the remembered account
// in "account.ini" and fetches the signed-in user's name and id.
class LoginForm : public vorn::FramedWidget
{
    Q_OBJECT

public:
    explicit LoginForm(QWidget *parent = nullptr);
    ~LoginForm() override;

    bool isAutoLogin() const;
    // Puts the remembered account into the form; after a sign-out that holds no password.
    void loadAccount();

signals:
    void createNewLoginHistorySignal();
    void checkUpdate();

public slots:
    void loginSlot();
    void showRegisterFormSlot();
    void findPasswd();
    void gotResponseSlot(QNetworkReply *reply);
    void gotResponseOfGetUserExtraInfoSlot(QNetworkReply *reply);

private slots:
    void saveAccount();

private:
    void sendLogin(const std::string &user, const std::string &password);
    void requestUserExtraInfo();
    static std::string tokenFromReply(const std::string &text);
    void writeAccount(const QString &user, const QString &password);

    Ui::MyLoginForm *ui;
    FindPasswordForm *findPasswordForm = nullptr; // deletes itself when closed
    vorn::ChildWindow<RegisterForm> registerForm;
    vorn::ResendCounter loginResends;
    vorn::ResendCounter extraInfoResends;
    std::string pendingUser;
    std::string pendingPassword;
};
