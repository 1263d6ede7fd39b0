/*
 * Routes every Qt message to the newest living recorder through one process-wide atomic pointer.
 * Construction pushes the recorder and installs the static handler, and destruction restores both,
 * so recorders must be destroyed in reverse order of creation. The mutex guards the lines and the
 * callback, while callbacks run unlocked.
 */
#include "logrecorder.h"

#include <QAtomicPointer>

namespace testing {

namespace {
QAtomicPointer<LogRecorder> current;
}

LogRecorder::LogRecorder(QtMessageHandler forward)
    : forwardTo(forward)
{
    // Keeps the recorder it displaced, so an inner one's end reinstates the outer.
    outer = current.fetchAndStoreOrdered(this);
    previous = qInstallMessageHandler(&LogRecorder::record);
}

LogRecorder::~LogRecorder()
{
    qInstallMessageHandler(previous);
    current.storeRelease(outer);
}

void LogRecorder::record(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogRecorder *self = current.loadAcquire();
    if (!self)
        return;
    std::function<void(const QString &)> action;
    {
        QMutexLocker locker(&self->mutex);
        self->recorded << message;
        // The callback is copied under the lock and called after it, so it may call lines() or
        // count() without relocking the non-recursive mutex.
        action = self->onLine;
    }
    if (action)
        action(message);
    if (self->forwardTo)
        self->forwardTo(type, context, message);
    // Debug messages never reach the previous handler.
    if (self->warningsShown && type != QtDebugMsg && self->previous)
        self->previous(type, context, message);
}

QStringList LogRecorder::lines() const
{
    QMutexLocker locker(&mutex);
    return recorded;
}

int LogRecorder::count(const QString &part) const
{
    return lines().filter(part).size();
}

void LogRecorder::clear()
{
    QMutexLocker locker(&mutex);
    recorded.clear();
}

void LogRecorder::setOnLine(std::function<void(const QString &)> action)
{
    QMutexLocker locker(&mutex);
    onLine = std::move(action);
}

} // namespace testing
