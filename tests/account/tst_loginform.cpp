/*
 * Tests the sign-in form against a scripted HTTP service, inside a temporary working directory
 * where the form keeps its remembered account in account.ini. init creates the work directory
 * before the session, and cleanup tears them down in reverse order. The tests cover the sign-in
 * request and the two signals that follow it, the resending of failed attempts, the refusal of
 * unusable tokens, and the remembered-password store: its cipher text, file permissions, round
 * trip through a fresh start, and automatic sign-in. The global session state (apiToken,
 * isLoggedIn, userName, userId) is read directly after each flow.
 */
#include "constants.h"
#include "kavrelo_config.h"
#include "loginform.h"
#include "logrecorder.h"
#include "request.h"
#include "scriptedsession.h"
#include "session.h"
#include "tempworkdir.h"

#include <QCheckBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Paths as the server records them; countOf matches on them exactly.
const std::string loginPath = "/user/login/";
const std::string extraInfoPath = "/user-extra-info/";

// Builds a reply with status, body and an optional delay in milliseconds; the other fields keep
// their defaults.
testing::ScriptedReply json(int status, const std::string &body, int delayMs = 0)
{
    testing::ScriptedReply reply;
    reply.status = status;
    reply.body = body;
    reply.delayMs = delayMs;
    return reply;
}

// Reads "account.ini" from disk: a copy under a new name escapes the settings cache of the process.
QVariant accountValue(const QString &key)
{
    // Each read gets a new file name, because QFile::copy does not overwrite an existing file and
    // a reused name would hit the settings cache.
    static int copies = 0;
    const QString copy = QStringLiteral("account-copy-%1.ini").arg(++copies);
    QFile::copy(QStringLiteral("account.ini"), copy);
    QSettings settings(copy, QSettings::IniFormat);
    // UTF-8, so non-Latin user names such as the Chinese one in the tests read back as they were
    // written.
    settings.setIniCodec("UTF-8");
    return settings.value(key);
}

QString storedPassword()
{
    return accountValue(QStringLiteral("account/password")).toString();
}

// The fixed cipher texts below hold only under these default phrases; the tests that depend on
// them skip otherwise.
bool defaultPassPhrases()
{
    return QByteArray(KAVRELO_CIPHER_KEY_PHRASE) == "kavrelo-remembered-account-key" &&
           QByteArray(KAVRELO_CIPHER_IV_PHRASE) == "kavrelo-remembered-account-iv";
}

QJsonObject bodyOf(const testing::RecordedRequest &request)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

std::size_t countOf(const testing::TestServer &server, const std::string &path)
{
    std::size_t n = 0;
    for (const testing::RecordedRequest &request : server.requests())
        n += request.path == path ? 1 : 0;
    return n;
}

} // namespace

class TestLoginForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void signInSetsSessionAndEmitsSignals();
    void failedSignInIsResentTwiceThenShown_data();
    void failedSignInIsResentTwiceThenShown();
    void successResetsTheResendCounter();
    void replyWithoutUsableTokenDoesNotSignIn_data();
    void replyWithoutUsableTokenDoesNotSignIn();
    void extraInfoWithoutUserIdGivesZero();
    void signedInUserSendsNothing();
    void knownPasswordGivesFixedCipherText();
    void rememberedAccountRoundTrips_data();
    void rememberedAccountRoundTrips();
    void uncheckingForgetsThePassword();
    void automaticSignInFromAccountFile();
    void remembersThePasswordThatWasSent();

private:
    void startServer();

    std::unique_ptr<testing::TempWorkDir> workDir;
    std::unique_ptr<testing::ScriptedSession> session;
    testing::TestServer *server = nullptr;
    testing::MessageRecorder *recorder = nullptr;
};

void TestLoginForm::init()
{
    workDir = std::make_unique<testing::TempWorkDir>();
    session = std::make_unique<testing::ScriptedSession>();
    server = &session->server;
    recorder = &session->messages;
}

void TestLoginForm::cleanup()
{
    session.reset();
    workDir.reset();
}

