#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

#include <pthread.h>

namespace kservice {

// A thread with a stack of a given size: std::thread takes the system's default (8 MB here), and
// cannot say that no thread could be started but by an exception.
class SizedThread
{
public:
    SizedThread() = default;
    SizedThread(SizedThread &&other) noexcept;
    SizedThread &operator=(SizedThread &&other) noexcept;
    SizedThread(const SizedThread &) = delete;
    SizedThread &operator=(const SizedThread &) = delete;
    ~SizedThread();

    // False when the system starts no thread (no memory, no threads left).
    bool start(std::size_t stackBytes, std::function<void()> run);
    void join();

private:
    pthread_t handle{};
    bool joinable = false;
};

// The HTTP server's connection workers. A keep-alive connection holds its worker while it waits
// for the next request, so a fixed pool lets idle connections starve new ones; this pool starts
// another worker whenever every worker is busy, up to a cap, and lets surplus workers go after
// they have been idle a while. Past the cap, connections wait for a worker in the order they came,
// and a connection that has had its turn makes way for one of them. A worker that cannot be
// started leaves its connection to wait the same way.
class WorkerPool : public httplib::TaskQueue
{
public:
    WorkerPool(std::size_t kept, std::size_t cap, std::size_t stackBytes);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

    // Whether a worker should give up its connection for one that waits for a worker: true for
    // as many callers as wait beyond the idle workers and those already making way.
    bool makeWay();

private:
    bool startWorker(); // with the lock held; false when no thread could be started
    void work(std::list<SizedThread>::iterator self);
    void joinRetired(std::unique_lock<std::mutex> &lock);

    const std::size_t kept;
    const std::size_t cap;
    const std::size_t stackBytes;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::list<SizedThread> workers;
    std::vector<SizedThread> retired; // finished on their own, still to be joined
    std::size_t idle = 0;
    std::size_t starting = 0; // started, not yet waiting for a job
    std::size_t makingWay = 0;
    bool stopping = false;
};

} // namespace kservice
