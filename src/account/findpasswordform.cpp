/*
 * Walks a forgotten-password reset through three pages of one stacked widget: the e-mail with a
 * captcha guess, the code sent by e-mail, then the new password entered twice. Each network step
 * runs under a StepScope and waits on the blocking client. The captcha picture and its id are
 * fetched at construction and again on going back. The token returned by the code check is sent
 * with the new password. A close that comes during a step is held in closeRequested and carried
 * out when the outermost step returns, so a failure inside postStep ends in a deferred close.
 */
#include "findpasswordform.h"

#include "constants.h"
#include "exceptions.h"
#include "messagebox.h"
#include "request.h"
#include "session.h"
#include "syncrestclient.h"
#include "ui_findpasswordform.h"

#include <QCloseEvent>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QRegularExpression>
#include <QUrl>
#include <QtDebug>

#include <optional>
#include <string>

namespace {

// Paths under apiRootUrl for the three POST steps: the captcha guess, the e-mailed code check, and
// the reset with the token.
const std::string pathCaptchaVerify = "captcha-image-verify/";
const std::string pathCheckVerificationCode = "check-verification-code/";
const std::string pathResetPasswordByToken = "reset-password-by-token/";

const char *const msgBadEmail = "您输入的邮箱地址不合法,请重新输入!";
const char *const msgCodeLength = "您输入的验证码不足 5 位,请重新输入!";
const char *const msgCodeSent = "重置密码的验证码已经发送到用户邮箱，请尽快查看邮箱";
const char *const msgPasswordTooShort = "密码长度至少8位,请重新输入!";
const char *const msgNewPasswordsDiffer = "密码不一致,请重新输入!";
const char *const msgResetDone = "密码重置成功,请登录!";

// The captcha guess and the e-mailed code must each be exactly this many characters, and a new
// password at least minPasswordLength.
constexpr int codeLength = 5;
constexpr int minPasswordLength = 8;
// Only this status counts as success in every step.
constexpr int httpOk = 200;

// Fixed window size for each page, set whenever the page changes: the e-mail page, the code page,
// then the new-password page.
const QSize firstPageSize(434, 380);
const QSize secondPageSize(434, 308);
const QSize thirdPageSize(434, 368);

// Information box used by the checks on the new-password page; the other messages go through
// showPlainMessage.
void showInfo(QWidget *parent, const QString &text)
{
    vorn::MessageRequest request;
    request.icon = QMessageBox::Information;
    request.parent = parent;
    request.title = QStringLiteral("info");
    request.text = text;
    vorn::showMessage(request);
}

// The picture address comes from the service: only the web schemes may be fetched.
bool isWebUrl(const QUrl &url)
{
    // Lowercased, so HTTP and Https also pass; an invalid address fails whatever its scheme, and a
    // file or ftp address is refused.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

// Marks one step as running. A close that arrives while a step waits on its reply is carried out
// once the step has returned, so the form is never deleted under it; a second step cannot start
// under a waiting one.
class FindPasswordForm::StepScope
{
public:
    // entered is false when a step already runs, so this nested scope neither clears stepRunning
    // nor acts on a held close; only the outermost scope does.
    explicit StepScope(FindPasswordForm *form)
        : form(form)
        , entered(!form->stepRunning)
    {
        form->stepRunning = true;
    }
    ~StepScope()
    {
        if (!entered)
            return;
        // The flag is cleared before close(), so closeEvent no longer defers and the close goes
        // through; closeRequested is reset first so the close is not carried out twice.
        form->stepRunning = false;
        if (form->closeRequested) {
            form->closeRequested = false;
            form->close();
        }
    }
    StepScope(const StepScope &) = delete;
    StepScope &operator=(const StepScope &) = delete;

    // False tells the caller that a step is already running and that it must return at once.
    explicit operator bool() const { return entered; }

private:
    FindPasswordForm *form;
    bool entered;
};

FindPasswordForm::FindPasswordForm(QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::FindPasswordForm)
{
    ui->setupUi(this);
    vorn::setFormTitle(this, ui->customTitleBar, titleFindPassword);
    ui->stackedWidget->setCurrentWidget(ui->page);

    connect(ui->btnNext, &QPushButton::clicked, this, &FindPasswordForm::showNextPage);
    connect(ui->btnNext2, &QPushButton::clicked, this, &FindPasswordForm::showNextPage);
    connect(ui->btnPrevious, &QPushButton::clicked, this, &FindPasswordForm::showPreviousPage);
    connect(ui->btnOK, &QPushButton::clicked, this, &FindPasswordForm::newPassword);
    connect(ui->toolButtonCode, &QToolButton::clicked, this,
            &FindPasswordForm::getVerificationCode);
    connect(ui->toolButtonCodeNew, &QToolButton::clicked, this,
            &FindPasswordForm::getVerificationCode);

    setFixedSize(firstPageSize);
    getVerificationCode();
    // Only from here on: a first captcha that failed closes nothing for good.
    setAttribute(Qt::WA_DeleteOnClose);
}

FindPasswordForm::~FindPasswordForm()
{
    delete ui;
}

// A close while a step's write is out is carried out once the step is done, its outcome shown.
bool FindPasswordForm::event(QEvent *event)
{
    // Unlike closeEvent, this path leaves the window visible so the step's outcome can appear over
    // it; returning true keeps closeEvent from running.
    if (event->type() == QEvent::Close && stepRunning && vorn::writeOut(this)) {
        closeRequested = true;
        event->ignore();
        return true;
    }
    return vorn::FramedWidget::event(event);
}

void FindPasswordForm::closeEvent(QCloseEvent *event)
{
    // Any other close during a step, failStep's included, only hides the window; the scope's end
    // closes it for good, which deletes it once WA_DeleteOnClose is set.
    if (stepRunning) {
        closeRequested = true;
        hide();
        event->ignore();
        return;
    }
    vorn::FramedWidget::closeEvent(event);
}

// Within a step, closeEvent defers this close, and the form ends once the step returns.
void FindPasswordForm::failStep(const char *reason)
{
    qDebug() << reason;
    close();
}

void FindPasswordForm::getVerificationCode()
{
    // Called from the constructor, from the way back and from either captcha button; a click
    // during another step does nothing.
    StepScope step(this);
    if (!step)
        return;
    try {
        const std::string url = apiRootUrl + pathCaptchaImage;
        vorn::SyncRestClient client(url);
        int status = 0;
        std::string text;
        QByteArray raw;
        client.get(QString::fromStdString(url), status, text, raw);
        // A close asked for while the reply was awaited ends the step here, and the scope then
        // carries it out.
        if (closeRequested)
            return;
        if (status != httpOk) {
            vorn::showPlainMessage(msgCannotConnect);
            return;
        }
        const QJsonDocument document = QJsonDocument::fromJson(raw);
        // A body that is not a JSON object leaves the old picture and captchaId unchanged, with no
        // message.
        if (!document.isObject())
            return;
        const QJsonObject captcha = document.object();
        const QUrl pictureUrl(captcha.value(QStringLiteral("captcha_image_url")).toString());
        // The id is kept even when the picture is refused, and it goes out with the next guess.
        captchaId = captcha.value(QStringLiteral("captcha_id")).toString();

        QPixmap picture;
        if (isWebUrl(pictureUrl)) {
            client.get(pictureUrl.toString(), status, text, raw);
            if (closeRequested)
                return;
            // The status of the picture reply is not checked; bytes that are no image leave a null
            // pixmap, so the button shows no icon.
            picture.loadFromData(raw);
        } else {
            qWarning() << "captcha picture address refused:" << pictureUrl.scheme();
        }
        ui->toolButtonCode->setIcon(QIcon(picture));
    } catch (const vorn::can_not_reach_server_error &error) {
        // Either failure logs the reason and closes the form.
        failStep(error.what());
    } catch (const std::exception &) {
        failStep(msgNetworkError.c_str());
    }
}

bool FindPasswordForm::isEmailValid() const
{
    // Static, so the pattern is compiled once. It takes a local part of letters and digits joined
    // singly by -, _ or ., then one or more labels that each end in - or ., then 2 to 4 letters or
    // digits. A domain with no dot or hyphen fails. Blanks around the text are trimmed first.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z\\d]+([-_.][A-Za-z\\d]+)*@([A-Za-z\\d]+[-.])+[A-Za-z\\d]{2,4}$"));
    return pattern.match(ui->lineEditMail->text().trimmed()).hasMatch();
}

void FindPasswordForm::showNextPage()
{
    // Both Next buttons land here; the page shown picks the step, and the page and size change
    // only when that step reports success.
    QWidget *current = ui->stackedWidget->currentWidget();
    if (current == ui->page) {
        // A field of blanks only is not empty: it fails the address check below.
        if (ui->lineEditMail->text().isEmpty())
            return;
        if (!isEmailValid()) {
            vorn::showPlainMessage(QString::fromUtf8(msgBadEmail));
            return;
        }
        // size() counts characters with blanks included, so four digits and a space pass this
        // check.
        if (ui->lineEditVerification->text().size() != codeLength) {
            vorn::showPlainMessage(QString::fromUtf8(msgCodeLength));
            return;
        }
        if (sendEmailGuess()) {
            ui->stackedWidget->setCurrentWidget(ui->page1);
            setFixedSize(secondPageSize);
        }
    } else if (current == ui->page1) {
        if (ui->lineEditEmailCode->text().size() != codeLength) {
            vorn::showPlainMessage(QString::fromUtf8(msgCodeLength));
            return;
        }
        if (checkVerificationCode()) {
            ui->stackedWidget->setCurrentWidget(ui->page2);
            ui->labelTip->setText(
                tr("请设置 %1 的新密码，建议使用\n数字和字母的组合密码，提高密码安全等级")
                    .arg(ui->lineEditMail->text()));
            setFixedSize(thirdPageSize);
        }
    }
}

void FindPasswordForm::showPreviousPage()
{
    if (ui->stackedWidget->currentWidget() != ui->page1)
        return;
    // A fresh captcha replaces the one already guessed, and the old guess is cleared, before the
    // first page shows again.
    getVerificationCode();
    ui->lineEditVerification->clear();
    setFixedSize(firstPageSize);
    ui->stackedWidget->setCurrentWidget(ui->page);
}

std::optional<QByteArray> FindPasswordForm::postStep(const std::string &path,
                                                     const QJsonObject &body)
{
    int status = 0;
    std::string text;
    QByteArray raw;
    try {
        vorn::WriteScope writing(this);
        vorn::SyncRestClient client(apiRootUrl + path);
        client.postJson(body, status, text, raw);
    } catch (const vorn::can_not_reach_server_error &error) {
        failStep(error.what());
        return std::nullopt;
    } catch (const std::exception &) {
        failStep(msgNetworkError.c_str());
        return std::nullopt;
    }
    // A refusal shows the service's reply text as it came and leaves the page as it is.
    if (status != httpOk) {
        vorn::showPlainMessage(QString::fromStdString(text));
        return std::nullopt;
    }
    return raw;
}

bool FindPasswordForm::sendEmailGuess()
{
    StepScope step(this);
    if (!step)
        return false;
    QJsonObject body;
    body.insert(QStringLiteral("email"), ui->lineEditMail->text());
    body.insert(QStringLiteral("captcha_id"), captchaId);
    body.insert(QStringLiteral("captcha_guess"), ui->lineEditVerification->text());
    // On success the service has sent the code by e-mail, and showNextPage moves to the code page.
    if (!postStep(pathCaptchaVerify, body))
        return false;
    vorn::showPlainMessage(QString::fromUtf8(msgCodeSent));
    return true;
}

bool FindPasswordForm::checkVerificationCode()
{
    StepScope step(this);
    if (!step)
        return false;
    QJsonObject body;
    body.insert(QStringLiteral("email"), ui->lineEditMail->text());
    body.insert(QStringLiteral("verification_code"), ui->lineEditEmailCode->text());
    const std::optional<QByteArray> reply = postStep(pathCheckVerificationCode, body);
    if (!reply)
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(*reply);
    // A success whose body is not a JSON object still moves on, with resetToken left as it was.
    if (document.isObject()) {
        resetToken = document.object().value(QStringLiteral("token")).toString();
        // The token is also put in the session, so later requests carry it.
        vorn::setApiToken(resetToken.toStdString());
    }
    return true;
}

void FindPasswordForm::newPassword()
{
    const QString password = ui->lineEditNewPwd->text();
    const QString repeated = ui->lineEditNewPwd2->text();
    // Length is checked before the two entries are compared: for example, a matching pair of seven
    // characters still fails here.
    if (password.size() < minPasswordLength) {
        showInfo(this, QString::fromUtf8(msgPasswordTooShort));
        return;
    }
    if (password == repeated)
        resetPasswordByToken();
    else
        showInfo(this, QString::fromUtf8(msgNewPasswordsDiffer));
}

void FindPasswordForm::resetPasswordByToken()
{
    StepScope step(this);
    if (!step)
        return;
    QJsonObject body;
    body.insert(QStringLiteral("email"), ui->lineEditMail->text());
    body.insert(QStringLiteral("token"), resetToken);
    body.insert(QStringLiteral("new_password"), ui->lineEditNewPwd->text());
    if (!postStep(pathResetPasswordByToken, body))
        return;
    vorn::showPlainMessage(QString::fromUtf8(msgResetDone));
    // Still inside the step, so this close only hides the form; the scope's end then closes it for
    // good.
    close();
}
