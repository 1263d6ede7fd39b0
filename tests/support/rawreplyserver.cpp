#include "rawreplyserver.h"

#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>

namespace testing {

RawReplyServer::RawReplyServer(QByteArray start_, QByteArray more_, bool closeAfterStart_,
                               bool reset_)
    : start(std::move(start_))
    , more(std::move(more_))
    , closeAfterStart(closeAfterStart_)
    , reset(reset_)
{
    connect(this, &QTcpServer::newConnection, this, &RawReplyServer::answer);
}

void RawReplyServer::answer()
{
    QTcpSocket *socket = nextPendingConnection();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        if (!socket->readAll().contains("\r\n\r\n"))
            return;
        socket->write(start);
        if (closeAfterStart && reset) {
            // Once all is with the system, closed with a linger time of 0: a reset.
            auto resetWhenSent = [socket] {
                if (socket->bytesToWrite() > 0)
                    return;
                const linger now{1, 0};
                setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now,
                           sizeof now);
                socket->abort();
            };
            connect(socket, &QTcpSocket::bytesWritten, socket, resetWhenSent);
            return;
        }
        if (closeAfterStart) {
            socket->disconnectFromHost();
            return;
        }
        if (more.isEmpty())
            return;
        auto *feed = new QTimer(socket);
        connect(feed, &QTimer::timeout, socket, [this, socket] {
            // Bounded by what the peer takes: nothing piles up here.
            if (socket->bytesToWrite() < 4 * more.size())
                socket->write(more);
        });
        feed->start(10);
    });
}

QVector<FramedReply> framedReplies()
{
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray head = "HTTP/1.1 200 OK\r\n";
    return {
        {"chunk size zz", chunked + "5\r\nhello\r\nzz\r\nworld\r\n0\r\n\r\n", {}},
        {"chunk size -5", chunked + "5\r\nhello\r\n-5\r\nworld\r\n0\r\n\r\n", {}},
        {"chunk size 0x5", chunked + "0x5\r\nhello\r\n0\r\n\r\n", {}},
        {"chunk longer than its size", chunked + "3\r\nhello\r\n0\r\n\r\n", {}},
        {"chunked, cut before the last chunk", chunked + "5\r\nhello\r\n", {}},
        {"chunked, cut inside a chunk", chunked + "a\r\nhello", {}},
        {"two different Content-Length headers",
         head + "Content-Length: 5\r\nContent-Length: 10\r\n\r\nhello",
         {}},
        {"Content-Length and chunks",
         head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         {}},
        {"gzip, chunked",
         head + "Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         {}},
        {"Content-Length -1", head + "Content-Length: -1\r\n\r\nhello", {}},
        {"Content-Length 0x10", head + "Content-Length: 0x10\r\n\r\nhello", {}},
        {"Content-Length, body cut short", head + "Content-Length: 10\r\n\r\nhello", {}},
        {"chunks with an extension and a trailer",
         chunked + "5;name=value\r\nhello\r\n00005\r\nworld\r\n0\r\nX-Checked: 1\r\n\r\n",
         "helloworld"},
        {"Content-Length twice, the same",
         head + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"no length, to the close", head + "\r\nhello", "hello"},
        {"an interim reply first",
         "HTTP/1.1 100 Continue\r\n\r\n" + head + "Content-Length: 5\r\n\r\nhello", "hello"},
        // Only an orderly close ends a body read to the close.
        {"no length, cut by a reset", head + "\r\nhello", {}, true},
        {"no length, 1 MiB cut by a reset", head + "\r\n" + QByteArray(1 << 20, 'x'), {}, true},
        {"Content-Length, whole before a reset", head + "Content-Length: 5\r\n\r\nhello", "hello",
         true},
    };
}

void addFramedReplyRows()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("reset");
    for (const FramedReply &framed : framedReplies())
        QTest::newRow(framed.name) << framed.bytes << framed.body << framed.reset;
}

} // namespace testing
