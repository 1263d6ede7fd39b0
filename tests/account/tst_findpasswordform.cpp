/*
 * Drives the password-recovery form against a scripted local HTTP service, through its three
 * pages: e-mail address and captcha, the e-mailed code, and the new password. Before each test,
 * init registers a default success reply for each of the five service paths, so a test only
 * overrides the reply it cares about; cleanup deletes the form and then the session. toSecondPage
 * and toThirdPage click through with valid input and assert the page reached, so later tests start
 * from a known page. Assertions read the server's recorded requests, the session's message
 * recorder and the form's child widgets, found by object name.
 */
#include "constants.h"
#include "findpasswordform.h"
#include "scriptedsession.h"
#include "session.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

namespace {

// Paths as the server records them; requestsTo filters recorded requests by these exact strings.
const std::string captchaPath = "/captcha-image/";
const std::string picturePath = "/pictures/captcha.png";
const std::string verifyPath = "/captcha-image-verify/";
const std::string codePath = "/check-verification-code/";
const std::string resetPath = "/reset-password-by-token/";

// Encodes a real 100x40 PNG in memory, so the captcha picture reply carries image bytes that can
// actually be decoded.
std::string pngBytes()
{
    QImage image(100, 40, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A body that is not a JSON object parses to an empty object, so the value() lookups in the tests
// give empty strings instead of failing.
QJsonObject bodyOf(const testing::RecordedRequest &request)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

} // namespace

class TestFindPasswordForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensWithCaptchaPicture();
    void pictureOnlyOverTheWeb_data();
    void pictureOnlyOverTheWeb();
    void firstPageChecks_data();
    void firstPageChecks();
    void refusalShowsReplyText_data();
    void refusalShowsReplyText();
    void wholeResetPageByPage();
    void newPasswordChecks_data();
    void newPasswordChecks();
    void codeCheckWithoutTokenMovesOn();
    void backFetchesNewCaptcha();
    void refusedConnectionClosesTheForm();
    void closeDuringAWriteWaitsForIt_data();
    void closeDuringAWriteWaitsForIt();

private:
    FindPasswordForm *open();
    void toSecondPage();
    void toThirdPage();
    std::vector<testing::RecordedRequest> requestsTo(const std::string &path) const;
    template<typename T> T *child(const char *name) const
    {
        return form->findChild<T *>(QLatin1String(name));
    }

    // Owns the server and the recorder; the two raw pointers below point into it and are valid
    // only until cleanup resets it.
    std::unique_ptr<testing::ScriptedSession> session;
    testing::TestServer *server = nullptr;
    testing::MessageRecorder *recorder = nullptr;
    // A QPointer, so tests can see the form delete itself through form.isNull(), and cleanup's
    // delete does nothing when the form is already gone.
    QPointer<FindPasswordForm> form;
};

void TestFindPasswordForm::init()
{
    session = std::make_unique<testing::ScriptedSession>();
    server = &session->server;
    recorder = &session->messages;
    // The image URL points back at this same server, so the picture fetch is served by the
    // picturePath reply; the id c-17 is checked later in the verify request body.
    const std::string captcha = R"({"captcha_image_url": ")" + server->baseUrl() +
                                "pictures/captcha.png\", \"captcha_id\": \"c-17\"}";
    server->reply("GET", captchaPath, {200, captcha});
    server->reply("GET", picturePath, {200, pngBytes(), "image/png"});
    server->reply("POST", verifyPath, {200, "{}"});
    // The token reset-9 is expected later in apiToken and in the body of the reset request.
    server->reply("POST", codePath, {200, R"({"token": "reset-9"})"});
    server->reply("POST", resetPath, {200, "{}"});
}

void TestFindPasswordForm::cleanup()
{
    // The form goes before the session, so it never outlives the server and recorder it was opened
    // against.
    delete form;
    session.reset();
}

FindPasswordForm *TestFindPasswordForm::open()
{
    // Tests assert right after open, so the captcha and its picture are expected to have been
    // fetched by the time show returns.
    form = new FindPasswordForm;
    form->show();
    return form;
}

std::vector<testing::RecordedRequest>
TestFindPasswordForm::requestsTo(const std::string &path) const
{
    std::vector<testing::RecordedRequest> found;
    // Keeps the recorded order, duplicates included, so at(0) is the first request to that path.
    for (const testing::RecordedRequest &request : server->requests())
        if (request.path == path)
            found.push_back(request);
    return found;
}

