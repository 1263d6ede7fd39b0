#include "analysisreport.h"

#include "formula.h"
#include "records.h"
#include "taskinputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace kservice {

namespace {
using namespace task;

// A formula of this many characters costs about one evaluation of a short one, and so does
// writing and packing this many bytes of the report.
constexpr std::uint64_t formulaCharsPerUnit = 500;
constexpr std::uint64_t reportBytesPerUnit = 512;

// The items of a company's statements of one period, one list per kind it has; whether each
// kind is there once was checked in the same snapshot.
using Statements = std::vector<std::vector<StatementItem>>;

Statements statementsOf(Database &db, const std::string &company, const Period &period)
{
    Statements statements;
    auto stat = db.query("SELECT id FROM fina_stats WHERE is_template = 0 AND company = ? AND "
                         "period_type = ? AND period = ? ORDER BY type");
    stat.bindAll(company, period.type, period.period);
    while (stat.step()) {
        std::vector<StatementItem> &items = statements.emplace_back();
        auto q = db.query("SELECT code, parent_code, value, plus_sign, formula, compute_mode FROM "
                          "fina_stat_details WHERE fina_stat = ? ORDER BY sorting_factor, seq");
        q.bind(1, stat.text(0));
        while (q.step())
            items.push_back({q.text(0), q.text(1), q.real(2), q.flag(3), q.text(4), q.i32(5)});
    }
    return statements;
}

std::map<std::string, double> amountsOf(const Statements &statements,
                                        const std::function<void()> &checkpoint)
{
    std::map<std::string, double> merged;
    for (const auto &items : statements)
        for (const auto &entry : statementAmounts(items, checkpoint))
            merged.emplace(entry.first, entry.second);
    return merged;
}

std::optional<std::string> companyName(Database &db, const std::string &id)
{
    auto q = db.query("SELECT name FROM companies WHERE id = ?");
    q.bind(1, id);
    if (!q.step())
        return std::nullopt;
    return q.text(0);
}

// How many of the task's sections show the indicator.
std::uint64_t sectionsShowing(const Indicator &indicator, const std::vector<int> &chapters)
{
    const auto found = chaptersOfCode.find(indicator.code);
    if (found == chaptersOfCode.end())
        return 1; // its own section
    return static_cast<std::uint64_t>(std::count_if(
        chapters.begin(), chapters.end(), [&](int c) { return found->second.count(c) > 0; }));
}

// The task's settings and indicators, read with the database's lock held; nullopt when there is
// no such task. Without comparers, they are counted only (a setting of old data may hold many).
std::optional<Inputs> readSettings(Database &db, const std::string &taskId,
                                   std::size_t *comparers = nullptr)
{
    Inputs in;
    in.taskId = taskId;
    std::int64_t user = 0;
    std::string setting, competitors;
    {
        auto q = db.query("SELECT user_id, company, period_setting, competitors, chapters FROM "
                          "analyze_actions WHERE id = ?");
        q.bind(1, taskId);
        if (!q.step())
            return std::nullopt;
        user = q.i64(0);
        in.company = {q.text(1), companyName(db, q.text(1)).value_or("")};
        setting = q.text(2);
        competitors = q.text(3);
        in.chapters = q.text(4);
    }
    for (const std::string &id : splitIds(competitors))
        in.competitors.push_back({id, companyName(db, id).value_or("")});
    {
        auto q = db.query("SELECT period, period_type FROM period_settings WHERE id = ?");
        q.bind(1, setting);
        if (q.step())
            in.analysed = {q.text(0), q.i32(1)};
    }
    if (comparers) {
        auto q = db.query("SELECT COUNT(*) FROM period_comparers WHERE setting_id = ?");
        q.bind(1, setting);
        *comparers = q.step() ? static_cast<std::size_t>(q.i64(0)) : 0;
    } else {
        auto q = db.query("SELECT period, period_type FROM period_comparers WHERE setting_id = ? "
                          "ORDER BY position");
        q.bind(1, setting);
        while (q.step())
            in.comparers.push_back({q.text(0), q.i32(1)});
    }
    {
        auto q = db.query("SELECT currency_unit_type, use_thousand_separator FROM common_settings "
                          "WHERE user_id = ?");
        q.bind(1, user);
        if (q.step()) {
            in.unit = std::clamp(q.i32(0), 0, 4);
            in.separator = q.flag(1);
        }
    }
    {
        auto q = db.query(
            "SELECT d.code, d.name, d.formula FROM fina_indic_details d JOIN fina_indic_summaries "
            "s "
            "ON s.id = d.summary WHERE s.is_official = 1 OR s.create_user = ? "
            "ORDER BY s.is_official DESC, s.sorting_factor, s.seq, d.sorting_factor, d.seq");
        q.bind(1, user);
        // Only those the report shows are kept, and each name is written at least once.
        const std::vector<int> chapters = chaptersOf(in);
        std::size_t names = 0;
        while (q.step()) {
            Indicator indicator{trimmed(q.text(0)), q.text(1), q.text(2)};
            if (sectionsShowing(indicator, chapters) == 0)
                continue;
            names += indicator.name.size();
            if (names > maxReportBytes)
                throw ReportTooLarge();
            in.indicators.push_back(std::move(indicator));
        }
    }
    return in;
}

std::uint64_t workOf(const Inputs &in, std::size_t comparers)
{
    const std::vector<int> chapters = chaptersOf(in);
    const auto companies = static_cast<std::uint64_t>(allCompanies(in).size());
    std::uint64_t each = 1; // the statements
    std::uint64_t text = 0;
    for (const Indicator &indicator : in.indicators) {
        const std::uint64_t sections = sectionsShowing(indicator, chapters);
        each += sections * (1 + indicator.formula.size() / formulaCharsPerUnit);
        // Its name, in its paragraph and in each company's row.
        text += sections * (companies + 1) * indicator.name.size();
    }
    return static_cast<std::uint64_t>(1 + comparers) * companies * each + text / reportBytesPerUnit;
}

std::set<std::string> datesOfSeveralKinds(const std::vector<Period> &periods)
{
    std::map<std::string, std::set<int>> kinds;
    for (const Period &period : periods)
        kinds[period.period].insert(period.type);
    std::set<std::string> dates;
    for (const auto &[date, types] : kinds)
        if (types.size() > 1)
            dates.insert(date);
    return dates;
}

// Everything a task reads, in one snapshot, so that its figures come from one moment; the
// figures are computed after it, so that a long task keeps no snapshot for long (the writer's log
// cannot start over while one is kept).
Inputs readInputs(Database &db, const std::string &taskId,
                  const std::function<void(std::uint64_t)> &started,
                  const std::function<void()> &checkpoint)
{
    std::map<std::pair<std::string, PeriodKey>, Statements> statements;
    std::optional<ReadTransaction> snapshot;
    if (!db.inTransaction())
        snapshot.emplace(db);
    std::optional<Inputs> read = readSettings(db, taskId);
    if (!read)
        throw std::runtime_error("no task " + taskId);
    Inputs in = std::move(*read);
    std::vector<std::string> ids;
    for (const Company &company : allCompanies(in))
        ids.push_back(company.id);
    std::vector<std::string> problems = missingStatements(db, ids, allPeriods(in));
    if (!problems.empty())
        throw MissingInputs{std::move(problems)};
    started(workOf(in, in.comparers.size()));
    for (const Company &company : allCompanies(in)) {
        for (const Period &period : allPeriods(in)) {
            const auto key = std::make_pair(company.id, keyOf(period));
            if (statements.count(key))
                continue;
            checkpoint();
            statements[key] = statementsOf(db, company.id, period);
        }
    }
    snapshot.reset();
    in.sharedDates = datesOfSeveralKinds(allPeriods(in));
    for (const Company &company : allCompanies(in)) {
        for (const Period &period : allPeriods(in)) {
            checkpoint();
            in.amounts[company.id][keyOf(period)] =
                amountsOf(statements.at({company.id, keyOf(period)}), checkpoint);
        }
    }
    return in;
}

} // namespace

