#pragma once

#include "childwindow.h"
#include "company.h"
#include "framedwidget.h"
#include "pager.h"
#include "resendcounter.h"

#include <string>
#include <vector>

class CompanyAddForm;
class CompanyEditForm;
class CompanyModel;
class QNetworkReply;

namespace Ui {
class CompanyForm;
}

// The paged company list; in select mode the same window is the company picker.
class CompanyForm : public vorn::FramedWidget
{
    Q_OBJECT

public:
    explicit CompanyForm(QWidget *parent = nullptr);
    ~CompanyForm() override;

    void setSelectMode(bool selectMode);
    bool isSelectMode() const { return selectMode; }

signals:
    void selectedCompanyID(QString id, QString name);

public slots:
    void showCompanyAddFormSlot();
    void refreshCompanyViewSlot();
    void nextPageSlot();
    void previousPageSlot();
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
    void requestDeleteCompany(const std::string &id);

    Ui::CompanyForm *ui;
    CompanyModel *model;
    std::vector<vorn::Trade> trades;
    std::vector<vorn::StockMarket> stockMarkets;
    vorn::Pager pager;
    bool selectMode = false;
    vorn::ChildWindow<CompanyAddForm> addForm;
    vorn::ChildWindow<CompanyEditForm> editForm;
    vorn::ResendCounter tradeListResends;
    vorn::ResendCounter stockMarketListResends;
    vorn::ResendCounter companyListResends;
};