void TestFindPasswordForm::toSecondPage()
{
    // A valid address and a five-character captcha pass the first page's checks, and init's 200
    // reply to the verify path moves the stack on.
    child<QLineEdit>("lineEditMail")->setText(QStringLiteral("li.ming@mail.example.com"));
    child<QLineEdit>("lineEditVerification")->setText(QStringLiteral("Ab3dE"));
    child<QPushButton>("btnNext")->click();
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentWidget()->objectName(),
             QStringLiteral("page1"));
}

void TestFindPasswordForm::toThirdPage()
{
    toSecondPage();
    // A five-digit code; init's code-check reply carries the token that the reset later sends.
    child<QLineEdit>("lineEditEmailCode")->setText(QStringLiteral("12345"));
    child<QPushButton>("btnNext2")->click();
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentWidget()->objectName(),
             QStringLiteral("page2"));
}

void TestFindPasswordForm::opensWithCaptchaPicture()
{
    open();
    // First-page size; wholeResetPageByPage checks heights 308 and 368 for the next two pages.
    QCOMPARE(form->size(), QSize(434, 380));
    QVERIFY(!child<QToolButton>("toolButtonCode")->icon().isNull());
    const auto requests = server->requests();
    // Exactly two requests: the captcha description, then the picture it names.
    QCOMPARE(requests.size(), std::size_t(2));
    // Compared with the application's own captcha path constant, so that constant and captchaPath
    // here must stay in step.
    QCOMPARE(requests[0].target, "/" + pathCaptchaImage);
    for (const testing::RecordedRequest &request : requests)
        QVERIFY(request.header("authorization").empty());
    QCOMPARE(recorder->count(), 0);
}

void TestFindPasswordForm::pictureOnlyOverTheWeb_data()
{
    // clang-format off
    QTest::addColumn<QString>("pictureUrl");
    // Each row is a URL that is not plain HTTP; the form must not load any of them. %1 is replaced
    // by the path of a real PNG written below.
    QTest::newRow("local file") << "file://%1";
    QTest::newRow("embedded resource") << ":/images/start.png";
    QTest::newRow("qrc") << "qrc:/images/start.png";
    QTest::newRow("ftp") << "ftp://127.0.0.1/captcha.png";
    QTest::newRow("empty") << "";
    // clang-format on
}

void TestFindPasswordForm::pictureOnlyOverTheWeb()
{
    QFETCH(QString, pictureUrl);
    // A real, readable PNG on disk, so an empty icon can only mean the form refused the URL, not
    // that the file was missing.
    QTemporaryDir dir;
    const QString localPicture = dir.filePath(QStringLiteral("captcha.png"));
    QFile file(localPicture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(pngBytes()));
    file.close();
    if (pictureUrl.contains(QLatin1String("%1")))
        pictureUrl = pictureUrl.arg(localPicture);
    QJsonObject captcha{{"captcha_image_url", pictureUrl}, {"captcha_id", "c-1"}};
    // Overrides init's captcha reply for this test only.
    server->reply("GET", captchaPath, {200, QJsonDocument(captcha).toJson().toStdString()});
    open();
    QVERIFY(child<QToolButton>("toolButtonCode")->icon().isNull());
    // One request only, the captcha description: nothing is fetched from the URL and no message is
    // shown.
    QCOMPARE(server->requestCount(), std::size_t(1));
    QCOMPARE(recorder->count(), 0);
}

void TestFindPasswordForm::firstPageChecks_data()
{
    // clang-format off
    QTest::addColumn<QString>("mail");
    QTest::addColumn<QString>("captcha");
    QTest::addColumn<QString>("message");
    const QString badMail = QStringLiteral("您输入的邮箱地址不合法,请重新输入!");
    const QString shortCode = QStringLiteral("您输入的验证码不足 5 位,请重新输入!");
    // An empty address shows nothing at all, even with a short captcha; the row with an empty
    // captcha shows the short-code message, so the address is checked before the captcha.
    QTest::newRow("empty address does nothing") << ""
                                                << "abcd"
                                                << "";
    QTest::newRow("blanks only") << "   "
                                 << "abcde" << badMail;
    // A one-character ending after the last dot is refused.
    QTest::newRow("one-character ending") << "li@mail.c"
                                          << "abcde" << badMail;
    QTest::newRow("two dots in a row") << "li..ming@mail.com"
                                       << "abcde" << badMail;
    QTest::newRow("no at sign") << "li.mail.com"
                                << "abcde" << badMail;
    // Four characters is one short of the five the captcha check needs.
    QTest::newRow("four-character captcha") << "li@mail.com"
                                            << "abcd" << shortCode;
    QTest::newRow("empty captcha") << "li@mail.com"
                                   << "" << shortCode;
    // clang-format on
}

