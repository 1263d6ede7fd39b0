/*
 * Sends one HTTP request and holds the caller until it ends. request() builds it with redirects
 * off, the compiled-in transfer timeout and no compression, and send() issues it through the
 * object's manager and runs a local event loop until the reply finishes. finishResult() then keeps
 * HTTP error statuses apart from failures of the transfer itself.
 */
#include "blockinghttp.h"

#include <QBuffer>
#include <QEventLoop>

#include <memory>

namespace vorn::tool {

namespace {

int statusOf(QNetworkReply *reply)
{
    // A reply that carries no status attribute reads as 0, which HttpResult treats as no HTTP
    // reply.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

HttpResult finishResult(QNetworkReply *reply)
{
    HttpResult result;
    result.status = statusOf(reply);
    // Qt's codes from 200 on stand for HTTP error statuses, which the caller reads from `status`.
    const QNetworkReply::NetworkError error = reply->error();
    // For example, a 404 arrives with status 404 and Qt's not-found code, so error stays NoError
    // and transferred() is true.
    if (error != QNetworkReply::NoError &&
        (error < QNetworkReply::ContentAccessDenied || result.status == 0)) {
        result.error = error;
        result.errorText = reply->errorString();
    }
    return result;
}

} // namespace

bool isWebUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // A URL that Qt accepts as valid but that has an empty host is refused.
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

BlockingHttp::BlockingHttp() = default;

QNetworkRequest BlockingHttp::request(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(KAVRELO_TOOL_TRANSFER_TIMEOUT_MS);
    // Asked for gzip, Qt would inflate the whole body in memory.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

HttpResult BlockingHttp::send(const QByteArray &verb, const QNetworkRequest &request,
                              const QByteArray &body)
{
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    // The buffer is declared before the reply, so it is destroyed after it and the reply can read
    // the body until the end.
    std::unique_ptr<QNetworkReply> reply(body.isEmpty() && verb == "GET"
                                             ? manager.get(request)
                                             : manager.sendCustomRequest(request, verb, &buffer));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished has already emitted finished, and exec would then never
    // return.
    if (!reply->isFinished())
        loop.exec();
    HttpResult result = finishResult(reply.get());
    result.body = reply->readAll();
    return result;
}

} // namespace vorn::tool
