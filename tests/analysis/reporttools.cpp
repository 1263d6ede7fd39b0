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

} // namespace testing