std::vector<std::string> missingStatements(Database &db, const std::vector<std::string> &companies,
                                           const std::vector<AnalysisPeriod> &periods)
{
    std::vector<std::string> problems;
    std::size_t unlisted = 0;
    const auto add = [&](std::string problem) {
        if (problems.size() < listedInputProblems)
            problems.push_back(std::move(problem));
        else
            ++unlisted;
    };
    std::set<PeriodKey> seen;
    std::vector<Period> distinct;
    for (const Period &period : periods)
        if (seen.emplace(keyOf(period)).second)
            distinct.push_back(period);
    for (std::size_t i = 0; i < companies.size(); ++i) {
        const auto name = companyName(db, companies[i]);
        if (!name) {
            add(i == 0 ? "分析的公司已被删除" : "对比公司已被删除");
            continue;
        }
        // One query a company: a task of many periods costs the writer little.
        std::map<std::pair<PeriodKey, int>, std::int64_t> held;
        auto q = db.query("SELECT period, period_type, type, COUNT(*) FROM fina_stats WHERE "
                          "is_template = 0 AND company = ? GROUP BY period, period_type, type");
        q.bind(1, companies[i]);
        while (q.step())
            held[{{q.text(0), q.i32(1)}, q.i32(2)}] = q.i64(3);
        for (const Period &period : distinct) {
            for (int kind = 0; kind < 4; ++kind) {
                const auto found = held.find({keyOf(period), kind});
                const std::int64_t count = found == held.end() ? 0 : found->second;
                const std::string statement = statementText(kind, period.type, period.period);
                if (count == 0 && kind < 3)
                    add("公司“" + *name + "”缺少" + statement);
                else if (count > 1)
                    add("公司“" + *name + "”有" + std::to_string(count) + "张" + statement +
                        "，请只保留其中一张");
            }
        }
    }
    if (unlisted > 0)
        problems.push_back("另有" + std::to_string(unlisted) + "个问题未列出");
    return problems;
}

