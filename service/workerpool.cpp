/*
 * Runs jobs on a pool of pthreads created with a chosen stack size, each wrapped in a SizedThread.
 * It keeps `kept` workers alive and starts more, up to cap, when queued jobs outnumber idle and
 * starting workers. A worker beyond `kept` retires after idleLifetime without work. One mutex
 * guards the job queue, the worker list, the idle, starting and makingWay counters, and the
 * retired threads. A thread cannot join itself, so retired threads are joined by the next enqueue
 * or by shutdown.
 */
#include "workerpool.h"

#include <chrono>
#include <memory>
#include <stdexcept>

namespace kservice {

namespace {
constexpr std::chrono::seconds idleLifetime{60};

void *runThread(void *run)
{
    // Takes ownership of the heap function that start handed over, and frees it when the function
    // returns.
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()> *>(run));
    (*owned)();
    return nullptr;
}
} // namespace

SizedThread::SizedThread(SizedThread &&other) noexcept
    : handle(other.handle)
    , joinable(other.joinable)
{
    // The moved-from object is no longer joinable, so its destructor will not join the thread.
    other.joinable = false;
}

SizedThread &SizedThread::operator=(SizedThread &&other) noexcept
{
    // Joins any thread this object already holds, so that thread is never left unjoined.
    join();
    handle = other.handle;
    joinable = other.joinable;
    other.joinable = false;
    return *this;
}

SizedThread::~SizedThread()
{
    join();
}

bool SizedThread::start(std::size_t stackBytes, std::function<void()> run)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    auto *owned = new std::function<void()>(std::move(run));
    const bool started = pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                         pthread_create(&handle, &attributes, runThread, owned) == 0;
    pthread_attr_destroy(&attributes);
    // On failure no thread owns the function, so it is freed here; on success runThread frees it.
    if (!started)
        delete owned;
    joinable = started;
    return started;
}

void SizedThread::join()
{
    if (joinable)
        pthread_join(handle, nullptr);
    joinable = false;
}

WorkerPool::WorkerPool(std::size_t kept, std::size_t cap, std::size_t stackBytes)
    : kept(kept)
    , cap(cap)
    , stackBytes(stackBytes)
{
    std::lock_guard<std::mutex> guard(mutex);
    for (std::size_t i = 0; i < kept; ++i)
        startWorker();
    // Starting fewer than `kept` workers is accepted; only starting none at all throws.
    if (kept > 0 && workers.empty())
        throw std::runtime_error("no connection worker can be started");
}

WorkerPool::~WorkerPool()
{
    shutdown();
}

bool WorkerPool::startWorker()
{
    // The list node is placed first, so the worker receives an iterator that stays valid for its
    // whole life.
    auto self = workers.emplace(workers.end());
    if (!self->start(stackBytes, [this, self] { work(self); })) {
        workers.erase(self);
        return false;
    }
    // Counts the worker until work() runs, so enqueue does not start a second worker for the same
    // job.
    ++starting;
    return true;
}

void WorkerPool::enqueue(std::function<void()> fn)
{
    std::unique_lock<std::mutex> lock(mutex);
    joinRetired(lock);
    jobs.push_back(std::move(fn));
    // Every idle worker takes one job; a job beyond them gets a new worker, or else waits for one.
    if (jobs.size() > idle + starting && workers.size() < cap && startWorker())
        return;
    wake.notify_one();
}

bool WorkerPool::makeWay()
{
    std::lock_guard<std::mutex> guard(mutex);
    // Returns true only while queued jobs outnumber the workers able to take them plus earlier
    // callers already counted. A worker taking a job gives one count back.
    if (jobs.size() <= idle + starting + makingWay)
        return false;
    ++makingWay;
    return true;
}

void WorkerPool::shutdown()
{
    std::list<SizedThread> running;
    {
        std::unique_lock<std::mutex> lock(mutex);
        stopping = true;
        // Idle workers wake and drain the queue, because work() takes jobs before it checks
        // stopping.
        wake.notify_all();
        joinRetired(lock);
        running.swap(workers);
    }
    // Workers run the jobs still queued, then end; none retires any more once stopping is set.
    for (SizedThread &worker : running)
        worker.join();
    std::unique_lock<std::mutex> lock(mutex);
    joinRetired(lock);
}

void WorkerPool::joinRetired(std::unique_lock<std::mutex> &lock)
{
    if (retired.empty())
        return;
    std::vector<SizedThread> done;
    done.swap(retired);
    // The lock is released while joining, since a retiring worker may still need the mutex to
    // finish.
    lock.unlock();
    for (SizedThread &worker : done)
        worker.join();
    lock.lock();
}

void WorkerPool::work(std::list<SizedThread>::iterator self)
{
    std::unique_lock<std::mutex> lock(mutex);
    --starting;
    for (;;) {
        ++idle;
        const bool woken =
            wake.wait_for(lock, idleLifetime, [this] { return stopping || !jobs.empty(); });
        --idle;
        if (!jobs.empty()) {
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            if (makingWay > 0)
                --makingWay;
            lock.unlock();
            job();
            lock.lock();
            continue;
        }
        if (stopping)
            return;
        // Only a worker that timed out while the pool holds more than `kept` workers retires.
        if (!woken && workers.size() > kept)
            break;
    }
    // Retire: the thread object moves to the list the next caller joins.
    retired.push_back(std::move(*self));
    // self becomes invalid here, and the thread still holds the lock until it returns.
    workers.erase(self);
}

} // namespace kservice
