/*
 * Reads companies, industries, stock markets and statement summaries from JSON arrays, appending
 * one record per element through the jsonfields helpers. It also writes a statement summary back
 * as a request body. Industries and stock markets share one reader template because their fields
 * match.
 */
#include "company.h"

#include "jsonfields.h"

namespace vorn {

using namespace jsonfields;

namespace {

// Record must have id and sorting_factor readable as ints, and name, desc and url as text.
template<typename Record> void readTradeLike(const QJsonObject &obj, Record &r)
{
    r.id = readInt(obj, QStringLiteral("id"));
    r.name = readText(obj, QStringLiteral("name"));
    r.sorting_factor = readInt(obj, QStringLiteral("sorting_factor"));
    r.desc = readText(obj, QStringLiteral("desc"));
    r.url = readText(obj, QStringLiteral("url"));
}

} // namespace

void parseCompanies(const QJsonArray &array, std::vector<Company> &companies)
{
    appendEach(array, companies, [](const QJsonObject &obj, Company &c) {
        // A company's id is read as text, while industry and market ids are read as ints.
        c.id = readText(obj, QStringLiteral("id"));
        c.name = readText(obj, QStringLiteral("name"));
        c.trade_code = readInt(obj, QStringLiteral("trade_code"));
        c.stock_market = readInt(obj, QStringLiteral("stock_market"));
        c.is_consolidated = readFlag(obj, QStringLiteral("is_consolidated"));
        c.create_time = readText(obj, QStringLiteral("create_time"));
        c.desc = readText(obj, QStringLiteral("desc"));
        c.official_approved = readFlag(obj, QStringLiteral("official_approved"));
        c.owner = readInt(obj, QStringLiteral("owner"));
        c.owner_name = readText(obj, QStringLiteral("owner_name"));
    });
}

void parseTrades(const QJsonArray &array, std::vector<Trade> &trades)
{
    appendEach(array, trades, readTradeLike<Trade>);
}

void parseStockMarkets(const QJsonArray &array, std::vector<StockMarket> &markets)
{
    appendEach(array, markets, readTradeLike<StockMarket>);
}

void parseFinaStats(const QJsonArray &array, std::vector<FinaStat> &stats)
{
    // The spare ints are not read, so they keep whatever the record already held.
    appendEach(array, stats, [](const QJsonObject &obj, FinaStat &s) {
        s.url = readText(obj, QStringLiteral("url"));
        s.id = readText(obj, QStringLiteral("id"));
        s.name = readText(obj, QStringLiteral("name"));
        s.is_template = readFlag(obj, QStringLiteral("is_template"));
        s.is_listed_company_template = readFlag(obj, QStringLiteral("is_listed_company_template"));
        s.type = readUnsigned(obj, QStringLiteral("type"));
        s.trade = readUnsigned(obj, QStringLiteral("trade"));
        s.official_release = readFlag(obj, QStringLiteral("official_release"));
        s.company = readText(obj, QStringLiteral("company"));
        s.period_type = readUnsigned(obj, QStringLiteral("period_type"));
        s.period = readText(obj, QStringLiteral("period"));
        s.currency_type = readInt(obj, QStringLiteral("currency_type"));
        s.create_user_name = readText(obj, QStringLiteral("create_user_name"));
        s.create_time = readText(obj, QStringLiteral("create_time"));
        s.desc = readText(obj, QStringLiteral("desc"));
    });
}

// The key set follows asTemplate, not stat.is_template, and both sets carry name, is_template and
// desc.
void finaStatToJson(const FinaStat &stat, QJsonObject &obj, bool asTemplate)
{
    obj.insert(QStringLiteral("name"), textValue(stat.name));
    obj.insert(QStringLiteral("is_template"), asTemplate);
    if (asTemplate) {
        obj.insert(QStringLiteral("is_listed_company_template"), stat.is_listed_company_template);
        obj.insert(QStringLiteral("type"), number(stat.type));
        obj.insert(QStringLiteral("trade"), number(stat.trade));
    } else {
        // A statement always sends false here, whatever stat holds.
        obj.insert(QStringLiteral("is_listed_company_template"), false);
        obj.insert(QStringLiteral("official_release"), stat.official_release);
        obj.insert(QStringLiteral("type"), number(stat.type));
        obj.insert(QStringLiteral("company"), textValue(stat.company));
        obj.insert(QStringLiteral("period_type"), number(stat.period_type));
        obj.insert(QStringLiteral("period"), textValue(stat.period));
    }
    obj.insert(QStringLiteral("desc"), textValue(stat.desc));
}

} // namespace vorn
