#include "statementwrites.h"

#include <map>

namespace vorn {

std::shared_ptr<StatementWrites> StatementWrites::of(const std::string &statementId)
{
    // Windows and tools of one statement must see each other's writes: whoever holds the entry
    // keeps it, and it goes with the last of them.
    static std::map<std::string, std::weak_ptr<StatementWrites>> held;
    for (auto it = held.begin(); it != held.end();)
        it = it->second.expired() ? held.erase(it) : std::next(it);
    std::shared_ptr<StatementWrites> writes = held[statementId].lock();
    if (!writes) {
        writes.reset(new StatementWrites);
        held[statementId] = writes;
    }
    return writes;
}

void StatementWrites::started()
{
    ++writesOut;
    ++startedCount;
}

void StatementWrites::ended()
{
    if (writesOut > 0 && --writesOut == 0)
        emit settled();
}

StatementWrite::StatementWrite(const std::string &statementId)
    : writes(StatementWrites::of(statementId))
{
    writes->started();
}

StatementWrite::~StatementWrite()
{
    writes->ended();
}

} // namespace vorn
