#include "memoryrelease.h"

#include <malloc.h>

#include <chrono>

namespace kservice {

MemoryRelease::MemoryRelease()
    : thread([this] { run(); })
{}

MemoryRelease::~MemoryRelease()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void MemoryRelease::soon()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        wanted = true;
    }
    wake.notify_all();
}

// A little after the asking reply has gone, so that a burst of large replies costs a few trims
// rather than one each.
void MemoryRelease::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        wake.wait(lock, [this] { return wanted || stopping; });
        if (stopping)
            return;
        wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping; });
        if (stopping)
            return;
        wanted = false;
        lock.unlock();
        malloc_trim(0);
        lock.lock();
    }
}

} // namespace kservice
