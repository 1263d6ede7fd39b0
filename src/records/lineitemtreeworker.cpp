#include "lineitemtreeworker.h"

#include "finastatdetailtemplatetreeitem.h"
#include "lineitemjson.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace vorn {

namespace {

// glibc's malloc keeps what is freed in the arena of the thread that allocated it, for that
// thread's next allocations. Trees built on whichever pool thread was free left a freed tree's
// memory in each of them, and giving it back to the system after every freed tree cost more
// than the load itself (the next tree faulted it all in again). Every tree is built on this one
// thread instead: the next tree takes the memory of those freed, wherever they were freed.
class BuildThread
{
public:
    BuildThread()
        : thread([this] { serve(); })
    {}

    // Runs job on the build thread and returns once it is done.
    void run(const std::function<void()> &job)
    {
        std::packaged_task<void()> task(job);
        std::future<void> done = task.get_future();
        {
            const std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back(std::move(task));
        }
        queued.notify_one();
        done.get();
    }

private:
    void serve()
    {
        for (;;) {
            std::packaged_task<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                queued.wait(lock, [this] { return !jobs.empty(); });
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    std::mutex mutex;
    std::condition_variable queued;
    std::deque<std::packaged_task<void()>> jobs;
    std::thread thread;
};

// Waited for on a pool thread, so that whoever waits for the pool waits for the builds too.
void runOnBuildThread(const std::function<void()> &job)
{
    // Never ends: it waits for jobs until the process does.
    static auto *const buildThread = new BuildThread;
    buildThread->run(job);
}

// The tree's items and the parse's scratch lie in the arenas of the threads that read them; freed,
// they stay there, for the next tree.
void giveMemoryBack()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Reloads come in bursts (a move, a delete, an import), and each would fault in again what was
// given back after the one before: the memory goes back once the trees have stopped changing.
constexpr std::chrono::milliseconds idleBeforeGivingBack{1000};

// Holds a built tree on its way to the window; freed in the background if it never arrives.
class Handover
{
public:
    explicit Handover(LineItemRoot root)
        : root(std::move(root))
    {}
    ~Handover()
    {
        if (root)
            freeLineItemTreeInBackground(std::move(root));
    }
    Handover(const Handover &) = delete;
    Handover &operator=(const Handover &) = delete;

    LineItemRoot take() { return std::move(root); }

private:
    LineItemRoot root;
};

// Restarted by every tree freed, on the application's thread.
void giveBackWhenIdle()
{
    static QPointer<QTimer> idle;
    if (!idle) {
        idle = new QTimer(QCoreApplication::instance());
        idle->setSingleShot(true);
        idle->setInterval(idleBeforeGivingBack);
        QObject::connect(idle, &QTimer::timeout,
                         [] { QThreadPool::globalInstance()->start([] { giveMemoryBack(); }); });
    }
    idle->start();
}

} // namespace

void mapLargeBlocksApart()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

void freeLineItemTreeInBackground(LineItemRoot root, bool giveBack)
{
    if (!root)
        return;
    root->releaseLedgers();
    FinaStatDetailTemplateTreeItem *tree = root.release();
    QThreadPool::globalInstance()->start([tree, giveBack] {
        delete tree;
        if (giveBack) {
            giveMemoryBack();
            return;
        }
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, &giveBackWhenIdle, Qt::QueuedConnection);
    });
}

struct LineItemTreeBuild::State
{
    std::mutex mutex;
    QObject *receiver;
    bool cancelled = false;
};

LineItemTreeBuild::LineItemTreeBuild(LineItemRoot root, QByteArray page, QObject *receiver,
                                     std::function<void(LineItemRoot)> ready)
    : state(std::make_shared<State>())
{
    state->receiver = receiver;
    receiverGone = QObject::connect(receiver, &QObject::destroyed, [state = state] {
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->cancelled = true;
    });
    FinaStatDetailTemplateTreeItem *tree = root.release();
    QThreadPool::globalInstance()->start(
        [state = state, tree, page, ready = std::move(ready)]() mutable {
            runOnBuildThread([&] {
                LineItemRoot built(tree);
                buildFinaStatDetailTree(std::exchange(page, QByteArray()), built.get());
                std::unique_lock<std::mutex> lock(state->mutex);
                if (state->cancelled) {
                    lock.unlock();
                    built.reset(); // freed here, on this thread
                    return;
                }
                auto handover = std::make_shared<Handover>(std::move(built));
                QMetaObject::invokeMethod(
                    state->receiver,
                    [state, handover, ready] {
                        {
                            const std::lock_guard<std::mutex> lock(state->mutex);
                            if (state->cancelled)
                                return;
                        }
                        ready(handover->take());
                    },
                    Qt::QueuedConnection);
            });
        });
}

LineItemTreeBuild::~LineItemTreeBuild()
{
    cancel();
    QObject::disconnect(receiverGone);
}

void LineItemTreeBuild::cancel()
{
    const std::lock_guard<std::mutex> lock(state->mutex);
    state->cancelled = true;
}

} // namespace vorn
