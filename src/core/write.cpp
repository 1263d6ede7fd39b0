#include "write.h"

#include "applicationowner.h"
#include "childwindow.h"
#include "constants.h"
#include "messagebox.h"
#include "request.h"
#include "urlid.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <QWidget>
#include <QtDebug>
#include <algorithm>

#include <map>

namespace vorn {

namespace {

// One manager for every write: a write outlives the window that made it. It goes with the
// application owner, and the writes still out with it.
NetworkManager *writeManager()
{
    static QPointer<NetworkManager> manager;
    if (!manager)
        manager = new NetworkManager(ApplicationOwner::current());
    return manager.data();
}

const char *methodName(Write::Method method)
{
    switch (method) {
    case Write::Method::Post:
        return "post";
    case Write::Method::Put:
        return "put";
    case Write::Method::Delete:
        return "delete";
    }
    return "";
}

} // namespace

std::shared_ptr<WriteTarget> WriteTarget::of(const std::string &name)
{
    // Everyone who writes into a target or shows it must see its writes: whoever holds the entry
    // keeps it, and it goes with the last of them.
    static std::map<std::string, std::weak_ptr<WriteTarget>> held;
    for (auto it = held.begin(); it != held.end();)
        it = it->second.expired() ? held.erase(it) : std::next(it);
    std::shared_ptr<WriteTarget> target = held[name].lock();
    if (!target) {
        target.reset(new WriteTarget);
        held[name] = target;
    }
    return target;
}

void WriteTarget::hold()
{
    ++holds;
    ++startedCount;
}

void WriteTarget::release()
{
    if (holds > 0)
        --holds;
    settleIfIdle();
}

void WriteTarget::enqueue(Write *write)
{
    ++startedCount;
    queue.emplace_back(write);
    if (queue.size() == 1)
        write->start();
}

void WriteTarget::done(Write *write)
{
    const bool wasFront = !queue.empty() && queue.front() == write;
    for (auto it = queue.begin(); it != queue.end();)
        it = (it->isNull() || *it == write) ? queue.erase(it) : std::next(it);
    if (wasFront && !queue.empty())
        queue.front()->start();
    settleIfIdle();
}

bool WriteTarget::unanswered() const
{
    return std::any_of(queue.begin(), queue.end(),
                       [](const QPointer<Write> &write) { return write && !write->ended; });
}

void WriteTarget::settleIfIdle()
{
    if (!out())
        emit settled();
}

WriteHold::WriteHold(std::shared_ptr<WriteTarget> target_)
    : target(std::move(target_))
{
    target->hold();
}

WriteHold::~WriteHold()
{
    target->release();
}

Write *Write::send(Method method, const std::string &url, BodyBuilder body, QWidget *window,
                   QObject *context, ReplyHandler handler, bool withToken,
                   std::shared_ptr<WriteTarget> target)
{
    auto *write = new Write(method, url, std::move(body), window, context, std::move(handler),
                            withToken, target);
    if (target)
        target->enqueue(write);
    else
        write->start();
    return write;
}

Write::Write(Method method_, std::string url_, BodyBuilder body_, QWidget *window_,
             QObject *context_, ReplyHandler handler_, bool withToken_,
             std::shared_ptr<WriteTarget> target_)
    : QObject(writeManager())
    , method(method_)
    , url(std::move(url_))
    , body(std::move(body_))
    , window(window_)
    , context(context_)
    , handler(std::move(handler_))
    , withToken(withToken_)
    , target(std::move(target_))
{
    if (window) {
        setWidgetBusy(window);
        beginWindowWrite(window);
    }
}

Write::~Write()
{
    // Gone unanswered with the application: neither its window nor its target waits for it.
    if (ended)
        return;
    if (window)
        endWindowWrite(window);
    if (target)
        std::exchange(target, nullptr)->done(this);
}

QList<Write *> Write::of(const QWidget *window)
{
    QList<Write *> found;
    for (Write *write :
         writeManager()->findChildren<Write *>(QString(), Qt::FindDirectChildrenOnly))
        if (!write->ended && write->window == window)
            found.append(write);
    return found;
}

int Write::outFor(const QWidget *window)
{
    return windowWritesOut(window);
}

void Write::start()
{
    std::optional<QJsonObject> payload;
    // Built now, from what the writes before it left: a window gone takes its write with it.
    if (context && body)
        payload = body();
    else if (context)
        payload = QJsonObject();
    if (!payload) {
        qInfo().noquote()
            << QStringLiteral("write dropped before it went: %1").arg(QString::fromStdString(url));
        result = Outcome::Dropped;
        // Not from inside the target's queue handling: the handler may queue the next write.
        QMetaObject::invokeMethod(
            this, [this] { finish(nullptr); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(requestUrl(url));
    prepareRequest(request, withToken);
    request.setTransferTimeout(requestTransferTimeoutMs());
    NetworkManager *manager = writeManager();
    QNetworkReply *reply = nullptr;
    switch (method) {
    case Method::Post:
        reply = manager->post(request, QJsonDocument(*payload).toJson(QJsonDocument::Indented));
        break;
    case Method::Put:
        reply = manager->put(request, QJsonDocument(*payload).toJson(QJsonDocument::Indented));
        break;
    case Method::Delete:
        reply = manager->deleteResource(request);
        break;
    }
    logRequestSent(methodName(method), url, withToken);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
}

void Write::finished(QNetworkReply *reply)
{
    if (!replyFailed(reply))
        result = Outcome::Made;
    else if (replyOutcomeUnknown(reply))
        result = Outcome::Unknown;
    else if (replyStatus(reply) == noHttpStatus)
        result = Outcome::NotMade;
    else
        result = Outcome::Refused;
    finish(reply);
}

void Write::finish(QNetworkReply *reply)
{
    ended = true;
    // The window is given back first: its handler may close it.
    if (window)
        endWindowWrite(window);
    if (context && handler) {
        handler(reply);
    } else if (result == Outcome::Unknown) {
        showPlainMessage(msgWriteOutcomeUnknown);
    } else if (result == Outcome::Refused) {
        // Nobody is left to say it: the refusal is still shown.
        logReplyError(reply);
        showPlainMessage(msgNetworkError);
    } else if (result == Outcome::NotMade) {
        logReplyError(reply); // never reached the service: nothing changed there
    }
    if (result == Outcome::Unknown) {
        qInfo() << "a write got no answer: what it went into is read again";
        if (target)
            emit target->outcomeUnknown();
        if (window)
            writeOutcomeUnknown(window);
    }
    windowUseMayHaveEnded();
    if (reply)
        reply->deleteLater();
    if (target)
        std::exchange(target, nullptr)->done(this);
    deleteLater();
}

bool replyOutcomeUnknown(QNetworkReply *reply)
{
    if (reply->operation() == QNetworkAccessManager::GetOperation ||
        reply->operation() == QNetworkAccessManager::HeadOperation)
        return false;
    const QNetworkReply::NetworkError error = reply->error();
    return replyStatus(reply) == noHttpStatus && error != QNetworkReply::ConnectionRefusedError &&
           error != QNetworkReply::HostNotFoundError;
}

} // namespace vorn
