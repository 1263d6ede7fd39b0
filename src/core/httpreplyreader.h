#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace vorn {

// Reads an HTTP/1.x reply to a GET as its bytes come, and hands out the body only as its framing
// gives it: a Content-Length of digits (repeated only with the same value), chunks of hex sizes
// each ended by CR LF up to the last chunk, or, with neither, everything until the connection
// closes. Anything else fails the reply: a body that is not whole and well framed is no body.
class HttpReplyReader
{
public:
    enum class State { Head, Body, Done, Failed };

    // The next bytes of the connection; the body's bytes among them are appended to `body`.
    void feed(const QByteArray &bytes, QByteArray *body);
    // The peer closed the connection: that ends a body read to the close and fails any other
    // reply not yet done.
    void closed();

    State state() const { return current; }
    bool headRead() const { return current == State::Body || current == State::Done; }
    int status() const { return statusCode; }
    // The value of a header, repeated ones joined by ", "; empty when absent.
    QByteArray header(const QByteArray &name) const;
    qint64 announcedLength() const { return length; } // -1: none announced
    qint64 bodyBytes() const { return bodyRead; }
    QString fault() const { return failure; }

private:
    enum class Framing { Length, Chunked, ToClose };
    enum class ChunkPart { Size, Data, DataEnd, Trailer };

    bool takeLine(const QByteArray &bytes, int *at, QByteArray *line);
    void readHeadLine(const QByteArray &line);
    void beginBody();
    void readBody(const QByteArray &bytes, int at, QByteArray *body);
    void readChunked(const QByteArray &bytes, int at, QByteArray *body);
    void fail(const QString &why);

    State current = State::Head;
    bool statusLineRead = false;
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray pendingLine;
    int headBytes = 0;
    Framing framing = Framing::ToClose;
    qint64 length = -1;
    qint64 bodyRead = 0;
    ChunkPart chunkPart = ChunkPart::Size;
    qint64 chunkLeft = 0;
    QString failure;
};

} // namespace vorn
