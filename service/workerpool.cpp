#include "workerpool.h"

#include <chrono>

namespace kservice {

namespace {
constexpr std::chrono::seconds idleLifetime{60};
} // namespace

WorkerPool::WorkerPool(std::size_t kept, std::size_t cap)
    : kept(kept)
    , cap(cap)
{
    std::lock_guard<std::mutex> guard(mutex);
    for (std::size_t i = 0; i < kept; ++i)
        startWorker();
}

WorkerPool::~WorkerPool()
{
    shutdown();
}

void WorkerPool::startWorker()
{
    ++starting;
    auto self = workers.emplace(workers.end());
    *self = std::thread([this, self] { work(self); });
}

void WorkerPool::enqueue(std::function<void()> fn)
{
    std::unique_lock<std::mutex> lock(mutex);
    joinRetired(lock);
    jobs.push_back(std::move(fn));
    // Every idle worker takes one job; a job beyond them gets a new worker.
    if (jobs.size() > idle + starting && workers.size() < cap)
        startWorker();
    else
        wake.notify_one();
}

bool WorkerPool::makeWay()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (jobs.size() <= idle + starting + makingWay)
        return false;
    ++makingWay;
    return true;
}

void WorkerPool::shutdown()
{
    std::list<std::thread> running;
    {
        std::unique_lock<std::mutex> lock(mutex);
        stopping = true;
        wake.notify_all();
        joinRetired(lock);
        running.swap(workers);
    }
    // Workers run the jobs still queued, then end; none retires any more once stopping is set.
    for (std::thread &worker : running)
        worker.join();
    std::unique_lock<std::mutex> lock(mutex);
    joinRetired(lock);
}

void WorkerPool::joinRetired(std::unique_lock<std::mutex> &lock)
{
    if (retired.empty())
        return;
    std::vector<std::thread> done;
    done.swap(retired);
    lock.unlock();
    for (std::thread &worker : done)
        worker.join();
    lock.lock();
}

void WorkerPool::work(std::list<std::thread>::iterator self)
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
        if (!woken && workers.size() > kept)
            break;
    }
    // Retire: the thread object moves to the list the next caller joins.
    retired.push_back(std::move(*self));
    workers.erase(self);
}

} // namespace kservice
