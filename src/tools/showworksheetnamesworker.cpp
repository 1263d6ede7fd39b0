/*
 * Runs the name tool on the workbook and hands its trimmed output on as the sheet names.
 */
#include "showworksheetnamesworker.h"

#include "constants.h"
#include "toolrun.h"

namespace {
constexpr int endWaitMs = 30000;
}

void ShowWorksheetNamesWorker::doWork(QString excelFileFullPath)
{
    const QString names = vorn::runForStandardOutput(
        toolShowWorksheetNames, {QStringLiteral("-f"), excelFileFullPath},
        QStringLiteral("shell command of 【show worksheet name】 : \t"), endWaitMs);
    // A thread let go reports nothing; an overrun still reports code 0.
    if (!vorn::toolRunStopRequested())
        emit resultReady(0, QString(), names);
}
