#pragma once

#include "finaindic.h"
#include "recordtablemodel.h"

#include <vector>

// The packages of one page: name, creation time, creator and description, read-only.
class FinaIndicSummaryTableModel : public vorn::RecordTableModel<vorn::FinaIndicSummary>
{
    Q_OBJECT

public:
    explicit FinaIndicSummaryTableModel(QObject *parent = nullptr);

    void setItems(const std::vector<vorn::FinaIndicSummary> &items) { setRecords(items); }
    // Throws std::out_of_range past the last row.
    const vorn::FinaIndicSummary &getItem(int row) const { return recordAt(row); }
};
