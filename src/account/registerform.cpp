/*
 * Collects a user name, an e-mail address and a password typed twice, then posts them to the
 * service's registration path. A successful reply shows a message and closes the form. A password
 * mismatch stops before any request is sent.
 */
#include "registerform.h"

#include "checkedreply.h"
#include "constants.h"
#include "messagebox.h"
#include "request.h"
#include "session.h"
#include "ui_registerform.h"

#include <QJsonObject>
#include <QNetworkReply>

RegisterForm::RegisterForm(QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::RegisterForm)
{
    ui->setupUi(this);
    connect(ui->registerButton, &QPushButton::clicked, this, &RegisterForm::registerSlot);
    ui->customTitleBar->setMinimumHeight(50);
}

RegisterForm::~RegisterForm()
{
    delete ui;
}

void RegisterForm::registerSlot()
{
    const std::string user = ui->usernameEdit->text().toStdString();
    const std::string email = ui->emailEdit->text().toStdString();
    const std::string password = ui->passwordEdit->text().toStdString();
    const std::string confirmation = ui->confirmEdit->text().toStdString();
    // The check compares the two typed texts exactly. On a mismatch the fields keep their
    // contents, so the user can correct them and press the button again.
    if (password != confirmation) {
        vorn::showPlainMessage(msgPasswordMismatch);
        return;
    }
    sendRegister(user, email, password);
}

void RegisterForm::sendRegister(const std::string &user, const std::string &email,
                                const std::string &password)
{
    QJsonObject body;
    body.insert(QStringLiteral("username"), QString::fromStdString(user));
    body.insert(QStringLiteral("password"), QString::fromStdString(password));
    body.insert(QStringLiteral("email"), QString::fromStdString(email));
    // The body keys are username, password and email. The reply comes back to gotResponseSlot on
    // this same form.
    vorn::sendPostRequest(apiRootUrl + pathRegister, body, this, this,
                          &RegisterForm::gotResponseSlot, false);
}

void RegisterForm::gotResponseSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::RegisterRespChecker<>> checked(this, reply);
    // On a failed reply the form stays open with everything the user entered, so registering can
    // simply be tried again.
    if (!checked.ok())
        return;
    vorn::showPlainMessage(msgRegisterSucceeded);
    close();
}
