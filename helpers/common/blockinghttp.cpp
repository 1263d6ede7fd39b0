#include "blockinghttp.h"

#include <QBuffer>
#include <QEventLoop>

#include <memory>

namespace vorn::tool {

namespace {

// Qt reads ahead without bound otherwise: a body that comes faster than the sink takes it would
// pile up in memory.
constexpr qint64 readBufferBytes = 1024 * 1024;

int statusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

HttpResult finishResult(QNetworkReply *reply, bool sinkRefused, bool statusRefused,
                        bool tooLarge = false, bool encodingRefused = false)
{
    HttpResult result;
    result.status = statusOf(reply);
    if (encodingRefused) {
        result.error = QNetworkReply::OperationCanceledError;
        result.errorText = QStringLiteral("the body comes in a content encoding not asked for");
        return result;
    }
    if (tooLarge) {
        result.tooLarge = true;
        result.error = QNetworkReply::OperationCanceledError;
        result.errorText = QStringLiteral("the body is larger than allowed");
        return result;
    }
    if (sinkRefused) {
        result.error = QNetworkReply::OperationCanceledError;
        result.errorText = QStringLiteral("the received data could not be stored");
        return result;
    }
    // Our own abort on an unwanted status is no transport failure; Qt's codes from 200 on stand
    // for HTTP error statuses, which the caller reads from `status`.
    const QNetworkReply::NetworkError error = reply->error();
    if (!statusRefused && error != QNetworkReply::NoError &&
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
    // Asked for gzip, Qt inflates the whole body in memory, past the read buffer's bound.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

HttpResult BlockingHttp::send(const QByteArray &verb, const QNetworkRequest &request,
                              const QByteArray &body)
{
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    std::unique_ptr<QNetworkReply> reply(body.isEmpty() && verb == "GET"
                                             ? manager.get(request)
                                             : manager.sendCustomRequest(request, verb, &buffer));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    HttpResult result = finishResult(reply.get(), false, false);
    result.body = reply->readAll();
    return result;
}

HttpResult BlockingHttp::fetch(const QNetworkRequest &request, int wantedStatus,
                               const std::function<bool(const QByteArray &)> &sink,
                               const std::function<void(qint64, qint64)> &progress, qint64 maxBytes)
{
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    reply->setReadBufferSize(readBufferBytes);
    bool statusRefused = false;
    bool sinkRefused = false;
    bool tooLarge = false;
    bool encodingRefused = false;
    qint64 received = 0;
    auto stopped = [&] { return statusRefused || sinkRefused || tooLarge || encodingRefused; };
    auto refuseStatus = [&] {
        if (statusOf(reply.get()) == wantedStatus)
            return false;
        statusRefused = true;
        // Qt has already failed an HTTP error reply; aborting it again only warns.
        if (reply->error() == QNetworkReply::NoError)
            reply->abort();
        return true;
    };
    auto checkLength = [&] {
        if (stopped() || refuseStatus())
            return;
        // Not inflated (none was asked for): the sink would get the encoded bytes.
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (!encoding.isEmpty() && encoding != "identity") {
            encodingRefused = true;
            reply->abort();
            return;
        }
        bool known = false;
        const qint64 announced =
            reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (maxBytes >= 0 && known && announced > maxBytes) {
            tooLarge = true;
            reply->abort();
        }
    };
    auto drain = [&] {
        if (stopped() || refuseStatus())
            return;
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (maxBytes >= 0 && received > maxBytes) {
            tooLarge = true;
            reply->abort();
            return;
        }
        if (!chunk.isEmpty() && !sink(chunk)) {
            sinkRefused = true;
            reply->abort();
        }
    };
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, checkLength);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, progress);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    if (reply->error() == QNetworkReply::NoError)
        drain();
    return finishResult(reply.get(), sinkRefused, statusRefused, tooLarge, encodingRefused);
}

} // namespace vorn::tool
