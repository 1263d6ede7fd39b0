#include "toolrun.h"

#include "constants.h"
#include "desktop.h"
#include "request.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace vorn {

namespace {

std::atomic<double> waitScale{1.0};

int scaled(int ms)
{
    return static_cast<int>(ms * waitScale.load());
}

QString quotedIfNeeded(const QString &argument)
{
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) &&
        !argument.contains(QLatin1Char('\t')) && !argument.contains(QLatin1Char('"')))
        return argument;
    QString quoted = argument;
    quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void logCommand(const QString &prefix, const QString &program, const QStringList &arguments)
{
    QStringList parts{quotedIfNeeded(program)};
    for (const QString &argument : arguments)
        parts << quotedIfNeeded(argument);
    qDebug().noquote() << prefix + parts.join(QLatin1Char(' '));
}

// A run waits in steps this long, so that a request to stop is seen at once.
constexpr int waitStepMs = 20;

enum class Waited { Done, TimedOut, Stopped };

// Waits up to `ms` for the tool to end, or with `forOutput` for its first standard output.
Waited waitFor(QProcess &process, int ms, bool forOutput)
{
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning) {
        if (toolRunStopRequested())
            return Waited::Stopped;
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            return Waited::TimedOut;
        const int step = static_cast<int>(std::min<qint64>(left, waitStepMs));
        if (forOutput ? process.waitForReadyRead(step) : process.waitForFinished(step))
            return Waited::Done;
    }
    return Waited::Done;
}

// Starts the tool after logging its command line.
void startTool(QProcess &process, const std::string &toolName, const QStringList &arguments,
               const QString &logPrefix, const QStringList &loggedArguments)
{
    const QString program = toolPath(toolName);
    logCommand(logPrefix, program, loggedArguments);
    process.setProgram(program);
    process.setArguments(arguments);
    process.start(QIODevice::ReadWrite);
}

// Asks the tool to end, so that it can clean up, and kills it when it has not ended in time.
void endTool(QProcess &process, int graceMs)
{
    process.terminate();
    if (process.waitForFinished(graceMs))
        return;
    process.kill();
    process.waitForFinished(-1);
}

// Waits for the end; a tool that overruns, or whose thread is asked to stop, is ended, so it
// cannot go on working after the user was told the run failed or the window went.
Waited waitForEnd(QProcess &process, int firstOutputWaitMs, int endWaitMs,
                  int graceMs = ToolRun::defaultStopGraceMs)
{
    Waited waited = Waited::Done;
    if (firstOutputWaitMs > 0)
        waited = waitFor(process, firstOutputWaitMs, true);
    if (waited != Waited::Stopped)
        waited = waitFor(process, endWaitMs, false);
    if (waited != Waited::Done)
        endTool(process, graceMs);
    return waited;
}

// Only a whole number in the range of int is a code.
bool readCode(const QJsonValue &value, int *code)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return false;
    *code = static_cast<int>(number);
    return true;
}

} // namespace

ToolRunResult readResultLine(const QString &standardError, ToolRun::Pick pick)
{
    const QString frame = QString::fromStdString(toolResultMarker);
    const QStringList lines = standardError.trimmed().split(QStringLiteral("\r\n"));
    QString line;
    for (const QString &candidate : lines) {
        if (candidate.startsWith(frame) && candidate.endsWith(frame)) {
            line = candidate;
            if (pick == ToolRun::Pick::FirstLine)
                break;
        }
    }
    line.remove(frame);
    if (line.isEmpty())
        return {};

    // The tools write ASCII only; anything else did not come from the protocol.
    const QJsonDocument document = QJsonDocument::fromJson(line.toLatin1());
    if (!document.isObject())
        return {};
    const QJsonObject object = document.object();
    ToolRunResult result;
    if (!readCode(object.value(QString::fromStdString(keyErrCode)), &result.errCode))
        return {};
    result.hasResultLine = true;
    result.line = object;
    result.errMsg = object.value(QString::fromStdString(keyErrMessage)).toString();
    return result;
}

ToolRunResult ToolRun::run() const
{
    // A request still queued when the thread was let go starts no tool.
    if (toolRunStopRequested()) {
        ToolRunResult result;
        result.stopped = true;
        return result;
    }
    QProcess process;
    startTool(process, toolName, arguments, logPrefix, loggedArguments);
    const Waited waited =
        waitForEnd(process, scaled(firstOutputWaitMs), scaled(endWaitMs), stopGraceMs);
    if (waited != Waited::Done) {
        ToolRunResult result;
        result.stopped = waited == Waited::Stopped;
        return result;
    }
    return readResultLine(QString::fromLocal8Bit(process.readAllStandardError()), pick);
}

QString runForStandardOutput(const std::string &toolName, const QStringList &arguments,
                             const QString &logPrefix, int endWaitMs)
{
    if (toolRunStopRequested())
        return QString();
    QProcess process;
    startTool(process, toolName, arguments, logPrefix, arguments);
    if (waitForEnd(process, 0, scaled(endWaitMs)) == Waited::Stopped)
        return QString();
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

bool toolRunStopRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

QStringList withValueHidden(QStringList arguments, const QString &option)
{
    for (int i = 0; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == option)
            arguments[i + 1] = QString::fromLatin1(tokenLogMask);
    }
    return arguments;
}

void setToolWaitScaleForTesting(double scale)
{
    waitScale = scale;
}

} // namespace vorn
