#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kservice {

class Database;

// The two documents of a task's package, JSON texts (format: PACKAGE.md).
struct AnalysisDocuments
{
    std::string manifest; // what was analysed
    std::string report;
};

struct AnalysisPeriod
{
    std::string period;
    int type = 0;
};

// Thrown while a task reads its inputs when a company or statement it analyses is gone: the
// problems (code 1) the task ends with, the same texts a new task lists.
struct MissingInputs
{
    std::vector<std::string> problems;
};

// A task lists at most this many problems with its inputs, then how many more there are.
constexpr std::size_t listedInputProblems = 10;

// Thrown when a task's report would pass maxReportBytes; a report is written and packed whole,
// so the bound keeps what a task holds, and how long it packs, within reach.
struct ReportTooLarge
{
};
constexpr std::size_t maxReportBytes = std::size_t(32) << 20;

// One text for each company of the task that is gone, each statement (balance sheet, income,
// cash flow) its companies lack for a period and each kind of statement a company holds more
// than once for a period (it could not tell which to read); the periods are taken once each. At
// most listedInputProblems of them, then one that counts the rest.
std::vector<std::string> missingStatements(Database &db, const std::vector<std::string> &companies,
                                           const std::vector<AnalysisPeriod> &periods);

// A task's estimated work, from what it reads when it starts: its periods times its companies
// times the formula evaluations of each (one for the statements read, and each indicator once for
// every section it shows in, a long formula counting as several). One unit is some 25 µs alone.
std::uint64_t estimatedWork(Database &db, const std::string &taskId);

// Reads the task's settings and its companies' statements and writes its documents. Once the
// settings and indicators are read, started() gets the task's estimated work from them. The
// checkpoint is called now and then. Either may throw to end the task; a company or statement
// that is gone throws MissingInputs.
AnalysisDocuments analysisDocuments(Database &db, const std::string &taskId,
                                    const std::function<void(std::uint64_t work)> &started,
                                    const std::function<void()> &checkpoint);

} // namespace kservice
