#include "toolthreads.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <set>
#include <utility>

namespace vorn {

namespace {

// Threads let go together. Lives on the GUI thread, owns the threads (as children) and deletes
// itself with them once they have ended.
class ReleasedThreads : public QObject
{
public:
    ReleasedThreads(const QList<QThread *> &threads, std::function<void()> afterEnd);
    ~ReleasedThreads() override;

    // At the application's end: waits for what is still ending and deletes itself.
    void finishNow();

private:
    void oneEnded();
    void runAfterEnd();

    std::function<void()> afterEnd;
    int running = 0;
};

// The releases not yet deleted, finished when the application object goes: else a tool could
// outlive the program and the step after its end would never run.
std::set<ReleasedThreads *> &pendingReleases()
{
    static std::set<ReleasedThreads *> pending;
    return pending;
}

bool finishAtExitArmed = false;

void finishAtExit()
{
    finishAtExitArmed = false;
    while (!pendingReleases().empty())
        (*pendingReleases().begin())->finishNow();
}

ReleasedThreads::ReleasedThreads(const QList<QThread *> &threads, std::function<void()> afterEnd)
    : afterEnd(std::move(afterEnd))
{
    pendingReleases().insert(this);
    if (!finishAtExitArmed) {
        qAddPostRoutine(finishAtExit);
        finishAtExitArmed = true;
    }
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
    pendingReleases().erase(this);
}

void ReleasedThreads::finishNow()
{
    for (QThread *thread : findChildren<QThread *>(QString(), Qt::FindDirectChildrenOnly))
        thread->wait();
    runAfterEnd();
    delete this;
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