std::uint64_t estimatedWork(Database &db, const std::string &taskId)
{
    std::lock_guard<std::recursive_mutex> guard(db.mutex());
    std::size_t comparers = 0;
    try {
        const std::optional<Inputs> in = readSettings(db, taskId, &comparers);
        return in ? workOf(*in, comparers) : 0;
    } catch (const ReportTooLarge &) {
        return std::numeric_limits<std::uint64_t>::max() / 2; // it ends when it starts
    }
}

AnalysisDocuments analysisDocuments(Database &db, const std::string &taskId,
                                    const std::function<void(std::uint64_t)> &started,
                                    const std::function<void()> &checkpoint)
{
    // A task computed inside the request that made it is seen only by the writer, which that
    // request holds (every transaction on it holds its lock); any other reads on a connection of
    // its own, neither waiting for writes nor holding them up.
    std::unique_lock<std::recursive_mutex> writer(db.mutex(), std::try_to_lock);
    std::unique_ptr<Database> reader;
    if (!writer.owns_lock() || !db.inTransaction()) {
        if (writer.owns_lock())
            writer.unlock();
        reader = std::make_unique<Database>(db.filePath(), Database::Role::Reader);
    }
    const Inputs inputs = readInputs(reader ? *reader : db, taskId, started, checkpoint);
    reader.reset();
    if (writer.owns_lock())
        writer.unlock();
    AnalysisDocuments documents;
    documents.report = writeReport(inputs, checkpoint);
    documents.manifest = manifestText(inputs);
    return documents;
}

} // namespace kservice
