#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpServer>
#include <QVector>

namespace testing {

// Answers every request on 127.0.0.1 with `start`, then `more` every 10 ms for ever (nothing when
// empty), or closes the connection after `start`: a reply of any bytes at all, framed well or not.
class RawReplyServer : public QTcpServer
{
public:
    RawReplyServer(QByteArray start, QByteArray more, bool closeAfterStart);

private:
    void answer();

    const QByteArray start;
    const QByteArray more;
    const bool closeAfterStart;
};

// Replies of status 200 whose body is framed well or badly, for a download to take or refuse.
struct FramedReply
{
    const char *name;
    QByteArray bytes; // the whole reply; the connection closes after it
    QByteArray body;  // what a download saves; null: no body is whole, nothing may be saved
};
QVector<FramedReply> framedReplies();
// The columns "reply" and "body" of a data table, a row for each of framedReplies().
void addFramedReplyRows();

} // namespace testing
