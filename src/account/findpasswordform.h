#pragma once

#include "framedwidget.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <string>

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
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void newPassword();
    void showNextPage();
    void showPreviousPage();
    void getVerificationCode();
    bool sendEmailGuess();

private:
    class StepScope;
    // Posts a step's body on the blocking client and gives the body of a 200 reply. Otherwise
    // empty: a refusal's reply text has been shown, or the step failed and the form closes.
    std::optional<QByteArray> postStep(const std::string &path, const QJsonObject &body);
    void failStep(const char *reason);

    Ui::FindPasswordForm *ui;
    QString captchaId;
    QString resetToken;
    bool stepRunning = false;
    bool closeRequested = false;
};
