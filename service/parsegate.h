#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace kservice {

// A parsed body takes many times its text, so bodies are parsed and their values held only while
// the texts of all held together stay within a budget. Each body is charged its size, and the
// bodies of one owner together take at most the budget less a reserve, so that one owner's many
// large bodies leave room for others. Waiting bodies go in the order of what their owners hold,
// the least first, then as they came; the first of them that does not fit holds up those after it,
// so that a large body is not starved by smaller ones.
class ParseGate
{
public:
    ParseGate(std::size_t budgetBytes, std::size_t reserveBytes)
        : budget(budgetBytes)
        , ownerBudget(budgetBytes - reserveBytes)
    {}

    class Pass
    {
    public:
        // owner: the account whose body it is (0: none, as on the routes without a token).
        Pass(ParseGate &gate, std::int64_t owner, std::size_t bytes)
            : gate(gate)
            , body{owner, bytes < gate.ownerBudget ? bytes : gate.ownerBudget}
        {
            gate.enter(body, std::nullopt);
        }
        // Waits at most `wait`; admitted() says whether it got in.
        Pass(ParseGate &gate, std::int64_t owner, std::size_t bytes, std::chrono::milliseconds wait)
            : gate(gate)
            , body{owner, bytes < gate.ownerBudget ? bytes : gate.ownerBudget}
        {
            gate.enter(body, std::chrono::steady_clock::now() + wait);
        }
        ~Pass()
        {
            if (body.admitted)
                gate.leave(body);
        }
        Pass(const Pass &) = delete;
        Pass &operator=(const Pass &) = delete;
        bool admitted() const { return body.admitted; }

    private:
        ParseGate &gate;
        struct Body
        {
            std::int64_t owner;
            std::size_t weight;
            bool admitted = false;
        } body;
        friend class ParseGate;
    };

private:
    using Body = Pass::Body;

    void enter(Body &body, std::optional<std::chrono::steady_clock::time_point> deadline)
    {
        std::unique_lock<std::mutex> lock(mutex);
        waiting.push_back(&body);
        admit();
        const auto in = [&] { return body.admitted; };
        if (!deadline) {
            wake.wait(lock, in);
        } else if (!wake.wait_until(lock, *deadline, in)) {
            // Given up: those it held up may go.
            waiting.remove(&body);
            admit();
        }
    }
    void leave(const Body &body)
    {
        std::lock_guard<std::mutex> guard(mutex);
        held -= body.weight;
        auto owner = heldBy.find(body.owner);
        owner->second -= body.weight;
        if (owner->second == 0)
            heldBy.erase(owner);
        admit();
    }
    std::size_t heldOf(std::int64_t owner) const
    {
        const auto found = heldBy.find(owner);
        return found == heldBy.end() ? 0 : found->second;
    }
    // With the lock held.
    void admit()
    {
        std::set<std::int64_t> full; // owners whose next body is past their share: theirs wait
        bool any = false;
        for (;;) {
            auto next = waiting.end();
            std::size_t nextHeld = 0;
            for (auto it = waiting.begin(); it != waiting.end(); ++it) {
                const std::size_t ownerHeld = heldOf((*it)->owner);
                if (!full.count((*it)->owner) && (next == waiting.end() || ownerHeld < nextHeld)) {
                    next = it;
                    nextHeld = ownerHeld;
                }
            }
            if (next == waiting.end())
                break;
            Body &body = **next;
            if (nextHeld + body.weight > ownerBudget) {
                full.insert(body.owner);
                continue;
            }
            if (held + body.weight > budget)
                break;
            held += body.weight;
            heldBy[body.owner] += body.weight;
            body.admitted = true;
            waiting.erase(next);
            any = true;
        }
        if (any)
            wake.notify_all();
    }

    const std::size_t budget;
    const std::size_t ownerBudget;
    std::mutex mutex;
    std::condition_variable wake;
    std::size_t held = 0;
    std::map<std::int64_t, std::size_t> heldBy;
    std::list<Body *> waiting; // in the order they came
};

} // namespace kservice
