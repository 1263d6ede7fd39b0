/*
 * Checks the shared session globals and the composed user messages. A fresh process starts signed
 * out, with a zero user id and an empty token and root URL. A snapshot returns the token set just
 * before it. Each listed message is its own head followed by the support contact text.
 */
#include "constants.h"
#include "session.h"

#include <QtTest>

class TestConstants : public QObject
{
    Q_OBJECT

private slots:
    void sessionStartsSignedOut()
    {
        QCOMPARE(userId, 0);
        QVERIFY(!isLoggedIn);
        QVERIFY(apiToken.empty());
        QVERIFY(apiRootUrl.empty());
    }

    void snapshotIsConsistent()
    {
        vorn::setApiToken("abc");
        const vorn::SessionSnapshot snapshot = vorn::takeSessionSnapshot();
        QCOMPARE(snapshot.apiToken, std::string("abc"));
        // Puts the token back to empty so the signed-out state holds for whatever runs after.
        vorn::setApiToken(std::string());
    }

    void composedMessagesEndWithContact_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("head");
        QTest::newRow("network error")
            << QString::fromStdString(msgNetworkError) << "A0, 发生网络错误，";
        QTest::newRow("cannot connect") << QString::fromStdString(msgCannotConnect)
                                        << "无法连接服务器，请确保您的电脑可以正常上网. ";
        QTest::newRow("operation refused")
            << QString::fromStdString(msgOperationRefused)
            << "不好意思，因为权限或者其他原因，您不能执行此项操作，如有疑问，";
        QTest::newRow("template list") << QString::fromStdString(msgTemplateListNetworkError)
                                       << "发生网络错误，无法获取【财务报表模板 列表】数据";
        QTest::newRow("analysis timeout")
            << QString::fromStdString(msgAnalysisTimeout)
            << "很抱歉，分析引擎长时间无响应，您可以尝试重新创建分析任务，或者";
    }

    void composedMessagesEndWithContact()
    {
        QFETCH(QString, message);
        QFETCH(QString, head);
        // An empty contact would let each row pass with the head alone.
        QVERIFY(!supportContact.empty());
        QCOMPARE(message, head + QString::fromStdString(supportContact));
    }
};

QTEST_MAIN(TestConstants)
#include "tst_constants.moc"
