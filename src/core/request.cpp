#include "request.h"

#include "childwindow.h"
#include "constants.h"
#include "session.h"
#include "urlid.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <QtDebug>

namespace vorn {

const char *const tokenLogMask = "********";

namespace {

int transferTimeoutMs = 10000;

enum class Verb { Get, Post, Put, Delete };

const char *const writingProperty = "vornWriting";

// The request may or may not have been carried out: it got no HTTP answer, yet it was sent.
bool outcomeUnknown(QNetworkReply *reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    return replyStatus(reply) == noHttpStatus && error != QNetworkReply::ConnectionRefusedError &&
           error != QNetworkReply::HostNotFoundError;
}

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
    if (verb != Verb::Get && busyWidget) {
        busyWidget->setProperty(writingProperty, true);
        // Connected after the reply slot: the slot has had its say (and its box) first.
        QPointer<QWidget> writer(busyWidget);
        QObject::connect(manager, &QNetworkAccessManager::finished, manager,
                         [writer](QNetworkReply *reply) {
                             if (writer && outcomeUnknown(reply))
                                 writeOutcomeUnknown(writer);
                         });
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

NetworkManager::NetworkManager(QObject *parent)
    : QNetworkAccessManager(parent)
{}

namespace {

const char *const refusedProperty = "vornRefused";
const char *const busyProperty = "vornBusy";

void refuse(QNetworkReply *reply, const QString &why)
{
    if (reply->property(refusedProperty).toBool() || reply->isFinished())
        return;
    reply->setProperty(refusedProperty, true);
    qWarning().noquote() << QStringLiteral("reply refused, %1: %2")
                                .arg(why, reply->url().toString(QUrl::RemoveUserInfo));
    reply->abort();
}

} // namespace

QNetworkReply *NetworkManager::createRequest(Operation op, const QNetworkRequest &request,
                                             QIODevice *outgoingData)
{
    QNetworkRequest guarded(request);
    guarded.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, guarded, outgoingData);
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxReplyBodyBytes)
            refuse(reply, QStringLiteral("body too long"));
    });
    // Counted after decompression: a small compressed body can stand for a huge one.
    connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        if (reply->bytesAvailable() > maxReplyBodyBytes)
            refuse(reply, QStringLiteral("body too long"));
    });
    return reply;
}

int replyStatus(QNetworkReply *reply)
{
    if (reply->property(refusedProperty).toBool())
        return noHttpStatus;
    // Errors below 200 are the connection's and the proxy's: the body, if any, is cut.
    const QNetworkReply::NetworkError error = reply->error();
    if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        return noHttpStatus;
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return code.isValid() ? code.toInt() : noHttpStatus;
}

bool replyFailed(QNetworkReply *reply)
{
    const int status = replyStatus(reply);
    return reply->error() != QNetworkReply::NoError || status == noHttpStatus || status >= 300;
}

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
    status = replyStatus(reply);
    // A transfer cut short leaves a piece of a body: nothing to read.
    if (status != noHttpStatus)
        body = reply->readAll();
}

Response::Response(int status_, const QByteArray &body_)
    : status(status_)
    , body(body_)
{}

QNetworkAccessManager *makeNetworkManager(const std::string &url, QWidget *busyWidget,
                                          QObject *receiver, const char *slot, bool withToken,
                                          QNetworkRequest &request)
{
    if (busyWidget)
        setWidgetBusy(busyWidget);
    auto *manager = new NetworkManager(receiver);
    manager->setTransferTimeout(transferTimeoutMs);
    QObject::connect(manager, SIGNAL(finished(QNetworkReply *)), receiver, slot);
    // Connected after the reply slot, so it runs once the slot has returned: one manager per
    // request must not pile up (each keeps a thread) under a long-lived receiver.
    QObject::connect(manager, &QNetworkAccessManager::finished, manager,
                     [manager](QNetworkReply *) { manager->deleteLater(); });
    request.setUrl(requestUrl(url));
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

namespace {

// The buttons and views of the widget's own window: a box or window it is the parent of (a
// question asked while a reply comes) keeps answering.
template<typename Control> QList<Control *> ownControls(QWidget *widget)
{
    QList<Control *> own;
    for (Control *control : widget->findChildren<Control *>())
        if (control->window() == widget->window())
            own.append(control);
    return own;
}

} // namespace

void setWidgetBusy(QWidget *widget)
{
    widget->setProperty(busyProperty, true);
    widget->setCursor(Qt::BusyCursor);
    for (QAbstractButton *button : ownControls<QAbstractButton>(widget))
        button->setEnabled(false);
    for (QAbstractItemView *view : ownControls<QAbstractItemView>(widget))
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void setWidgetIdle(QWidget *widget)
{
    widget->setProperty(busyProperty, false);
    widget->setProperty(writingProperty, false);
    windowUseMayHaveEnded();
    widget->setCursor(Qt::ArrowCursor);
    for (QAbstractButton *button : ownControls<QAbstractButton>(widget))
        button->setEnabled(true);
    for (QAbstractItemView *view : ownControls<QAbstractItemView>(widget))
        view->setEditTriggers(QAbstractItemView::DoubleClicked);
}

bool widgetBusy(const QWidget *widget)
{
    return widget->property(busyProperty).toBool();
}

bool writeOut(const QWidget *widget)
{
    return widget->property(writingProperty).toBool();
}

WriteScope::WriteScope(QWidget *widget_)
    : widget(widget_)
{
    widget->setProperty(writingProperty, true);
}

WriteScope::~WriteScope()
{
    widget->setProperty(writingProperty, false);
    windowUseMayHaveEnded();
}

void logReplyError(QNetworkReply *reply)
{
    qWarning() << "reply->error() : " << reply->error();
    qWarning() << "reply->errorString() : " << reply->errorString();
}

} // namespace vorn
