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

// A place in a target's queue: a write, or a run that writes by other means (an import).
class WriteTurn
{
public:
    WriteTurn() = default;
    virtual ~WriteTurn() = default;
    WriteTurn(const WriteTurn &) = delete;
    WriteTurn &operator=(const WriteTurn &) = delete;

protected:
    friend class WriteTarget;
    // Its turn has come: every earlier one has ended.
    virtual void begin() = 0;
    // Whether what it writes is all answered for: a read made now may miss it otherwise.
    virtual bool answered() const = 0;
};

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
    // A write is queued or out whose reply has not come (a late one included): a read made now
    // may miss it.
    bool unanswered() const;
    // Counts every write ever started: a read made before a change of it may be stale.
    unsigned long long startedSoFar() const { return startedCount; }

signals:
    // The last write out has ended.
    void settled();
    // A write into it got no answer in time: what the service holds is to be read back once it
    // has settled (the write may still be answered late, and holds its place until then).
    void outcomeUnknown();

private:
    friend class Write;
    friend class WriteHold;
    friend class RunTurn;
    WriteTarget() = default;
    void hold();
    void release();
    void enqueue(WriteTurn *turn);
    void done(WriteTurn *turn);
    void settleIfIdle();

    int holds = 0;
    unsigned long long startedCount = 0;
    std::deque<WriteTurn *> queue; // the front one is out, the others wait; each leaves as it goes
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

// A run that writes into a target by other means (a tool): it waits behind the target's earlier
// writes, `begin` runs when its turn comes, and the writes made meanwhile wait until it is gone.
class RunTurn : public WriteTurn
{
public:
    RunTurn(std::shared_ptr<WriteTarget> target, std::function<void()> begin);
    ~RunTurn() override;

private:
    void begin() override;
    bool answered() const override { return false; }

    std::shared_ptr<WriteTarget> target;
    std::function<void()> onTurn;
    QObject alive; // what a begin posted goes with
};

// One POST, PUT or DELETE. It is counted by its window (busy, refusing every close, its fields
// read-only) until its reply is handled or the transfer limit has passed, and by its target,
// behind whose earlier writes it waits. Past the limit its handler is told that the outcome is
// unknown, but it keeps listening for a late answer (up to lateAnswerLimitMs) and holds its place
// in its target until then: the writes behind it, and the target's read-back, come after what
// the service did with it. It lives on its own, not under its window, and deletes itself once
// done; its body is built when it goes, from what the earlier writes left.
class Write : public QObject, public WriteTurn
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

    // How long a write past the transfer limit is still listened for; tests may lower it.
    static int lateAnswerLimitMs();
    static void setLateAnswerLimitMs(int ms);

    ~Write() override;

private:
    Write(Method method, std::string url, BodyBuilder body, QWidget *window, QObject *context,
          ReplyHandler handler, bool withToken, std::shared_ptr<WriteTarget> target);
    void begin() override;
    bool answered() const override { return told && result != Outcome::Unknown; }
    void finished(QNetworkReply *reply);
    void noAnswerInTime(QNetworkReply *reply);
    // Tells its window and handler; it goes on listening while the outcome is unknown.
    void tell(QNetworkReply *reply);
    void end();

    Method method;
    std::string url;
    BodyBuilder body;
    QPointer<QWidget> window;
    QPointer<QObject> context;
    ReplyHandler handler;
    bool withToken;
    std::shared_ptr<WriteTarget> target;
    Outcome result = Outcome::Pending;
    bool told = false;    // its window no longer counts it
    bool telling = false; // its handler runs
    bool endDue = false;  // answered late while its handler ran
};

// Whether a finished reply to a write leaves its outcome unknown: it got no HTTP answer, yet a
// connection was made. A read's reply never does.
bool replyOutcomeUnknown(QNetworkReply *reply);

} // namespace vorn
