#include "readerpool.h"

namespace kservice {

ReaderPool::ReaderPool(std::string path, std::size_t kept)
    : path(std::move(path))
    , kept(kept)
{}

ReaderPool::Lease::Lease(ReaderPool &pool)
    : pool(pool)
{
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        if (!pool.idle.empty()) {
            connection = std::move(pool.idle.back());
            pool.idle.pop_back();
        }
    }
    if (!connection)
        connection = std::make_unique<Database>(pool.path, Database::Role::Reader);
}

ReaderPool::Lease::~Lease()
{
    std::unique_ptr<Database> surplus; // closed after the pool's lock is given up
    std::lock_guard<std::mutex> guard(pool.mutex);
    if (pool.idle.size() < pool.kept)
        pool.idle.push_back(std::move(connection));
    else
        surplus = std::move(connection);
}

} // namespace kservice
