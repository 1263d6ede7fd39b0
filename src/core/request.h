#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <string>

class QNetworkReply;
class QNetworkRequest;
class QObject;
class QWidget;

namespace vorn {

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

void sendGetRequest(const std::string &url, QWidget *busyWidget, QObject *receiver,
                    const char *slot, bool withToken);
void sendPostRequest(const std::string &url, const QJsonObject &body, QWidget *busyWidget,
                     QObject *receiver, const char *slot, bool withToken);
void sendPutRequest(const std::string &url, const QJsonObject &body, QWidget *busyWidget,
                    QObject *receiver, const char *slot, bool withToken);
void sendDeleteRequest(const std::string &url, QWidget *busyWidget, QObject *receiver,
                       const char *slot, bool withToken);

// Creates the per-request manager (child of the receiver, deleted once its reply was handled).
QNetworkAccessManager *makeNetworkManager(const std::string &url, QWidget *busyWidget,
                                          QObject *receiver, const char *slot, bool withToken,
                                          QNetworkRequest &request);
void prepareRequest(QNetworkRequest &request, bool withToken);
// Busy: a request or run of the widget's is out, its buttons are disabled and its views take no
// edits, until setWidgetIdle; see childwindow.h for what waits on that.
void setWidgetBusy(QWidget *widget);
void setWidgetIdle(QWidget *widget);
bool widgetBusy(const QWidget *widget);
// A write (a POST, PUT or DELETE) of the widget's is out: from its sending until its reply slot
// starts (setWidgetIdle). A framed window refuses every close meanwhile; see childwindow.h.
bool writeOut(const QWidget *widget);
// Marks a write the widget waits on in place (a synchronous request) for as long as it lives.
class WriteScope
{
public:
    explicit WriteScope(QWidget *widget);
    ~WriteScope();
    WriteScope(const WriteScope &) = delete;
    WriteScope &operator=(const WriteScope &) = delete;

private:
    QWidget *widget;
};
void logReplyError(QNetworkReply *reply);

// Text that stands for the token in log lines.
extern const char *const tokenLogMask;

} // namespace vorn
