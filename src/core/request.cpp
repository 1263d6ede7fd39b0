/*
 * Holds the network plumbing shared by the windows. A NetworkManager does not follow redirects and
 * aborts replies whose body goes over maxReplyBodyBytes. replyStatus, replyFailed and Response
 * read outcomes, and helpers set the JSON and token headers and log each request. GETs use a
 * one-shot manager, while POST, PUT and DELETE go through Write::send. Busy and write-lock state
 * live as dynamic properties on widgets. A window's write count nests: only the first begin locks
 * its fields and combos, only the last end unlocks them, and setWidgetIdle leaves a window busy
 * while any write is out.
 */
#include "request.h"

#include "childwindow.h"
#include "constants.h"
#include "framedwidget.h"
#include "session.h"
#include "urlid.h"
#include "write.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QJsonDocument>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QUrl>
#include <QWidget>
#include <QtDebug>

namespace vorn {

// Printed in place of the token, so logRequestSent never writes the token itself.
const char *const tokenLogMask = "********";

namespace {

// Milliseconds. GET managers made after a change use the new value; managers already made keep the
// one they were given.
int transferTimeoutMs = 10000;

// Per-window count of writes out, kept as a dynamic property so that any QWidget can carry it.
const char *const writesOutProperty = "vornWritesOut";
// On a field made read-only (or a combo disabled) by a write, to be given back after.
const char *const lockedByWriteProperty = "vornLockedByWrite";

} // namespace

NetworkManager::NetworkManager(QObject *parent)
    : QNetworkAccessManager(parent)
{}

namespace {

// Set on a reply this file aborted, so replyStatus reports no status for it and refuse neither
// aborts nor logs it twice.
const char *const refusedProperty = "vornRefused";
const char *const busyProperty = "vornBusy";

void refuse(QNetworkReply *reply, const QString &why)
{
    // Both metaDataChanged and readyRead may refuse the same reply; the property and the finished
    // check turn the second call into nothing.
    if (reply->property(refusedProperty).toBool() || reply->isFinished())
        return;
    reply->setProperty(refusedProperty, true);
    // RemoveUserInfo keeps any user name and password held in the URL out of the log.
    qWarning().noquote() << QStringLiteral("reply refused, %1: %2")
                                .arg(why, reply->url().toString(QUrl::RemoveUserInfo));
    reply->abort();
}

} // namespace

QNetworkReply *NetworkManager::createRequest(Operation op, const QNetworkRequest &request,
                                             QIODevice *outgoingData)
{
    QNetworkRequest guarded(request);
    // Redirects are not followed, so the status is that of the first answer, and a 3xx then counts
    // as a failure in replyFailed.
    guarded.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, guarded, outgoingData);
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A declared Content-Length over the limit is refused before any body is read.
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
    // An abort from refuse or a transfer timeout reports OperationCanceledError, which is below
    // this bound, so it also gives noHttpStatus; HTTP errors such as 404 keep their status.
    if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        return noHttpStatus;
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return code.isValid() ? code.toInt() : noHttpStatus;
}

