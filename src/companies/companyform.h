/*
 * Declares the company list window, a PagedListWindow that supplies the page-request and delete
 * hooks. It keeps the loaded trade and stock-market lists for the model and for the add and edit
 * forms. It also holds one resend counter per request kind and a select-mode flag under which the
 * window works as a picker.
 */
#pragma once

#include "childwindow.h"
#include "company.h"
#include "pagedlistwindow.h"
#include "resendcounter.h"

#include <string>
#include <vector>

class CompanyAddForm;
class CompanyEditForm;
class CompanyModel;
class FinaStatForm;
class QNetworkReply;

namespace Ui {
class CompanyForm;
}

// The paged company list; in select mode the same window is the company picker.
class CompanyForm : public vorn::PagedListWindow
{
    Q_OBJECT

public:
    explicit CompanyForm(QWidget *parent = nullptr);
    ~CompanyForm() override;

    void setSelectMode(bool selectMode);
    bool isSelectMode() const { return selectMode; }
    // The statement list opened last, for the tests.
    FinaStatForm *statementList() const;

signals:
    void selectedCompanyID(QString id, QString name);

public slots:
    void showCompanyAddFormSlot();
    void refreshCompanyViewSlot();
    void delCompanySlot();
    void editCompanySlot();
    void showFinaStatListForm();
    void gotResponseOfTradeListSlot(QNetworkReply *reply);
    void gotResponseOfStockMarketListSlot(QNetworkReply *reply);
    void gotResponseOfCompanyListSlot(QNetworkReply *reply);
    void gotResponseOfDelCompanySlot(QNetworkReply *reply);

private:
    void requestTradeList();
    void requestStockMarketList();
    void requestCompanyList(int page);
    std::optional<Row> deletableRow(int row) const override;
    QString deleteQuestion(const std::vector<Row> &rows) const override;

    Ui::CompanyForm *ui;
    CompanyModel *model;
    vorn::ChildWindow<FinaStatForm> finaStatForm;
    // Empty until the trade reply arrives; passed as they stand to the writer forms.
    std::vector<vorn::Trade> trades;
    std::vector<vorn::StockMarket> stockMarkets;
    bool selectMode = false;
    // Separate counters, so resends of one list do not count against another.
    vorn::ResendCounter tradeListResends;
    vorn::ResendCounter stockMarketListResends;
    vorn::ResendCounter companyListResends;
};
