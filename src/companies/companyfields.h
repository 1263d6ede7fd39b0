#pragma once

#include "company.h"

#include <QJsonObject>

#include <vector>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace vorn {

// The five inputs the company add and edit forms share, and how their choices become the
// company's trade and stock-market ids.
class CompanyFields
{
public:
    // What is sent before anything is chosen (the stand-in lists 22 as "not listed").
    static constexpr int defaultTradeCode = 1;
    static constexpr int defaultStockMarketId = 22;

    struct Widgets
    {
        QLineEdit *name;
        QComboBox *trade;
        QComboBox *stockMarket;
        QComboBox *reportType;
        QPlainTextEdit *desc;
    };

    CompanyFields(Widgets widgets, std::vector<Trade> trades,
                  std::vector<StockMarket> stockMarkets);

    // Fills the three combo boxes.
    void fill();
    // Chooses the first entry of each combo box, as the add form opens.
    void chooseFirst();
    // Shows a stored company: its trade and stock market found by id.
    void show(const Company &company);

    // The ids of the chosen entries; an index outside the list changes nothing.
    void tradeChanged(int index);
    void stockMarketChanged(int index);

    int tradeCode() const { return trade; }

    // The five fields the forms send; the name as typed.
    Company read() const;
    // Exactly "name", "trade_code", "stock_market", "is_consolidated" and "desc".
    static QJsonObject toJson(const Company &company);

private:
    // Emits activated(index) as a user's choice would, then makes the entry current.
    static void select(QComboBox *combo, int index);

    Widgets ui;
    std::vector<Trade> trades;
    std::vector<StockMarket> stockMarkets;
    int trade = defaultTradeCode;
    int stockMarket = defaultStockMarketId;
};

} // namespace vorn
