#pragma once

#include "company.h"
#include "recordtablemodel.h"

#include <string>
#include <vector>

// The companies of the page shown, seven read-only columns; trades and stock markets are named
// through the lookup lists the company list hands in.
class CompanyModel : public vorn::RecordTableModel<vorn::Company>
{
    Q_OBJECT

public:
    explicit CompanyModel(QObject *parent = nullptr);
    ~CompanyModel() override;

    void setCompanyList(std::vector<vorn::Company> companyList)
    {
        setRecords(std::move(companyList));
    }
    // No model signal: the names change on screen when the cells are read again.
    void setTradeList(std::vector<vorn::Trade> tradeList) { trades = std::move(tradeList); }
    void setStockMarketList(std::vector<vorn::StockMarket> marketList)
    {
        stockMarkets = std::move(marketList);
    }
    // A row out of range throws std::out_of_range.
    vorn::Company companyAt(int row) const { return recordAt(row); }

    std::string tradeName(int code) const;
    std::string stockMarketName(int id) const;
    static std::string createTimeText(const std::string &createTime);

private:
    std::vector<vorn::Trade> trades;
    std::vector<vorn::StockMarket> stockMarkets;
};
