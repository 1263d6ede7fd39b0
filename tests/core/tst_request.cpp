/*
 * Tests the vorn request helpers against local servers: TestServer answers scripted replies and
 * records requests, SilentServer never answers, and RawServer sends fixed raw bytes. Receiver
 * plays a form: each reply reaches gotResponseSlot, which counts it and runs a check, mostly
 * checkWith over one of the response checker presets, keeping the Response and whether it failed.
 * MessageRecorder catches the boxes a checker opens, so tests compare the texts shown. The checks
 * cover status-to-message mapping, status 900 for refused, silent, oversized and stalled
 * transfers, unfollowed redirects, headers and bodies, the token kept out of the log,
 * Response::text, busy marking and manager cleanup.
 */
#include "constants.h"
#include "logging.h"
#include "logrecorder.h"
#include "messagerecorder.h"
#include "request.h"
#include "respchecker.h"
#include "session.h"
#include "tempworkdir.h"
#include "testserver.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>

// A form-like receiver whose reply slot runs a given check.
class Receiver : public QWidget
{
    Q_OBJECT

public:
    // The check run for each reply; when empty, the slot only counts and releases the reply.
    std::function<void(Receiver *, QNetworkReply *)> onReply;
    int replies = 0;
    // Filled by the check, so tests can read the status and body after the reply is gone.
    vorn::Response last;
    bool lastFailed = false;

public slots:
    void gotResponseSlot(QNetworkReply *reply)
    {
        ++replies;
        if (onReply)
            onReply(this, reply);
        // Released with deleteLater, as Qt expects for a reply handled inside a slot connected to
        // its signal.
        reply->deleteLater();
    }
};

// Builds the preset over ConcreteRespErrHdl, stores its response and error state on the receiver,
// then runs handleError or handleNormal according to hasError.
template<template<typename> class Preset> void checkWith(Receiver *receiver, QNetworkReply *reply)
{
    Preset<vorn::ConcreteRespErrHdl> checker(receiver, reply);
    receiver->last = checker.response;
    receiver->lastFailed = checker.hasError();
    if (checker.hasError())
        checker.handleError();
    else
        checker.handleNormal();
}

using Check = std::function<void(Receiver *, QNetworkReply *)>;
Q_DECLARE_METATYPE(Check)

// Answers every request on 127.0.0.1 with the same raw bytes and keeps the connection open.
class RawServer : public QTcpServer
{
public:
    // Listens on a port chosen by the system on the loopback address; baseUrl reads that port
    // back.
    explicit RawServer(QByteArray answer)
        : answer(std::move(answer))
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    received += socket->readAll();
                    // Answers once the request headers are complete; the answered property makes
                    // it answer each socket once even if more bytes arrive, and requests counts
                    // those answers.
                    if (received.contains("\r\n\r\n") && !socket->property("answered").toBool()) {
                        socket->setProperty("answered", true);
                        ++requests;
                        socket->write(this->answer);
                    }
                });
            }
        });
    }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(serverPort()) + "/"; }

    QByteArray answer;
    // All bytes read from every socket, so a test can tell whether a redirect target was ever
    // requested.
    QByteArray received;
    int requests = 0;
};

namespace {

// Every reply keeps the connection open, so a transfer never ends by the server closing; a short
// body stays stalled until the client's timeout.
QByteArray rawReply(const QByteArray &statusLine, const QByteArray &headers, const QByteArray &body)
{
    return statusLine + "\r\n" + headers + "Connection: keep-alive\r\n\r\n" + body;
}

// A body that inflates to more than the reply limit: zlib data, as "deflate" means in HTTP.
QByteArray deflateBomb()
{
    // qCompress puts a four-byte length before the zlib stream and mid(4) drops it; 1 MiB of one
    // letter past the limit compresses to a small body that inflates past the limit.
    return qCompress(QByteArray(int(vorn::maxReplyBodyBytes + 1024 * 1024), 'a'), 9).mid(4);
}

} // namespace

class TestRequest : public QObject
{
    Q_OBJECT

private slots:
    // Clears the global token before each test so one test's token is not sent by another.
    void init() { vorn::setApiToken(std::string()); }

