/*
 * Backs the window-lifetime hooks declared with ChildWindow. One WindowUse object carries two
 * signals, a coalesced notice that window use may have ended and a notice of writes with unknown
 * outcome, and the free functions connect to or emit them. retireWindow hides a window and deletes
 * it later at once, or, while writeOut reports a write of it, counts it and re-checks on each
 * end-of-use notice.
 */
#include "childwindow.h"

#include <QCoreApplication>
#include <QWidget>
#include <QtDebug>

#include <memory>

namespace vorn {

namespace {

// Tells of ends of window use, at most one notice waiting at a time.
class WindowUse : public QObject
{
    Q_OBJECT

public:
    static WindowUse &instance()
    {
        static WindowUse use;
        return use;
    }

    void post()
    {
        // Posts made before the queued call runs yield a single ended().
        if (posted)
            return;
        posted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before emitting, so a slot that posts again gets a fresh notice.
                posted = false;
                emit ended();
            },
            Qt::QueuedConnection);
    }

signals:
    void ended();
    void writeOutcomeUnknown(const QWidget *window);

private:
    bool posted = false;
};

// Windows retired while writing; each removes itself once deleted.
int retiredWriters = 0;

} // namespace

QMetaObject::Connection whenWindowUseEnds(QObject *context, std::function<void()> action)
{
    return QObject::connect(&WindowUse::instance(), &WindowUse::ended, context, std::move(action));
}

void windowUseMayHaveEnded()
{
    // Without an application object there is no event loop to queue into, so nothing is posted.
    if (QCoreApplication::instance())
        WindowUse::instance().post();
}

QMetaObject::Connection whenWriteOutcomeUnknown(const QWidget *window, QObject *context,
                                                std::function<void()> action)
{
    return QObject::connect(&WindowUse::instance(), &WindowUse::writeOutcomeUnknown, context,
                            [window, action = std::move(action)](const QWidget *writer) {
                                // Every listener hears every window's notice; only the watched
                                // window's runs the action.
                                if (writer == window)
                                    action();
                            });
}

void writeOutcomeUnknown(QWidget *window)
{
    qInfo() << "a write got no answer: what it went into is loaded again";
    emit WindowUse::instance().writeOutcomeUnknown(window);
}

void retireWindow(QWidget *window)
{
    window->hide();
    if (!writeOut(window)) {
        window->deleteLater();
        return;
    }
    ++retiredWriters;
    // The count drops and a notice goes out on destruction, so waiters see retiredWindowWriting()
    // turn false.
    QObject::connect(window, &QObject::destroyed, [] {
        --retiredWriters;
        windowUseMayHaveEnded();
    });
    // Held in a shared pointer so the lambda can disconnect its own connection.
    auto waiting = std::make_shared<QMetaObject::Connection>();
    *waiting = whenWindowUseEnds(window, [window, waiting] {
        if (writeOut(window))
            return;
        // Disconnected so that later notices do not schedule the window's deletion again.
        QObject::disconnect(*waiting);
        window->deleteLater();
    });
}

bool retiredWindowWriting()
{
    return retiredWriters > 0;
}

} // namespace vorn

#include "childwindow.moc"
