/*
 * Declares the company edit window, built from the trade and stock-market lists and the stored
 * company's values. It keeps the id apart for the request URL and signals
 * finishModifyCompanySignal once the service accepts the change.
 */
#pragma once

#include "company.h"
#include "companyfields.h"
#include "framedwidget.h"
#include "targetwriter.h"

#include <string>
#include <vector>

class QNetworkReply;

namespace Ui {
class CompanyEditForm;
}

// Changes a company's name, trade, stock market, report type and description.
class CompanyEditForm : public vorn::FramedWidget, public vorn::TargetWriter
{
    Q_OBJECT

public:
    CompanyEditForm(const std::vector<vorn::Trade> &trades,
                    const std::vector<vorn::StockMarket> &stockMarkets, const std::string &id,
                    const std::string &name, int tradeCode, int stockMarket, bool isConsolidated,
                    const std::string &desc, QWidget *parent = nullptr);
    ~CompanyEditForm() override;

    // Carries no id: the id goes into the URL.
    vorn::Company readCompanyInput() const { return fields.read(); }

signals:
    void finishModifyCompanySignal();

public slots:
    void modifyCompanySlot();
    void tradeChanged(int index);
    void stockMarketChanged(int index);
    void gotResponseSlot(QNetworkReply *reply);

private:
    Ui::CompanyEditForm *ui;
    vorn::CompanyFields fields;
    // Set once in the constructor and used only to build the PUT URL.
    std::string companyId;
};