void TestFindPasswordForm::firstPageChecks()
{
    QFETCH(QString, mail);
    QFETCH(QString, captcha);
    QFETCH(QString, message);
    open();
    child<QLineEdit>("lineEditMail")->setText(mail);
    child<QLineEdit>("lineEditVerification")->setText(captcha);

    child<QPushButton>("btnNext")->click();
    // An empty message column means no message was shown at all.
    QCOMPARE(recorder->texts(), message.isEmpty() ? QStringList() : QStringList(message));
    // A refused first page sends no verify request and stays on page 0.
    QVERIFY(requestsTo(verifyPath).empty());
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 0);
}

void TestFindPasswordForm::refusalShowsReplyText_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("page");
    // The page column is the index of the last button clicked: 0 clicks only btnNext, 2 clicks all
    // three.
    QTest::newRow("captcha check") << QString::fromStdString(verifyPath) << 0;
    QTest::newRow("code check") << QString::fromStdString(codePath) << 1;
    QTest::newRow("reset") << QString::fromStdString(resetPath) << 2;
    // clang-format on
}

void TestFindPasswordForm::refusalShowsReplyText()
{
    QFETCH(QString, path);
    QFETCH(int, page);
    // A 400 reply whose body is a JSON string holding markup; the form must show that string
    // exactly, characters and tags as given.
    server->reply("POST", path.toStdString(), {400, R"("验证码<b>错误</b>")"});
    open();
    // Every field is filled up front, so each step's own checks pass and only the scripted path
    // fails.
    child<QLineEdit>("lineEditMail")->setText(QStringLiteral("li@mail.com"));
    child<QLineEdit>("lineEditVerification")->setText(QStringLiteral("abcde"));
    child<QLineEdit>("lineEditEmailCode")->setText(QStringLiteral("12345"));
    child<QLineEdit>("lineEditNewPwd")->setText(QStringLiteral("new-password"));
    child<QLineEdit>("lineEditNewPwd2")->setText(QStringLiteral("new-password"));
    const char *buttons[] = {"btnNext", "btnNext2", "btnOK"};
    // Earlier steps get init's 200 replies and move forward; the failing step leaves the stack on
    // the page it was clicked from.
    for (int i = 0; i <= page; ++i)
        child<QPushButton>(buttons[i])->click();

    // last(), because earlier steps show messages of their own, such as the code-sent message
    // after the verify step.
    QCOMPARE(recorder->texts().last(), QStringLiteral("验证码<b>错误</b>"));
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), page);
    // A refusal keeps the form open.
    QVERIFY(form->isVisible());
}

