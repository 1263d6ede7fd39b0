#pragma once

#include "company.h"
#include "recordtablemodel.h"

#include <string>
#include <vector>

// Statement summaries, one per row: a company's statements (statement mode) or the statement
// templates (template mode). Codes are shown as the texts the user reads.
class FinaStatTableModel : public vorn::RecordTableModel<vorn::FinaStat>
{
    Q_OBJECT

public:
    FinaStatTableModel(bool templateMode, QObject *parent);

    // The model's own record of a row, valid until the next setItems; a row beyond the end
    // throws std::out_of_range.
    vorn::FinaStat *getItem(unsigned row);
    void setItems(const std::vector<vorn::FinaStat> &items) { setRecords(items); }
    void setTrades(const std::vector<vorn::Trade> &list) { trades = list; }

    static std::string statTypeText(int code);
    static std::string periodTypeText(int code);
    std::string tradeNameById(int id) const;
    static std::string timeText(const std::string &isoTime);

private:
    static std::vector<Column> columnsFor(bool templateMode, const FinaStatTableModel *self);

    bool templateMode;
    std::vector<vorn::Trade> trades;
};
