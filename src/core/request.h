#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <string>

class QNetworkAccessManager;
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

struct Response
{
    Response() = default;
    explicit Response(QNetworkReply *reply);
    Response(int status, const QByteArray &body);

    int status = noHttpStatus;
    QByteArray body;
    std::string text; // body as UTF-8 with one leading and one trailing double quote removed
};

// Drops one leading and then one trailing double quote.
std::string stripOuterQuotes(const QByteArray &body);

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
void setWidgetBusy(QWidget *widget);
void setWidgetIdle(QWidget *widget);
void logReplyError(QNetworkReply *reply);

// Text that stands for the token in log lines.
extern const char *const tokenLogMask;

} // namespace vorn
