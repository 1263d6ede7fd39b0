/*
 * Gives each statement id its write target under a "fina-stat:" key.
 */
#include "statementwrites.h"

namespace vorn {

std::shared_ptr<StatementWrites> statementWrites(const std::string &statementId)
{
    return WriteTarget::of("fina-stat:" + statementId);
}

} // namespace vorn
