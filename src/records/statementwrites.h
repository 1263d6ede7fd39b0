#pragma once

#include "write.h"

#include <memory>
#include <string>

namespace vorn {

// The writes into one statement's line items, whichever window, tree or tool sends them: amounts,
// the add and edit windows' saves, moves, deletes, import rows. They go out one at a time, and a
// view of the statement reads it back only once they have settled.
using StatementWrites = WriteTarget;
std::shared_ptr<StatementWrites> statementWrites(const std::string &statementId);

// Holds the statement as a write does for as long as this lives (an edit waiting, an import).
class StatementWrite : public WriteHold
{
public:
    explicit StatementWrite(const std::string &statementId)
        : WriteHold(statementWrites(statementId))
    {}
};

} // namespace vorn
