#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kservice {

// Gives memory freed after large replies, large bodies and analyses back to the system shortly
// after, at most ten times a second, so that the service returns close to its working set after a
// burst (glibc keeps freed memory in each thread's allocator arena otherwise).
class MemoryRelease
{
public:
    MemoryRelease();
    ~MemoryRelease();
    MemoryRelease(const MemoryRelease &) = delete;
    MemoryRelease &operator=(const MemoryRelease &) = delete;

    void soon();

private:
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    bool wanted = false;
    bool stopping = false;
    std::thread thread; // last: started once the rest is ready
};

} // namespace kservice
