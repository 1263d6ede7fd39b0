#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kservice {

// A parsed body takes many times its text, so bodies are parsed and their values held only while
// the texts of all held together stay within a budget. A body larger than the budget waits until
// it is held alone. Bodies get their turn in the order they came, so a large one is not starved.
class ParseGate
{
public:
    explicit ParseGate(std::size_t budgetBytes)
        : budget(budgetBytes)
    {}

    class Pass
    {
    public:
        Pass(ParseGate &gate, std::size_t bytes)
            : gate(gate)
            , weight(bytes < gate.budget ? bytes : gate.budget)
        {
            gate.enter(weight);
        }
        ~Pass() { gate.leave(weight); }
        Pass(const Pass &) = delete;
        Pass &operator=(const Pass &) = delete;

    private:
        ParseGate &gate;
        std::size_t weight;
    };

private:
    void enter(std::size_t weight)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const std::uint64_t ticket = nextTicket++;
        wake.wait(lock, [&] { return serving == ticket && held + weight <= budget; });
        held += weight;
        ++serving;
        wake.notify_all(); // the next in line may fit too
    }
    void leave(std::size_t weight)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            held -= weight;
        }
        wake.notify_all();
    }

    const std::size_t budget;
    std::mutex mutex;
    std::condition_variable wake;
    std::size_t held = 0;
    std::uint64_t nextTicket = 0;
    std::uint64_t serving = 0;
};

} // namespace kservice
