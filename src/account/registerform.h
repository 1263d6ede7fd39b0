/*
 * Declares the registration form. Its button slot checks the two password fields, sendRegister
 * posts the account, and gotResponseSlot reports the result and closes the form on success.
 */
#pragma once

#include "framedwidget.h"

#include <string>

class QNetworkReply;

namespace Ui {
class RegisterForm;
}

// Creates an account on the service; signs nobody in.
class RegisterForm : public vorn::FramedWidget
{
    Q_OBJECT

public:
    explicit RegisterForm(QWidget *parent = nullptr);
    ~RegisterForm() override;

public slots:
    void registerSlot();
    void gotResponseSlot(QNetworkReply *reply);

private:
    void sendRegister(const std::string &user, const std::string &email,
                      const std::string &password);

    Ui::RegisterForm *ui;
};
