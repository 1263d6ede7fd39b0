/*
 * Runs analysis tasks on workerCount threads, fed from per-user queues kept in the users map. The
 * map, busy, heavyRunning, smallTurns and the order counters are guarded by mutex. enqueue
 * estimates a task's work and files it under its user. run waits on wake until nextTask picks one,
 * computes it with the lock released, then updates the counters and notifies wake and idle. A task
 * counted small that proves heavy goes through leaveSmallShare and may be put back as a heavy one.
 * Failures are stored as problems with state 80; success stores a zip with a random password.
 */
#include "analysis.h"

#include "analysisreport.h"
#include "packagezip.h"
#include "records.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <utility>

namespace kservice {

namespace {
// Codes 1 and 2 are the ones the task routes also write, for missing statements and for the
// problem a scenario adds.
constexpr int problemMissingStatement = 1;
constexpr int problemFoundLater = 2;
constexpr int problemTimeLimit = 3;

// Thrown by a task's checkpoint: the time limit has passed, or the service stops.
struct TimeLimitExceeded
{
};
// Caught in run, which leaves the task uncomputed and its row untouched.
struct Stopped
{
};
// Thrown when a task counted small proves heavy while no more heavy tasks may run.
struct WaitAsHeavy
{
};

// Statements count 1 unit of work (some 25 µs alone) for this many items, and one more for this
// many characters of their formulas.
constexpr std::uint64_t itemsPerUnit = 8;
// 100 items with 1200 formula characters count 100/8 + 1200/500 = 12 + 2 = 14 units.
constexpr std::uint64_t itemFormulaCharsPerUnit = 500;

// The work of computing the statements a task reads, each once for every period it stands for:
// counted until it passes `enough`, so that a task over large statements costs little to place.
std::uint64_t statementsWork(Database &db, const std::string &taskId, std::uint64_t enough)
{
    // Holds the database lock throughout. An unknown task counts 0.
    std::lock_guard<std::recursive_mutex> guard(db.mutex());
    std::vector<std::string> companies;
    std::string setting;
    {
        auto q = db.query(
            "SELECT company, competitors, period_setting FROM analyze_actions WHERE id = ?");
        q.bind(1, taskId);
        if (!q.step())
            return 0;
        companies = splitIds(q.text(1));
        companies.insert(companies.begin(), q.text(0));
        setting = q.text(2);
    }
    // A setting of old data may name one period many times: each is read once per naming.
    std::map<std::pair<std::string, int>, std::uint64_t> periods;
    {
        // The setting's own period counts once, and each comparer once per row naming it. A period
        // named in both adds up under one map key.
        auto q = db.query("SELECT period, period_type, 1 FROM period_settings WHERE id = ?1 UNION "
                          "ALL SELECT period, period_type, COUNT(*) FROM period_comparers WHERE "
                          "setting_id = ?1 GROUP BY period, period_type");
        q.bind(1, setting);
        while (q.step())
            periods[{q.text(0), q.i32(1)}] += static_cast<std::uint64_t>(q.i64(2));
    }
    std::uint64_t work = 0;
    for (const std::string &company : companies) {
        for (const auto &[period, times] : periods) {
            // Each of the four statement types is counted, using only the newest non-template
            // statement of each.
            for (int kind = 0; kind < 4; ++kind) {
                auto stat = db.query(
                    "SELECT id FROM fina_stats WHERE is_template = 0 AND company = ? AND type = ? "
                    "AND period_type = ? AND period = ? ORDER BY seq DESC LIMIT 1");
                stat.bindAll(company, kind, period.second, period.first);
                if (!stat.step())
                    continue;
                auto items = db.query("SELECT CASE WHEN compute_mode = 2 THEN length(formula) "
                                      "ELSE 0 END FROM fina_stat_details WHERE fina_stat = ?");
                items.bind(1, stat.text(0));
                // The number of units this statement still needs to pass enough, given that it
                // counts times over. With enough 1000, work 400 and times 3 it is 201, and item
                // reading stops once units exceeds that. work never exceeds enough here, because
                // of the early return below.
                const std::uint64_t left = (enough - work) / times + 1;
                std::uint64_t count = 0, chars = 0, units = 0;
                while (units <= left && items.step()) {
                    ++count;
                    chars += static_cast<std::uint64_t>(items.i64(0));
                    units = count / itemsPerUnit + chars / itemFormulaCharsPerUnit;
                }
                work += times * units;
                if (work > enough)
                    return work;
            }
        }
    }
    return work;
}

// Ends a task with problems the client lists (state 80).
void failTask(Database &db, const std::string &taskId, int code,
              const std::vector<std::string> &details)
{
    Transaction transaction(db);
    int position = 0;
    for (const std::string &detail : details)
        db.run("INSERT INTO analyze_problems (action_id, position, problem_code, detail, public, "
               "create_time) VALUES (?, ?, ?, ?, 1, ?)",
               taskId, position++, code, detail, nowIso());
    db.run("UPDATE analyze_actions SET state = 80 WHERE id = ?", taskId);
    transaction.commit();
}
} // namespace

// Stored in analyze_actions.scenario and read back by scenarioFromText. The package fault is
// stored as its integer value.
std::string scenarioText(const AnalysisScenario &s)
{
    return json{{"ready", s.readyAfterPolls},
                {"failing", s.failingPolls},
                {"problems", s.problemsAfterPolls},
                {"package", static_cast<int>(s.package)}}
        .dump();
}

std::optional<AnalysisScenario> scenarioFromText(const std::string &text)
{
    // Text that is not a JSON object, such as the blank stored for ordinary tasks, gives nullopt.
    // Missing keys default to ready 1, failing 0, problems -1 and package 0.
    const json value = json::parse(text, nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    AnalysisScenario s;
    s.readyAfterPolls = value.value("ready", 1);
    s.failingPolls = value.value("failing", 0);
    s.problemsAfterPolls = value.value("problems", -1);
    s.package = static_cast<AnalysisScenario::Package>(value.value("package", 0));
    return s;
}

Analyzer::Analyzer(Service &service)
    : service(service)
{
    for (int i = 0; i < workerCount; ++i)
        workers.emplace_back([this] { run(); });
}

// stopping is set under the mutex so that waiting workers' predicates see it. A computing worker
// sees it at its next checkpoint and throws Stopped. The join waits for every worker.
Analyzer::~Analyzer()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread &worker : workers)
        worker.join();
}

