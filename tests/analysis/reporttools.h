#pragma once

#include <QString>

#include <set>
#include <string>

namespace testing {

// Links the built helper programs of the report pipeline into the program folder's "tools", all
// but those left out; false when one of them is not built.
bool linkReportTools(const QString &programFolder, const std::set<std::string> &left = {});

} // namespace testing
