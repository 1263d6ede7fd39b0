#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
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

// Writes a zip archive of these entries (name, bytes), each encrypted with AES-256 under the
// password, or not encrypted when it is empty; false when it cannot be written.
bool writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &entries,
              const QString &password);

} // namespace testing
