#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <functional>

namespace vorn::tool {

struct HttpResult
{
    int status = 0;                                             // 0 when no HTTP reply came
    QNetworkReply::NetworkError error = QNetworkReply::NoError; // the transfer itself failed
    QString errorText;
    QByteArray body;       // empty when streamed to a sink
    bool tooLarge = false; // a fetch ended because the body would pass its limit

    bool transferred() const { return error == QNetworkReply::NoError; }
};

// http and https only, with a host: the tools talk to nothing else.
bool isWebUrl(const QUrl &url);

// Waits for each request in a local event loop. Requests go out without redirects, verify the
// peer's certificate (Qt's default) and fail when the transfer stalls for the compiled-in time.
class BlockingHttp
{
public:
    BlockingHttp();

    QNetworkRequest request(const QUrl &url) const;

    HttpResult send(const QByteArray &verb, const QNetworkRequest &request,
                    const QByteArray &body = QByteArray());

    // A GET whose body goes to `sink` as it arrives, but only when the status is `wantedStatus`.
    // A sink that returns false ends the transfer. A body of more than `maxBytes` (when not
    // negative) ends it too: at once when its length is announced, else before the byte past
    // the limit reaches the sink.
    HttpResult fetch(const QNetworkRequest &request, int wantedStatus,
                     const std::function<bool(const QByteArray &)> &sink,
                     const std::function<void(qint64, qint64)> &progress, qint64 maxBytes = -1);

private:
    QNetworkAccessManager manager;
};

} // namespace vorn::tool
