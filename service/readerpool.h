#pragma once

#include "database.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kservice {

// Reading connections to the data file, one per request that reads at a time, so that reads run
// beside each other and beside the writer. Connections beyond those kept close when given back.
class ReaderPool
{
public:
    ReaderPool(std::string path, std::size_t kept);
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
    const std::string path;
    const std::size_t kept;
    std::mutex mutex;
    std::vector<std::unique_ptr<Database>> idle;
};

} // namespace kservice