void TestFindPasswordForm::wholeResetPageByPage()
{
    open();
    // The address carries spaces at both ends; they must reach the verify and reset bodies
    // untrimmed.
    child<QLineEdit>("lineEditMail")->setText(QStringLiteral(" li.ming@mail.example.com "));
    child<QLineEdit>("lineEditVerification")->setText(QStringLiteral("Ab3dE"));
    child<QPushButton>("btnNext")->click();
    QCOMPARE(recorder->texts(),
             QStringList(QStringLiteral("重置密码的验证码已经发送到用户邮箱，请尽快查看邮箱")));
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 1);
    QCOMPARE(form->size(), QSize(434, 308));
    // The verify body carries the address, the captcha id from init's captcha reply and the guess
    // exactly as typed.
    const QJsonObject guess = bodyOf(requestsTo(verifyPath).at(0));
    QCOMPARE(guess.value("email").toString(), QStringLiteral(" li.ming@mail.example.com "));
    QCOMPARE(guess.value("captcha_id").toString(), QStringLiteral("c-17"));
    QCOMPARE(guess.value("captcha_guess").toString(), QStringLiteral("Ab3dE"));

    child<QLineEdit>("lineEditEmailCode")->setText(QStringLiteral("12345"));
    child<QPushButton>("btnNext2")->click();
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 2);
    QCOMPARE(form->size(), QSize(434, 368));
    // The tip shows the address with the spaces it was typed with.
    QCOMPARE(child<QLabel>("labelTip")->text(),
             QStringLiteral("请设置  li.ming@mail.example.com  的新密码，建议使用\n"
                            "数字和字母的组合密码，提高密码安全等级"));
    // The code check's token is stored in the global apiToken.
    QCOMPARE(apiToken, std::string("reset-9"));
    QCOMPARE(bodyOf(requestsTo(codePath).at(0)).value("verification_code").toString(),
             QStringLiteral("12345"));

    // Eight non-ASCII characters meet the eight-character minimum, so the length is counted in
    // characters, not UTF-8 bytes.
    child<QLineEdit>("lineEditNewPwd")->setText(QStringLiteral("新的密码新的密码"));
    child<QLineEdit>("lineEditNewPwd2")->setText(QStringLiteral("新的密码新的密码"));
    // Cleared so that only the reset's message is compared.
    recorder->clear();
    child<QPushButton>("btnOK")->click();
    QCOMPARE(recorder->texts(), QStringList(QStringLiteral("密码重置成功,请登录!")));
    const QJsonObject reset = bodyOf(requestsTo(resetPath).at(0));
    QCOMPARE(reset.value("token").toString(), QStringLiteral("reset-9"));
    QCOMPARE(reset.value("new_password").toString(), QStringLiteral("新的密码新的密码"));
    QCOMPARE(reset.value("email").toString(), QStringLiteral(" li.ming@mail.example.com "));
    // After a successful reset the form deletes itself; QTRY_VERIFY keeps the event loop turning
    // until that happens. The reset does not sign the user in.
    QTRY_VERIFY(form.isNull());
    QVERIFY(!isLoggedIn);
    for (const testing::RecordedRequest &request : server->requests())
        QVERIFY(request.header("authorization").empty());
}

void TestFindPasswordForm::newPasswordChecks_data()
{
    // clang-format off
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("repeated");
    QTest::addColumn<QString>("message");
    const QString tooShort = QStringLiteral("密码长度至少8位,请重新输入!");
    // Seven characters give the length message even when the repeat also differs, so length is
    // checked before the two entries are compared.
    QTest::newRow("seven characters") << "1234567"
                                      << "1234567" << tooShort;
    QTest::newRow("seven characters, repeat differs") << "1234567"
                                                      << "7654321" << tooShort;
    // Eight characters pass the length check, so the mismatch is what gets reported.
    QTest::newRow("eight, repeat differs") << "12345678"
                                           << "12345679"
                                           << "密码不一致,请重新输入!";
    // clang-format on
}

void TestFindPasswordForm::newPasswordChecks()
{
    QFETCH(QString, password);
    QFETCH(QString, repeated);
    QFETCH(QString, message);
    open();
    toThirdPage();
    recorder->clear();
    child<QLineEdit>("lineEditNewPwd")->setText(password);
    child<QLineEdit>("lineEditNewPwd2")->setText(repeated);

    child<QPushButton>("btnOK")->click();
    QCOMPARE(recorder->texts(), QStringList(message));
    // Each refusal is an information box titled info and parented to the form.
    const vorn::MessageRequest &box = recorder->requests().front();
    QCOMPARE(box.title, QStringLiteral("info"));
    QCOMPARE(box.parent, form.data());
    QCOMPARE(box.icon, QMessageBox::Information);
    // Nothing is sent and the form stays open.
    QVERIFY(requestsTo(resetPath).empty());
    QVERIFY(!form.isNull());
}

void TestFindPasswordForm::codeCheckWithoutTokenMovesOn()
{
    // A code-check reply without a token: the form still moves to page 2 (toThirdPage asserts it),
    // apiToken stays empty, and the reset body still carries the token key, set to an empty
    // string.
    server->reply("POST", codePath, {200, R"({"detail": "ok"})"});
    open();
    toThirdPage();
    QVERIFY(apiToken.empty());
    child<QLineEdit>("lineEditNewPwd")->setText(QStringLiteral("12345678"));
    child<QLineEdit>("lineEditNewPwd2")->setText(QStringLiteral("12345678"));
    child<QPushButton>("btnOK")->click();
    const QJsonObject reset = bodyOf(requestsTo(resetPath).at(0));
    QVERIFY(reset.contains("token"));
    QCOMPARE(reset.value("token").toString(), QString());
}

