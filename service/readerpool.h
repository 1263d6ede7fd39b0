#pragma once

#include "database.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kservice {

// Reading connections to the data file, one per request that reads at a time, so that reads run
// beside each other and beside the writer. At most `size` read at once, the others waiting in turn:
// every read transaction takes a lock SQLite keeps for all connections to the file, and with some
// 200 requests reading at once they waited for it (and opened connections beyond those kept, to
// close them again) far more than they read.
class ReaderPool
{
public:
    ReaderPool(std::string path, std::size_t size);
    ReaderPool(const ReaderPool &) = delete;
    ReaderPool &operator=(const ReaderPool &) = delete;

    // A connection for one request, given back when the lease ends.
    class Lease
    {
    public:
        explicit Lease(ReaderPool &pool);
        ~Lease();
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Database &db() { return *connection; }

    private:
        ReaderPool &pool;
        std::unique_ptr<Database> connection;
    };

private:
    void giveBack(std::unique_ptr<Database> connection);
    void callNext(); // with the lock held

    // A request waiting for a connection, woken by the request that gives one back: one
    // condition variable that every waiter shares cost more than the reads.
    struct Waiter
    {
        std::condition_variable woken;
        bool called = false;
    };

    const std::string path;
    std::mutex mutex;
    std::size_t unopened; // connections still to be opened, when first needed
    std::vector<std::unique_ptr<Database>> idle;
    std::deque<Waiter *> waiters; // in the order they came
};

} // namespace kservice
