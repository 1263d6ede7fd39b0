#include "readerpool.h"

namespace kservice {

ReaderPool::ReaderPool(std::string path, std::size_t size)
    : path(std::move(path))
    , unopened(size)
{}

// A request takes a free connection even while others wait: handed over, it would stay unused
// until the waiter's thread runs, which on a busy machine took longer than the read.
ReaderPool::Lease::Lease(ReaderPool &pool)
    : pool(pool)
{
    {
        std::unique_lock<std::mutex> lock(pool.mutex);
        bool first = false;
        while (pool.idle.empty() && pool.unopened == 0) {
            Waiter waiter;
            // Called but beaten to it, a waiter goes back to the head of the line.
            if (first)
                pool.waiters.push_front(&waiter);
            else
                pool.waiters.push_back(&waiter);
            waiter.woken.wait(lock, [&] { return waiter.called; });
            first = true;
        }
        if (!pool.idle.empty()) {
            connection = std::move(pool.idle.back());
            pool.idle.pop_back();
            return;
        }
        --pool.unopened;
    }
    try {
        connection = std::make_unique<Database>(pool.path, Database::Role::Reader);
    } catch (...) {
        pool.giveBack(nullptr);
        throw;
    }
}

ReaderPool::Lease::~Lease()
{
    pool.giveBack(std::move(connection));
}

// A connection that could not be opened gives back the right to open one.
void ReaderPool::giveBack(std::unique_ptr<Database> connection)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (connection)
        idle.push_back(std::move(connection));
    else
        ++unopened;
    callNext();
}

void ReaderPool::callNext()
{
    if (waiters.empty())
        return;
    Waiter &next = *waiters.front();
    waiters.pop_front();
    next.called = true;
    next.woken.notify_one();
}

} // namespace kservice
