#include "logging.h"

#include "helpers.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTextStream>

#include <cstdlib>

namespace vorn {

namespace {

std::function<QDateTime()> &clockSlot()
{
    static std::function<QDateTime()> clock;
    return clock;
}

QMutex &writeMutex()
{
    static QMutex mutex;
    return mutex;
}

const char *levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtWarningMsg:
        return "WARNING";
    case QtCriticalMsg:
        return "CRITICAL";
    case QtFatalMsg:
        return "FATAL";
    case QtInfoMsg:
        return "INFO";
    }
    return "DEBUG";
}

} // namespace

void setLogClock(std::function<QDateTime()> clock)
{
    QMutexLocker locker(&writeMutex());
    clockSlot() = std::move(clock);
}

QString formatLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
                      const QDateTime &now)
{
    // Concatenated, not arg()-chained: a message may itself hold "%1".
    return now.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral(" --- [") +
           QLatin1String(levelWord(type)) + QStringLiteral("]: ") + message +
           QStringLiteral(" --- [File]: ") + QString::fromUtf8(context.file ? context.file : "") +
           QStringLiteral(" --- [Line]: ") + QString::number(context.line) + QLatin1Char('\n');
}

QString logFilePath(const QDateTime &now)
{
    return QStringLiteral("log/log") + now.toLocalTime().toString(QStringLiteral("-yyyy-MM-dd")) +
           QStringLiteral(".txt");
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // One lock around the whole write keeps lines of different threads whole.
        QMutexLocker locker(&writeMutex());
        const QDateTime now = clockSlot() ? clockSlot()() : QDateTime::currentDateTimeUtc();
        const QString path = logFilePath(now);
        QFile file(path);
        // The file of the day is mostly there already: folder and file are made only when the
        // file is missing, which saves most of the file system calls of a line.
        bool open = file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly);
        if (!open && !QFile::exists(path)) {
            QDir().mkpath(QStringLiteral("log"));
            makeOwnerOnlyFile(path);
            open = file.open(QIODevice::WriteOnly | QIODevice::Append);
        }
        if (open) {
            QTextStream stream(&file);
            stream << formatLogLine(type, context, message, now);
            stream.flush();
            file.close();
        }
    }
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace vorn
