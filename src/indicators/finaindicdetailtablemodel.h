#pragma once

#include "finaindic.h"
#include "recordtablemodel.h"

#include <vector>

// The indicators of one page of a package, formula as typed, read-only.
class FinaIndicDetailTableModel : public vorn::RecordTableModel<vorn::FinaIndicDetail>
{
    Q_OBJECT

public:
    explicit FinaIndicDetailTableModel(QObject *parent = nullptr);

    void setItems(const std::vector<vorn::FinaIndicDetail> &items) { setRecords(items); }
    // Throws std::out_of_range past the last row.
    const vorn::FinaIndicDetail &getItem(int row) const { return recordAt(row); }
};
