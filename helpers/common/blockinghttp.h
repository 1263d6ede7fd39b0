#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

namespace vorn::tool {

struct HttpResult
{
    int status = 0;                                             // 0 when no HTTP reply came
    QNetworkReply::NetworkError error = QNetworkReply::NoError; // the transfer itself failed
    QString errorText;
    QByteArray body;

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

private:
    QNetworkAccessManager manager;
};

} // namespace vorn::tool
