#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

namespace vorn {

// A GET of one http(s) address whose reply body goes to a sink as it comes, made by libcurl: Qt's
// own reply reading takes a bad chunk size, a chunked body cut short or an unreadable
// Content-Length for the body's end, so a damaged body would pass as whole; libcurl refuses these,
// a reset and a TLS stream cut without its close notification. The peer's certificate is
// verified; redirects are not followed; the body is asked for as it is (no content coding) and
// refused when it comes encoded all the same, or framed two ways at once.
class HttpDownload
{
public:
    enum class Failure {
        None,
        Network,    // no connection, a TLS failure, a reset
        Stalled,    // less than a byte a second came for the stall time
        TimeLimit,  // the whole transfer took longer than allowed
        Malformed,  // the reply or its body's framing is broken, or the body is cut short
        Encoded,    // a content or transfer coding other than chunked
        TooLarge,   // announced or sent past the byte limit
        SinkFailed, // the sink refused a piece
        Stopped     // the thread was asked to stop (QThread::requestInterruption)
    };

    struct Result
    {
        int status = 0; // 0 when no reply head came
        Failure failure = Failure::None;
        QString errorText;
        qint64 received = 0;   // body bytes handed to the sink
        bool complete = false; // the wanted status, and its body whole at the sink
    };

    explicit HttpDownload(const QUrl &url);

    void setMaxBytes(qint64 bytes) { maxBytes = bytes; } // negative: no limit
    // Rounded up to whole seconds, as libcurl takes it.
    void setStallLimit(int ms) { stallLimitMs = ms; } // 0: none
    void setTimeLimit(int ms) { timeLimitMs = ms; }   // 0: none

    // Blocks until the reply is done. The body goes to `sink` only when the status is
    // `wantedStatus`; any other status ends the transfer after the reply's head, with no failure.
    // `progress` gets the body bytes so far and the announced length (-1: none).
    Result run(int wantedStatus, const std::function<bool(const QByteArray &)> &sink,
               const std::function<void(qint64, qint64)> &progress = {});

    // The certificates (a PEM file) that https peers are checked against instead of the system's.
    static void setCaFileForTesting(const QString &path);

private:
    QUrl url;
    qint64 maxBytes = -1;
    int stallLimitMs = 0;
    int timeLimitMs = 0;
};

} // namespace vorn
