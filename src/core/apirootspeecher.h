#pragma once

#include "resendcounter.h"

#include <QWidget>

#include <string>

class QEventLoop;
class QNetworkReply;

namespace Ui {
class ApiRootSpeecher;
}

namespace vorn {

// Fills apiRootUrl from the directory service, or with the default base URL.
void resolveApiRoot();

// A root URL from the directory is used only when it ends with "/" and the requests made from it
// go over https, or over http to a loopback host.
bool isUsableApiRoot(const std::string &url);

// Tests point the lookup at their own directory server; empty restores apiRootServiceUrl.
void setApiRootServiceUrlForTesting(const std::string &url);

} // namespace vorn

// Invisible widget that asks the directory service for the API root, waiting in a nested loop.
class ApiRootSpeecher : public QWidget
{
    Q_OBJECT

public:
    explicit ApiRootSpeecher(QWidget *parent = nullptr);
    ~ApiRootSpeecher() override;

    void requestApiRoot();

public slots:
    void gotResponse(QNetworkReply *reply);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    Ui::ApiRootSpeecher *ui;
    vorn::ResendCounter resends;
    QEventLoop *eventLoop = nullptr;
};