void Analyzer::setScenario(std::optional<AnalysisScenario> scenario)
{
    std::lock_guard<std::mutex> guard(mutex);
    nextScenario = scenario;
}

std::optional<AnalysisScenario> Analyzer::scenario() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return nextScenario;
}

void Analyzer::setTimeLimit(std::chrono::milliseconds limit)
{
    timeLimitMs = limit.count();
}

// The sum of waiting and running tasks must stay below the two limits combined; a user with no
// entry is always accepted.
bool Analyzer::acceptsTaskOf(std::int64_t user) const
{
    std::lock_guard<std::mutex> guard(mutex);
    const auto found = users.find(user);
    if (found == users.end())
        return true;
    const std::size_t unfinished =
        found->second.waiting.size() + static_cast<std::size_t>(found->second.running);
    return unfinished < static_cast<std::size_t>(maxRunningPerUser + maxWaitingPerUser);
}

std::string Analyzer::tooManyTasksText()
{
    return "您已有" + std::to_string(maxRunningPerUser + maxWaitingPerUser) +
           "个分析任务正在进行或等待，请等其中的任务完成后再创建新的分析任务";
}

// The statements are counted only while the estimate is still small, and only up to the remainder,
// so a heavy task skips that reading. order grows with each task and keeps queues in arrival
// order.
void Analyzer::enqueue(const std::string &taskId, std::int64_t user)
{
    std::uint64_t work = estimatedWork(service.database(), taskId);
    if (work <= smallTaskWork)
        work += statementsWork(service.database(), taskId, smallTaskWork - work);
    {
        std::lock_guard<std::mutex> guard(mutex);
        users[user].waiting.push_back({taskId, enqueued++, work});
    }
    wake.notify_all();
}

// Returns once the users map is empty, meaning no task waits or runs.
void Analyzer::waitUntilIdle()
{
    std::unique_lock<std::mutex> lock(mutex);
    idle.wait(lock, [this] { return users.empty(); });
}

