#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace testing {

// Records every log line, from any thread, while it lives; the handler in place before it comes
// back at its end. Make it after the test run has started (initTestCase or later): Qt Test installs
// its own handler when the run starts.
class LogRecorder
{
public:
    // `forward`, if given, is also handed every message (the client's own log file, for instance).
    explicit LogRecorder(QtMessageHandler forward = nullptr);
    ~LogRecorder();
    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    QStringList lines() const;
    QString text() const { return lines().join(QLatin1Char('\n')); }
    // Lines containing `part`.
    int count(const QString &part) const;
    void clear();

    // Messages above debug level also go to the handler that was in place (the test's own output).
    void showWarnings() { warningsShown = true; }
    // Called with each line as it is logged, on the logging thread.
    void setOnLine(std::function<void(const QString &)> action);

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable QMutex mutex;
    QStringList recorded;
    std::function<void(const QString &)> onLine;
    QtMessageHandler forwardTo = nullptr;
    QtMessageHandler previous = nullptr;
    LogRecorder *outer = nullptr;
    bool warningsShown = false;
};

} // namespace testing
