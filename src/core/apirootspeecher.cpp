#include "apirootspeecher.h"
#include "ui_apirootspeecher.h"

#include "constants.h"
#include "respchecker.h"
#include "session.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrl>
#include <QtDebug>

namespace {

std::string &serviceUrlOverride()
{
    static std::string url;
    return url;
}

} // namespace

namespace vorn {

bool isUsableApiRoot(const std::string &url)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = parsed.host().toLower();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

void setApiRootServiceUrlForTesting(const std::string &url)
{
    serviceUrlOverride() = url;
}

void resolveApiRoot()
{
    vorn::setApiRootUrl(std::string());
    // Closed here rather than from the reply slot: re-sends wait in nested loops, and a deferred
    // deletion must not run while an outer attempt is still on the stack.
    auto *speecher = new ApiRootSpeecher();
    speecher->close(); // schedules its own deletion
    if (apiRootUrl.empty())
        vorn::setApiRootUrl(defaultApiRootUrl);
}

} // namespace vorn

ApiRootSpeecher::ApiRootSpeecher(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ApiRootSpeecher)
{
    ui->setupUi(this);
    requestApiRoot();
}

ApiRootSpeecher::~ApiRootSpeecher()
{
    delete ui;
}

void ApiRootSpeecher::requestApiRoot()
{
    eventLoop = new QEventLoop(this);
    const std::string &service =
        serviceUrlOverride().empty() ? apiRootServiceUrl : serviceUrlOverride();
    vorn::sendGetRequest(service + apiRootPath, this, this, SLOT(gotResponse(QNetworkReply *)),
                         true);
    eventLoop->exec();
}

void ApiRootSpeecher::gotResponse(QNetworkReply *reply)
{
    eventLoop->quit();
    vorn::ApiRootRespChecker<> checker(this, reply);
    if (checker.hasError()) {
        checker.handleError();
        if (resends.mayResend()) {
            requestApiRoot();
        } else {
            vorn::setApiRootUrl(defaultApiRootUrl);
        }
    } else {
        checker.handleNormal();
        resends.succeeded();
        const QJsonObject object = QJsonDocument::fromJson(checker.response.body).object();
        if (!object.contains(QLatin1String("root_url"))) {
            vorn::setApiRootUrl(defaultApiRootUrl);
        } else {
            const std::string url =
                object.value(QLatin1String("root_url")).toString().toStdString();
            if (url.empty() || vorn::isUsableApiRoot(url)) {
                vorn::setApiRootUrl(url);
            } else {
                qWarning() << "the directory named an API root that is neither https nor loopback;"
                              " using the default";
                vorn::setApiRootUrl(defaultApiRootUrl);
            }
        }
    }
    reply->deleteLater();
}

void ApiRootSpeecher::closeEvent(QCloseEvent *event)
{
    deleteLater();
    event->accept();
}