// Called with mutex held, from the wait predicate. While two or more workers are free, the user
// with the fewest running tasks wins, ties going to the oldest head task, and the head is taken
// whatever its size. When the asker is the last free worker, only small tasks qualify, and the
// user whose last small turn is oldest wins. With 4 workers and 3 busy, 4 - 3 = 1 < 2, so the
// last-worker rule applies.
Analyzer::Pick Analyzer::nextTask()
{
    // The asking thread counts as free.
    const bool lastFree = workerCount - busy < 2;
    // A Pick whose user is users.end() means nothing can run.
    Pick best{users.end()};
    const auto now = std::chrono::steady_clock::now();
    std::pair<std::uint64_t, std::uint64_t> bestTurn; // the account's last turn, the task's order
    for (auto it = users.begin(); it != users.end(); ++it) {
        const UserTasks &tasks = it->second;
        if (tasks.waiting.empty() || tasks.running >= maxRunningPerUser)
            continue;
        if (!lastFree) {
            if (best.user == users.end() || tasks.running < best.user->second.running ||
                (tasks.running == best.user->second.running &&
                 tasks.waiting.front().order < best.user->second.waiting.front().order))
                best = {it, 0};
            continue;
        }
        const auto small =
            std::find_if(tasks.waiting.begin(), tasks.waiting.end(),
                         [](const Waiting &task) { return task.work <= smallTaskWork; });
        if (small == tasks.waiting.end())
            continue;
        // An account not served lately takes its turn as a new one.
        const auto served = smallTurns.find(it->first);
        const bool lately = served != smallTurns.end() && now - served->second.at <= forgetAfter;
        const std::pair<std::uint64_t, std::uint64_t> turn{lately ? served->second.turn : 0,
                                                           small->order};
        if (best.user == users.end() || turn < bestTurn) {
            best = {it, static_cast<std::size_t>(small - tasks.waiting.begin()), true};
            bestTurn = turn;
        }
    }
    return best;
}

void Analyzer::noteSmallTurn(std::int64_t user)
{
    const auto now = std::chrono::steady_clock::now();
    // Turns are numbered by one growing counter. Every 64th turn also drops entries that are older
    // than forgetAfter and whose user has no tasks left.
    smallTurns[user] = {++smallTurnCount, now};
    if (smallTurnCount % 64 != 0)
        return;
    for (auto it = smallTurns.begin(); it != smallTurns.end();) {
        if (now - it->second.at > forgetAfter && !users.count(it->first))
            it = smallTurns.erase(it);
        else
            ++it;
    }
}

// Holds the lock except while computing. Moving the task from waiting to a Running record and
// bumping running, busy and heavyRunning happen under one lock, so nextTask never sees a
// half-moved task.
void Analyzer::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        Pick next{users.end()};
        wake.wait(lock, [this, &next] {
            if (stopping)
                return true;
            next = nextTask();
            return next.user != users.end();
        });
        if (stopping)
            return;
        const std::int64_t userId = next.user->first;
        auto &waiting = next.user->second.waiting;
        Running running{waiting[next.index], true, std::chrono::steady_clock::now()};
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(next.index));
        // Judged from the estimate alone; leaveSmallShare may later turn it heavy.
        running.small = running.task.work <= smallTaskWork;
        if (next.smallShare)
            noteSmallTurn(userId);
        ++next.user->second.running;
        ++busy;
        heavyRunning += running.small ? 0 : 1;
        lock.unlock();
        bool again = false;
        try {
            compute(running.task.taskId, &running);
        } catch (const WaitAsHeavy &) {
            again = true;
        } catch (const Stopped &) {
            // The service stops; the task starts over when it starts again.
        } catch (const std::exception &error) {
            std::cerr << "kavrelo-service: analysis " << running.task.taskId << ": " << error.what()
                      << std::endl;
        }
        service.releaseMemorySoon(); // a large task's report and inputs are gone
        lock.lock();
        --busy;
        heavyRunning -= running.small ? 0 : 1;
        // The map's iterators stay valid, but another worker may have run the user's last task.
        const auto mine = users.find(userId);
        // The entry still exists here, since the user's running count is not yet lowered. The task
        // goes back before the first task with a higher order, so the queue stays in order. Its
        // work, raised above smallTaskWork, makes it wait as heavy.
        if (again) {
            // Back in its place among the user's waiting tasks, as a heavy one.
            auto &queue = mine->second.waiting;
            const auto place = std::find_if(queue.begin(), queue.end(), [&](const Waiting &w) {
                return w.order > running.task.order;
            });
            queue.insert(place, running.task);
            --mine->second.running;
        } else if (mine != users.end() && --mine->second.running == 0 &&
                   mine->second.waiting.empty()) {
            users.erase(mine);
        }
        // A finished task may let another user's or this user's waiting task start.
        wake.notify_all();
        idle.notify_all();
    }
}

// Raises the task's work past smallTaskWork, so it counts as heavy from now on. If fewer than
// workerCount - 1 heavy tasks run, it goes on as one of them. Otherwise WaitAsHeavy throws out of
// compute, which leaves one worker for small tasks. What was computed so far is dropped and the
// task is queued again.
void Analyzer::leaveSmallShare(Running &running, std::uint64_t work)
{
    std::lock_guard<std::mutex> guard(mutex);
    running.task.work = std::max({running.task.work, work, smallTaskWork + 1});
    if (heavyRunning < workerCount - 1) {
        running.small = false;
        ++heavyRunning;
        return;
    }
    throw WaitAsHeavy();
}

