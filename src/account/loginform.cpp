/*
 * Signs the user in with asynchronous requests. sendLogin posts the credentials and keeps them in
 * pendingUser and pendingPassword, so both a resend from CheckedReply and the remembered account
 * use what was sent. A reply with a usable token sets the session token and isLoggedIn, writes the
 * account and asks for the user's record. That record fills userName, userId and userIsStaff, then
 * the history and update-check signals are emitted. The remembered account is read into the edits
 * at construction and written again whenever the auto-login box changes.
 */
#include "loginform.h"

#include "checkedreply.h"
#include "constants.h"
#include "findpasswordform.h"
#include "helpers.h"
#include "messagebox.h"
#include "registerform.h"
#include "rememberedaccount.h"
#include "request.h"
#include "session.h"
#include "ui_loginform.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QtDebug>

#include <nlohmann/json.hpp>

LoginForm::LoginForm(QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::MyLoginForm)
{
    ui->setupUi(this);
    // The form's style sheet alone styles the close button.
    ui->customTitleBar->setStyleSheet(QString());
    vorn::setFormTitle(this, ui->customTitleBar, titleLogin);

    loadAccount();

    connect(ui->loginButton, &QPushButton::clicked, this, &LoginForm::loginSlot);
    connect(ui->registerButton, &QPushButton::clicked, this, &LoginForm::showRegisterFormSlot);
    connect(ui->btnForgetPwd, &QPushButton::clicked, this, &LoginForm::findPasswd);
    connect(ui->loginAuto, &QCheckBox::stateChanged, this, &LoginForm::saveAccount);
    connect(ui->editPassword, &QLineEdit::returnPressed, this, &LoginForm::loginSlot);
}

LoginForm::~LoginForm()
{
    delete ui;
}

bool LoginForm::isAutoLogin() const
{
    return ui->loginAuto->isChecked();
}

void LoginForm::loginSlot()
{
    // While signed in, a further click sends nothing.
    if (isLoggedIn)
        return;
    sendLogin(ui->editUsername->text().toStdString(), ui->editPassword->text().toStdString());
}

void LoginForm::sendLogin(const std::string &user, const std::string &password)
{
    pendingUser = user;
    pendingPassword = password;
    QJsonObject body;
    body.insert(QStringLiteral("username"), QString::fromStdString(user));
    body.insert(QStringLiteral("password"), QString::fromStdString(password));
    vorn::sendPostRequest(apiRootUrl + pathLogin, body, this, this, &LoginForm::gotResponseSlot,
                          false);
}

void LoginForm::gotResponseSlot(QNetworkReply *reply)
{
    // When the checker asks for a resend, the lambda sends the same credentials again, and
    // loginResends keeps the count.
    vorn::CheckedReply<vorn::LoginRespChecker<>> checked(
        this, reply, loginResends, [this] { sendLogin(pendingUser, pendingPassword); });
    // A failure that will not be retried signs the user out and empties the token.
    if (checked.failedForGood()) {
        isLoggedIn = false;
        vorn::setApiToken(std::string());
    }
    if (!checked.ok())
        return;

    const std::string token = tokenFromReply(checked.text());
    if (!vorn::isUsableToken(token)) {
        // A success without a usable token must not leave an earlier token (a reset's) in the
        // session.
        qWarning() << "sign-in reply carries no usable token";
        isLoggedIn = false;
        vorn::setApiToken(std::string());
        vorn::showPlainMessage(msgLoginNetworkFailure);
        return;
    }
    vorn::setApiToken(token);
    isLoggedIn = true;
    userIsStaff = false; // until this user's own record says otherwise
    // Remember what was sent, not what the edits hold by now.
    writeAccount(QString::fromStdString(pendingUser), QString::fromStdString(pendingPassword));
    // The form closes before the user record is requested; that reply arrives later in
    // gotResponseOfGetUserExtraInfoSlot.
    close();
    requestUserExtraInfo();
}

std::string LoginForm::tokenFromReply(const std::string &text)
{
    // Malformed JSON, a body that is not an object, a missing token key or a non-string value all
    // throw a json exception, and each gives an empty string for isUsableToken to judge.
    try {
        const nlohmann::json document = nlohmann::json::parse(text);
        return document.at("token").get<std::string>();
    } catch (const nlohmann::json::exception &) {
        return std::string();
    }
}

void LoginForm::requestUserExtraInfo()
{
    vorn::sendGetRequest(apiRootUrl + pathUserExtraInfo, this, this,
                         &LoginForm::gotResponseOfGetUserExtraInfoSlot, true);
}

void LoginForm::gotResponseOfGetUserExtraInfoSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply, extraInfoResends,
                                                       [this] { requestUserExtraInfo(); });
    if (!checked.ok())
        return;
    const QJsonObject info = checked.object();
    userName = info.value(QStringLiteral("username")).toString().toStdString();
    // A missing or non-number id reads as 0, and a missing is_staff reads as false.
    userId = info.value(QStringLiteral("user_id")).toInt(0);
    userIsStaff = info.value(QStringLiteral("is_staff")).toBool(false);
    emit createNewLoginHistorySignal();
    emit checkUpdate();
}

void LoginForm::saveAccount()
{
    // Connected to the box's stateChanged, so it stores what the edits hold now, not what was last
    // sent.
    writeAccount(ui->editUsername->text(), ui->editPassword->text());
}

void LoginForm::writeAccount(const QString &user, const QString &password)
{
    const RememberedAccount account{user, password, ui->loginAuto->isChecked()};
    if (account.write())
        return;
    // Not storable: automatic sign-in is off in the file, so the box follows it, and the user is
    // told once instead of failing every later start.
    const QSignalBlocker quiet(ui->loginAuto);
    // With signals blocked, this uncheck does not call saveAccount and start another write.
    ui->loginAuto->setChecked(false);
    vorn::showPlainMessage(msgPasswordNotRemembered);
}

void LoginForm::loadAccount()
{
    const RememberedAccount account = RememberedAccount::read();
    const QSignalBlocker quiet(ui->loginAuto); // showing the file must not write it back
    ui->editUsername->setText(account.user);
    ui->editPassword->setText(account.password);
    ui->loginAuto->setChecked(account.autoLogin);
}

void LoginForm::showRegisterFormSlot()
{
    registerForm.openModal(nullptr);
}

void LoginForm::findPasswd()
{
    // A new form is built on each call, and the pointer is simply overwritten.
    findPasswordForm = new FindPasswordForm(nullptr);
    vorn::showCentered(findPasswordForm, true);
}