    // Each row pairs a checker preset with a status and body and the one message it must show;
    // e.g. save 400 shows the body's text without its quotes, register 400 shows a JSON-escaped
    // reason unescaped, and an empty or object body falls back to the name-taken message.
    void presetMessages_data()
    {
        QTest::addColumn<Check>("check");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        const QString generic = QString::fromStdString(msgNetworkError);
        const Check get = checkWith<vorn::GetRespChecker>;
        const Check save = checkWith<vorn::SaveRespChecker>;
        const Check del = checkWith<vorn::DeleteRespChecker>;
        const Check login = checkWith<vorn::LoginRespChecker>;
        const Check reg = checkWith<vorn::RegisterRespChecker>;
        const Check submit = checkWith<vorn::SubmitRespChecker>;
        QTest::newRow("get 401") << get << 401 << "\"x\"" << QString::fromStdString(msgAuthFailed);
        QTest::newRow("get 403") << get << 403 << "\"x\""
                                 << QString::fromStdString(msgNoOperationPermission);
        QTest::newRow("get 404 generic") << get << 404 << "\"x\"" << generic;
        QTest::newRow("get 500 generic") << get << 500 << "\"x\"" << generic;
        QTest::newRow("get 400 generic") << get << 400 << "\"x\"" << generic;
        QTest::newRow("save 400 string body") << save << 400 << "\"名称不能为空\""
                                              << "名称不能为空";
        QTest::newRow("save 400 object body") << save << 400 << R"({"name":["bad"]})"
                                              << R"({"name":["bad"]})";
        QTest::newRow("save 401") << save << 401 << "\"x\""
                                  << QString::fromStdString(msgAuthFailed);
        QTest::newRow("save 403") << save << 403 << "\"x\""
                                  << QString::fromStdString(msgNoOperationPermission);
        QTest::newRow("save 404") << save << 404 << "\"x\""
                                  << QString::fromStdString(msgOperationRefused);
        QTest::newRow("save 500 generic") << save << 500 << "\"x\"" << generic;
        QTest::newRow("delete 401")
            << del << 401 << "\"x\"" << QString::fromStdString(msgAuthFailed);
        QTest::newRow("delete 403")
            << del << 403 << "\"x\"" << QString::fromStdString(msgNoDeletePermission);
        QTest::newRow("delete 404")
            << del << 404 << "\"x\"" << QString::fromStdString(msgOperationRefused);
        QTest::newRow("delete 400 generic") << del << 400 << "\"x\"" << generic;
        QTest::newRow("login 400")
            << login << 400 << "\"x\"" << QString::fromStdString(msgWrongCredentials);
        QTest::newRow("login 401 generic") << login << 401 << "\"x\"" << generic;
        QTest::newRow("register 400 name taken")
            << reg << 400 << "\"这个用户名已被使用\"" << QString::fromStdString(msgUserNameTaken);
        QTest::newRow("register 400 other reason") << reg << 400 << "\"请输入有效的邮箱地址\""
                                                   << "请输入有效的邮箱地址";
        QTest::newRow("register 400 escaped reason") << reg << 400 << "\"名称\\\"甲\\\"\\u4e59\""
                                                     << "名称\"甲\"乙";
        QTest::newRow("register 400 no reason")
            << reg << 400 << "" << QString::fromStdString(msgUserNameTaken);
        QTest::newRow("register 400 object body") << reg << 400 << R"({"username":["taken"]})"
                                                  << QString::fromStdString(msgUserNameTaken);
        QTest::newRow("register 500 generic") << reg << 500 << "\"x\"" << generic;
        QTest::newRow("submit 400") << submit << 400 << "\"期间不完整\""
                                    << "期间不完整";
        QTest::newRow("submit 401")
            << submit << 401 << "\"x\"" << QString::fromStdString(msgAuthFailed);
        QTest::newRow("submit 403 reply text") << submit << 403 << "\"不能提交\""
                                               << "不能提交";
        QTest::newRow("submit 404 generic") << submit << 404 << "\"x\"" << generic;
    }

