#pragma once

// What a task reads, shared by the reading of its inputs and the writing of its report.

#include "analysisreport.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kservice::task {

inline const char *const periodKindNames[] = {"年报", "半年报", "季报", "月报"};
inline const char *const chapterNames[] = {"完整分析",       "盈利能力分析", "偿债能力分析",
                                           "资产负债表分析", "利润表分析",   "现金流量分析",
                                           "杜邦分析",       "营运能力分析"};

// The seeded indicators by chapter; indicators of other codes get a section of their own.
inline const std::map<std::string, std::set<int>> chaptersOfCode = {
    {"mll", {1, 4}},   {"jll", {1, 4, 6}}, {"roe", {1, 6}},    {"ldbl", {2, 3}}, {"sdbl", {2, 3}},
    {"zcfzl", {2, 3}}, {"xjllbl", {2, 5}}, {"zzczzl", {6, 7}}, {"roa", {1, 6}},  {"yylrl", {1, 4}},
    {"xjbl", {2}},     {"cqbl", {2, 3}},   {"qycs", {3, 6}},   {"yszkzzl", {7}}, {"chzzl", {7}},
};

using Period = AnalysisPeriod;
// Two periods of one date differ by their kind.
using PeriodKey = std::pair<std::string, int>;

inline PeriodKey keyOf(const Period &period)
{
    return {period.period, period.type};
}

struct Company
{
    std::string id;
    std::string name;
};

struct Indicator
{
    std::string code, name, formula;
};

struct Inputs
{
    std::string taskId;
    Company company;
    std::vector<Company> competitors;
    Period analysed;
    std::vector<Period> comparers;
    std::string chapters;
    int unit = 0;
    bool separator = false;
    std::vector<Indicator> indicators;
    // amounts[company id][period] = code -> amount
    std::map<std::string, std::map<PeriodKey, std::map<std::string, double>>> amounts;
    // Dates of the task's periods that come in more than one kind.
    std::set<std::string> sharedDates;
};

inline std::string periodText(const Period &period)
{
    return period.period + periodKindNames[std::clamp(period.type, 0, 3)];
}

inline std::vector<Company> allCompanies(const Inputs &in)
{
    std::vector<Company> all{in.company};
    all.insert(all.end(), in.competitors.begin(), in.competitors.end());
    return all;
}

inline std::vector<Period> allPeriods(const Inputs &in)
{
    std::vector<Period> periods{in.analysed};
    periods.insert(periods.end(), in.comparers.begin(), in.comparers.end());
    return periods;
}

// The chapters a task shows: one, or all seven for "0".
inline std::vector<int> chaptersOf(const Inputs &in)
{
    const int asked = in.chapters.size() == 1 ? in.chapters[0] - '0' : 0;
    if (asked >= 1 && asked <= 7)
        return {asked};
    return {1, 2, 3, 4, 5, 6, 7};
}

// The report's JSON text, written as it is made; past maxReportBytes it throws ReportTooLarge.
std::string writeReport(const Inputs &in, const std::function<void()> &checkpoint);
std::string manifestText(const Inputs &in);

} // namespace kservice::task
