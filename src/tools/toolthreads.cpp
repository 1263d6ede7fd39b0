#include "toolthreads.h"

#include "applicationowner.h"

#include <QObject>
#include <QThread>

#include <utility>

namespace vorn {

namespace {

// Threads let go together. Lives on the GUI thread as a child of the application's owner, owns
// the threads (as children) and deletes itself with them once they have ended. Deleted earlier,
// when the application ends, it waits for what is still ending.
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
    : QObject(ApplicationOwner::current())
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
    // Else a tool could outlive the program and the step after its end would never run.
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
    new ReleasedThreads(threads, std::move(afterEnd)); // owned by the application's owner
}

} // namespace vorn
