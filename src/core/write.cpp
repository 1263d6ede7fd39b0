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
#include <QTimer>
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

int lateLimitMs = 60000;

// What a write's handler gets when the transfer limit passes before an answer: a finished reply
// with no HTTP answer, as a reply cut off at the limit would be. The real one is still listened to.
class UnansweredReply : public QNetworkReply
{
public:
    UnansweredReply(const QNetworkReply &real, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(real.request());
        setUrl(real.url());
        setOperation(real.operation());
        QIODevice::open(QIODevice::ReadOnly);
        setError(QNetworkReply::TimeoutError,
                 QStringLiteral("no answer within the transfer limit"));
        setFinished(true);
    }
    void abort() override {}

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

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

void WriteTarget::enqueue(WriteTurn *turn)
{
    ++startedCount;
    queue.push_back(turn);
    if (queue.size() == 1)
        turn->begin();
}

void WriteTarget::done(WriteTurn *turn)
{
    const auto found = std::find(queue.begin(), queue.end(), turn);
    if (found == queue.end())
        return;
    const bool wasFront = found == queue.begin();
    queue.erase(found);
    if (wasFront && !queue.empty())
        queue.front()->begin();
    settleIfIdle();
}

bool WriteTarget::unanswered() const
{
    return std::any_of(queue.begin(), queue.end(),
                       [](const WriteTurn *turn) { return !turn->answered(); });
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

RunTurn::RunTurn(std::shared_ptr<WriteTarget> target_, std::function<void()> begin_)
    : target(std::move(target_))
    , onTurn(std::move(begin_))
{
    target->enqueue(this);
}

RunTurn::~RunTurn()
{
    target->done(this);
}

void RunTurn::begin()
{
    // Not from inside the queue's own handling: the run may end, and leave, at once.
    QTimer::singleShot(0, &alive, [this] {
        if (onTurn)
            onTurn();
    });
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
        write->begin();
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
    if (!told && window)
        endWindowWrite(window);
    if (target)
        std::exchange(target, nullptr)->done(this);
}

int Write::lateAnswerLimitMs()
{
    return lateLimitMs;
}

void Write::setLateAnswerLimitMs(int ms)
{
    lateLimitMs = ms;
}

QList<Write *> Write::of(const QWidget *window)
{
    QList<Write *> found;
    for (Write *write :
         writeManager()->findChildren<Write *>(QString(), Qt::FindDirectChildrenOnly))
        if (!write->told && write->window == window)
            found.append(write);
    return found;
}

void Write::begin()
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
            this,
            [this] {
                tell(nullptr);
                end();
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(requestUrl(url));
    prepareRequest(request, withToken);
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
    // The transfer limit: no byte moved for that long. Its reply is not cut off there.
    auto *patience = new QTimer(this);
    patience->setSingleShot(true);
    patience->setInterval(requestTransferTimeoutMs());
    connect(patience, &QTimer::timeout, this, [this, reply] { noAnswerInTime(reply); });
    const auto moved = [patience](qint64 bytes, qint64) {
        if (bytes > 0 && patience->isActive())
            patience->start();
    };
    connect(reply, &QNetworkReply::uploadProgress, patience, moved);
    connect(reply, &QNetworkReply::downloadProgress, patience, moved);
    connect(reply, &QNetworkReply::finished, this, [this, reply, patience] {
        patience->stop();
        finished(reply);
    });
    patience->start();
}

void Write::noAnswerInTime(QNetworkReply *reply)
{
    result = Outcome::Unknown;
    // Listened to a while longer: whatever the service does with it comes before the next write.
    QTimer::singleShot(lateLimitMs, reply, [reply] {
        qInfo() << "a write got no answer in the longest wait: given up";
        reply->abort();
    });
    tell(new UnansweredReply(*reply, this));
}

void Write::finished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (told) {
        qInfo().noquote() << QStringLiteral("a write answered late, status %1: %2")
                                 .arg(replyStatus(reply))
                                 .arg(QString::fromStdString(url));
        // A box its handler opened may still be up, the handler on the stack.
        if (telling)
            endDue = true;
        else
            end();
        return;
    }
    if (!replyFailed(reply))
        result = Outcome::Made;
    else if (replyOutcomeUnknown(reply))
        result = Outcome::Unknown;
    else if (replyStatus(reply) == noHttpStatus)
        result = Outcome::NotMade;
    else
        result = Outcome::Refused;
    tell(reply);
    end();
}

void Write::tell(QNetworkReply *reply)
{
    told = true;
    telling = true;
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
    telling = false;
    if (endDue)
        end();
}

void Write::end()
{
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
