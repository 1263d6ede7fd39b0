#pragma once

#include "analysis.h"
#include "servicetestkit.h"

#include <optional>
#include <string>

namespace testing {

// "YYYY-12-31" of the year that many years before the current UTC year.
std::string yearEnd(int yearsBack);

// An analysis task of the account's first company for last year against the year before, made
// under a scenario of the stand-in's test hooks (none: analysed as the service does it); its id,
// or an empty text.
std::string seededTask(servicetest::Harness &harness, const std::string &token,
                       const std::optional<kservice::AnalysisScenario> &scenario);

} // namespace testing
