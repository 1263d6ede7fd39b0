#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QNetworkReply;
class QWidget;

namespace vorn {

class Write;

// What writes go into (a statement's line items, a list): its writes go out one at a time, in the
// order they were made, each once the reply of the one before has been handled. Views of it read
// it back once no write into it is out.
class WriteTarget : public QObject
{
    Q_OBJECT

public:
    // The one of that name, shared by all who write into it or show it while any of them holds it.
    static std::shared_ptr<WriteTarget> of(const std::string &name);

    // A write is queued, out, or held (see WriteHold).
    bool out() const { return holds > 0 || !queue.empty(); }
    // A write is queued or out whose reply has not come: a read made now may miss it.
    bool unanswered() const;
    // Counts every write ever started: a read made before a change of it may be stale.
    unsigned long long startedSoFar() const { return startedCount; }

signals:
    // The last write out has ended.
    void settled();
    // A write into it got no answer in time: what the service holds is to be read back.
    void outcomeUnknown();

private:
    friend class Write;
    friend class WriteHold;
    WriteTarget() = default;
    void hold();
    void release();
    void enqueue(Write *write);
    void done(Write *write);
    void settleIfIdle();

    int holds = 0;
    unsigned long long startedCount = 0;
    std::deque<QPointer<Write>> queue; // the front one is out, the others wait
};

// Holds a target as a write does, for as long as this lives: an edit not yet sent, an import.
class WriteHold
{
public:
    explicit WriteHold(std::shared_ptr<WriteTarget> target);
    ~WriteHold();
    WriteHold(const WriteHold &) = delete;
    WriteHold &operator=(const WriteHold &) = delete;

private:
    std::shared_ptr<WriteTarget> target;
};

// One POST, PUT or DELETE. It is counted by its window (busy, refusing every close, its fields
// read-only) from its making until its reply is handled, and by its target, behind whose earlier
// writes it waits. It lives on its own, not under its window, and deletes itself once done; its
// body is built when it goes, from what the earlier writes left.
class Write : public QObject
{
    Q_OBJECT

public:
    enum class Method { Post, Put, Delete };
    enum class Outcome {
        Pending, // not answered yet
        Made,    // a 2xx answer
        Refused, // an HTTP answer other than 2xx: not carried out
        NotMade, // no connection was made: not carried out
        Unknown, // sent, but no complete answer: it may have been carried out, or may still be
        Dropped  // never sent: its body builder found nothing to send
    };
    // Null drops the write; built when the write goes.
    using BodyBuilder = std::function<std::optional<QJsonObject>()>;
    // Runs while `context` lives; the reply is null for a dropped write. The reply goes after.
    using ReplyHandler = std::function<void(QNetworkReply *)>;

    // Sends (or queues behind `target`'s earlier writes) and returns the write.
    static Write *send(Method method, const std::string &url, BodyBuilder body, QWidget *window,
                       QObject *context, ReplyHandler handler, bool withToken = true,
                       std::shared_ptr<WriteTarget> target = nullptr);

    Outcome outcome() const { return result; }

    // The window's writes that are queued or out.
    static QList<Write *> of(const QWidget *window);
    // How many writes of the window are queued or out.
    static int outFor(const QWidget *window);

    ~Write() override;

private:
    friend class WriteTarget;
    Write(Method method, std::string url, BodyBuilder body, QWidget *window, QObject *context,
          ReplyHandler handler, bool withToken, std::shared_ptr<WriteTarget> target);
    void start();
    void finished(QNetworkReply *reply);
    void finish(QNetworkReply *reply);

    Method method;
    std::string url;
    BodyBuilder body;
    QPointer<QWidget> window;
    QPointer<QObject> context;
    ReplyHandler handler;
    bool withToken;
    std::shared_ptr<WriteTarget> target;
    Outcome result = Outcome::Pending;
    bool ended = false; // its window and target no longer count it
};

// Whether a finished reply to a write leaves its outcome unknown: it got no HTTP answer, yet a
// connection was made. A read's reply never does.
bool replyOutcomeUnknown(QNetworkReply *reply);

} // namespace vorn
