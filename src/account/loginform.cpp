#include "loginform.h"

LoginForm::LoginForm(QWidget *parent)
    : QWidget(parent)
    , ui(nullptr)
    , codec(nullptr)
{}

LoginForm::~LoginForm() = default;

bool LoginForm::isAutoLogin() const
{
    return false;
}

void LoginForm::loginSlot()
{}
void LoginForm::showRegisterFormSlot()
{}
void LoginForm::findPasswd()
{}
void LoginForm::gotResponseSlot(QNetworkReply *)
{}
void LoginForm::gotResponseOfGetUserExtraInfoSlot(QNetworkReply *)
{}
void LoginForm::saveAccount()
{}
void LoginForm::sendLogin(const std::string &, const std::string &)
{}
void LoginForm::requestUserExtraInfo()
{}
std::string LoginForm::tokenFromReply(const std::string &)
{
    return {};
}
void LoginForm::loadAccount()
{}
