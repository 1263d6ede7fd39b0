/*
 * Drives RegisterForm against a scripted session. init creates a fresh ScriptedSession for each
 * test and keeps plain pointers to its server and message recorder, and cleanup destroys it, so
 * the pointers are only usable between the two. The tests check three things: a
 * password/confirmation mismatch sends nothing, the fields are POSTed exactly as typed without an
 * authorization header, and each reply status or body leads to one message. Of the cases in
 * replyIsReported, only 201 closes the form.
 */
#include "constants.h"
#include "registerform.h"
#include "scriptedsession.h"
#include "session.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// The path every scripted POST reply in these tests is registered for.
const std::string registerPath = "/user/register/";

} // namespace

class TestRegisterForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void mismatchSendsNothing_data();
    void mismatchSendsNothing();
    void fieldsAreSentAsTyped_data();
    void fieldsAreSentAsTyped();
    void replyIsReported_data();
    void replyIsReported();

private:
    void fill(RegisterForm &form, const QString &user, const QString &email,
              const QString &password, const QString &confirmation);

    std::unique_ptr<testing::ScriptedSession> session;
    // Points into session. Both pointers dangle once cleanup resets it, until the next init sets
    // them again.
    testing::TestServer *server = nullptr;
    testing::MessageRecorder *recorder = nullptr;
};

void TestRegisterForm::init()
{
    session = std::make_unique<testing::ScriptedSession>();
    server = &session->server;
    recorder = &session->messages;
}

void TestRegisterForm::cleanup()
{
    session.reset();
}

void TestRegisterForm::fill(RegisterForm &form, const QString &user, const QString &email,
                            const QString &password, const QString &confirmation)
{
    // findChild returns null if any of these object names changes, and the setText call then
    // dereferences null.
    form.findChild<QLineEdit *>("usernameEdit")->setText(user);
    form.findChild<QLineEdit *>("emailEdit")->setText(email);
    form.findChild<QLineEdit *>("passwordEdit")->setText(password);
    form.findChild<QLineEdit *>("confirmEdit")->setText(confirmation);
}

void TestRegisterForm::mismatchSendsNothing_data()
{
    // clang-format off
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::newRow("last character differs") << "secret-1"
                                            << "secret-2";
    // A trailing space alone must count as a mismatch, so the comparison has to be exact, with no
    // trimming.
    QTest::newRow("trailing space") << "secret"
                                    << "secret ";
    QTest::newRow("confirmation empty") << "secret"
                                        << "";
    // clang-format on
}

void TestRegisterForm::mismatchSendsNothing()
{
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    // A reply is scripted so that a wrongly sent request would be answered and counted. The count
    // of zero below is what proves nothing went out.
    server->reply("POST", registerPath, {201, "{}"});
    RegisterForm form;
    form.show();
    fill(form, "wang", "w@example.com", password, confirmation);

    form.findChild<QPushButton *>("registerButton")->click();
    QCOMPARE(recorder->texts(), QStringList(QString::fromStdString(msgPasswordMismatch)));
    QVERIFY(server->waitForLaterRequest());
    QCOMPARE(server->requestCount(), std::size_t(0));
    QCOMPARE(form.findChild<QLineEdit *>("usernameEdit")->text(), QStringLiteral("wang"));
    QCOMPARE(form.findChild<QLineEdit *>("passwordEdit")->text(), password);
    QCOMPARE(form.findChild<QLineEdit *>("confirmEdit")->text(), confirmation);
    // After the refusal the typed fields are kept and the button stays usable for a corrected
    // attempt.
    QVERIFY(form.findChild<QPushButton *>("registerButton")->isEnabled());
}

void TestRegisterForm::fieldsAreSentAsTyped_data()
{
    // clang-format off
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::newRow("all empty") << ""
                               << ""
                               << "";
    // Spaces and an invalid address are sent unchanged, so the form neither trims nor validates
    // these fields itself.
    QTest::newRow("surrounding spaces kept") << "  wang "
                                             << " not-an-address"
                                             << " pw ";
    QTest::newRow("chinese user name") << "张三"
                                       << "z@example.com"
                                       << "密码";
    // clang-format on
}

void TestRegisterForm::fieldsAreSentAsTyped()
{
    QFETCH(QString, user);
    QFETCH(QString, email);
    QFETCH(QString, password);
    server->reply("POST", registerPath, {400, "{}"});
    // A token is set so that the empty authorization header checked below shows the register
    // request does not carry it.
    apiToken = "reset-token";
    RegisterForm form;
    fill(form, user, email, password, password);

    // The slot is called directly on a form that is not shown, bypassing the button.
    form.registerSlot();
    QTRY_COMPARE(recorder->count(), 1);
    const auto requests = server->requests();
    QCOMPARE(requests.size(), std::size_t(1));
    const QJsonObject body =
        QJsonDocument::fromJson(QByteArray::fromStdString(requests[0].body)).object();
    // QJsonObject::keys returns sorted keys. The body must hold exactly these three fields, with
    // no confirmation.
    QCOMPARE(body.keys(), QStringList({"email", "password", "username"}));
    QCOMPARE(body.value("username").toString(), user);
    QCOMPARE(body.value("email").toString(), email);
    QCOMPARE(body.value("password").toString(), password);
    QVERIFY(requests[0].header("authorization").empty());
    apiToken.clear();
}

void TestRegisterForm::replyIsReported_data()
{
    // clang-format off
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("closes");
    // Only 201 closes the form. A 400 with the taken-name body maps to msgUserNameTaken, other 400
    // bodies are shown as sent, and both a 500 and a failed connection give msgNetworkError.
    QTest::newRow("created") << 201 << QByteArray(R"("detail")")
                             << QString::fromStdString(msgRegisterSucceeded) << true;
    QTest::newRow("user name taken") << 400 << QByteArray(R"("这个用户名已被使用")")
                                     << QString::fromStdString(msgUserNameTaken) << false;
    QTest::newRow("e-mail refused") << 400 << QByteArray(R"("请输入有效的邮箱地址")")
                                    << QStringLiteral("请输入有效的邮箱地址") << false;
    QTest::newRow("user name empty") << 400 << QByteArray(R"("用户名不能为空")")
                                     << QStringLiteral("用户名不能为空") << false;
    QTest::newRow("server error") << 500 << QByteArray(R"("detail")")
                                  << QString::fromStdString(msgNetworkError) << false;
    QTest::newRow("no connection") << 0 << QByteArray()
                                   << QString::fromStdString(msgNetworkError) << false;
    // clang-format on
}

void TestRegisterForm::replyIsReported()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(bool, closes);
    if (status == 0)
        apiRootUrl = "http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/";
    else
        server->reply("POST", registerPath, {status, body.toStdString()});
    RegisterForm form;
    form.show();
    fill(form, "wang", "w@example.com", "pw", "pw");

    form.findChild<QPushButton *>("registerButton")->click();
    QTRY_COMPARE(recorder->count(), 1);
    QCOMPARE(recorder->texts().first(), message);
    QCOMPARE(form.isVisible(), !closes);
    QVERIFY(form.findChild<QPushButton *>("registerButton")->isEnabled());
    QCOMPARE(form.findChild<QLineEdit *>("usernameEdit")->text(), QStringLiteral("wang"));
    // Registering must never log the user in, even when the account is created.
    QVERIFY(!isLoggedIn);
}

QTEST_MAIN(TestRegisterForm)
#include "tst_registerform.moc"
