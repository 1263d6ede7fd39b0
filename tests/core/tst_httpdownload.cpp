/*
 * Runs HttpDownload against RawReplyServer, which replays fixed reply bytes over plain TCP or TLS
 * on localhost, and checks the Result it reports. The case first makes a local certificate and
 * points HttpDownload's CA file at it, then clears that setting at the end. One test feeds every
 * reply from the shared table of framed replies and expects success only where the framing
 * completes. The other checks that the stall and total time limits each end a slow transfer with
 * their own failure.
 */
#include "httpdownload.h"
#include "rawreplyserver.h"

#include <QTemporaryDir>
#include <QtTest>

using vorn::HttpDownload;

// Registers both types so they can serve as table columns and QFETCH targets.
Q_DECLARE_METATYPE(testing::TlsEnd)
Q_DECLARE_METATYPE(HttpDownload::Failure)

class TestHttpDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void onlyWellFramedBodiesWhole_data();
    void onlyWellFramedBodiesWhole();
    void timeBounds_data();
    void timeBounds();

private:
    // Holds the certificate files for the whole case, since the CA path set in initTestCase points
    // into it.
    QTemporaryDir certificateFolder;
    QSslCertificate certificate;
    QSslKey key;
};

void TestHttpDownload::initTestCase()
{
    QVERIFY2(testing::makeLocalCertificate(certificateFolder.path(), &certificate, &key),
             "openssl makes the certificate");
    HttpDownload::setCaFileForTesting(certificateFolder.filePath("certificate.pem"));
}

void TestHttpDownload::cleanupTestCase()
{
    HttpDownload::setCaFileForTesting(QString());
}

void TestHttpDownload::onlyWellFramedBodiesWhole_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<testing::TlsEnd>("tls");
    for (const testing::FramedReply &framed : testing::framedReplies())
        QTest::newRow(framed.name) << framed.bytes << framed.body << framed.reset << framed.tls;
}

// A body is whole only as its framing says: a cut, a reset, a broken chunk or a TLS stream cut
// without its close notification is a failure, however much came before.
void TestHttpDownload::onlyWellFramedBodiesWhole()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, body);
    QFETCH(bool, reset);
    QFETCH(testing::TlsEnd, tls);
    testing::RawReplyServer server(reply, QByteArray(), true, reset);
    if (tls != testing::TlsEnd::None)
        server.useTls(certificate, key, tls == testing::TlsEnd::Notified);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString scheme = tls == testing::TlsEnd::None ? "http" : "https";
    HttpDownload download(
        QUrl(QString("%1://127.0.0.1:%2/p.zip").arg(scheme).arg(server.serverPort())));
    // Limits far above what a local reply needs, so the framing alone decides the outcome.
    download.setStallLimit(30000);
    download.setTimeLimit(60000);
    QByteArray received;
    // Gathers every piece and returns true so the download carries on.
    const HttpDownload::Result result = download.run(200, [&](const QByteArray &piece) {
        received += piece;
        return true;
    });

    // The status line arrives before any failure, so the status is 200 in every row.
    QCOMPARE(result.status, 200);
    // A null body in the table marks a reply that must fail.
    if (body.isNull()) {
        QVERIFY(!result.complete);
        QVERIFY(result.failure != HttpDownload::Failure::None);
        QVERIFY(!result.errorText.isEmpty());
        return;
    }
    QVERIFY2(result.complete, qPrintable(result.errorText));
    QCOMPARE(result.failure, HttpDownload::Failure::None);
    QCOMPARE(received, body);
    QCOMPARE(result.received, qint64(body.size()));
}

void TestHttpDownload::timeBounds_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("more"); // sent every 10 ms after the head
    QTest::addColumn<int>("timeLimitMs");
    QTest::addColumn<HttpDownload::Failure>("failure");

    // Only the head and 5 body bytes arrive; the 1000 ms stall limit ends this long before the 120
    // s total limit.
    QTest::newRow("nothing after the head") << QByteArray() << 120000 << HttpDownload::Failure::Stalled;
    // 100 bytes a second: never stalled, never done in time.
    QTest::newRow("a byte at a time") << QByteArray("x") << 3000 << HttpDownload::Failure::TimeLimit;
    // clang-format on
}

void TestHttpDownload::timeBounds()
{
    QFETCH(QByteArray, more);
    QFETCH(int, timeLimitMs);
    // Whole in some ten seconds at a byte every 10 ms.
    testing::RawReplyServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst", more,
                                   false);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    HttpDownload download(QUrl(QString("http://127.0.0.1:%1/p.zip").arg(server.serverPort())));
    download.setStallLimit(1000);
    download.setTimeLimit(timeLimitMs);
    QElapsedTimer clock;
    clock.start();
    const HttpDownload::Result result = download.run(200, [](const QByteArray &) { return true; });

    QTEST(result.failure, "failure");
    QVERIFY(!result.complete);
    // The 5 bytes sent with the head are always counted.
    QVERIFY(result.received > 0);
    QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(TestHttpDownload)
#include "tst_httpdownload.moc"
