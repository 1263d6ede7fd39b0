/*
 * Shows the signed-in account's past sign-ins in a two-column table. The constructor sets up the
 * view and sends the GET at once. The reply's array is parsed into histories, which are then
 * handed to the model as its rows.
 */
#include "loginhistoryform.h"

#include "checkedreply.h"
#include "constants.h"
#include "helpers.h"
#include "loginhistorytablemodel.h"
#include "request.h"
#include "session.h"
#include "ui_loginhistoryform.h"

#include <QNetworkReply>

LoginHistoryForm::LoginHistoryForm(QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::LoginHistoryForm)
    , model(new LoginHistoryTableModel(this))
{
    ui->setupUi(this);
    ui->tableView->setModel(model);
    vorn::setUpListView(ui->tableView);
    // Widths in pixels: the sign-in time column, then the version column.
    ui->tableView->setColumnWidth(0, 300);
    ui->tableView->setColumnWidth(1, 200);
    vorn::setFormTitle(this, ui->customTitleBar, titleLoginHistory);
    requestLoginHistory();
}

LoginHistoryForm::~LoginHistoryForm()
{
    delete ui;
}

void LoginHistoryForm::requestLoginHistory()
{
    vorn::sendGetRequest(apiRootUrl + pathLoginHistoryList, this, this,
                         &LoginHistoryForm::gotResponseSlot, true);
}

void LoginHistoryForm::gotResponseSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply);
    if (!checked.ok())
        return;
    // The service answers with a bare array; anything else gives no rows.
    vorn::parseLoginHistories(checked.array(), histories);
    model->setItems(histories);
}
