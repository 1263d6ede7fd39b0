#include "toolrun.h"

#include "constants.h"
#include "desktop.h"
#include "request.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>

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

// Waits for the end; a tool that overruns is stopped, so it cannot go on working after the
// user was told the run failed. True when the tool ended by itself.
bool waitForEnd(QProcess &process, int endWaitMs)
{
    if (process.state() == QProcess::NotRunning || process.waitForFinished(endWaitMs))
        return true;
    process.kill();
    process.waitForFinished(-1);
    return false;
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
    result.errMsg = object.value(QString::fromStdString(keyErrMessage)).toString();
    return result;
}

ToolRunResult ToolRun::run() const
{
    const QString program = toolPath(toolName);
    logCommand(logPrefix, program, loggedArguments);

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.start(QIODevice::ReadWrite);
    process.waitForReadyRead(scaled(firstOutputWaitMs));
    if (!waitForEnd(process, scaled(endWaitMs)))
        return {};
    return readResultLine(QString::fromLocal8Bit(process.readAllStandardError()), pick);
}

QString runForStandardOutput(const std::string &toolName, const QStringList &arguments,
                             const QString &logPrefix, int endWaitMs)
{
    const QString program = toolPath(toolName);
    logCommand(logPrefix, program, arguments);

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.start(QIODevice::ReadWrite);
    waitForEnd(process, scaled(endWaitMs));
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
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