    void presetMessages()
    {
        QFETCH(Check, check);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        testing::TestServer server;
        server.reply("GET", "/thing/", {status, body.toStdString()});
        testing::MessageRecorder messages;
        Receiver receiver;
        receiver.onReply = check;

        // The last argument true sends the Authorization header, as prepareRequest shows below;
        // the first is the widget marked busy while the request is out.
        vorn::sendGetRequest(server.baseUrl() + "thing/", &receiver, &receiver,
                             &Receiver::gotResponseSlot, true);

        QTRY_COMPARE(receiver.replies, 1);
        QVERIFY(receiver.lastFailed);
        QCOMPARE(receiver.last.status, status);
        QCOMPARE(messages.texts(), QStringList{expected});
        // Preset messages open with no parent and no title.
        QVERIFY(messages.requests()[0].parent == nullptr);
        QVERIFY(messages.requests()[0].title.isEmpty());
    }

    void apiRootCheckerIsSilent_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("500") << 500;
        QTest::newRow("404") << 404;
        QTest::newRow("900") << 900;
    }

    void apiRootCheckerIsSilent()
    {
        QFETCH(int, status);
        testing::TestServer server;
        server.reply("GET", "/r/", {status, "\"x\""});
        // Status 900 comes from sending to a closed port rather than from a server reply.
        const std::string url =
            status == 900 ? "http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/r/"
                          : server.baseUrl() + "r/";
        testing::MessageRecorder messages;
        Receiver receiver;
        // The root checker reports the error yet shows no message for any of these statuses.
        receiver.onReply = [](Receiver *r, QNetworkReply *reply) {
            vorn::ApiRootRespChecker<> checker(r, reply);
            r->last = checker.response;
            QVERIFY(checker.hasError());
            checker.handleError();
        };
        vorn::sendGetRequest(url, &receiver, &receiver, &Receiver::gotResponseSlot, true);
        QTRY_COMPARE(receiver.replies, 1);
        QCOMPARE(receiver.last.status, status);
        QCOMPARE(messages.count(), 0);
    }

    // A refused connection has no HTTP status; the checker reports it as 900 with the generic
    // network message.
    void refusedConnectionIsStatus900()
    {
        testing::MessageRecorder messages;
        Receiver receiver;
        receiver.onReply = checkWith<vorn::GetRespChecker>;
        vorn::sendGetRequest("http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/x/",
                             &receiver, &receiver, &Receiver::gotResponseSlot, true);
        QTRY_COMPARE(receiver.replies, 1);
        QCOMPARE(receiver.last.status, 900);
        QCOMPARE(messages.texts(), QStringList{QString::fromStdString(msgNetworkError)});
    }

    void silentPeerTimesOutAsStatus900()
    {
        // The real transfer timeout: one slow test.
        testing::SilentServer silent;
        testing::MessageRecorder messages;
        Receiver receiver;
        receiver.onReply = checkWith<vorn::GetRespChecker>;
        QElapsedTimer timer;
        timer.start();
        vorn::sendGetRequest(silent.baseUrl() + "x/", &receiver, &receiver,
                             &Receiver::gotResponseSlot, true);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.replies, 1, 20000);
        // At least 9.5 seconds must pass, so the failure comes from the transfer timeout and not
        // sooner.
        QVERIFY(timer.elapsed() >= 9500);
        QCOMPARE(receiver.last.status, 900);
        QCOMPARE(messages.texts(), QStringList{QString::fromStdString(msgNetworkError)});
    }

    void refusedReplies_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        // One byte over the limit in the announced length; the chunked body is 4096 bytes over,
        // its size written in hex as chunked encoding requires.
        const QByteArray over = QByteArray::number(vorn::maxReplyBodyBytes + 1);
        const QByteArray chunk = QByteArray(int(vorn::maxReplyBodyBytes) + 4096, 'x');
        const QByteArray bomb = deflateBomb();
        // clang-format off
        QTest::newRow("301 not followed") << rawReply("HTTP/1.1 301 Moved Permanently", "Location: /elsewhere/\r\nContent-Length: 0\r\n", "") << 301;
        QTest::newRow("302 not followed") << rawReply("HTTP/1.1 302 Found", "Location: /elsewhere/\r\nContent-Length: 2\r\n", "{}") << 302;
        QTest::newRow("303 not followed") << rawReply("HTTP/1.1 303 See Other", "Location: /elsewhere/\r\nContent-Length: 0\r\n", "") << 303;
        QTest::newRow("307 not followed") << rawReply("HTTP/1.1 307 Temporary Redirect", "Location: /elsewhere/\r\nContent-Length: 0\r\n", "") << 307;
        QTest::newRow("308 not followed") << rawReply("HTTP/1.1 308 Permanent Redirect", "Location: https://elsewhere.example/\r\nContent-Length: 0\r\n", "") << 308;
        QTest::newRow("304 without a body") << rawReply("HTTP/1.1 304 Not Modified", "", "") << 304;
        // Oversized and stalled rows end as status 900 although their status line says 200;
        // redirects and 304 keep their own status.
        QTest::newRow("length over the limit announced") << rawReply("HTTP/1.1 200 OK", "Content-Length: " + over + "\r\n", "{}") << 900;
        QTest::newRow("chunked body over the limit") << rawReply("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n", QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n0\r\n\r\n") << 900;
        QTest::newRow("compressed body inflating over the limit") << rawReply("HTTP/1.1 200 OK", "Content-Encoding: deflate\r\nContent-Length: " + QByteArray::number(bomb.size()) + "\r\n", bomb) << 900;
        // Only 12 of the 100 announced bytes are sent and the connection stays open, so only the
        // transfer timeout can end it.
        QTest::newRow("transfer stalled after the headers") << rawReply("HTTP/1.1 200 OK", "Content-Length: 100\r\n", "{\"count\": 1,") << 900;
        // clang-format on
    }

    void refusedReplies()
    {
        // Each is a failure with the generic message; no redirect is followed.
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        RawServer server(answer);
        const int savedTimeout = vorn::requestTransferTimeoutMs();
        // 500 ms lets the stalled row fail quickly; the scope guard restores the saved timeout
        // even when a check returns early.
        vorn::setRequestTransferTimeoutMs(500);
        auto restore = qScopeGuard([=] { vorn::setRequestTransferTimeoutMs(savedTimeout); });
        testing::MessageRecorder messages;
        Receiver receiver;
        receiver.onReply = checkWith<vorn::GetRespChecker>;

        vorn::sendGetRequest(server.baseUrl() + "thing/", &receiver, &receiver,
                             &Receiver::gotResponseSlot, true);

        QTRY_COMPARE_WITH_TIMEOUT(receiver.replies, 1, 10000);
        QVERIFY(receiver.lastFailed);
        QCOMPARE(receiver.last.status, status);
        // No row may leave more than two bytes of body, the size of the 302 reply's {}.
        QVERIFY(receiver.last.body.size() <= 2);
        QCOMPARE(messages.texts(), QStringList{QString::fromStdString(msgNetworkError)});
        // Its manager has gone: nothing more can be sent for this request.
        QTRY_COMPARE(receiver.findChildren<QNetworkAccessManager *>().size(), 0);
        // A single request and no trace of the Location target show no redirect was followed.
        QCOMPARE(server.requests, 1);
        QVERIFY(!server.received.contains("elsewhere"));
    }

    void bodyBelowTheLimitIsRead()
    {
        // A quoted body of 1 MiB plus two bytes, which must be read in full and unchanged.
        const QByteArray body = "\"" + QByteArray(1024 * 1024, 'x') + "\"";
        RawServer server(rawReply("HTTP/1.1 200 OK",
                                  "Content-Length: " + QByteArray::number(body.size()) + "\r\n",
                                  body));
        Receiver receiver;
        receiver.onReply = checkWith<vorn::GetRespChecker>;
        vorn::sendGetRequest(server.baseUrl() + "thing/", &receiver, &receiver,
                             &Receiver::gotResponseSlot, true);
        QTRY_COMPARE(receiver.replies, 1);
        QVERIFY(!receiver.lastFailed);
        QCOMPARE(receiver.last.status, 200);
        QCOMPARE(receiver.last.body, body);
    }

    void successIsNormalAndBodyReadable()
    {
        testing::TestServer server;
        server.reply("GET", "/ok/", {200, R"({"count": 1})"});
        Receiver receiver;
        receiver.onReply = checkWith<vorn::GetRespChecker>;
        testing::MessageRecorder messages;
        // false leaves out the token header, checked below as no authorization header at all.
        vorn::sendGetRequest(server.baseUrl() + "ok/", &receiver, &receiver,
                             &Receiver::gotResponseSlot, false);
        QTRY_COMPARE(receiver.replies, 1);
        QVERIFY(!receiver.lastFailed);
        QCOMPARE(receiver.last.status, 200);
        QCOMPARE(QJsonDocument::fromJson(receiver.last.body).object().value("count").toInt(), 1);
        QCOMPARE(messages.count(), 0);
        QVERIFY(server.requests()[0].headers.count("authorization") == 0);
    }

    void headersAndBodies_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("post") << "POST";
        QTest::newRow("put") << "PUT";
        QTest::newRow("delete") << "DELETE";
        QTest::newRow("get") << "GET";
    }

    // Every method, GET and DELETE included, must carry the token and a JSON content type; POST
    // and PUT bodies go out as indented JSON, four spaces per level.
    void headersAndBodies()
    {
        QFETCH(QString, method);
        testing::TestServer server;
        server.setHandler([](const testing::RecordedRequest &) {
            return testing::ScriptedReply{200, "{}"};
        });
        vorn::setApiToken("secret-token-123");
        Receiver receiver;
        receiver.onReply = checkWith<vorn::SaveRespChecker>;
        const std::string url = server.baseUrl() + "company-list/?page=2";
        QJsonObject body{{"name", QStringLiteral("公司")}, {"n", 1}};
        const auto slot = &Receiver::gotResponseSlot;
        if (method == "POST")
            vorn::sendPostRequest(url, body, &receiver, &receiver, slot, true);
        else if (method == "PUT")
            vorn::sendPutRequest(url, body, &receiver, &receiver, slot, true);
        else if (method == "DELETE")
            vorn::sendDeleteRequest(url, &receiver, &receiver, slot, true);
        else
            vorn::sendGetRequest(url, &receiver, &receiver, slot, true);
        QTRY_COMPARE(receiver.replies, 1);

        const auto request = server.requests().at(0);
        QCOMPARE(QString::fromStdString(request.method), method);
        QCOMPARE(request.target, std::string("/company-list/?page=2"));
        QCOMPARE(request.header("Authorization"), std::string("Token secret-token-123"));
        QCOMPARE(request.header("Content-Type"), std::string("application/json"));
        if (method == "POST" || method == "PUT") {
            const QByteArray sent = QByteArray::fromStdString(request.body);
            QCOMPARE(sent, QJsonDocument(body).toJson(QJsonDocument::Indented));
            QVERIFY(sent.contains("\n    \"n\": 1"));
        }
        vorn::setApiToken(std::string());
    }

    void tokenNeverReachesTheLog()
    {
        testing::TempWorkDir dir;
        testing::TestServer server;
        server.reply("GET", "/x/", {401, "\"no\""});
        testing::MessageRecorder messages;
        vorn::setApiToken("tok-SECRET-987");
        // The file handler is installed so the request's own log lines reach the file; the token
        // field must be written without any of the token's text.
        auto fileLog = std::make_unique<testing::LogRecorder>(vorn::logMessageHandler);
        Receiver receiver;
        receiver.onReply = checkWith<vorn::GetRespChecker>;
        vorn::sendGetRequest(server.baseUrl() + "x/", &receiver, &receiver,
                             &Receiver::gotResponseSlot, true);
        QTRY_COMPARE(receiver.replies, 1);
        fileLog.reset();
        vorn::setApiToken(std::string());

        QFile log(dir.filePath(vorn::logFilePath(QDateTime::currentDateTime())));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        // The logged request line names the URL and a token field, and the checks after it confirm
        // no part of the token is in the file.
        QVERIFY(text.contains("sent http get, request url :  " +
                              QString::fromStdString(server.baseUrl()) + "x/  , token :  "));
        QVERIFY(!text.contains("SECRET"));
        QVERIFY(!text.contains("tok-"));
        QVERIFY(text.contains("got error response"));
    }

    void emptyTokenSendsBarePrefix()
    {
        testing::TestServer server;
        server.reply("GET", "/x/", {200, "{}"});
        Receiver receiver;
        // With no busy widget and the empty token from init, the header the server sees is the
        // prefix alone.
        vorn::sendGetRequest(server.baseUrl() + "x/", nullptr, &receiver,
                             &Receiver::gotResponseSlot, true);
        QTRY_COMPARE(receiver.replies, 1);
        // The server side trims trailing blanks of header values; the exact value is checked below.
        QCOMPARE(server.requests()[0].header("Authorization"), std::string("Token"));

        // prepareRequest shows the exact value, Token and one space, plus the JSON content type;
        // with false no Authorization header is set.
        QNetworkRequest request;
        vorn::prepareRequest(request, true);
        QCOMPARE(request.rawHeader("Authorization"), QByteArray("Token "));
        QCOMPARE(request.header(QNetworkRequest::ContentTypeHeader).toString(),
                 QStringLiteral("application/json"));
        QNetworkRequest withoutToken;
        vorn::prepareRequest(withoutToken, false);
        QVERIFY(!withoutToken.hasRawHeader("Authorization"));
    }

    // The rows trace text(): one quote is removed at each end if present, invalid UTF-8 becomes
    // U+FFFD, a cut multi-byte sequence gives one U+FFFD per leftover byte (two here), and reading
    // stops at a NUL byte.
    void responseText_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        // clang-format off
        QTest::newRow("quoted string") << QByteArray("\"hello\"") << "hello";
        QTest::newRow("object unchanged") << QByteArray(R"({"a":"b"})") << R"({"a":"b"})";
        QTest::newRow("one quote only") << QByteArray("\"") << "";
        QTest::newRow("ends with quote only") << QByteArray("abc\"") << "abc";
        QTest::newRow("starts with quote only") << QByteArray("\"abc") << "abc";
        QTest::newRow("only one quote removed each end") << QByteArray("\"\"x\"\"") << "\"x\"";
        QTest::newRow("chinese") << QByteArray("\"用户名已存在\"") << "用户名已存在";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("invalid utf-8 replaced") << QByteArray("\"a\xff" "b\"") << "a\uFFFDb";
        QTest::newRow("invalid utf-8 before the closing quote")
            << QByteArray("\"ab\xff\"") << "ab\uFFFD";
        QTest::newRow("cut multi-byte sequence at the end")
            << QByteArray("\"用\xe6\x88") << "用\uFFFD\uFFFD";
        QTest::newRow("read up to a nul byte") << QByteArray("\"a\0b\"", 5) << "a";
        // clang-format on
    }

    // The text is made from the body on asking; made from a reply it reads the same.
    void responseText()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        // The body is kept as given; text() is worked out from it when called.
        const vorn::Response response(200, body);
        QCOMPARE(QByteArray::fromStdString(response.text()), text.toUtf8());
        QCOMPARE(response.body, body);

        testing::TestServer server;
        // The same body sent as text/plain must give the same body and text through
        // Response(reply).
        server.reply("GET", "/t/", {200, body.toStdString(), "text/plain"});
        Receiver receiver;
        receiver.onReply = [](Receiver *r, QNetworkReply *reply) {
            r->last = vorn::Response(reply);
        };
        vorn::sendGetRequest(server.baseUrl() + "t/", nullptr, &receiver,
                             &Receiver::gotResponseSlot, false);
        QTRY_COMPARE(receiver.replies, 1);
        QCOMPARE(receiver.last.status, 200);
        QCOMPARE(receiver.last.body, body);
        QCOMPARE(QByteArray::fromStdString(receiver.last.text()), text.toUtf8());
    }

    void busyAndIdleMarking()
    {
        testing::TestServer server;
        // The fourth field holds the reply back, so the checks right after sending see the form
        // while the request is out.
        server.reply("GET", "/slow/", {200, "{}", "application/json", 300});
        Receiver form;
        auto *layout = new QVBoxLayout(&form);
        auto *push = new QPushButton("save");
        auto *tool = new QToolButton;
        auto *disabledBefore = new QPushButton("was off");
        disabledBefore->setEnabled(false);
        auto *view = new QTableView;
        QStandardItemModel model(2, 2);
        view->setModel(&model);
        view->setEditTriggers(QAbstractItemView::AllEditTriggers);
        auto *inner = new QWidget;
        auto *innerLayout = new QVBoxLayout(inner);
        auto *nested = new QPushButton("nested");
        innerLayout->addWidget(nested);
        for (QWidget *w :
             {static_cast<QWidget *>(push), static_cast<QWidget *>(tool),
              static_cast<QWidget *>(disabledBefore), static_cast<QWidget *>(view), inner})
            layout->addWidget(w);
        bool checkedWhileBusy = false;
        // Sampled inside the reply slot before the checker runs, so the busy state must still hold
        // when the reply arrives.
        form.onReply = [&](Receiver *r, QNetworkReply *reply) {
            checkedWhileBusy = !push->isEnabled() && !tool->isEnabled() && !nested->isEnabled() &&
                               view->editTriggers() == QAbstractItemView::NoEditTriggers &&
                               r->cursor().shape() == Qt::BusyCursor;
            vorn::GetRespChecker<> checker(r, reply);
            checker.handleNormal();
        };

        vorn::sendGetRequest(server.baseUrl() + "slow/", &form, &form, &Receiver::gotResponseSlot,
                             true);
        // Right after sending, buttons including the nested one are disabled, editing is off and
        // the cursor is busy.
        QVERIFY(!push->isEnabled());
        QVERIFY(!nested->isEnabled());
        QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(form.cursor().shape(), Qt::BusyCursor);

        QTRY_COMPARE(form.replies, 1);
        QVERIFY(checkedWhileBusy);
        QVERIFY(push->isEnabled());
        QVERIFY(tool->isEnabled());
        QVERIFY(nested->isEnabled());
        QVERIFY(disabledBefore->isEnabled());
        QCOMPARE(view->editTriggers(), QAbstractItemView::DoubleClicked);
        QCOMPARE(form.cursor().shape(), Qt::ArrowCursor);
    }

    void managersDoNotAccumulate()
    {
        testing::TestServer server;
        server.reply("GET", "/p/", {200, "{}"});
        Receiver receiver;
        receiver.onReply = checkWith<vorn::GetRespChecker>;
        // Twenty requests, each with its manager as a child of the receiver; none may remain once
        // all have replied.
        for (int i = 0; i < 20; ++i)
            vorn::sendGetRequest(server.baseUrl() + "p/", nullptr, &receiver,
                                 &Receiver::gotResponseSlot, true);
        QTRY_COMPARE(receiver.replies, 20);
        QTRY_COMPARE(receiver.findChildren<QNetworkAccessManager *>().size(), 0);
    }

    void managerGoesWithItsReceiver()
    {
        testing::SilentServer silent;
        auto *receiver = new Receiver;
        vorn::sendGetRequest(silent.baseUrl() + "x/", nullptr, receiver, &Receiver::gotResponseSlot,
                             true);
        // The pending request's manager is a child of the receiver, so deleting the receiver
        // deletes the manager and the pending reply with it.
        QCOMPARE(receiver->findChildren<QNetworkAccessManager *>().size(), 1);
        delete receiver; // must not crash when the pending reply dies with its manager

        // The aborted request's events have run by the time a later one is answered.
        testing::TestServer server;
        server.reply("GET", "/p/", {200, "{}"});
        Receiver later;
        later.onReply = checkWith<vorn::GetRespChecker>;
        vorn::sendGetRequest(server.baseUrl() + "p/", nullptr, &later, &Receiver::gotResponseSlot,
                             true);
        QTRY_COMPARE(later.replies, 1);
    }
};

QTEST_MAIN(TestRequest)
#include "tst_request.moc"
