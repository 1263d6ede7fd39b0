/*
 * Checks a synchronous REST client against a local scripted server that records each request it
 * receives. A POST reply has its surrounding JSON quotes stripped in the text output, while the
 * raw output keeps the exact bytes. A GET reply keeps the quotes in its text. An error status such
 * as 400 comes back through the output parameters, while a refused connection throws a named
 * exception and leaves the status untouched. Each exception's what() returns its own class name,
 * even when read through a std::exception reference.
 */
#include "exceptions.h"
#include "syncrestclient.h"
#include "testserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestSyncRestClient : public QObject
{
    Q_OBJECT

private slots:
    void postStripsQuotesGetKeepsThem()
    {
        testing::TestServer server;
        server.reply("POST", "/check/", {200, "\"ok text\""});
        server.reply("GET", "/captcha/", {200, "\"raw\""});
        // The POST address is fixed when the client is built, so postJson takes only the body and
        // the three outputs.
        vorn::SyncRestClient client(server.baseUrl() + "check/");
        int status = 0;
        std::string text;
        QByteArray raw;

        // status, text and raw are output parameters that the call fills in; none of them is
        // returned.
        client.postJson(QJsonObject{{"code", "1234"}}, status, text, raw);
        QCOMPARE(status, 200);
        QCOMPARE(text, std::string("ok text"));
        QCOMPARE(raw, QByteArray("\"ok text\""));

        // The getter is built with an empty base address because get() takes the full address as
        // its own argument.
        vorn::SyncRestClient getter("");
        getter.get(QString::fromStdString(server.baseUrl() + "captcha/"), status, text, raw);
        QCOMPARE(text, std::string("\"raw\""));

        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(2));
        // The body is JSON, so it is read back as an object and compared by value rather than as a
        // string.
        QCOMPARE(requests[0].header("Content-Type"), std::string("application/json"));
        // Neither request carries an authorization header.
        QVERIFY(requests[0].headers.count("authorization") == 0);
        QVERIFY(requests[1].headers.count("authorization") == 0);
        QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(requests[0].body)).object(),
                 (QJsonObject{{"code", "1234"}}));
    }

    void errorStatusReturnsNormally()
    {
        testing::TestServer server;
        // The error body holds non-ASCII text, so this also checks that the text is decoded as
        // UTF-8 before its quotes are stripped.
        server.reply("POST", "/p/", {400, "\"验证码错误\""});
        vorn::SyncRestClient client(server.baseUrl() + "p/");
        int status = 0;
        std::string text;
        QByteArray raw;
        client.postJson(QJsonObject(), status, text, raw);
        QCOMPARE(status, 400);
        QCOMPARE(QString::fromStdString(text), QStringLiteral("验证码错误"));
    }

    void refusedConnectionThrows()
    {
        // closedPort() gives a local port with nothing listening on it, so the connection is
        // refused.
        vorn::SyncRestClient client("http://127.0.0.1:" + std::to_string(testing::closedPort()) +
                                    "/p/");
        // The -7 sentinel shows that status is not written when the call throws.
        int status = -7;
        std::string text;
        QByteArray raw;
        try {
            client.postJson(QJsonObject(), status, text, raw);
            QFAIL("no exception");
        } catch (const vorn::connection_refused_error &e) {
            QCOMPARE(QString(e.what()), QStringLiteral("connection_refused_error"));
        }
        QCOMPARE(status, -7);
    }

    void exceptionNames()
    {
        QCOMPARE(QString(vorn::connection_refused_error().what()),
                 QStringLiteral("connection_refused_error"));
        QCOMPARE(QString(vorn::can_not_reach_server_error().what()),
                 QStringLiteral("can_not_reach_server_error"));
        QCOMPARE(QString(vorn::password_inconsistent_error().what()),
                 QStringLiteral("password_inconsistent_error"));
        // Reading what() through a base reference still gives the derived name, so the name does
        // not depend on the static type.
        const std::exception &base = vorn::password_inconsistent_error();
        QCOMPARE(QString(base.what()), QStringLiteral("password_inconsistent_error"));
    }
};

QTEST_MAIN(TestSyncRestClient)
#include "tst_syncrestclient.moc"
