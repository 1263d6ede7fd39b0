// The account windows against the stand-in service: register, sign in, reset the password by the
// e-mailed code, sign in with the new password, list the sign-ins.
#include "constants.h"
#include "findpasswordform.h"
#include "loginform.h"
#include "loginhistoryform.h"
#include "messagerecorder.h"
#include "registerform.h"
#include "servicetestkit.h"
#include "session.h"
#include "tempworkdir.h"

#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QtTest>

#include <mutex>

// Drives the account forms directly against the harness's service and watches the recorder, which
// counts and keeps the texts of the messages the forms show; a refusal or an answer is seen there.
class TestAccountService : public QObject
{
    Q_OBJECT

private slots:
    // Points the client's globals at the harness's service and starts signed out with an empty
    // token, so no test begins with a session.
    void initTestCase();
    void registerSignInResetAndList();
    void refusedRegistrationShowsTheReason_data();
    void refusedRegistrationShowsTheReason();
    void demoAccountAddressPassesTheResetForm();

private:
    bool signIn(LoginForm &form, const QString &user, const QString &password);
    QString latestCaptchaAnswer();
    QString mailedCode();

    servicetest::Harness harness;
    testing::TempWorkDir workDir;
    testing::MessageRecorder recorder;
};

void TestAccountService::initTestCase()
{
    apiRootUrl = harness.service().apiUrl();
    isLoggedIn = false;
    vorn::setApiToken(std::string());
}

// True only when the form emitted exactly one sign-in history signal; a new recorded message
// without that signal ends the wait early as a refusal, and 20 s with neither counts as failure.
bool TestAccountService::signIn(LoginForm &form, const QString &user, const QString &password)
{
    form.findChild<QLineEdit *>("editUsername")->setText(user);
    form.findChild<QLineEdit *>("editPassword")->setText(password);
    QSignalSpy history(&form, &LoginForm::createNewLoginHistorySignal);
    const int messages = recorder.count();
    form.loginSlot();
    const bool answered =
        QTest::qWaitFor([&] { return history.count() > 0 || recorder.count() != messages; }, 20000);
    return answered && history.count() == 1;
}

// Takes the captcha that expires last as the one the reset form fetched; empty when the table has
// no rows.
QString TestAccountService::latestCaptchaAnswer()
{
    kservice::Database &db = harness.service().database();
    // Holds the database mutex so the query does not overlap the service's own use of the
    // database.
    std::lock_guard<std::recursive_mutex> hold(db.mutex());
    auto query = db.query("SELECT answer FROM captchas ORDER BY expires DESC LIMIT 1");
    return query.step() ? QString::fromStdString(query.text(0)) : QString();
}

// Returns the last five-character code found in the mail outbox, or empty when the outbox cannot
// be opened.
QString TestAccountService::mailedCode()
{
    const std::string data = harness.dataPath();
    // The outbox sits in the data file's folder: for /tmp/x/data.db the prefix is /tmp/x/; with no
    // '/', npos plus one wraps to 0 and the name is relative to the working directory.
    QFile outbox(QString::fromStdString(data.substr(0, data.find_last_of('/') + 1)) +
                 QStringLiteral("mail-outbox.txt"));
    if (!outbox.open(QIODevice::ReadOnly))
        return QString();
    const QString text = QString::fromUtf8(outbox.readAll());
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("验证码：([0-9A-Z]{5})")).globalMatch(text);
    QString code;
    // Keeps overwriting, so the newest code wins when several mails were sent.
    while (it.hasNext())
        code = it.next().captured(1);
    return code;
}

void TestAccountService::refusedRegistrationShowsTheReason_data()
{
    // clang-format off
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("message");
    // Each row gives the user name and address typed in and the one message the refusal must show.
    QTest::newRow("e-mail not an address") << "new_reader" << "not-an-email"
                                           << "请输入有效的邮箱地址";
    QTest::newRow("every field empty") << "" << "" << "用户名不能为空";
    // The name of the existing demo account, so the service itself refuses it.
    QTest::newRow("user name taken") << "demo" << "someone@example.test"
                                     << QString::fromStdString(msgUserNameTaken);
    // clang-format on
}

void TestAccountService::refusedRegistrationShowsTheReason()
{
    QFETCH(QString, user);
    QFETCH(QString, email);
    QFETCH(QString, message);
    // Only the all-empty row leaves the passwords empty, so that row fills no field at all.
    const QString password = user.isEmpty() ? QString() : QStringLiteral("pass-1");
    RegisterForm form;
    form.findChild<QLineEdit *>("usernameEdit")->setText(user);
    form.findChild<QLineEdit *>("emailEdit")->setText(email);
    form.findChild<QLineEdit *>("passwordEdit")->setText(password);
    form.findChild<QLineEdit *>("confirmEdit")->setText(password);
    const int before = recorder.count();
    form.registerSlot();
    // Exactly one new message per refusal, and it must be the row's reason.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), before + 1, 20000);
    QCOMPARE(recorder.texts().last(), message);
}

