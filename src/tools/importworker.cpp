#include "importworker.h"

#include "constants.h"
#include "kavrelo_config.h"
#include "session.h"
#include "toolrun.h"

void ImportWorker::doWork(QString finaStatId, QString excelFileFullPath, QString workSheetName)
{
    // One consistent copy: the GUI thread may sign out or in while this thread runs.
    const vorn::SessionSnapshot session = vorn::takeSessionSnapshot();

    vorn::ToolRun run;
    run.toolName = toolImportFromExcel;
    run.arguments = QStringList{QStringLiteral("-a"), QString::fromStdString(session.apiRootUrl),
                                QStringLiteral("-t"), QString::fromStdString(session.apiToken),
                                QStringLiteral("-s"), finaStatId,
                                QStringLiteral("-f"), excelFileFullPath,
                                QStringLiteral("-n"), workSheetName};
    run.loggedArguments = vorn::withValueHidden(run.arguments, QStringLiteral("-t"));
    run.logPrefix = QStringLiteral("shell command of 【importing excel】 : \t");
    run.firstOutputWaitMs = 30000;
    run.endWaitMs = 300000;
    // A stopped import ends once the row it is writing has its answer, within the tool's time
    // limit for a transfer.
    run.stopGraceMs = KAVRELO_TOOL_TRANSFER_TIMEOUT_MS + 5000;
    run.pick = vorn::ToolRun::Pick::LastLine;

    const vorn::ToolRunResult result = run.run();
    if (result.stopped)
        return;
    const QString unknownError = QString::fromStdString(msgExcelImportUnknownError);
    if (!result.hasResultLine) {
        emit resultReady(-1, unknownError, -1);
        return;
    }
    // The tool's message also on success: how many rows it wrote and which it skipped.
    const int imported = result.line.value(QStringLiteral("imported")).toInt(0);
    if (result.errCode == 0)
        emit resultReady(0, result.errMsg, imported);
    else
        emit resultReady(-1, result.errMsg.isEmpty() ? unknownError : result.errMsg, imported);
}