// Without a Running record the task is never judged small or heavy; createTask uses this for
// scenario tasks.
void Analyzer::compute(const std::string &taskId)
{
    compute(taskId, nullptr);
}

void Analyzer::compute(const std::string &taskId, Running *running)
{
    Database &db = service.database();
    std::optional<AnalysisScenario> scenario;
    {
        std::lock_guard<std::recursive_mutex> guard(db.mutex());
        auto q = db.query("SELECT scenario, computed FROM analyze_actions WHERE id = ?");
        q.bind(1, taskId);
        // A vanished or already computed task is skipped.
        if (!q.step() || q.flag(1))
            return;
        scenario = scenarioFromText(q.text(0));
    }
    const auto started = std::chrono::steady_clock::now();
    // The statements as they are now count too: their user may have added to them meanwhile.
    // Counted on a reading connection of its own, not under the writers' lock.
    std::uint64_t statements = 0;
    if (running && running->small) {
        Database reader(db.filePath(), Database::Role::Reader);
        statements = statementsWork(reader, taskId, smallTaskWork);
    }
    // analysisDocuments reports work done through judge; once that plus the statements exceeds
    // smallTaskWork, a small task must leave the small share.
    const std::function<void(std::uint64_t)> judge = [this, running,
                                                      statements](std::uint64_t work) {
        if (running && running->small && work + statements > smallTaskWork)
            leaveSmallShare(*running, work + statements);
    };
    const std::function<void()> checkpoint = [this, started, running] {
        if (stopping)
            throw Stopped();
        const auto now = std::chrono::steady_clock::now();
        if (now - started > std::chrono::milliseconds(timeLimitMs))
            throw TimeLimitExceeded();
        if (running && running->small && now - started > smallTaskTime)
            leaveSmallShare(*running, 0);
    };
    AnalysisDocuments documents;
    try {
        documents = analysisDocuments(db, taskId, judge, checkpoint);
        checkpoint(); // before packing, which is not cut short
    } catch (const ReportTooLarge &) {
        // maxReportBytes >> 20 gives the limit in whole MiB for the message.
        failTask(db, taskId, problemTimeLimit,
                 {"分析报告超过了" + std::to_string(maxReportBytes >> 20) +
                  "MB的大小限制，请减少比较区间、对比公司或指标后重新创建分析任务"});
        return;
    } catch (const TimeLimitExceeded &) {
        failTask(db, taskId, problemTimeLimit,
                 {"分析超过了" + std::to_string(timeLimitMs / 1000) +
                  "秒的时间限制，请减少比较区间或对比公司后重新创建分析任务"});
        return;
    } catch (const MissingInputs &missing) {
        failTask(db, taskId, problemMissingStatement, missing.problems);
        return;
    }
    // Each package gets its own random password, stored with it and shown only once state is 100.
    // Every entry sits under the task's own folder.
    const std::string password = randomHex(12);
    const std::string folder = taskId + "/";
    std::vector<std::pair<std::string, std::string>> entries = {
        {folder + "manifest.json", documents.manifest}, {folder + "report.json", documents.report}};
    std::string package;
    using Fault = AnalysisScenario::Package;
    const Fault fault = scenario ? scenario->package : Fault::Good;
    if (fault == Fault::OutsideFolder) {
        entries.push_back({"stray.json", "{}"});
        entries.push_back({"../" + taskId + "-escape.json", "{}"});
    }
    if (fault == Fault::NotZip)
        package = "this is not a zip archive";
    else if (fault != Fault::Missing)
        package = zipArchive(entries, fault == Fault::WrongPassword ? randomHex(12) : password);

    Transaction transaction(db);
    auto update =
        db.query("UPDATE analyze_actions SET computed = 1, attachment_password = ?, package = ?, "
                 "result = ?, state = CASE WHEN ? THEN state ELSE 100 END WHERE id = ?");
    update.bindAll(password, package, std::string("分析完成"), scenario.has_value(), taskId);
    // Parameter 2, already bound as text by bindAll, is bound again as a blob, or as NULL when the
    // package is Missing.
    if (fault == Fault::Missing)
        update.bindNull(2);
    else
        update.bindBlob(2, package);
    update.run();
    transaction.commit();
}

} // namespace kservice
