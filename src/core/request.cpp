#include "request.h"

#include "constants.h"
#include "session.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QWidget>
#include <QtDebug>

namespace vorn {

const char *const tokenLogMask = "********";

namespace {

int transferTimeoutMs = 10000;

enum class Verb { Get, Post, Put, Delete };

void sendRequest(Verb verb, const std::string &url, const QJsonObject *body, QWidget *busyWidget,
                 QObject *receiver, const char *slot, bool withToken)
{
    QNetworkRequest request;
    QNetworkAccessManager *manager =
        makeNetworkManager(url, busyWidget, receiver, slot, withToken, request);
    const QByteArray payload =
        body ? QJsonDocument(*body).toJson(QJsonDocument::Indented) : QByteArray();
    const char *name = "get";
    switch (verb) {
    case Verb::Get:
        manager->get(request);
        break;
    case Verb::Post:
        manager->post(request, payload);
        name = "post";
        break;
    case Verb::Put:
        manager->put(request, payload);
        name = "put";
        break;
    case Verb::Delete:
        manager->deleteResource(request);
        name = "delete";
        break;
    }
    const QString urlText = QString::fromStdString(url);
    if (withToken)
        qInfo().noquote() << QStringLiteral("sent http %1, request url :  %2  , token :  %3  ")
                                 .arg(QLatin1String(name), urlText, QLatin1String(tokenLogMask));
    else
        qInfo().noquote() << QStringLiteral("sent http %1, request url :  %2  , without token")
                                 .arg(QLatin1String(name), urlText);
}

} // namespace

int requestTransferTimeoutMs()
{
    return transferTimeoutMs;
}

void setRequestTransferTimeoutMs(int ms)
{
    transferTimeoutMs = ms;
}

std::string stripOuterQuotes(const QByteArray &body)
{
    QString text = QString::fromUtf8(body);
    if (text.startsWith(QLatin1Char('"')))
        text.remove(0, 1);
    if (text.endsWith(QLatin1Char('"')))
        text.chop(1);
    return text.toStdString();
}

Response::Response(QNetworkReply *reply)
{
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    status = code.isValid() ? code.toInt() : noHttpStatus;
    body = reply->readAll();
    text = stripOuterQuotes(body);
}

Response::Response(int status_, const QByteArray &body_)
    : status(status_)
    , body(body_)
    , text(stripOuterQuotes(body_))
{}

QNetworkAccessManager *makeNetworkManager(const std::string &url, QWidget *busyWidget,
                                          QObject *receiver, const char *slot, bool withToken,
                                          QNetworkRequest &request)
{
    if (busyWidget)
        setWidgetBusy(busyWidget);
    auto *manager = new QNetworkAccessManager(receiver);
    manager->setTransferTimeout(transferTimeoutMs);
    QObject::connect(manager, SIGNAL(finished(QNetworkReply *)), receiver, slot);
    // Connected after the reply slot, so it runs once the slot has returned: one manager per
    // request must not pile up (each keeps a thread) under a long-lived receiver.
    QObject::connect(manager, &QNetworkAccessManager::finished, manager,
                     [manager](QNetworkReply *) { manager->deleteLater(); });
    request.setUrl(QUrl(QString::fromStdString(url), QUrl::TolerantMode));
    prepareRequest(request, withToken);
    return manager;
}

void prepareRequest(QNetworkRequest &request, bool withToken)
{
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (withToken) {
        std::string value = authTokenPrefix + apiToken;
        request.setRawHeader(QByteArray::fromStdString(authHeaderName),
                             QByteArray::fromStdString(value));
    }
}

void sendGetRequest(const std::string &url, QWidget *busyWidget, QObject *receiver,
                    const char *slot, bool withToken)
{
    sendRequest(Verb::Get, url, nullptr, busyWidget, receiver, slot, withToken);
}

void sendPostRequest(const std::string &url, const QJsonObject &body, QWidget *busyWidget,
                     QObject *receiver, const char *slot, bool withToken)
{
    sendRequest(Verb::Post, url, &body, busyWidget, receiver, slot, withToken);
}

void sendPutRequest(const std::string &url, const QJsonObject &body, QWidget *busyWidget,
                    QObject *receiver, const char *slot, bool withToken)
{
    sendRequest(Verb::Put, url, &body, busyWidget, receiver, slot, withToken);
}

void sendDeleteRequest(const std::string &url, QWidget *busyWidget, QObject *receiver,
                       const char *slot, bool withToken)
{
    sendRequest(Verb::Delete, url, nullptr, busyWidget, receiver, slot, withToken);
}

void setWidgetBusy(QWidget *widget)
{
    widget->setCursor(Qt::BusyCursor);
    for (QAbstractButton *button : widget->findChildren<QAbstractButton *>())
        button->setEnabled(false);
    for (QAbstractItemView *view : widget->findChildren<QAbstractItemView *>())
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void setWidgetIdle(QWidget *widget)
{
    widget->setCursor(Qt::ArrowCursor);
    for (QAbstractButton *button : widget->findChildren<QAbstractButton *>())
        button->setEnabled(true);
    for (QAbstractItemView *view : widget->findChildren<QAbstractItemView *>())
        view->setEditTriggers(QAbstractItemView::DoubleClicked);
}

void logReplyError(QNetworkReply *reply)
{
    qWarning() << "reply->error() : " << reply->error();
    qWarning() << "reply->errorString() : " << reply->errorString();
}

} // namespace vorn
