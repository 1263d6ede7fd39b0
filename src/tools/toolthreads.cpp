#include "toolthreads.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <utility>

namespace vorn {

namespace {

// Threads let go together. A child of the application object, it owns the threads (as children)
// and deletes itself with them once they have ended; threads still ending when the application
// object goes are waited for then, else a tool could outlive the program and the step after its
// end would never run.
class ReleasedThreads : public QObject
{
public:
    ReleasedThreads(const QList<QThread *> &threads, std::function<void()> afterEnd);
    ~ReleasedThreads() override;

private:
    void oneEnded();
    void runAfterEnd();

    std::function<void()> afterEnd;
    int running = 0;
};

ReleasedThreads::ReleasedThreads(const QList<QThread *> &threads, std::function<void()> afterEnd)
    : QObject(QCoreApplication::instance())
    , afterEnd(std::move(afterEnd))
{
    for (QThread *thread : threads) {
        thread->setParent(this);
        if (!thread->isRunning())
            continue;
        ++running;
        connect(thread, &QThread::finished, this, &ReleasedThreads::oneEnded);
        thread->requestInterruption();
        thread->quit();
    }
    if (running == 0)
        runAfterEnd();
}

ReleasedThreads::~ReleasedThreads()
{
    if (running == 0)
        return;
    for (QThread *thread : findChildren<QThread *>(QString(), Qt::FindDirectChildrenOnly))
        thread->wait();
    if (afterEnd)
        std::exchange(afterEnd, nullptr)();
}

void ReleasedThreads::oneEnded()
{
    if (--running == 0)
        runAfterEnd();
}

void ReleasedThreads::runAfterEnd()
{
    if (afterEnd)
        std::exchange(afterEnd, nullptr)();
    deleteLater();
}

} // namespace

void releaseToolThreads(const QList<QThread *> &threads, std::function<void()> afterEnd)
{
    new ReleasedThreads(threads, std::move(afterEnd)); // deletes itself
}

} // namespace vorn
