#pragma once

#include "framedwidget.h"

#include <QString>

namespace Ui {
class FindPasswordForm;
}

// Resets a forgotten password in three pages: e-mail and captcha, the e-mailed code, the new
// password. Every step waits for its reply on the blocking client. Deletes itself when closed.
class FindPasswordForm : public vorn::FramedWidget
{
    Q_OBJECT

public:
    explicit FindPasswordForm(QWidget *parent = nullptr);
    ~FindPasswordForm() override;

    bool isEmailValid() const;
    bool checkVerificationCode();
    void resetPasswordByToken();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void newPassword();
    void showNextPage();
    void showPreviousPage();
    void getVerificationCode();
    bool sendEmailGuess();

private:
    class StepScope;
    void failStep(const char *reason);

    Ui::FindPasswordForm *ui;
    QString captchaId;
    QString resetToken;
    bool stepRunning = false;
    bool closeRequested = false;
};