void TestLoginForm::signInSetsSessionAndEmitsSignals()
{
    // The login reply gives the token; the extra-info reply gives the name and id that end up in
    // the global session state.
    server->reply("POST", loginPath, json(200, R"({"token": "tok-7f3a"})"));
    server->reply("GET", extraInfoPath, json(200, R"({"username": "张三", "user_id": 42})"));
    LoginForm form;
    form.show();
    // The user name is sent exactly as typed, spaces included, while userName later comes from the
    // extra-info reply.
    form.findChild<QLineEdit *>("editUsername")->setText(QStringLiteral(" 张三 "));
    form.findChild<QLineEdit *>("editPassword")->setText(QStringLiteral("pa ss"));
    QSignalSpy history(&form, &LoginForm::createNewLoginHistorySignal);
    QSignalSpy update(&form, &LoginForm::checkUpdate);
    // Records the order in which the two signals arrive: history must come before update.
    QStringList order;
    connect(&form, &LoginForm::createNewLoginHistorySignal, this, [&] { order << "history"; });
    connect(&form, &LoginForm::checkUpdate, this, [&] { order << "update"; });
    // Active only across the click and the wait, so logText holds the sign-in's log lines; the
    // token must appear neither there nor in account.ini.
    auto log = std::make_unique<testing::LogRecorder>();

    form.findChild<QPushButton *>("loginButton")->click();
    const bool arrived = history.wait(5000);
    const QString logText = log->text();
    log.reset();

    QVERIFY(arrived);
    QCOMPARE(order, QStringList({"history", "update"}));
    QCOMPARE(apiToken, std::string("tok-7f3a"));
    QVERIFY(isLoggedIn);
    QCOMPARE(QString::fromStdString(userName), QStringLiteral("张三"));
    QCOMPARE(userId, 42);
    QVERIFY(!form.isVisible());
    QCOMPARE(recorder->count(), 0);

    const auto requests = server->requests();
    QCOMPARE(requests.size(), std::size_t(2));
    QCOMPARE(requests[0].method, std::string("POST"));
    QCOMPARE(bodyOf(requests[0]).value("username").toString(), QStringLiteral(" 张三 "));
    QCOMPARE(bodyOf(requests[0]).value("password").toString(), QStringLiteral("pa ss"));
    QVERIFY(requests[0].header("authorization").empty());
    // The extra-info request is authorized with "Token " followed by the token from the login
    // reply.
    QCOMPARE(requests[1].header("authorization"), std::string("Token tok-7f3a"));

    QFile file(QStringLiteral("account.ini"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("tok-7f3a"));
    QVERIFY(!logText.contains(QStringLiteral("tok-7f3a")));
}

void TestLoginForm::failedSignInIsResentTwiceThenShown_data()
{
    // clang-format off
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("message");
    // A 400 maps to the wrong-credentials message; a 500 and a refused connection both map to the
    // network-error message.
    QTest::newRow("wrong password") << 400 << false << QString::fromStdString(msgWrongCredentials);
    QTest::newRow("server error") << 500 << false << QString::fromStdString(msgNetworkError);
    QTest::newRow("connection refused") << 0 << true << QString::fromStdString(msgNetworkError);
    // clang-format on
}

void TestLoginForm::failedSignInIsResentTwiceThenShown()
{
    QFETCH(int, status);
    QFETCH(bool, refused);
    QFETCH(QString, message);
    if (refused)
        apiRootUrl = "http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/";
    else
        server->reply("POST", loginPath, json(status, R"("no")"));
    // A reset token left in the session must not survive a failed sign-in.
    vorn::setApiToken("reset-token");
    LoginForm form;

    // Every attempt is logged as it is sent, refused connections too: three attempts, and
    // nothing shown before the third has failed.
    std::vector<int> messagesAtSignInSend;
    auto log = std::make_unique<testing::LogRecorder>();
    // Each time a sign-in post is logged, records how many messages had been shown by then; three
    // zeros means three sends with nothing shown before the last of them.
    log->setOnLine([&](const QString &line) {
        if (line.startsWith(QLatin1String("sent http post")) &&
            line.contains(QString::fromStdString(pathLogin)))
            messagesAtSignInSend.push_back(recorder->count());
    });
    form.loginSlot();
    // QTRY_COMPARE keeps the event loop turning until the single message appears after the third
    // failure.
    QTRY_COMPARE(recorder->count(), 1);
    log.reset();
    QCOMPARE(messagesAtSignInSend, std::vector<int>(3, 0));
    if (!refused)
        QCOMPARE(server->requestCount(), std::size_t(3));
    QCOMPARE(recorder->texts().first(), message);
    QVERIFY(!isLoggedIn);
    QVERIFY(apiToken.empty());
    // The login button is enabled again once the attempts are over.
    QTRY_VERIFY(form.findChild<QPushButton *>("loginButton")->isEnabled());

    // The counter stays at its limit: the next failure is reported at once.
    server->clearRequests();
    form.loginSlot();
    QTRY_COMPARE(recorder->count(), 2);
    if (!refused) {
        // Gives any further request time to arrive: there is still only one.
        QVERIFY(server->waitForLaterRequest());
        QCOMPARE(server->requestCount(), std::size_t(1));
    }
}

void TestLoginForm::successResetsTheResendCounter()
{
    // Two failures, then a success on the third and last allowed attempt, so no message is shown.
    server->enqueue("POST", loginPath, json(400, "{}"));
    server->enqueue("POST", loginPath, json(400, "{}"));
    server->enqueue("POST", loginPath, json(200, R"({"token": "t1"})"));
    server->reply("POST", loginPath, json(400, "{}"));
    server->reply("GET", extraInfoPath, json(200, R"({"username": "u", "user_id": 1})"));
    LoginForm form;
    QSignalSpy history(&form, &LoginForm::createNewLoginHistorySignal);

    form.loginSlot();
    QVERIFY(history.wait(5000));
    QCOMPARE(recorder->count(), 0);
    QCOMPARE(countOf(*server, loginPath), std::size_t(3));

    // isLoggedIn is cleared directly; while it is set, loginSlot sends nothing, as
    // signedInUserSendsNothing shows.
    isLoggedIn = false; // signed out
    server->clearRequests();
    form.loginSlot();
    QTRY_COMPARE(recorder->count(), 1);
    // Three attempts again before the message, so the success reset the resend counter.
    QCOMPARE(countOf(*server, loginPath), std::size_t(3));
}

void TestLoginForm::replyWithoutUsableTokenDoesNotSignIn_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("body");
    // Every row is a 200 reply whose token is missing, of the wrong type or empty, holds
    // characters that cannot go into an authorization header (CR LF, a space, a control character,
    // non-ASCII), or whose body is not a JSON object at all.
    QTest::newRow("no token key") << QByteArray(R"({"key": "abc"})");
    QTest::newRow("token is a number") << QByteArray(R"({"token": 5})");
    QTest::newRow("token is empty") << QByteArray(R"({"token": ""})");
    QTest::newRow("array") << QByteArray(R"(["token"])");
    QTest::newRow("token holds CR LF") << QByteArray(R"({"token": "t\r\nX-Extra: 1"})");
    QTest::newRow("token holds a space") << QByteArray(R"({"token": "t 1"})");
    QTest::newRow("token holds a control") << QByteArray(R"({"token": "t\u0007"})");
    QTest::newRow("token not ASCII") << QByteArray(R"({"token": "t\u00e9"})");
    QTest::newRow("no json") << QByteArray("welcome");
    QTest::newRow("empty body") << QByteArray();
    // clang-format on
}

