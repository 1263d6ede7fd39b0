#include "httpdownload.h"

#include "httpreplyreader.h"

#include <QEventLoop>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vorn {

namespace {

// Read a piece at a time and handed on at once: a body that comes faster than the sink takes it
// waits in the kernel, not here.
constexpr qint64 readBufferBytes = 1024 * 1024;

QByteArray requestFor(const QUrl &url, bool secure)
{
    QByteArray target =
        url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1 && url.port() != (secure ? 443 : 80))
        host += ':' + QByteArray::number(url.port());
    return "GET " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nUser-Agent: Mozilla/5.0\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
}

// Qt reads a reset connection as one closed in order, which would end a body read to the close
// as whole. A second descriptor of the connection keeps it past Qt's own close, to ask the
// system how it ended.
class ResetWatch
{
public:
    ResetWatch() = default;
    ResetWatch(const ResetWatch &) = delete;
    ResetWatch &operator=(const ResetWatch &) = delete;
    ~ResetWatch()
    {
#ifdef Q_OS_LINUX
        if (descriptor >= 0)
            ::close(descriptor);
#endif
    }

    void watch(qintptr socket)
    {
#ifdef Q_OS_LINUX
        if (descriptor < 0 && socket >= 0)
            descriptor = ::fcntl(int(socket), F_DUPFD_CLOEXEC, 0); // not for programs started
#else
        Q_UNUSED(socket)
#endif
    }

    bool wasReset() const
    {
#ifdef Q_OS_LINUX
        tcp_info info{};
        socklen_t size = sizeof info;
        // An orderly close leaves the connection waiting for our own; a reset ends it at once.
        return descriptor >= 0 &&
               ::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
               info.tcpi_state == TCP_CLOSE;
#else
        return false;
#endif
    }

private:
    int descriptor = -1;
};

} // namespace

HttpDownload::HttpDownload(const QUrl &url)
    : url(url)
{}

HttpDownload::Result HttpDownload::run(int wantedStatus,
                                       const std::function<bool(const QByteArray &)> &sink,
                                       const std::function<void(qint64, qint64)> &progress)
{
    Result result;
    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    std::unique_ptr<QTcpSocket> socket(secure ? new QSslSocket : new QTcpSocket);
    socket->setReadBufferSize(readBufferBytes);
    HttpReplyReader reader;
    ResetWatch resetWatch;
    QEventLoop loop;
    QTimer stall;
    QTimer whole;
    bool done = false;

    auto finish = [&](Failure failure, const QString &text) {
        if (done)
            return;
        done = true;
        result.failure = failure;
        result.errorText = text;
        stall.stop();
        whole.stop();
        socket->abort();
        loop.quit();
    };
    // What the reader made of the bytes so far; false once the transfer is over.
    auto judge = [&](bool headBefore, const QByteArray &body) {
        if (!headBefore && reader.status() != 0 && reader.status() != wantedStatus &&
            (reader.headRead() || reader.state() == HttpReplyReader::State::Failed)) {
            result.status = reader.status();
            finish(Failure::None, QString());
            return false;
        }
        if (reader.state() == HttpReplyReader::State::Failed) {
            result.status = reader.status();
            finish(Failure::Malformed, reader.fault());
            return false;
        }
        if (!headBefore && reader.headRead()) {
            result.status = reader.status();
            const QByteArray coding = reader.header("content-encoding").trimmed().toLower();
            if (!coding.isEmpty() && coding != "identity") {
                finish(Failure::Encoded,
                       QStringLiteral("the body comes in a content encoding not asked for"));
                return false;
            }
            if (maxBytes >= 0 && reader.announcedLength() > maxBytes) {
                finish(Failure::TooLarge, QStringLiteral("the body is larger than allowed"));
                return false;
            }
        }
        if (!body.isEmpty()) {
            result.received += body.size();
            if (maxBytes >= 0 && result.received > maxBytes) {
                finish(Failure::TooLarge, QStringLiteral("the body is larger than allowed"));
                return false;
            }
            if (!sink(body)) {
                finish(Failure::SinkFailed,
                       QStringLiteral("the received data could not be stored"));
                return false;
            }
            if (progress)
                progress(result.received, reader.announcedLength());
        }
        if (reader.state() == HttpReplyReader::State::Done) {
            result.complete = true;
            finish(Failure::None, QString());
            return false;
        }
        return true;
    };
    auto readMore = [&] {
        if (done)
            return;
        if (stallLimitMs > 0)
            stall.start(stallLimitMs);
        while (!done && socket->bytesAvailable() > 0) {
            const bool headBefore = reader.headRead();
            QByteArray body;
            reader.feed(socket->read(readBufferBytes), &body);
            if (!judge(headBefore, body))
                return;
        }
    };
    auto peerClosed = [&] {
        readMore();
        if (done)
            return;
        if (resetWatch.wasReset()) {
            finish(Failure::Network, QStringLiteral("the connection was reset"));
            return;
        }
        const bool headBefore = reader.headRead();
        reader.closed();
        judge(headBefore, QByteArray());
    };
    auto sendRequest = [&] {
        if (stallLimitMs > 0)
            stall.start(stallLimitMs);
        socket->write(requestFor(url, secure));
    };

    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        finish(Failure::Stalled, QStringLiteral("nothing came for %1 ms").arg(stallLimitMs));
    });
    QObject::connect(&whole, &QTimer::timeout, &loop, [&] {
        finish(Failure::TimeLimit, QStringLiteral("no whole answer within %1 ms").arg(timeLimitMs));
    });
    QObject::connect(socket.get(), &QAbstractSocket::connected, &loop,
                     [&] { resetWatch.watch(socket->socketDescriptor()); });
    QObject::connect(socket.get(), &QIODevice::readyRead, &loop, readMore);
    QObject::connect(socket.get(), &QAbstractSocket::disconnected, &loop, peerClosed);
    QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, &loop,
                     [&](QAbstractSocket::SocketError error) {
                         if (error == QAbstractSocket::RemoteHostClosedError)
                             peerClosed();
                         else
                             finish(Failure::Network, socket->errorString());
                     });
    stall.setSingleShot(true);
    whole.setSingleShot(true);
    if (stallLimitMs > 0)
        stall.start(stallLimitMs);
    if (timeLimitMs > 0)
        whole.start(timeLimitMs);
    if (secure) {
        auto *tls = static_cast<QSslSocket *>(socket.get());
        QObject::connect(tls, &QSslSocket::encrypted, &loop, sendRequest);
        tls->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    } else {
        QObject::connect(socket.get(), &QAbstractSocket::connected, &loop, sendRequest);
        socket->connectToHost(url.host(), quint16(url.port(80)));
    }
    if (!done)
        loop.exec();
    if (!done) {
        done = true;
        socket->abort();
        result.failure = Failure::Stopped;
        result.errorText = QStringLiteral("stopped");
    }
    return result;
}

} // namespace vorn
