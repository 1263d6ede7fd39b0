#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kservice {

class Service;

// How a task created while test hooks are on behaves towards the client's polls.
struct AnalysisScenario
{
    enum class Package { Good, Missing, NotZip, WrongPassword, OutsideFolder };

    int readyAfterPolls = 1;     // the poll that first sees state 100; -1 never
    int failingPolls = 0;        // the first polls answer 500
    int problemsAfterPolls = -1; // the poll that finds problems (state 80); -1 none
    Package package = Package::Good;
};

// Runs analyses on threads of its own, several side by side, so that a long task keeps the others
// waiting no longer than it takes. A task that runs past the time limit fails with a problem
// (state 80). Tasks made under a scenario are computed at once.
class Analyzer
{
public:
    static constexpr int workerCount = 4;
    static constexpr std::chrono::seconds defaultTimeLimit{60};

    explicit Analyzer(Service &service);
    ~Analyzer();
    Analyzer(const Analyzer &) = delete;
    Analyzer &operator=(const Analyzer &) = delete;

    void setScenario(std::optional<AnalysisScenario> scenario);
    std::optional<AnalysisScenario> scenario() const;
    // Applies to running tasks too: a task fails at its next check after the limit.
    void setTimeLimit(std::chrono::milliseconds limit);

    void enqueue(const std::string &taskId);
    void waitUntilIdle();
    // Builds the package of one task and stores it (the worker's step, also run at once).
    void compute(const std::string &taskId);

private:
    void run();

    Service &service;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::string> queue;
    int busy = 0;
    std::atomic<bool> stopping{false};
    std::atomic<std::int64_t> timeLimitMs{std::chrono::milliseconds(defaultTimeLimit).count()};
    std::optional<AnalysisScenario> nextScenario;
    std::vector<std::thread> workers;
};

std::string scenarioText(const AnalysisScenario &scenario);
std::optional<AnalysisScenario> scenarioFromText(const std::string &text);

} // namespace kservice
