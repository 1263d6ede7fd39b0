#pragma once

#include "database.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kservice {

// Reading connections to the data file, one per request that reads at a time, so that reads run
// beside each other and beside the writer. At most `size` read at once, the others waiting in turn:
// every read transaction takes a lock SQLite keeps for all connections to the file, and with some
// 200 requests reading at once they waited for it (and opened connections beyond those kept, to
// close them again) far more than they read. The connections are shared out by owner (an account)
// as request bodies are: one owner holds at most `size` less `reserve` of them, and a connection
// given back goes to the waiting request whose owner holds the fewest, the earliest among equals,
// so that one account's many large reads leave room for another's.
class ReaderPool
{
public:
    ReaderPool(std::string path, std::size_t size, std::size_t reserve = 0);
    ReaderPool(const ReaderPool &) = delete;
    ReaderPool &operator=(const ReaderPool &) = delete;

    // A connection for one request, given back when the lease ends.
    class Lease
    {
    public:
        // owner: the account the read is for (0: none).
        explicit Lease(ReaderPool &pool, std::int64_t owner = 0);
        ~Lease();
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Database &db() { return *connection; }

    private:
        ReaderPool &pool;
        const std::int64_t owner;
        std::unique_ptr<Database> connection;
    };

private:
    void giveBack(std::unique_ptr<Database> connection, std::int64_t owner);
    // With the lock held.
    std::size_t heldBy(std::int64_t owner) const;
    bool mayTake(std::int64_t owner) const;
    void callNext();

    // A request waiting for a connection, woken by the request that gives one back: one
    // condition variable that every waiter shares cost more than the reads.
    struct Waiter
    {
        explicit Waiter(std::int64_t owner)
            : owner(owner)
        {}
        const std::int64_t owner;
        std::condition_variable woken;
        bool called = false;
    };

    const std::string path;
    const std::size_t ownerShare;
    std::mutex mutex;
    std::size_t unopened; // connections still to be opened, when first needed
    std::vector<std::unique_ptr<Database>> idle;
    std::map<std::int64_t, std::size_t> held; // leases by owner
    std::list<Waiter *> waiters;              // in the order they came
};

} // namespace kservice
