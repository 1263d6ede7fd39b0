/*
 * Binds the five company inputs to the trade and stock-market lookup lists. fill puts the names
 * into the combo boxes, and show or chooseFirst set a starting choice. The owner forwards each
 * activated index to tradeChanged or stockMarketChanged, which turn it into that entry's id. read
 * then builds a Company from the kept ids, the report-type position and the texts, and toJson
 * gives the request body.
 */
#include "companyfields.h"

#include "constants.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace vorn {

namespace {

// The first match wins; for example, ids {3, 7} and id 7 give 1, and an absent id gives -1.
template<typename Entry> int positionOfId(const std::vector<Entry> &entries, int id)
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].id == id)
            return static_cast<int>(i);
    }
    return -1;
}

template<typename Entry> bool inRange(const std::vector<Entry> &entries, int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < entries.size();
}

} // namespace

CompanyFields::CompanyFields(Widgets widgets, std::vector<Trade> trades,
                             std::vector<StockMarket> stockMarkets)
    : ui(widgets)
    , trades(std::move(trades))
    , stockMarkets(std::move(stockMarkets))
{}

void CompanyFields::fill()
{
    for (const Trade &t : trades)
        ui.trade->addItem(QString::fromStdString(t.name));
    for (const StockMarket &m : stockMarkets)
        ui.stockMarket->addItem(QString::fromStdString(m.name));
    ui.reportType->addItem(QString::fromStdString(reportKindNormal));
    ui.reportType->addItem(QString::fromStdString(reportKindConsolidated));
}

void CompanyFields::chooseFirst()
{
    // The owners' connections carry these into tradeChanged and stockMarketChanged; with an empty
    // list, index 0 is out of range there and changes nothing.
    emit ui.trade->activated(0);
    emit ui.stockMarket->activated(0);
    emit ui.reportType->activated(0);
}

void CompanyFields::show(const Company &company)
{
    ui.name->setText(QString::fromStdString(company.name));
    ui.desc->setPlainText(QString::fromStdString(company.desc));

    // A trade the list does not hold shows no entry and keeps the company's code.
    trade = company.trade_code;
    // With -1, select emits nothing, so no handler replaces the code set just above, and
    // setCurrentIndex(-1) leaves the box empty.
    select(ui.trade, positionOfId(trades, company.trade_code));

    const int market = positionOfId(stockMarkets, company.stock_market);
    // Unlike the trade, an unknown market falls back to the first entry, and its activated(0)
    // makes that entry's id the market.
    select(ui.stockMarket, market < 0 ? 0 : market);

    select(ui.reportType, company.is_consolidated ? 1 : 0);
}

void CompanyFields::select(QComboBox *combo, int index)
{
    if (index >= 0)
        emit combo->activated(index);
    combo->setCurrentIndex(index);
}

void CompanyFields::tradeChanged(int index)
{
    if (inRange(trades, index))
        trade = trades[static_cast<std::size_t>(index)].id;
}

void CompanyFields::stockMarketChanged(int index)
{
    if (inRange(stockMarkets, index))
        stockMarket = stockMarkets[static_cast<std::size_t>(index)].id;
}

Company CompanyFields::read() const
{
    Company company;
    company.name = ui.name->text().toStdString();
    // The ids come from the kept values, not from the boxes' current positions.
    company.trade_code = trade;
    company.stock_market = stockMarket;
    company.is_consolidated = ui.reportType->currentIndex() != 0;
    company.desc = ui.desc->toPlainText().toStdString();
    return company;
}

QJsonObject CompanyFields::toJson(const Company &company)
{
    return QJsonObject{{"name", QString::fromStdString(company.name)},
                       {"trade_code", company.trade_code},
                       {"stock_market", company.stock_market},
                       {"is_consolidated", company.is_consolidated},
                       {"desc", QString::fromStdString(company.desc)}};
}

} // namespace vorn
