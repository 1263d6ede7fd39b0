#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kservice {

// Lets at most a fixed number of holders through at once; the others wait for a pass.
class ParseGate
{
public:
    explicit ParseGate(std::size_t passes)
        : free(passes)
    {}

    class Pass
    {
    public:
        explicit Pass(ParseGate &gate)
            : gate(gate)
        {
            gate.enter();
        }
        ~Pass() { gate.leave(); }
        Pass(const Pass &) = delete;
        Pass &operator=(const Pass &) = delete;

    private:
        ParseGate &gate;
    };

private:
    void enter()
    {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return free > 0; });
        --free;
    }
    void leave()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            ++free;
        }
        wake.notify_one();
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::size_t free;
};

} // namespace kservice
