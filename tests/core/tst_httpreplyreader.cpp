#include "httpreplyreader.h"
#include "rawreplyserver.h"

#include <QtTest>

using vorn::HttpReplyReader;

class TestHttpReplyReader : public QObject
{
    Q_OBJECT

private slots:
    void framingWhateverThePieces_data();
    void framingWhateverThePieces();
    void boundedHead();
};

void TestHttpReplyReader::framingWhateverThePieces_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("pieceSize");
    for (const testing::FramedReply &framed : testing::framedReplies()) {
        // How a connection ended is the connection's to tell, not the reader's.
        if (framed.reset)
            continue;
        for (int pieceSize : {1, 2, 3, 7, 1 << 20}) {
            QTest::addRow("%s, pieces of %d bytes", framed.name, pieceSize)
                << framed.bytes << framed.body << pieceSize;
        }
    }
}

// The connection hands the reply over in pieces of any size: a line, a CR LF or a chunk split
// between two reads is read as a whole one.
void TestHttpReplyReader::framingWhateverThePieces()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, body);
    QFETCH(int, pieceSize);

    HttpReplyReader reader;
    QByteArray read;
    for (int at = 0; at < reply.size() && reader.state() != HttpReplyReader::State::Failed;
         at += pieceSize)
        reader.feed(reply.mid(at, pieceSize), &read);
    reader.closed();

    if (body.isNull()) {
        QCOMPARE(reader.state(), HttpReplyReader::State::Failed);
        QVERIFY(!reader.fault().isEmpty());
        return;
    }
    QVERIFY2(reader.state() == HttpReplyReader::State::Done, qPrintable(reader.fault()));
    QCOMPARE(reader.status(), 200);
    QCOMPARE(read, body);
    QCOMPARE(reader.bodyBytes(), qint64(body.size()));
}

// A head that never ends fails at its bound rather than growing without one.
void TestHttpReplyReader::boundedHead()
{
    HttpReplyReader reader;
    QByteArray body;
    reader.feed("HTTP/1.1 200 OK\r\n", &body);
    for (int i = 0; i < 10000 && reader.state() == HttpReplyReader::State::Head; ++i)
        reader.feed("X-Filler: " + QByteArray(100, 'a') + "\r\n", &body);
    QCOMPARE(reader.state(), HttpReplyReader::State::Failed);

    HttpReplyReader longLine;
    for (int i = 0; i < 10000 && longLine.state() == HttpReplyReader::State::Head; ++i)
        longLine.feed(QByteArray(100, 'a'), &body);
    QCOMPARE(longLine.state(), HttpReplyReader::State::Failed);
    QVERIFY(body.isEmpty());
}

QTEST_GUILESS_MAIN(TestHttpReplyReader)
#include "tst_httpreplyreader.moc"
