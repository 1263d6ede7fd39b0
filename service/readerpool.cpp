#include "readerpool.h"

namespace kservice {

ReaderPool::ReaderPool(std::string path, std::size_t size, std::size_t reserve)
    : path(std::move(path))
    , ownerShare(size - reserve)
    , unopened(size)
{}

// A request takes a free connection even while others wait: handed over, it would stay unused
// until the waiter's thread runs, which on a busy machine took longer than the read.
ReaderPool::Lease::Lease(ReaderPool &pool, std::int64_t owner)
    : pool(pool)
    , owner(owner)
{
    {
        std::unique_lock<std::mutex> lock(pool.mutex);
        bool first = false;
        while (!pool.mayTake(owner)) {
            Waiter waiter(owner);
            // Called but beaten to it, a waiter goes back to the head of the line, and what it
            // cannot take may go to another.
            if (first) {
                pool.waiters.push_front(&waiter);
                pool.callNext();
            } else {
                pool.waiters.push_back(&waiter);
            }
            waiter.woken.wait(lock, [&] { return waiter.called; });
            first = true;
        }
        ++pool.held[owner];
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
        pool.giveBack(nullptr, owner);
        throw;
    }
}

ReaderPool::Lease::~Lease()
{
    pool.giveBack(std::move(connection), owner);
}

// A connection that could not be opened gives back the right to open one.
void ReaderPool::giveBack(std::unique_ptr<Database> connection, std::int64_t owner)
{
    std::lock_guard<std::mutex> guard(mutex);
    auto holder = held.find(owner);
    if (--holder->second == 0)
        held.erase(holder);
    if (connection)
        idle.push_back(std::move(connection));
    else
        ++unopened;
    callNext();
}

std::size_t ReaderPool::heldBy(std::int64_t owner) const
{
    const auto found = held.find(owner);
    return found == held.end() ? 0 : found->second;
}

bool ReaderPool::mayTake(std::int64_t owner) const
{
    return (!idle.empty() || unopened > 0) && heldBy(owner) < ownerShare;
}

void ReaderPool::callNext()
{
    if (idle.empty() && unopened == 0)
        return;
    auto next = waiters.end();
    std::size_t nextHeld = 0;
    for (auto it = waiters.begin(); it != waiters.end(); ++it) {
        const std::size_t ownerHeld = heldBy((*it)->owner);
        if (ownerHeld < ownerShare && (next == waiters.end() || ownerHeld < nextHeld)) {
            next = it;
            nextHeld = ownerHeld;
        }
    }
    if (next == waiters.end())
        return;
    Waiter &called = **next;
    waiters.erase(next);
    called.called = true;
    called.woken.notify_one();
}

} // namespace kservice
