#pragma once

#include "workbook.h"

#include <QString>

namespace vorn::tool {

// What an amount cell holds for the import: a number the service takes, or why not.
struct Amount
{
    bool numeric = false; // a number cell or a number's text, whether or not it may be written
    double value = 0;
    QString problem; // empty when the amount may be written; else the reason, in words

    bool writable() const { return problem.isEmpty(); }
};

// A number cell, or a text of digits with "," or "，" only between groups of three before the
// point, is an amount when it is finite and within the service's range, and not hidden under a
// merged cell.
Amount readAmount(const Cell &cell);

} // namespace vorn::tool
