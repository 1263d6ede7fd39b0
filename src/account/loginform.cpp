#include "loginform.h"

#include "aescodec.h"
#include "checkedreply.h"
#include "constants.h"
#include "findpasswordform.h"
#include "helpers.h"
#include "kavrelo_config.h"
#include "messagebox.h"
#include "registerform.h"
#include "request.h"
#include "session.h"
#include "ui_loginform.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSettings>
#include <QtDebug>

#include <nlohmann/json.hpp>

namespace {

const QString accountFile = QStringLiteral("account.ini");
const QString keyUser = QStringLiteral("account/user");
const QString keyPassword = QStringLiteral("account/password");
const QString keyAuto = QStringLiteral("account/auto");

// One character per byte, zero bytes included (the QByteArray overload stops at the first).
QString latin1Text(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.constData(), bytes.size());
}

} // namespace

LoginForm::LoginForm(QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::MyLoginForm)
    , codec(new vorn::AesCodec(QByteArrayLiteral(KAVRELO_CIPHER_KEY_PHRASE),
                               QByteArrayLiteral(KAVRELO_CIPHER_IV_PHRASE), 256))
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
    delete codec;
}

bool LoginForm::isAutoLogin() const
{
    return ui->loginAuto->isChecked();
}

void LoginForm::loginSlot()
{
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
    vorn::sendPostRequest(apiRootUrl + pathLogin, body, this, this,
                          SLOT(gotResponseSlot(QNetworkReply *)), false);
}

void LoginForm::gotResponseSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::LoginRespChecker<>> checked(
        this, reply, loginResends, [this] { sendLogin(pendingUser, pendingPassword); });
    if (checked.failedForGood()) {
        isLoggedIn = false;
        vorn::setApiToken(std::string());
    }
    if (!checked.ok())
        return;

    const std::string token = tokenFromReply(checked.checker.response.text);
    if (token.empty()) {
        // A success without a token must not leave an earlier token (a reset's) in the session.
        qWarning() << "sign-in reply carries no token";
        isLoggedIn = false;
        vorn::setApiToken(std::string());
        vorn::showPlainMessage(msgLoginNetworkFailure);
        return;
    }
    vorn::setApiToken(token);
    isLoggedIn = true;
    // Remember what was sent, not what the edits hold by now.
    writeAccount(QString::fromStdString(pendingUser), QString::fromStdString(pendingPassword));
    close();
    requestUserExtraInfo();
}

std::string LoginForm::tokenFromReply(const std::string &text)
{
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
                         SLOT(gotResponseOfGetUserExtraInfoSlot(QNetworkReply *)), true);
}

void LoginForm::gotResponseOfGetUserExtraInfoSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply, extraInfoResends,
                                                       [this] { requestUserExtraInfo(); });
    if (!checked.ok())
        return;
    const QJsonObject info = checked.object();
    userName = info.value(QStringLiteral("username")).toString().toStdString();
    userId = info.value(QStringLiteral("user_id")).toInt(0);
    emit createNewLoginHistorySignal();
    emit checkUpdate();
}

void LoginForm::saveAccount()
{
    writeAccount(ui->editUsername->text(), ui->editPassword->text());
}

void LoginForm::writeAccount(const QString &user, const QString &password)
{
    const bool remember = ui->loginAuto->isChecked();
    QByteArray cipher;
    // Latin-1 cannot hold every character; such a password is not remembered rather than
    // remembered wrongly.
    const QByteArray plain = password.toLatin1();
    if (remember && latin1Text(plain) == password)
        codec->encode(plain, cipher, vorn::AesCodec::CTR, vorn::AesCodec::Pkcs7);
    writeAccountFile(user, latin1Text(cipher), remember);
}

void LoginForm::writeAccountFile(const QString &user, const QString &cipherText, bool autoLogin)
{
    QSettings settings(accountFile, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    settings.setValue(keyUser, user);
    settings.setValue(keyPassword, cipherText);
    settings.setValue(keyAuto, autoLogin);
}

void LoginForm::loadAccount()
{
    QSettings settings(accountFile, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    const bool autoLogin = settings.value(keyAuto, false).toBool();
    const QString user = settings.value(keyUser).toString();
    const QByteArray cipher = settings.value(keyPassword).toString().toLatin1();
    QByteArray plain;
    codec->decode(cipher, plain, vorn::AesCodec::CTR, vorn::AesCodec::Pkcs7);
    ui->editUsername->setText(user);
    ui->editPassword->setText(latin1Text(plain));
    ui->loginAuto->setChecked(autoLogin);
}

void LoginForm::showRegisterFormSlot()
{
    vorn::showCentered(registerForm.replace(nullptr), true);
}

void LoginForm::findPasswd()
{
    findPasswordForm = new FindPasswordForm(nullptr);
    vorn::showCentered(findPasswordForm, true);
}