void TestFindPasswordForm::backFetchesNewCaptcha()
{
    open();
    toSecondPage();
    // Cleared so that only requests made by going back are counted.
    server->clearRequests();
    child<QPushButton>("btnPrevious")->click();
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 0);
    QCOMPARE(form->size(), QSize(434, 380));
    // Going back clears the captcha guess, keeps the address and fetches exactly one new captcha.
    QCOMPARE(child<QLineEdit>("lineEditVerification")->text(), QString());
    QCOMPARE(child<QLineEdit>("lineEditMail")->text(), QStringLiteral("li.ming@mail.example.com"));
    QCOMPARE(requestsTo(captchaPath).size(), std::size_t(1));
}

void TestFindPasswordForm::refusedConnectionClosesTheForm()
{
    // A port where nothing listens, so every request to the service is refused.
    apiRootUrl = "http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/";
    open();
    // The first captcha failing does not close the form for good.
    QVERIFY(form->isVisible());
    QVERIFY(child<QToolButton>("toolButtonCode")->icon().isNull());

    // A second refused captcha request, asked for with the refresh button, closes the form;
    // QTRY_VERIFY waits for the deferred deletion. No message is shown.
    child<QToolButton>("toolButtonCodeNew")->click();
    QTRY_VERIFY(form.isNull());
    QCOMPARE(recorder->count(), 0);
}

void TestFindPasswordForm::closeDuringAWriteWaitsForIt_data()
{
    // clang-format off
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("shown");
    // Any page value other than page2 keeps the test on the first page.
    QTest::newRow("the e-mail code is asked for")
        << "page" << QString::fromStdString(verifyPath) << "btnNext"
        << QStringLiteral("重置密码的验证码已经发送到用户邮箱，请尽快查看邮箱");
    QTest::newRow("the new password is sent")
        << "page2" << QString::fromStdString(resetPath) << "btnOK"
        << QStringLiteral("密码重置成功,请登录!");
    // clang-format on
}

void TestFindPasswordForm::closeDuringAWriteWaitsForIt()
{
    QFETCH(QString, page);
    QFETCH(QString, path);
    QFETCH(QString, button);
    QFETCH(QString, shown);
    // The reply is held back long enough for the 100 ms timer below to fire while the request is
    // pending; its body carries a token so that it reads as success on either path.
    server->reply("POST", path.toStdString(),
                  {200, R"({"token": "reset-9"})", "application/json", 400});
    open();
    if (page == QLatin1String("page2"))
        toThirdPage();
    // Every field is filled, so whichever page is current passes its checks.
    child<QLineEdit>("lineEditMail")->setText(QStringLiteral("li@mail.com"));
    child<QLineEdit>("lineEditVerification")->setText(QStringLiteral("abcde"));
    child<QLineEdit>("lineEditNewPwd")->setText(QStringLiteral("new-password"));
    child<QLineEdit>("lineEditNewPwd2")->setText(QStringLiteral("new-password"));
    // Counted beforehand, so exactly one more request proves that the second click sent nothing.
    const std::size_t before = requestsTo(path.toStdString()).size();
    const int shownBefore = recorder->count();
    bool refused = false;
    // The lambda takes locals by reference; refused is read only after the click below returns, so
    // that click must keep the event loop running while it waits, letting the timer fire inside
    // it.
    QTimer::singleShot(100, this, [&] {
        // A second click must not start a step under the waiting one.
        child<QPushButton>(qPrintable(button))->click();
        // close must return false and leave the form visible while the write is pending.
        refused = !form->close() && form->isVisible();
    });

    child<QPushButton>(qPrintable(button))->click();
    QVERIFY(refused);
    QCOMPARE(requestsTo(path.toStdString()).size(), before + 1);
    // The service has done it: the form says so, and then the close asked for is carried out.
    QCOMPARE(recorder->texts().value(shownBefore), shown);
    QTRY_VERIFY(form.isNull());
}

QTEST_MAIN(TestFindPasswordForm)
#include "tst_findpasswordform.moc"