void TestLoginForm::replyWithoutUsableTokenDoesNotSignIn()
{
    QFETCH(QByteArray, body);
    server->reply("POST", loginPath, json(200, body.toStdString()));
    // A token left in the session beforehand must be cleared by the failed sign-in.
    vorn::setApiToken("reset-token");
    LoginForm form;
    form.show();
    // Checking the box writes account.ini (see uncheckingForgetsThePassword), so the file is
    // removed afterwards to show that a failed sign-in does not write it again.
    form.findChild<QCheckBox *>("loginAuto")->setChecked(true);
    QFile::remove(QStringLiteral("account.ini"));

    form.loginSlot();
    QTRY_COMPARE(recorder->count(), 1);
    QCOMPARE(recorder->texts().front(), QString::fromStdString(msgLoginNetworkFailure));
    QVERIFY(!isLoggedIn);
    QVERIFY(apiToken.empty());
    QVERIFY(form.isVisible());
    QVERIFY(!QFile::exists(QStringLiteral("account.ini")));
    // One request only: an unusable token is reported at once, not resent like a failure.
    QVERIFY(server->waitForLaterRequest());
    QCOMPARE(server->requestCount(), std::size_t(1));
}

void TestLoginForm::extraInfoWithoutUserIdGivesZero()
{
    server->reply("POST", loginPath, json(200, R"({"token": "t"})"));
    server->reply("GET", extraInfoPath, json(200, R"({"username": "li"})"));
    LoginForm form;
    QSignalSpy history(&form, &LoginForm::createNewLoginHistorySignal);
    form.loginSlot();
    QVERIFY(history.wait(5000));
    // A missing user_id gives userId 0, while the name is still taken from the reply.
    QCOMPARE(userId, 0);
    QCOMPARE(userName, std::string("li"));
}

