#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPointer>

#include <functional>
#include <memory>

#include <string>

class QNetworkReply;
class QNetworkRequest;
class QObject;
class QWidget;

namespace vorn {

class Write;
class WriteTarget;

// Transfer timeout of every asynchronous request; tests may lower it.
int requestTransferTimeoutMs();
void setRequestTransferTimeoutMs(int ms);

// Status given to a reply that carries no HTTP status.
constexpr int noHttpStatus = 900;

// The longest reply body read; a longer one is refused as a failed transfer.
constexpr qint64 maxReplyBodyBytes = 32 * 1024 * 1024;

// Every request goes through one of these: no redirect is followed, a body longer than
// maxReplyBodyBytes is refused, and a reply that failed below HTTP counts as noHttpStatus.
class NetworkManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit NetworkManager(QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;
};

// The status a finished reply stands for: noHttpStatus when it got no complete HTTP answer
// (refused, cut short, stalled, too long), else the HTTP status.
int replyStatus(QNetworkReply *reply);
// Anything but a complete 1xx, 2xx answer: redirects are never followed, so a 3xx fails too.
bool replyFailed(QNetworkReply *reply);

// Drops one leading and then one trailing double quote.
std::string stripOuterQuotes(const QByteArray &body);

struct Response
{
    Response() = default;
    explicit Response(QNetworkReply *reply);
    Response(int status, const QByteArray &body);

    int status = noHttpStatus;
    QByteArray body;

    // The body as UTF-8 with one leading and one trailing double quote removed. Made on asking:
    // only error paths read it, and a list reply can run to megabytes.
    std::string text() const { return stripOuterQuotes(body); }
};

// What handles a reply, on the context's thread while the context lives.
using ReplyHandler = std::function<void(QNetworkReply *)>;

// A read: its manager is a child of the context and goes with it.
void sendGetRequest(const std::string &url, QWidget *busyWidget, QObject *context,
                    ReplyHandler handler, bool withToken);
// Writes go through Write (write.h): they outlive their window, which counts them, and a target
// given orders them behind the earlier writes into it.
Write *sendPostRequest(const std::string &url, const QJsonObject &body, QWidget *busyWidget,
                       QObject *context, ReplyHandler handler, bool withToken,
                       std::shared_ptr<WriteTarget> target = nullptr);
Write *sendPutRequest(const std::string &url, const QJsonObject &body, QWidget *busyWidget,
                      QObject *context, ReplyHandler handler, bool withToken,
                      std::shared_ptr<WriteTarget> target = nullptr);
Write *sendDeleteRequest(const std::string &url, QWidget *busyWidget, QObject *context,
                         ReplyHandler handler, bool withToken,
                         std::shared_ptr<WriteTarget> target = nullptr);

// The same with a reply slot of the receiver's, checked by the compiler.
template<typename Receiver>
ReplyHandler replySlot(Receiver *receiver, void (Receiver::*slot)(QNetworkReply *))
{
    return [receiver, slot](QNetworkReply *reply) { (receiver->*slot)(reply); };
}
template<typename Receiver, typename Base>
void sendGetRequest(const std::string &url, QWidget *busyWidget, Receiver *receiver,
                    void (Base::*slot)(QNetworkReply *), bool withToken)
{
    sendGetRequest(url, busyWidget, receiver, replySlot<Base>(receiver, slot), withToken);
}
template<typename Receiver, typename Base>
Write *sendPostRequest(const std::string &url, const QJsonObject &body, QWidget *busyWidget,
                       Receiver *receiver, void (Base::*slot)(QNetworkReply *), bool withToken,
                       std::shared_ptr<WriteTarget> target = nullptr)
{
    return sendPostRequest(url, body, busyWidget, receiver, replySlot<Base>(receiver, slot),
                           withToken, std::move(target));
}
template<typename Receiver, typename Base>
Write *sendPutRequest(const std::string &url, const QJsonObject &body, QWidget *busyWidget,
                      Receiver *receiver, void (Base::*slot)(QNetworkReply *), bool withToken,
                      std::shared_ptr<WriteTarget> target = nullptr)
{
    return sendPutRequest(url, body, busyWidget, receiver, replySlot<Base>(receiver, slot),
                          withToken, std::move(target));
}
template<typename Receiver, typename Base>
Write *sendDeleteRequest(const std::string &url, QWidget *busyWidget, Receiver *receiver,
                         void (Base::*slot)(QNetworkReply *), bool withToken,
                         std::shared_ptr<WriteTarget> target = nullptr)
{
    return sendDeleteRequest(url, busyWidget, receiver, replySlot<Base>(receiver, slot), withToken,
                             std::move(target));
}

void prepareRequest(QNetworkRequest &request, bool withToken);
void logRequestSent(const char *method, const std::string &url, bool withToken);
// Busy: a request or run of the widget's is out, or a write of its (see Write): its buttons are
// disabled and its views take no edits until setWidgetIdle has been called and no write of it is
// out any more; see childwindow.h for what waits on that.
void setWidgetBusy(QWidget *widget);
void setWidgetIdle(QWidget *widget);
bool widgetBusy(const QWidget *widget);
// A write of the widget's is queued or out (a count: each write is counted). A framed window
// refuses every close meanwhile, and its text fields are read-only, so that nothing typed is lost.
bool writeOut(const QWidget *widget);
int windowWritesOut(const QWidget *widget);
// Counted by Write and WriteScope.
void beginWindowWrite(QWidget *widget);
void endWindowWrite(QWidget *widget);
// Marks a write the widget waits on in place (a synchronous request) for as long as it lives.
class WriteScope
{
public:
    explicit WriteScope(QWidget *widget);
    ~WriteScope();
    WriteScope(const WriteScope &) = delete;
    WriteScope &operator=(const WriteScope &) = delete;

private:
    QPointer<QWidget> widget;
};
void logReplyError(QNetworkReply *reply);

// Text that stands for the token in log lines.
extern const char *const tokenLogMask;

} // namespace vorn