void TestAccountService::registerSignInResetAndList()
{
    // The process id makes the name differ between runs.
    const QString user = QStringLiteral("reader_%1").arg(QCoreApplication::applicationPid());
    const QString email = user + QStringLiteral("@example.test");
    {
        RegisterForm form;
        form.findChild<QLineEdit *>("usernameEdit")->setText(user);
        form.findChild<QLineEdit *>("emailEdit")->setText(email);
        form.findChild<QLineEdit *>("passwordEdit")->setText(QStringLiteral("first-pass-1"));
        form.findChild<QLineEdit *>("confirmEdit")->setText(QStringLiteral("first-pass-1"));
        form.registerSlot();
        // Compares with 1, not a saved count, which holds only because this slot runs first after
        // initTestCase.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 20000);
        QCOMPARE(recorder.texts().last(), QString::fromStdString(msgRegisterSucceeded));
    }

    LoginForm login;
    QVERIFY(signIn(login, user, QStringLiteral("first-pass-1")));
    QCOMPARE(QString::fromStdString(userName), user);
    QVERIFY(userId > 0);
    // Posts a history entry with a chosen version, so the listing below has a row whose version
    // can be checked.
    const std::string firstToken = apiToken;
    QCOMPARE(
        harness.post("/api/login-history-list/", {{"vorn_version", "3.1.7"}}, firstToken).status,
        201);

    // Signed out, the user resets the password.
    isLoggedIn = false;
    vorn::setApiToken(std::string());
    // QPointer because the form goes away after a successful reset, which the isNull check below
    // waits for.
    QPointer<FindPasswordForm> reset = new FindPasswordForm;
    reset->show();
    reset->findChild<QLineEdit *>("lineEditMail")->setText(email);
    reset->findChild<QLineEdit *>("lineEditVerification")->setText(latestCaptchaAnswer());
    reset->findChild<QPushButton *>("btnNext")->click();
    auto *pages = reset->findChild<QStackedWidget *>("stackedWidget");
    // Page 1 is reached only when the address and captcha were accepted.
    QCOMPARE(pages->currentIndex(), 1);
    const QString code = mailedCode();
    QCOMPARE(code.size(), 5);
    reset->findChild<QLineEdit *>("lineEditEmailCode")->setText(code);
    // Page 2, the new password step, is reached only when the mailed code was accepted.
    reset->findChild<QPushButton *>("btnNext2")->click();
    QCOMPARE(pages->currentIndex(), 2);
    reset->findChild<QLineEdit *>("lineEditNewPwd")->setText(QStringLiteral("second-pass-2"));
    reset->findChild<QLineEdit *>("lineEditNewPwd2")->setText(QStringLiteral("second-pass-2"));
    reset->findChild<QPushButton *>("btnOK")->click();
    QCOMPARE(recorder.texts().last(), QStringLiteral("密码重置成功,请登录!"));
    QTRY_VERIFY(reset.isNull());

    // The old password is refused after the re-sends; the new one signs in.
    QVERIFY(!signIn(login, user, QStringLiteral("first-pass-1")));
    QCOMPARE(recorder.texts().last(), QString::fromStdString(msgWrongCredentials));
    // A refused sign-in leaves the token empty, so nothing stays signed in with the old password.
    QVERIFY(apiToken.empty());
    QVERIFY(signIn(login, user, QStringLiteral("second-pass-2")));
    QVERIFY(isLoggedIn);

    LoginHistoryForm history;
    QTableView *table = history.findChild<QTableView *>("tableView");
    // Exactly one row is listed, and its second column is the version posted above.
    QTRY_COMPARE_WITH_TIMEOUT(table->model()->rowCount(), 1, 20000);
    QCOMPARE(table->model()->index(0, 1).data().toString(), QStringLiteral("3.1.7"));
    // The first column holds the time; this text is what the form shows when it cannot convert it.
    QVERIFY(table->model()->index(0, 0).data().toString() !=
            QStringLiteral("**时间格式化或转换错误**"));
}

void TestAccountService::demoAccountAddressPassesTheResetForm()
{
    // Reads the demo user's address from the database, so the test does not depend on its value.
    std::string demoEmail;
    {
        kservice::Database &db = harness.service().database();
        std::lock_guard<std::recursive_mutex> hold(db.mutex());
        auto query = db.query("SELECT email FROM users WHERE username = 'demo'");
        QVERIFY(query.step());
        demoEmail = query.text(0);
    }
    isLoggedIn = false;
    vorn::setApiToken(std::string());
    const int messages = recorder.count();
    QPointer<FindPasswordForm> reset = new FindPasswordForm;
    reset->show();
    reset->findChild<QLineEdit *>("lineEditMail")->setText(QString::fromStdString(demoEmail));
    reset->findChild<QLineEdit *>("lineEditVerification")->setText(latestCaptchaAnswer());
    reset->findChild<QPushButton *>("btnNext")->click();
    // No refusal of the address: only the note that the code was sent.
    QCOMPARE(recorder.texts().mid(messages),
             QStringList{QStringLiteral("重置密码的验证码已经发送到用户邮箱，请尽快查看邮箱")});
    QCOMPARE(reset->findChild<QStackedWidget *>("stackedWidget")->currentIndex(), 1);
    const std::string data = harness.dataPath();
    QFile outbox(QString::fromStdString(data.substr(0, data.find_last_of('/') + 1)) +
                 QStringLiteral("mail-outbox.txt"));
    QVERIFY(outbox.open(QIODevice::ReadOnly));
    // The mail went to the demo address itself: the outbox holds a " To: " line with that exact
    // address.
    QVERIFY(outbox.readAll().contains(QByteArray(" To: ") + demoEmail.c_str() + '\n'));
    // Deleted here because the flow stops at the code step and the form stays open.
    delete reset;
}

// Builds a main that creates the application and runs the private slots in declaration order.
QTEST_MAIN(TestAccountService)
#include "tst_accountservice.moc"