void TestLoginForm::signedInUserSendsNothing()
{
    // While signed in, neither the button nor Return in the password field sends a request.
    isLoggedIn = true;
    LoginForm form;
    form.show();
    form.findChild<QPushButton *>("loginButton")->click();
    QLineEdit *password = form.findChild<QLineEdit *>("editPassword");
    password->setFocus();
    QTest::keyClick(password, Qt::Key_Return);
    QVERIFY(server->waitForLaterRequest());
    QCOMPARE(server->requestCount(), std::size_t(0));
}

void TestLoginForm::knownPasswordGivesFixedCipherText()
{
    if (!defaultPassPhrases())
        QSKIP("the expected cipher text belongs to the default pass phrases");
    LoginForm form;
    form.findChild<QLineEdit *>("editUsername")->setText(QStringLiteral("wang"));
    form.findChild<QLineEdit *>("editPassword")->setText(QStringLiteral("Secret#2024"));
    form.findChild<QCheckBox *>("loginAuto")->setChecked(true);

    // Checking the box alone writes the account, with no sign-in needed. The stored text holds one
    // character per cipher byte, so its Latin-1 bytes in hex are the cipher text: 11 bytes for the
    // 11-character password.
    QCOMPARE(storedPassword().toLatin1().toHex(), QByteArray("2208126795e57d4dc85981"));
    QCOMPARE(accountValue("account/user").toString(), QStringLiteral("wang"));
    QCOMPARE(accountValue("account/auto").toBool(), true);
}

void TestLoginForm::rememberedAccountRoundTrips_data()
{
    // clang-format off
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("restored");
    QTest::addColumn<bool>("remembered");
    // restored is the password a fresh start must show; remembered is the expected automatic
    // sign-in flag.
    QTest::newRow("plain") << "wang" << "Secret#2024" << "Secret#2024" << true;
    // Under the default pass phrases this cipher text starts with a zero byte.
    QTest::newRow("cipher with zero bytes") << "wang" << "q1w2Rpass" << "q1w2Rpass" << true;
    QTest::newRow("latin-1 letters") << "müller" << "Pässwörd" << "Pässwörd" << true;
    QTest::newRow("chinese user name") << "张三丰" << "abc" << "abc" << true;
    QTest::newRow("empty password") << "wang" << "" << "" << true;
    // Not storable: automatic sign-in is stored off too, and the user is told once.
    QTest::newRow("beyond latin-1 is not remembered") << "wang" << "密码123" << "" << false;
    // clang-format on
}

void TestLoginForm::rememberedAccountRoundTrips()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, restored);
    QFETCH(bool, remembered);
    {
        LoginForm form;
        form.findChild<QLineEdit *>("editUsername")->setText(user);
        form.findChild<QLineEdit *>("editPassword")->setText(password);
        form.findChild<QCheckBox *>("loginAuto")->setChecked(true);
    }
    const QString firstText = storedPassword();
    // The stored text has the same length as the password, one character per byte; the unstorable
    // row stores an empty text.
    QCOMPARE(firstText.size(), restored.size());
    // Only its owner may read the file.
    QCOMPARE(QFile::permissions(workDir->filePath(QStringLiteral("account.ini"))) &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    // The leading zero byte must survive as a NUL character in the stored text.
    if (defaultPassPhrases() && password == QLatin1String("q1w2Rpass"))
        QCOMPARE(firstText.at(0).unicode(), ushort(0));

    // The next start, in a fresh folder so that the file is read from disk.
    testing::TempWorkDir nextStart;
    // Copied from the first directory into the new current one.
    QVERIFY(QFile::copy(workDir->filePath(QStringLiteral("account.ini")),
                        QStringLiteral("account.ini")));
    LoginForm reopened;
    // The constructor reads the file; an unstorable password leaves automatic sign-in off.
    QCOMPARE(reopened.isAutoLogin(), remembered);
    QCOMPARE(reopened.findChild<QLineEdit *>("editUsername")->text(), user);
    QCOMPARE(reopened.findChild<QLineEdit *>("editPassword")->text(), restored);
    const QStringList told =
        remembered ? QStringList() : QStringList{QString::fromStdString(msgPasswordNotRemembered)};
    // The unstorable row shows its message exactly once; the other rows show nothing.
    QCOMPARE(recorder->texts(), told);
    if (!remembered)
        return;

    // Saving the same password again writes the same text.
    QCheckBox *remember = reopened.findChild<QCheckBox *>("loginAuto");
    // Unchecking clears the stored password and checking again rewrites it; the same text proves
    // that encryption gives the same output for the same input.
    remember->setChecked(false);
    reopened.findChild<QLineEdit *>("editPassword")->setText(password);
    remember->setChecked(true);
    QCOMPARE(storedPassword(), firstText);
}

