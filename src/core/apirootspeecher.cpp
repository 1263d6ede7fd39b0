#include "apirootspeecher.h"
#include "ui_apirootspeecher.h"

#include "checkedreply.h"
#include "constants.h"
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
    // Paths are appended to the root as they are: judge the address a request really goes to.
    // Without the closing "/" the first path segment would run into the host or the last segment.
    const QString root = QString::fromStdString(url);
    if (!root.endsWith(QLatin1Char('/')))
        return false;
    const QUrl parsed(root + QStringLiteral("probe/"), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() || parsed.hasQuery() || parsed.hasFragment() ||
        !parsed.path().endsWith(QLatin1String("/probe/")))
        return false;
    if (QUrl(root, QUrl::StrictMode).host() != parsed.host())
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
    vorn::sendGetRequest(service + apiRootPath, this, this, &ApiRootSpeecher::gotResponse, true);
    eventLoop->exec();
}

void ApiRootSpeecher::gotResponse(QNetworkReply *reply)
{
    eventLoop->quit();
    vorn::CheckedReply<vorn::ApiRootRespChecker<>> checked(
        this, reply, resends, vorn::reportThenResend, [this] { requestApiRoot(); },
        [] { vorn::setApiRootUrl(defaultApiRootUrl); });
    if (!checked.ok())
        return;
    const QJsonObject object = checked.object();
    if (!object.contains(QLatin1String("root_url"))) {
        vorn::setApiRootUrl(defaultApiRootUrl);
    } else {
        const std::string url = object.value(QLatin1String("root_url")).toString().toStdString();
        if (url.empty() || vorn::isUsableApiRoot(url)) {
            vorn::setApiRootUrl(url);
        } else {
            qWarning() << "the directory named an API root that is not an https or loopback "
                          "address ending in \"/\"; using the default";
            vorn::setApiRootUrl(defaultApiRootUrl);
        }
    }
}

void ApiRootSpeecher::closeEvent(QCloseEvent *event)
{
    deleteLater();
    event->accept();
}
