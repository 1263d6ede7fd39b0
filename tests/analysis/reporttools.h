#pragma once

#include <QByteArray>
#include <QString>

#include <set>
#include <string>

namespace testing {

// Links the built helper programs of the report pipeline into the program folder's "tools", all
// but those left out; false when one of them is not built.
bool linkReportTools(const QString &programFolder, const std::set<std::string> &left = {});
// Writes a shell script under that name into the program folder's "tools" as a stand-in for the
// helper program; false when it cannot be written.
bool writeShellTool(const QString &programFolder, const std::string &toolName,
                    const QByteArray &body);

} // namespace testing
