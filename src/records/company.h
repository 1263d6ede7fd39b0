#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

// One company ("company-list/"). The company forms build their request bodies themselves.
struct Company
{
    std::string id;
    std::string name;
    std::int32_t trade_code = 0;
    std::int32_t stock_market = 0;
    bool is_consolidated = false;
    std::string create_time;
    std::string desc;
    bool official_approved = false;
    std::int32_t owner = 0;
    std::string owner_name;
};

// One industry ("trade-list/").
struct Trade
{
    std::int32_t id = 0;
    std::string name;
    std::int32_t sorting_factor = 0;
    std::string desc;
    std::string url;
};

// One stock market ("stock-market-list/").
struct StockMarket
{
    std::int32_t id = 0;
    std::string name;
    std::int32_t sorting_factor = 0;
    std::string desc;
    std::string url;
};

// One financial statement or statement template ("fina-stat-list/"), its summary only.
struct FinaStat
{
    std::string url;
    std::string id;
    std::string name;
    bool is_template = false;
    bool is_listed_company_template = false;
    std::uint32_t type = 0;
    std::uint32_t trade = 1;
    bool official_release = false;
    std::string company;
    std::uint32_t period_type = 0;
    std::string period = "2021-12-31";
    std::int32_t currency_type = 0;
    // Kept for the forms; no JSON key reads or writes them.
    std::int32_t spare_int1 = 0;
    std::int32_t spare_int2 = 100;
    std::int32_t spare_int3 = 1;
    std::string create_user_name = "????";
    std::string create_time;
    std::string desc;
};

void parseCompanies(const QJsonArray &array, std::vector<Company> &companies);
void parseTrades(const QJsonArray &array, std::vector<Trade> &trades);
void parseStockMarkets(const QJsonArray &array, std::vector<StockMarket> &markets);
void parseFinaStats(const QJsonArray &array, std::vector<FinaStat> &stats);

// Inserts the template key set (asTemplate) or the statement key set into obj.
void finaStatToJson(const FinaStat &stat, QJsonObject &obj, bool asTemplate);

} // namespace vorn
