/*
 * Sends one request at a time and blocks in a local event loop until its reply finishes. The one
 * QNetworkRequest keeps the JSON content type; get points it at a new URL, while postJson posts to
 * whatever URL it last held. finish turns a reply with no HTTP status into
 * connection_refused_error, and otherwise hands back the status and logs it.
 */
#include "syncrestclient.h"

#include "exceptions.h"
#include "request.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QtDebug>

namespace vorn {

namespace {

constexpr int syncTransferTimeoutMs = 30000;

void waitFor(QNetworkReply *reply)
{
    // A reply that has already finished will not emit finished again, so the loop would never
    // quit.
    if (reply->isFinished())
        return;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

SyncRestClient::SyncRestClient(const std::string &url)
    : request(std::make_unique<QNetworkRequest>(QUrl(QString::fromStdString(url))))
    , manager(std::make_unique<NetworkManager>())
    , requestUrl(url)
{
    request->setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // A server that accepts and never answers must not hold the reset form forever.
    manager->setTransferTimeout(syncTransferTimeoutMs);
}

SyncRestClient::~SyncRestClient() = default;

void SyncRestClient::get(const QString &url, int &status, std::string &text, QByteArray &raw)
{
    request->setUrl(QUrl(url));
    QNetworkReply *reply = manager->get(*request);
    waitFor(reply);
    raw = reply->readAll();
    // Decoded as UTF-8 unchanged, whereas postJson drops one outer pair of quotes.
    text = QString::fromUtf8(raw).toStdString();
    finish(reply, status);
}

void SyncRestClient::postJson(const QJsonObject &body, int &status, std::string &text,
                              QByteArray &raw)
{
    QNetworkReply *reply =
        manager->post(*request, QJsonDocument(body).toJson(QJsonDocument::Indented));
    waitFor(reply);
    raw = reply->readAll();
    text = stripOuterQuotes(raw);
    finish(reply, status);
}

void SyncRestClient::finish(QNetworkReply *reply, int &status)
{
    // A refused connection or a transfer stalled past the 30 s limit gives noHttpStatus and
    // throws; a 404 comes back as status 404.
    const int code = replyStatus(reply);
    if (code != noHttpStatus) {
        status = code;
        logResponse(status);
        return;
    }
    qDebug() << "error: " << reply->error();
    throw connection_refused_error();
}

void SyncRestClient::logResponse(int status)
{
    qDebug().noquote() << QStringLiteral("respCode: %1 --- url: %2")
                              .arg(status)
                              .arg(QString::fromStdString(requestUrl));
}

} // namespace vorn
