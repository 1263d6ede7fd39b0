#pragma once

#include <functional>
#include <string>

namespace kservice {

class Database;

// The two documents of a task's package, JSON texts (format: PACKAGE.md).
struct AnalysisDocuments
{
    std::string manifest; // what was analysed
    std::string report;
};

// Reads the task's settings and its companies' statements and writes its documents. The
// checkpoint is called now and then and may throw to end a task that takes too long.
AnalysisDocuments analysisDocuments(Database &db, const std::string &taskId,
                                    const std::function<void()> &checkpoint);

} // namespace kservice
