/*
 * Serves fixed raw bytes over TCP or TLS from a QTcpServer subclass that lives on a private
 * QThread. useTls writes straight into the listener's fields. listen() runs the real listen on the
 * listener's thread through a blocking queued call and keeps the port. Each connection waits for
 * the end of the request headers and writes `start`. It then closes the connection in one of four
 * ways (orderly, TLS-notified, cut or reset) or feeds `more` on a timer. A self-signed certificate
 * is made with openssl, and framing cases are listed as data rows.
 */
#include "rawreplyserver.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>

namespace testing {

// Holds the scripted bytes and the close mode; sockets it creates are its children, so they run on
// the same thread.
class RawReplyServer::Listener : public QTcpServer
{
public:
    Listener(QByteArray start_, QByteArray more_, bool closeAfterStart_, bool reset_)
        : start(std::move(start_))
        , more(std::move(more_))
        , closeAfterStart(closeAfterStart_)
        , reset(reset_)
    {
        connect(this, &QTcpServer::newConnection, this, &Listener::answer);
    }

    // A null certificate means plain TCP; these fields are set from the test's thread before
    // listening and read on the listener's thread.
    QSslCertificate certificate;
    QSslKey key;
    bool notifyClose = true;

protected:
    // With a certificate, the descriptor is wrapped in a QSslSocket that starts the server
    // handshake before it is queued, so nextPendingConnection hands out the TLS socket.
    void incomingConnection(qintptr descriptor) override
    {
        if (certificate.isNull()) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    void answer();
    void close(QTcpSocket *socket);

    const QByteArray start;
    const QByteArray more;
    const bool closeAfterStart;
    const bool reset;
};

// An orderly plain close, or a TLS close with notification, is just disconnectFromHost, which
// flushes first. Otherwise the raw descriptor is changed only once Qt holds no more bytes, so the
// whole reply is sent before the reset or cut.
void RawReplyServer::Listener::close(QTcpSocket *socket)
{
    auto *tls = qobject_cast<QSslSocket *>(socket);
    if (!reset && (!tls || notifyClose)) {
        socket->disconnectFromHost();
        return;
    }
    // Once all is with the system: a reset is a close with a linger time of 0; a TLS cut closes
    // the connection under the TLS stream, with no close notification.
    auto whenSent = [socket, tls, reset = reset] {
        // Runs after each write signal and returns while any plain or encrypted bytes are still
        // buffered; for example, a 1 MiB reply is cut only after its last piece has been handed to
        // the system.
        if (socket->bytesToWrite() > 0 || (tls && tls->encryptedBytesToWrite() > 0))
            return;
        const int descriptor = int(socket->socketDescriptor());
        if (reset) {
            // SO_LINGER on with a zero time makes the following close send a reset instead of an
            // orderly end.
            const linger now{1, 0};
            setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        } else {
            shutdown(descriptor, SHUT_WR); // Qt would send the notification as it closes
        }
        // abort drops the socket at once, without the orderly close or TLS shutdown that Qt would
        // otherwise perform.
        socket->abort();
    };
    // For TLS, progress is followed through encryptedBytesWritten, matching the encrypted buffer
    // that the check waits on.
    if (tls)
        connect(tls, &QSslSocket::encryptedBytesWritten, socket, whenSent);
    else
        connect(socket, &QTcpSocket::bytesWritten, socket, whenSent);
}

void RawReplyServer::Listener::answer()
{
    // The reply starts once a single read holds the blank line that ends the headers; reads
    // without it are discarded.
    QTcpSocket *socket = nextPendingConnection();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        if (!socket->readAll().contains("\r\n\r\n"))
            return;
        socket->write(start);
        if (closeAfterStart) {
            close(socket);
            return;
        }
        if (more.isEmpty())
            return;
        // The timer is a child of the socket, so it goes with it. It tops up only while fewer than
        // four copies are waiting; for example, with a 1000-byte `more` it writes until 4000 bytes
        // are pending.
        auto *feed = new QTimer(socket);
        connect(feed, &QTimer::timeout, socket, [this, socket] {
            // Bounded by what the peer takes: nothing piles up here.
            if (socket->bytesToWrite() < 4 * more.size())
                socket->write(more);
        });
        feed->start(10);
    });
}

// The listener is moved before the thread starts, so its signals and sockets are handled there
// from the first event.
RawReplyServer::RawReplyServer(QByteArray start, QByteArray more, bool closeAfterStart, bool reset)
    : listener(new Listener(std::move(start), std::move(more), closeAfterStart, reset))
{
    listener->moveToThread(&thread);
    thread.start();
}

// wait blocks until the thread has finished, so the listener is gone before the QThread member is
// destroyed.
RawReplyServer::~RawReplyServer()
{
    listener->deleteLater(); // on its thread, as it ends
    thread.quit();
    thread.wait();
}

void RawReplyServer::useTls(const QSslCertificate &certificate, const QSslKey &key,
                            bool notifyClose)
{
    listener->certificate = certificate;
    listener->key = key;
    listener->notifyClose = notifyClose;
}

// The blocking queued call runs the lambda on the listener's thread and waits for it, so the local
// flag can be captured by reference and `port` is set when this returns.
bool RawReplyServer::listen(const QHostAddress &address)
{
    bool listening = false;
    QMetaObject::invokeMethod(
        listener,
        [&] {
            listening = listener->listen(address);
            port = listener->serverPort();
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

bool makeLocalCertificate(const QString &folder, QSslCertificate *certificate, QSslKey *key)
{
    const QString certificatePath = folder + QStringLiteral("/certificate.pem");
    const QString keyPath = folder + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", keyPath,
                   "-out", certificatePath});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0)
        return false;
    QFile certificateFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    *certificate = QSslCertificate(&certificateFile);
    *key = QSslKey(&keyFile, QSsl::Rsa);
    return !certificate->isNull() && !key->isNull();
}

// Each row gives a name, the whole reply, the body a download should keep (null for refusals),
// whether a reset ends it, and the TLS ending. Rows with a body cover valid but unusual framings:
// chunk extensions and trailers, zero-padded sizes, a repeated equal Content-Length, a body read
// to the close, and an interim 100 reply.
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
        // Over TLS, only its close notification ends a body read to the close.
        {"TLS, no length, cut without the close notification",
         head + "\r\nhello",
         {},
         false,
         TlsEnd::Cut},
        {"TLS, no length, closed with the close notification", head + "\r\nhello", "hello", false,
         TlsEnd::Notified},
        {"TLS, Content-Length, whole before a cut", head + "Content-Length: 5\r\n\r\nhello",
         "hello", false, TlsEnd::Cut},
    };
}

// The tls value only filters rows and is not a column; each kept row fills "reply", "body" and
// "reset" in that order.
void addFramedReplyRows()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("reset");
    for (const FramedReply &framed : framedReplies()) {
        if (framed.tls == TlsEnd::None)
            QTest::newRow(framed.name) << framed.bytes << framed.body << framed.reset;
    }
}

} // namespace testing
