#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace vorn {

// Blocking REST client of the password reset: sends without the token and waits by processing
// the GUI thread's events. Throws connection_refused_error when a reply carries no HTTP status.
class SyncRestClient
{
public:
    explicit SyncRestClient(const std::string &url);
    ~SyncRestClient();
    SyncRestClient(const SyncRestClient &) = delete;
    SyncRestClient &operator=(const SyncRestClient &) = delete;

    void get(const QString &url, int &status, std::string &text, QByteArray &raw);
    void postJson(const QJsonObject &body, int &status, std::string &text, QByteArray &raw);
    void logResponse(int status);

private:
    void finish(QNetworkReply *reply, int &status);

    std::unique_ptr<QNetworkRequest> request;
    std::unique_ptr<QNetworkAccessManager> manager;
    std::string requestUrl;
};

} // namespace vorn
