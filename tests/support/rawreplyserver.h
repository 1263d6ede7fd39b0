#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QThread>
#include <QVector>

namespace testing {

// Answers every request on 127.0.0.1 with `start`, then `more` every 10 ms for ever (nothing when
// empty), or closes the connection after `start`, in order or, with `reset`, by a reset: a reply
// of any bytes at all, framed well or not. It answers on a thread of its own, so a download that
// blocks the test's thread is answered too.
class RawReplyServer
{
public:
    RawReplyServer(QByteArray start, QByteArray more, bool closeAfterStart, bool reset = false);
    ~RawReplyServer();
    RawReplyServer(const RawReplyServer &) = delete;
    RawReplyServer &operator=(const RawReplyServer &) = delete;

    // Over TLS; a connection closed after `start` ends with TLS's close notification when
    // `notifyClose`, else it is cut without it. Before listen().
    void useTls(const QSslCertificate &certificate, const QSslKey &key, bool notifyClose);
    bool listen(const QHostAddress &address);
    quint16 serverPort() const { return port; }

private:
    class Listener;

    QThread thread;
    Listener *listener; // lives on `thread`, deleted there as it ends
    quint16 port = 0;
};

// A certificate for 127.0.0.1 signed by itself, made by openssl in `folder` (its PEM file there
// is "certificate.pem"); false when openssl is missing or fails.
bool makeLocalCertificate(const QString &folder, QSslCertificate *certificate, QSslKey *key);

enum class TlsEnd {
    None,     // no TLS
    Notified, // closed with TLS's close notification
    Cut       // the connection closed without it
};

// Replies of status 200 whose body is framed well or badly, for a download to take or refuse.
struct FramedReply
{
    const char *name;
    QByteArray bytes;   // the whole reply; the connection closes after it
    QByteArray body;    // what a download saves; null: no body is whole, nothing may be saved
    bool reset = false; // the connection is reset after the reply rather than closed
    TlsEnd tls = TlsEnd::None;
};
QVector<FramedReply> framedReplies();
// The columns "reply", "body" and "reset" of a data table, a row for each of framedReplies() but
// those over TLS, whose certificate a program started by the test does not trust.
void addFramedReplyRows();

} // namespace testing
