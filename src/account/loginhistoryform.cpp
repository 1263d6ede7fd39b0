#include "loginhistoryform.h"

#include "constants.h"
#include "loginhistorytablemodel.h"
#include "request.h"
#include "respchecker.h"
#include "session.h"
#include "ui_loginhistoryform.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>

LoginHistoryForm::LoginHistoryForm(QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::LoginHistoryForm)
    , model(new LoginHistoryTableModel(this))
{
    ui->setupUi(this);
    ui->tableView->setModel(model);
    ui->tableView->verticalHeader()->setMaximumWidth(1);
    ui->tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->tableView->setColumnWidth(0, 300);
    ui->tableView->setColumnWidth(1, 200);
    ui->customTitleBar->setTitle(QString::fromStdString(titleLoginHistory));
    requestLoginHistory();
}

LoginHistoryForm::~LoginHistoryForm()
{
    delete ui;
}

void LoginHistoryForm::requestLoginHistory()
{
    vorn::sendGetRequest(apiRootUrl + pathLoginHistoryList, this, this,
                         SLOT(gotResponseSlot(QNetworkReply *)), true);
}

void LoginHistoryForm::gotResponseSlot(QNetworkReply *reply)
{
    vorn::GetRespChecker<> checker(this, reply);
    if (checker.hasError()) {
        checker.handleError();
    } else {
        checker.handleNormal();
        // The service answers with a bare array; anything else gives no rows.
        vorn::parseLoginHistories(QJsonDocument::fromJson(checker.response.body).array(),
                                  histories);
        model->setItems(histories);
    }
    reply->deleteLater();
}