void TestLoginForm::uncheckingForgetsThePassword()
{
    LoginForm form;
    form.findChild<QLineEdit *>("editUsername")->setText(QStringLiteral("wang"));
    form.findChild<QLineEdit *>("editPassword")->setText(QStringLiteral("Secret#2024"));
    QCheckBox *remember = form.findChild<QCheckBox *>("loginAuto");
    remember->setChecked(true);
    // Unchecking empties the stored password and the auto flag but keeps the user name.
    QVERIFY(!storedPassword().isEmpty());
    remember->setChecked(false);
    QCOMPARE(storedPassword(), QString());
    QCOMPARE(accountValue("account/auto").toBool(), false);
    QCOMPARE(accountValue("account/user").toString(), QStringLiteral("wang"));
}

void TestLoginForm::automaticSignInFromAccountFile()
{
    if (!defaultPassPhrases())
        QSKIP("the fixture's cipher text belongs to the default pass phrases");
    // As the settings writer leaves it: the cipher text of "Secret#2024", its characters above
    // 0x7f in UTF-8 and its control character escaped.
    const QByteArray fixture = "[account]\n"
                               "auto=true\n"
                               "password=\\\"\xc2\x9f<\xc3\x97"
                               "7\xc3\x9b\xc2\x9b\xc3\xb7j\\xeJ\n"
                               "user=\xe5\xbc\xa0\xe4\xb8\x89\n";
    // Written directly, without the form, so the form must read back the escaped form of the file
    // that the settings writer produces.
    QFile file(QStringLiteral("account.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(fixture);
    file.close();
    server->reply("POST", loginPath, json(200, R"({"token": "auto-t"})"));
    server->reply("GET", extraInfoPath, json(200, R"({"username": "张三", "user_id": 7})"));
    LoginForm form;
    // The constructor has read auto=true from the file.
    QVERIFY(form.isAutoLogin());
    QSignalSpy history(&form, &LoginForm::createNewLoginHistorySignal);
    // What the main window does at start-up, with the form hidden.
    if (form.isAutoLogin())
        form.loginSlot();
    QVERIFY(history.wait(5000));
    QVERIFY(isLoggedIn);
    const QJsonObject body = bodyOf(server->requests().front());
    QCOMPARE(body.value("username").toString(), QStringLiteral("张三"));
    // The password sent is the one decrypted from the file, and the user name is read back as
    // written.
    QCOMPARE(body.value("password").toString(), QStringLiteral("Secret#2024"));
}

void TestLoginForm::remembersThePasswordThatWasSent()
{
    // A 300 ms delay on the login reply, so the fields are edited while the request is pending;
    // the reopened form must show the values that were sent, not what the fields held when the
    // reply came.
    server->reply("POST", loginPath, json(200, R"({"token": "t"})", 300));
    server->reply("GET", extraInfoPath, json(200, R"({"username": "u", "user_id": 1})"));
    LoginForm form;
    QLineEdit *user = form.findChild<QLineEdit *>("editUsername");
    QLineEdit *password = form.findChild<QLineEdit *>("editPassword");
    user->setText(QStringLiteral("sent-user"));
    password->setText(QStringLiteral("sent-password"));
    form.findChild<QCheckBox *>("loginAuto")->setChecked(true);
    QSignalSpy history(&form, &LoginForm::createNewLoginHistorySignal);

    form.loginSlot();
    user->setText(QStringLiteral("typed-later"));
    password->setText(QStringLiteral("typed-later"));
    QVERIFY(history.wait(5000));

    LoginForm reopened;
    QCOMPARE(reopened.findChild<QLineEdit *>("editUsername")->text(), QStringLiteral("sent-user"));
    QCOMPARE(reopened.findChild<QLineEdit *>("editPassword")->text(),
             QStringLiteral("sent-password"));
}

QTEST_MAIN(TestLoginForm)
#include "tst_loginform.moc"
