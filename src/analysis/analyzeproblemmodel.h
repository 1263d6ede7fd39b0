#pragma once

#include "analyze.h"
#include "recordtablemodel.h"

#include <vector>

// The problems of an analysis task: code and description.
class AnalyzeProblemModel : public vorn::RecordTableModel<vorn::AnalyzeProblem>
{
public:
    explicit AnalyzeProblemModel(QObject *parent = nullptr);

    void setProblemList(const std::vector<vorn::AnalyzeProblem> &problems) { setRecords(problems); }

    // What a problem code means; a code the client does not know is shown as the number.
    static QString problemKindText(int code);
};