bool replyFailed(QNetworkReply *reply)
{
    const int status = replyStatus(reply);
    // Failed on any network error, on no status at all, or on any status from 300 up.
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
    // Example: a body of "abc" with its quotes yields abc. A lone leading or trailing quote is
    // removed on its own.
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

void logRequestSent(const char *method, const std::string &url, bool withToken)
{
    const QString urlText = QString::fromStdString(url);
    if (withToken)
        qInfo().noquote() << QStringLiteral("sent http %1, request url :  %2  , token :  %3  ")
                                 .arg(QLatin1String(method), urlText, QLatin1String(tokenLogMask));
    else
        qInfo().noquote() << QStringLiteral("sent http %1, request url :  %2  , without token")
                                 .arg(QLatin1String(method), urlText);
}

void prepareRequest(QNetworkRequest &request, bool withToken)
{
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (withToken) {
        // apiToken is read at each call, so every request carries the token held at the time it is
        // sent.
        std::string value = authTokenPrefix + apiToken;
        request.setRawHeader(QByteArray::fromStdString(authHeaderName),
                             QByteArray::fromStdString(value));
    }
}

void sendGetRequest(const std::string &url, QWidget *busyWidget, QObject *context,
                    ReplyHandler handler, bool withToken)
{
    if (busyWidget)
        setWidgetBusy(busyWidget);
    // One manager per request, parented to context, so it also goes when the context is destroyed
    // before the reply.
    auto *manager = new NetworkManager(context);
    manager->setTransferTimeout(transferTimeoutMs);
    // A functor connection with a context runs in the context's thread and ends when the context
    // is destroyed.
    QObject::connect(manager, &QNetworkAccessManager::finished, context, std::move(handler));
    // Connected after the reply slot, so it runs once the slot has returned: one manager per
    // request must not pile up (each keeps a thread) under a long-lived receiver.
    QObject::connect(manager, &QNetworkAccessManager::finished, manager,
                     [manager](QNetworkReply *) { manager->deleteLater(); });
    QNetworkRequest request(requestUrl(url));
    prepareRequest(request, withToken);
    manager->get(request);
    logRequestSent("get", url, withToken);
}

namespace {

Write *sendWrite(Write::Method method, const std::string &url, const QJsonObject *body,
                 QWidget *busyWidget, QObject *context, ReplyHandler handler, bool withToken,
                 std::shared_ptr<WriteTarget> target)
{
    Write::BodyBuilder builder;
    // The body is copied into the builder, so the caller's object may go away before the write is
    // sent; a DELETE leaves the builder empty.
    if (body)
        builder = [fixed = *body]() -> std::optional<QJsonObject> { return fixed; };
    return Write::send(method, url, std::move(builder), busyWidget, context, std::move(handler),
                       withToken, std::move(target));
}

} // namespace

Write *sendPostRequest(const std::string &url, const QJsonObject &body, QWidget *busyWidget,
                       QObject *context, ReplyHandler handler, bool withToken,
                       std::shared_ptr<WriteTarget> target)
{
    return sendWrite(Write::Method::Post, url, &body, busyWidget, context, std::move(handler),
                     withToken, std::move(target));
}

Write *sendPutRequest(const std::string &url, const QJsonObject &body, QWidget *busyWidget,
                      QObject *context, ReplyHandler handler, bool withToken,
                      std::shared_ptr<WriteTarget> target)
{
    return sendWrite(Write::Method::Put, url, &body, busyWidget, context, std::move(handler),
                     withToken, std::move(target));
}

Write *sendDeleteRequest(const std::string &url, QWidget *busyWidget, QObject *context,
                         ReplyHandler handler, bool withToken, std::shared_ptr<WriteTarget> target)
{
    return sendWrite(Write::Method::Delete, url, nullptr, busyWidget, context, std::move(handler),
                     withToken, std::move(target));
}

namespace {

// The buttons and views of the widget's own window: a box or window it is the parent of (a
// question asked while a reply comes) keeps answering.
template<typename Control> QList<Control *> ownControls(QWidget *widget)
{
    QList<Control *> own;
    // findChildren searches the whole subtree; the window check drops controls of child dialogs
    // and windows, whose window() is their own.
    for (Control *control : widget->findChildren<Control *>())
        if (control->window() == widget->window())
            own.append(control);
    return own;
}

} // namespace

void setWidgetBusy(QWidget *widget)
{
    // The property, not the cursor, is what widgetBusy reads.
    widget->setProperty(busyProperty, true);
    widget->setCursor(Qt::BusyCursor);
    for (QAbstractButton *button : ownControls<QAbstractButton>(widget))
        button->setEnabled(false);
    for (QAbstractItemView *view : ownControls<QAbstractItemView>(widget))
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

// A write still out keeps the window busy: its buttons stay disabled until the last reply.
void setWidgetIdle(QWidget *widget)
{
    widget->setProperty(busyProperty, false);
    windowUseMayHaveEnded();
    if (writeOut(widget))
        return;
    widget->setCursor(Qt::ArrowCursor);
    for (QAbstractButton *button : ownControls<QAbstractButton>(widget))
        button->setEnabled(true);
    for (QAbstractItemView *view : ownControls<QAbstractItemView>(widget))
        view->setEditTriggers(QAbstractItemView::DoubleClicked);
}

bool widgetBusy(const QWidget *widget)
{
    // Two separate sources: a request marked by setWidgetBusy, or a write of the window that is
    // out.
    return widget->property(busyProperty).toBool() || writeOut(widget);
}

int windowWritesOut(const QWidget *widget)
{
    return widget->property(writesOutProperty).toInt();
}

bool writeOut(const QWidget *widget)
{
    return windowWritesOut(widget) > 0;
}

namespace {

// What is typed while a save is out would not be in it: the fields take nothing meanwhile.
template<typename Field> void lockFields(QWidget *widget)
{
    for (Field *field : ownControls<Field>(widget)) {
        // Fields that are already read-only are neither changed nor marked, so unlocking never
        // makes editable a field that was read-only before the write.
        if (field->isReadOnly())
            continue;
        field->setReadOnly(true);
        field->setProperty(lockedByWriteProperty, true);
        markLockedLook(field, true);
    }
}

template<typename Field> void unlockFields(QWidget *widget)
{
    for (Field *field : ownControls<Field>(widget)) {
        if (!field->property(lockedByWriteProperty).toBool())
            continue;
        field->setReadOnly(false);
        field->setProperty(lockedByWriteProperty, QVariant());
        markLockedLook(field, false);
    }
}

} // namespace

void beginWindowWrite(QWidget *widget)
{
    // Example: the first write takes the count from 0 to 1 and locks; a second takes it from 1 to
    // 2 and returns here; endWindowWrite unlocks only on going from 1 to 0.
    const int out = windowWritesOut(widget);
    widget->setProperty(writesOutProperty, out + 1);
    if (out > 0)
        return;
    lockFields<QLineEdit>(widget);
    lockFields<QTextEdit>(widget);
    lockFields<QPlainTextEdit>(widget);
    for (QComboBox *combo : ownControls<QComboBox>(widget)) {
        // Combos that are already disabled stay unmarked, so unlocking never enables them.
        if (!combo->isEnabled())
            continue;
        combo->setEnabled(false);
        combo->setProperty(lockedByWriteProperty, true);
    }
}

void endWindowWrite(QWidget *widget)
{
    const int out = windowWritesOut(widget);
    // An end without a matching begin leaves the count at 0 instead of taking it below zero.
    if (out <= 0)
        return;
    widget->setProperty(writesOutProperty, out - 1);
    if (out > 1)
        return;
    unlockFields<QLineEdit>(widget);
    unlockFields<QTextEdit>(widget);
    unlockFields<QPlainTextEdit>(widget);
    for (QComboBox *combo : ownControls<QComboBox>(widget)) {
        // Only the combos this file disabled are enabled again, and their mark is cleared.
        if (!combo->property(lockedByWriteProperty).toBool())
            continue;
        combo->setEnabled(true);
        combo->setProperty(lockedByWriteProperty, QVariant());
    }
    windowUseMayHaveEnded();
}

WriteScope::WriteScope(QWidget *widget_)
    : widget(widget_)
{
    beginWindowWrite(widget_);
}

WriteScope::~WriteScope()
{
    if (widget)
        endWindowWrite(widget);
}

void logReplyError(QNetworkReply *reply)
{
    qWarning() << "reply->error() : " << reply->error();
    qWarning() << "reply->errorString() : " << reply->errorString();
}

} // namespace vorn
