/*
 * Describes the company table as seven header-and-text-function pairs handed to RecordTableModel.
 * The trade and market columns look their names up at the moment a cell is read, in lists that the
 * list window sets separately.
 */
#include "companymodel.h"

#include "helpers.h"

using vorn::text;

namespace {

// Given for any code with no entry in the lookup list, which includes every code before the list
// is set.
const char *const unknownIdText = "error id, todo";

} // namespace

CompanyModel::CompanyModel(QObject *parent)
    : RecordTableModel(
          {{QStringLiteral("公司id"), [](const vorn::Company &c) { return text(c.id); }},
           {QStringLiteral("公司名"), [](const vorn::Company &c) { return text(c.name); }},
           {QStringLiteral("行业"),
            [this](const vorn::Company &c) { return text(tradeName(c.trade_code)); }},
           {QStringLiteral("股票市场"),
            [this](const vorn::Company &c) { return text(stockMarketName(c.stock_market)); }},
           {QStringLiteral("创建时间"),
            [](const vorn::Company &c) { return text(createTimeText(c.create_time)); }},
           {QStringLiteral("简介"), [](const vorn::Company &c) { return text(c.desc); }},
           {QStringLiteral("官方认证"),
            [](const vorn::Company &c) {
                return c.official_approved ? QStringLiteral("是") : QStringLiteral("否");
            }}},
          parent)
{}

CompanyModel::~CompanyModel() = default;

std::string CompanyModel::tradeName(int code) const
{
    // A linear search in which the first entry with the code wins.
    for (const vorn::Trade &trade : trades) {
        if (trade.id == code)
            return trade.name;
    }
    return unknownIdText;
}

std::string CompanyModel::stockMarketName(int id) const
{
    for (const vorn::StockMarket &market : stockMarkets) {
        if (market.id == id)
            return market.name;
    }
    return unknownIdText;
}

std::string CompanyModel::createTimeText(const std::string &createTime)
{
    // Turns the stored ISO time text into local time text for the creation-time column.
    return vorn::isoToLocalTimeText(createTime);
}
