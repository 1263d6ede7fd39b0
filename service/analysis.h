#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

// Runs analyses on a thread of its own; tasks made under a scenario are computed at once.
class Analyzer
{
public:
    explicit Analyzer(Service &service);
    ~Analyzer();
    Analyzer(const Analyzer &) = delete;
    Analyzer &operator=(const Analyzer &) = delete;

    void setScenario(std::optional<AnalysisScenario> scenario);
    std::optional<AnalysisScenario> scenario() const;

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
    bool busy = false;
    bool stopping = false;
    std::optional<AnalysisScenario> nextScenario;
    std::thread worker;
};

std::string scenarioText(const AnalysisScenario &scenario);
std::optional<AnalysisScenario> scenarioFromText(const std::string &text);

} // namespace kservice
