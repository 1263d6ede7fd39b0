/*
 * Creates an analysis task through the service harness. It first posts a period setting for the
 * year end one year back, compared with two years back. It then posts an analysis action for the
 * account's first company while the given scenario and test hooks are active, and resets both
 * afterwards. The task's id is returned, or an empty string.
 */
#include "seededtask.h"

#include <ctime>

namespace testing {

using servicetest::json;

// gmtime_r is the POSIX thread-safe form of gmtime. In year Y, yearEnd(1) gives "(Y-1)-12-31".
std::string yearEnd(int yearsBack)
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return std::to_string(utc.tm_year + 1900 - yearsBack) + "-12-31";
}

std::string seededTask(servicetest::Harness &harness, const std::string &token,
                       const std::optional<kservice::AnalysisScenario> &scenario)
{
    const json comparer{{"period", yearEnd(2)}, {"period_type", 0}};
    const json setting = harness
                             .post("/api/analyze-period-setting-core-list/",
                                   json{{"name", "甲"},
                                        {"is_template", false},
                                        {"period_type", 0},
                                        {"period", yearEnd(1)},
                                        {"comparers", json::array({comparer})}},
                                   token)
                             .value();
    // Test hooks are enabled only when a scenario is given.
    harness.service().setTestHooksEnabled(scenario.has_value());
    harness.service().analyzer().setScenario(scenario);
    const json task = harness
                          .post("/api/analyze-action-list/",
                                json{{"company", harness.firstCompanyId(token)},
                                     {"period_setting", setting.value("id", std::string())},
                                     {"state", 0},
                                     {"competitors", ""},
                                     {"chapters", "0"}},
                                token)
                          .value();
    // Both are reset right after the post, so later requests are analysed normally.
    harness.service().analyzer().setScenario(std::nullopt);
    harness.service().setTestHooksEnabled(false);
    // A reply that is not a JSON object yields an empty id.
    return task.is_object() ? task.value("id", std::string()) : std::string();
}

} // namespace testing
