#include "reporttools.h"

#include "constants.h"

#include <QDir>
#include <QFile>

namespace testing {

bool linkReportTools(const QString &programFolder, const std::set<std::string> &left)
{
    const QString tools = programFolder + QStringLiteral("/tools/");
    QDir().mkpath(tools);
    for (const std::string &tool : {toolDownloadFile, toolUnzip, toolExportToWord}) {
        if (left.count(tool))
            continue;
        const QString name = QString::fromStdString(tool);
        const QString built = qEnvironmentVariable("KAVRELO_BIN_DIR") + QStringLiteral("/tools/");
        if (!QFile::exists(built + name) || !QFile::link(built + name, tools + name))
            return false;
    }
    return true;
}

bool writeShellTool(const QString &programFolder, const std::string &toolName,
                    const QByteArray &body)
{
    QFile tool(programFolder + QStringLiteral("/tools/") + QString::fromStdString(toolName));
    if (!tool.open(QIODevice::WriteOnly))
        return false;
    tool.write("#!/bin/sh\n" + body);
    tool.close();
    return tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ExeOwner);
}

} // namespace testing
