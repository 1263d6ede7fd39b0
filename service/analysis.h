#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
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

// Runs analyses on threads of its own, several side by side. Users share the threads fairly: one
// user's tasks take at most half of them, and a free thread takes the waiting task of the user with
// the fewest running, the longest waiting first among equals. The last free thread is kept for
// small tasks, the accounts taking turns: the account it served longest ago (or never, or not
// for forgetAfter) first, its earliest small task, so that a small task starts after at most one
// small task of each account that waited before it, however many tasks of however many accounts
// wait. A task counted small that proves heavy when it starts (its user's indicators or
// statements changed) or runs past smallTaskTime leaves the small tasks' share for good: it goes
// on as a heavy task while fewer than workerCount - 1 of those run, else it stops and waits again
// as a heavy task. A task that runs past the time limit fails with a problem (state 80), as does
// one whose company or statements are gone. Tasks made under a scenario are computed at once.
class Analyzer
{
public:
    static constexpr int workerCount = 4;
    // Of one user at most this many run at once, and at most maxWaitingPerUser more wait; a task
    // past that is refused when it is made (see tooManyTasksText()).
    static constexpr int maxRunningPerUser = workerCount / 2;
    static constexpr int maxWaitingPerUser = 4;
    static constexpr std::chrono::seconds defaultTimeLimit{60};
    // A task of at most this much estimated work (estimatedWork() and the items and formulas of
    // the statements it reads) is small, some half a second alone; one still running as small
    // after smallTaskTime leaves the small tasks' share.
    static constexpr std::uint64_t smallTaskWork = 20000;
    static constexpr std::chrono::seconds smallTaskTime{2};
    // An account the small tasks' thread has not served for this long takes its turn as a new one.
    static constexpr std::chrono::minutes forgetAfter{10};

    explicit Analyzer(Service &service);
    ~Analyzer();
    Analyzer(const Analyzer &) = delete;
    Analyzer &operator=(const Analyzer &) = delete;

    void setScenario(std::optional<AnalysisScenario> scenario);
    std::optional<AnalysisScenario> scenario() const;
    // Applies to running tasks too: a task fails at its next check after the limit.
    void setTimeLimit(std::chrono::milliseconds limit);

    // Whether the user may add a task: fewer than maxRunningPerUser + maxWaitingPerUser running
    // or waiting.
    bool acceptsTaskOf(std::int64_t user) const;
    static std::string tooManyTasksText();
    // Tasks of the service's last run are enqueued past the bound, so none is lost.
    void enqueue(const std::string &taskId, std::int64_t user);
    void waitUntilIdle();
    // Builds the package of one task and stores it (run at once for a task under a scenario).
    void compute(const std::string &taskId);

private:
    struct Waiting
    {
        std::string taskId;
        std::uint64_t order = 0; // the order of enqueueing
        std::uint64_t work = 0;
    };
    // A task a worker runs: whether it counts as small, since when.
    struct Running
    {
        Waiting task;
        bool small = true;
        std::chrono::steady_clock::time_point started;
    };
    struct UserTasks
    {
        std::deque<Waiting> waiting;
        int running = 0;
    };

    using Users = std::map<std::int64_t, UserTasks>;
    struct Pick
    {
        Users::iterator user;
        std::size_t index = 0;   // in the user's waiting tasks
        bool smallShare = false; // the thread kept for small tasks takes it
    };
    // When the small tasks' thread last took a task of an account.
    struct SmallTurn
    {
        std::uint64_t turn = 0;
        std::chrono::steady_clock::time_point at;
    };

    void run();
    // The waiting task that runs next, with the lock held; user is users.end() when none may.
    Pick nextTask();
    // Notes the small tasks' thread's turn of the user and forgets accounts not served lately.
    void noteSmallTurn(std::int64_t user);
    // The worker's step: running is null for a task computed at once.
    void compute(const std::string &taskId, Running *running);
    // A small task found heavier: it counts as heavy from now on, or throws to wait again.
    void leaveSmallShare(Running &running, std::uint64_t work);

    Service &service;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    Users users; // users with a task waiting or running
    std::uint64_t enqueued = 0;
    int busy = 0;
    int heavyRunning = 0;                         // of busy, those not counted small
    std::map<std::int64_t, SmallTurn> smallTurns; // accounts the small tasks' thread served lately
    std::uint64_t smallTurnCount = 0;
    std::atomic<bool> stopping{false};
    std::atomic<std::int64_t> timeLimitMs{std::chrono::milliseconds(defaultTimeLimit).count()};
    std::optional<AnalysisScenario> nextScenario;
    std::vector<std::thread> workers;
};

std::string scenarioText(const AnalysisScenario &scenario);
std::optional<AnalysisScenario> scenarioFromText(const std::string &text);

} // namespace kservice
