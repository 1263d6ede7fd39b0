#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace vorn {

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Formats one log line; exposed for tests.
QString formatLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
                      const QDateTime &now);
// "log/log-yyyy-MM-dd.txt" for the local date of now.
QString logFilePath(const QDateTime &now);

// The clock of the log handler; tests fix it. An empty function restores the real clock.
void setLogClock(std::function<QDateTime()> clock);

} // namespace vorn
