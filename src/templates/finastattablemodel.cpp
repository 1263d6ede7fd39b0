/*
 * Table model for statement summaries, built on the shared record table. The column set is fixed
 * at construction by the template flag. Each column pairs a header with a function that turns one
 * FinaStat into text. The static helpers map stored codes to display texts, and the trade column
 * looks up names in a list the owner sets with setTrades.
 */
#include "finastattablemodel.h"

#include "constants.h"
#include "helpers.h"

#include <QtDebug>

using vorn::text;

// The columns and an error message string go to the record table base. The template flag is also
// kept.
FinaStatTableModel::FinaStatTableModel(bool templateMode, QObject *parent)
    : RecordTableModel(columnsFor(templateMode, this), parent,
                       QStringLiteral("unexpected column happened."))
    , templateMode(templateMode)
{}

// The industry column reads the model's trade list, filled after construction.
std::vector<FinaStatTableModel::Column>
FinaStatTableModel::columnsFor(bool asTemplates, const FinaStatTableModel *self)
{
    using S = vorn::FinaStat;
    // The first three columns are common to both modes; only the name header differs.
    std::vector<Column> columns = {
        {QStringLiteral("报表id"), [](const S &s) { return text(s.id); }},
        {asTemplates ? QStringLiteral("报表模板名称") : QStringLiteral("报表名称"),
         [](const S &s) { return text(s.name); }},
        {QStringLiteral("类型"),
         [](const S &s) { return text(statTypeText(static_cast<int>(s.type))); }},
    };
    if (asTemplates) {
        // Captures self and reads trades when a cell is drawn, so trades set after construction
        // still show.
        columns.push_back({QStringLiteral("行业"), [self](const S &s) {
                               return text(self->tradeNameById(static_cast<int>(s.trade)));
                           }});
        columns.push_back({QStringLiteral("模板类型"), [](const S &s) {
                               return s.is_listed_company_template ? QStringLiteral("合并报表模板")
                                                                   : QStringLiteral("普通报表模板");
                           }});
        columns.push_back({QStringLiteral("官方验证"), [](const S &s) {
                               return s.official_release ? QStringLiteral("是")
                                                         : QStringLiteral("否");
                           }});
    } else {
        // In statement mode the three extra columns are period type, period and currency. The
        // currency column gives the same first entry of currencyNames for every row.
        columns.push_back({QStringLiteral("会计期间类型"), [](const S &s) {
                               return text(periodTypeText(static_cast<int>(s.period_type)));
                           }});
        columns.push_back({QStringLiteral("会计期间"), [](const S &s) { return text(s.period); }});
        columns.push_back(
            {QStringLiteral("货币"), [](const S &) { return text(currencyNames[0]); }});
    }
    // Both modes end with the same three columns, so either mode has nine.
    columns.push_back(
        {QStringLiteral("创建者"), [](const S &s) { return text(s.create_user_name); }});
    columns.push_back(
        {QStringLiteral("创建时间"), [](const S &s) { return text(timeText(s.create_time)); }});
    columns.push_back({QStringLiteral("简介"), [](const S &s) { return text(s.desc); }});
    return columns;
}

vorn::FinaStat *FinaStatTableModel::getItem(unsigned row)
{
    // Hands out the address of the model's own record, so the pointer lasts only until setItems
    // replaces the records.
    return &recordAt(static_cast<int>(row));
}

std::string FinaStatTableModel::statTypeText(int code)
{
    // Codes 0 to 3 follow the same order as the type combo box in the change form.
    switch (code) {
    case 0:
        return statTypeBalanceSheet;
    case 1:
        return statTypeIncome;
    case 2:
        return statTypeCashFlow;
    case 3:
        return statTypeEquity;
    // An unknown code is logged and shown as the balance sheet text.
    default:
        qWarning() << "unexpected type code happened.";
        return statTypeBalanceSheet;
    }
}

std::string FinaStatTableModel::periodTypeText(int code)
{
    switch (code) {
    case 0:
        return periodTypeYear;
    case 1:
        return periodTypeHalfYear;
    case 2:
        return periodTypeQuarter;
    case 3:
        return periodTypeMonth;
    // An unknown code is logged and shown as the year text.
    default:
        qWarning() << "unexpected period type code happened.";
        return periodTypeYear;
    }
}

std::string FinaStatTableModel::tradeNameById(int id) const
{
    // A linear search by trade id, not by position in the list.
    for (const vorn::Trade &trade : trades) {
        if (trade.id == id)
            return trade.name;
    }
    // An id not found in the list shows this fixed text.
    return "error id, todo";
}

std::string FinaStatTableModel::timeText(const std::string &isoTime)
{
    return vorn::isoToLocalTimeText(isoTime);
}
