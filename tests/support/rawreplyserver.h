#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpServer>
#include <QVector>

namespace testing {

// Answers every request on 127.0.0.1 with `start`, then `more` every 10 ms for ever (nothing when
// empty), or closes the connection after `start`, in order or, with `reset`, by a reset: a reply
// of any bytes at all, framed well or not.
class RawReplyServer : public QTcpServer
{
public:
    RawReplyServer(QByteArray start, QByteArray more, bool closeAfterStart, bool reset = false);

private:
    void answer();

    const QByteArray start;
    const QByteArray more;
    const bool closeAfterStart;
    const bool reset;
};

// Replies of status 200 whose body is framed well or badly, for a download to take or refuse.
struct FramedReply
{
    const char *name;
    QByteArray bytes;   // the whole reply; the connection closes after it
    QByteArray body;    // what a download saves; null: no body is whole, nothing may be saved
    bool reset = false; // the connection is reset after the reply rather than closed
};
QVector<FramedReply> framedReplies();
// The columns "reply", "body" and "reset" of a data table, a row for each of framedReplies().
void addFramedReplyRows();

} // namespace testing
