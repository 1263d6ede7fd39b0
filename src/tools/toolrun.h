#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <string>

namespace vorn {

// What one run of a helper program of the "tools" folder reported.
struct ToolRunResult
{
    // The tool wrote a usable result line (a JSON object with a whole-number "err_code"). Without
    // one the run failed, whatever the tool did: each worker then reports its own fixed message.
    bool hasResultLine = false;
    int errCode = 0;
    QString errMsg;
    QJsonObject line; // the whole result object, for what a tool adds to the two keys
    // The thread's owner asked it to stop (its window went): the tool was ended and nobody waits
    // for a result any more.
    bool stopped = false;
};

// One run of a helper program that reports through a result line ("=====" JSON "=====") on its
// standard error. Blocks the calling thread (a worker thread, never the GUI thread) until the run
// has ended; a tool still running when the end wait runs out, or when the thread is asked to
// stop (QThread::requestInterruption, by the window that owns it), is ended (SIGTERM, so that it
// can remove what it was writing, then SIGKILL after a short grace) and has no result line. A
// window that goes, or ends its runs, lets its threads go (releaseToolThreads) and waits for
// nothing.
struct ToolRun
{
    enum class Pick { FirstLine, LastLine };

    std::string toolName;        // an executable name of the shared constants
    QStringList arguments;       // option names and values; each value stays one argument
    QStringList loggedArguments; // the same as written to the debug log, secrets left out
    QString logPrefix;           // e.g. "UnzipWorker cmd : \t\t"
    int firstOutputWaitMs = 30000;
    int endWaitMs = 300000;
    // How long an ended tool is given after SIGTERM before it is killed.
    static constexpr int defaultStopGraceMs = 2500;
    int stopGraceMs = defaultStopGraceMs;
    Pick pick = Pick::FirstLine;

    ToolRunResult run() const;
};

// Reads the result line out of a tool's standard error text (decoded, not yet trimmed).
ToolRunResult readResultLine(const QString &standardError, ToolRun::Pick pick);

// Runs the worksheet-name tool: waits only for its end and gives its trimmed standard output
// (what it wrote so far when it overran; nothing when its thread was asked to stop).
QString runForStandardOutput(const std::string &toolName, const QStringList &arguments,
                             const QString &logPrefix, int endWaitMs);

// The current thread was asked to stop its work (its owner is going).
bool toolRunStopRequested();

// The arguments with the value after `option` replaced, for the log line.
QStringList withValueHidden(QStringList arguments, const QString &option);

// Test-only: scales every wait of the runs (1.0 = the waits as given).
void setToolWaitScaleForTesting(double scale);

} // namespace vorn
