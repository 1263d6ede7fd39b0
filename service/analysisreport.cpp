#include "analysisreport.h"

#include "formula.h"
#include "jsontextwriter.h"
#include "records.h"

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
const char *const periodKindNames[] = {"年报", "半年报", "季报", "月报"};
const char *const unitNames[] = {"元", "千元", "万元", "百万", "亿"};
const double unitDivisors[] = {1, 1e3, 1e4, 1e6, 1e8};
const char *const chapterNames[] = {"完整分析",   "盈利能力分析", "偿债能力分析", "资产负债表分析",
                                    "利润表分析", "现金流量分析", "杜邦分析",     "营运能力分析"};
const std::string dash = "—";

// The seeded indicators by chapter; indicators of other codes get a section of their own.
const std::map<std::string, std::set<int>> chaptersOfCode = {
    {"mll", {1, 4}},   {"jll", {1, 4, 6}}, {"roe", {1, 6}},    {"ldbl", {2, 3}}, {"sdbl", {2, 3}},
    {"zcfzl", {2, 3}}, {"xjllbl", {2, 5}}, {"zzczzl", {6, 7}}, {"roa", {1, 6}},  {"yylrl", {1, 4}},
    {"xjbl", {2}},     {"cqbl", {2, 3}},   {"qycs", {3, 6}},   {"yszkzzl", {7}}, {"chzzl", {7}},
};

const std::vector<std::pair<std::string, std::string>> keyAmounts = {
    {"yysr", "营业收入"}, {"jlr", "净利润"},           {"zczj", "资产总计"},
    {"fzhj", "负债合计"}, {"syzqy", "所有者权益合计"}, {"jyxjje", "经营活动产生的现金流量净额"},
};

using Period = AnalysisPeriod;
// Two periods of one date differ by their kind.
using PeriodKey = std::pair<std::string, int>;

PeriodKey keyOf(const Period &period)
{
    return {period.period, period.type};
}

// A formula of this many characters costs about one evaluation of a short one, and so does
// writing and packing this many bytes of the report.
constexpr std::uint64_t formulaCharsPerUnit = 500;
constexpr std::uint64_t reportBytesPerUnit = 512;

struct Company
{
    std::string id;
    std::string name;
};

struct Indicator
{
    std::string code, name, formula;
};

struct Inputs
{
    std::string taskId;
    Company company;
    std::vector<Company> competitors;
    Period analysed;
    std::vector<Period> comparers;
    std::string chapters;
    int unit = 0;
    bool separator = false;
    std::vector<Indicator> indicators;
    // amounts[company id][period] = code -> amount
    std::map<std::string, std::map<PeriodKey, std::map<std::string, double>>> amounts;
    // Dates of the task's periods that come in more than one kind.
    std::set<std::string> sharedDates;
};

std::string periodText(const Period &period)
{
    return period.period + periodKindNames[std::clamp(period.type, 0, 3)];
}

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

std::vector<Company> allCompanies(const Inputs &in)
{
    std::vector<Company> all{in.company};
    all.insert(all.end(), in.competitors.begin(), in.competitors.end());
    return all;
}

std::vector<Period> allPeriods(const Inputs &in)
{
    std::vector<Period> periods{in.analysed};
    periods.insert(periods.end(), in.comparers.begin(), in.comparers.end());
    return periods;
}

// The chapters a task shows: one, or all seven for "0".
std::vector<int> chaptersOf(const Inputs &in)
{
    const int asked = in.chapters.size() == 1 ? in.chapters[0] - '0' : 0;
    if (asked >= 1 && asked <= 7)
        return {asked};
    return {1, 2, 3, 4, 5, 6, 7};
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

std::string grouped(std::string digits)
{
    std::string out;
    const bool negative = !digits.empty() && digits[0] == '-';
    if (negative)
        digits.erase(0, 1);
    const auto point = digits.find('.');
    std::string whole = digits.substr(0, point);
    const std::string rest = point == std::string::npos ? std::string() : digits.substr(point);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0)
            out += ',';
        out += whole[i];
    }
    return (negative ? "-" : "") + out + rest;
}

std::string numberText(double value, bool separator)
{
    if (!std::isfinite(value))
        return dash;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", std::fabs(value) < 0.005 ? 0.0 : value);
    return separator ? grouped(buffer) : std::string(buffer);
}

// A figure as numberText() prints it, so that a change taken from two figures adds up as printed.
double asPrinted(double value)
{
    return std::strtod(numberText(value, false).c_str(), nullptr);
}

// A period as the report names it: its date, and its kind too where the task has the date in
// more than one kind.
std::string periodLabel(const Inputs &in, const Period &period)
{
    return in.sharedDates.count(period.period) ? periodText(period) : period.period;
}

double indicatorValue(const Inputs &in, const Indicator &indicator, const std::string &company,
                      const Period &period)
{
    const auto &amounts = in.amounts.at(company).at(keyOf(period));
    auto result = evaluateFormula(indicator.formula,
                                  [&amounts](const std::string &code) -> std::optional<double> {
                                      const auto found = amounts.find(code);
                                      if (found == amounts.end())
                                          return std::nullopt;
                                      return found->second;
                                  });
    return result ? *result : std::numeric_limits<double>::quiet_NaN();
}

json periodColumns(const Inputs &in, const std::string &first)
{
    json columns = json::array({first, "公司"});
    for (const Period &p : allPeriods(in))
        columns.push_back(periodLabel(in, p));
    return columns;
}

// The comparison period just before the analysed one, if any; of two on one date, the one of
// the analysed kind.
std::optional<Period> previousPeriod(const Inputs &in)
{
    const auto rank = [&in](const Period &p) {
        return std::make_pair(p.period, p.type == in.analysed.type);
    };
    std::optional<Period> best;
    for (const Period &p : in.comparers)
        if (p.period < in.analysed.period && (!best || rank(p) > rank(*best)))
            best = p;
    return best;
}

// What the report says of an indicator: its figure for the analysed period against the period
// before.
std::string indicatorParagraph(const Inputs &in, const Indicator &indicator)
{
    const std::string analysed = periodLabel(in, in.analysed);
    const double now = indicatorValue(in, indicator, in.company.id, in.analysed);
    const auto previous = previousPeriod(in);
    if (!previous)
        return indicator.name + "：" + analysed + "为" + numberText(now, in.separator) +
               "，没有可比较的上期数据。";
    const std::string previousLabel = periodLabel(in, *previous);
    const double before = indicatorValue(in, indicator, in.company.id, *previous);
    if (!std::isfinite(now) || !std::isfinite(before))
        return indicator.name + "：数据缺失或无法计算，无法与" + previousLabel + "比较。";
    const double change = asPrinted(now) - asPrinted(before);
    const std::string trend = std::fabs(change) < 0.005 ? "持平" : change > 0 ? "上升" : "下降";
    std::string text = indicator.name + "：" + analysed + "为" + numberText(now, in.separator) +
                       "，较" + previousLabel + "的" + numberText(before, in.separator) + trend;
    if (trend != "持平")
        text += numberText(std::fabs(change), in.separator);
    return text + "。";
}

// A section of the report: heading, paragraphs, tables, each written as it is made.
void writeSection(JsonTextWriter &out, const std::string &heading,
                  const std::function<void()> &paragraphs, const std::function<void()> &tables)
{
    out.beginObject();
    out.key("heading");
    out.value(heading);
    out.key("paragraphs");
    out.beginArray();
    paragraphs();
    out.endArray();
    out.key("tables");
    out.beginArray();
    tables();
    out.endArray();
    out.endObject();
}

void writeIndicatorSection(JsonTextWriter &out, const Inputs &in, const std::string &heading,
                           const std::vector<Indicator> &indicators,
                           const std::function<void()> &checkpoint)
{
    const std::vector<Period> periods = allPeriods(in);
    const auto paragraphs = [&] {
        for (const Indicator &indicator : indicators) {
            checkpoint();
            out.value(indicatorParagraph(in, indicator));
        }
        if (indicators.empty())
            out.value("本章没有可用的财务指标。");
    };
    const auto tables = [&] {
        if (indicators.empty())
            return;
        out.beginObject();
        out.key("columns");
        out.value(periodColumns(in, "指标"));
        out.key("rows");
        out.beginArray();
        for (const Indicator &indicator : indicators) {
            for (const Company &company : allCompanies(in)) {
                checkpoint();
                json row = json::array({indicator.name, company.name});
                for (const Period &p : periods)
                    row.push_back(
                        numberText(indicatorValue(in, indicator, company.id, p), in.separator));
                out.value(row);
            }
        }
        out.endArray();
        out.endObject();
    };
    writeSection(out, heading, paragraphs, tables);
}

// The report's JSON text, written as it is made; past maxReportBytes it throws ReportTooLarge.
std::string writeReport(const Inputs &in, const std::function<void()> &checkpoint)
{
    JsonTextWriter out(maxReportBytes);
    out.beginObject();
    out.key("sections");
    out.beginArray();
    const std::vector<Period> periods = allPeriods(in);
    writeSection(
        out, "主要财务数据", [&] { out.value(std::string("金额单位：") + unitNames[in.unit]); },
        [&] {
            out.beginObject();
            out.key("columns");
            out.value(periodColumns(in, "项目"));
            out.key("rows");
            out.beginArray();
            for (const auto &[code, name] : keyAmounts) {
                for (const Company &company : allCompanies(in)) {
                    checkpoint();
                    json row = json::array({name, company.name});
                    for (const Period &p : periods) {
                        const auto &map = in.amounts.at(company.id).at(keyOf(p));
                        const auto found = map.find(code);
                        row.push_back(
                            found == map.end()
                                ? dash
                                : numberText(found->second / unitDivisors[in.unit], in.separator));
                    }
                    out.value(row);
                }
            }
            out.endArray();
            out.endObject();
        });

    const std::vector<int> chapters = chaptersOf(in);
    const int asked = chapters.size() == 1 ? chapters.front() : 0;
    std::vector<Indicator> others;
    for (const Indicator &indicator : in.indicators)
        if (!chaptersOfCode.count(indicator.code))
            others.push_back(indicator);
    for (int chapter : chapters) {
        std::vector<Indicator> mine;
        for (const Indicator &indicator : in.indicators) {
            const auto found = chaptersOfCode.find(indicator.code);
            if (found != chaptersOfCode.end() && found->second.count(chapter))
                mine.push_back(indicator);
        }
        writeIndicatorSection(out, in, chapterNames[chapter], mine, checkpoint);
    }
    if (!others.empty())
        writeIndicatorSection(out, in, "自定义指标分析", others, checkpoint);
    out.endArray();
    out.key("title");
    out.value(in.company.name + "财务分析报告（" + periodText(in.analysed) + "，" +
              chapterNames[asked] + "）");
    out.endObject();
    return out.take();
}

json buildManifest(const Inputs &in)
{
    json competitors = json::array();
    for (const Company &c : in.competitors)
        competitors.push_back(json{{"id", c.id}, {"name", c.name}});
    json comparers = json::array();
    for (const Period &p : in.comparers)
        comparers.push_back(json{{"period", p.period}, {"period_type", p.type}});
    return json{{"format", "kavrelo-analysis-package"},
                {"version", 1},
                {"task_id", in.taskId},
                {"company", json{{"id", in.company.id}, {"name", in.company.name}}},
                {"competitors", competitors},
                {"period_type", in.analysed.type},
                {"period", in.analysed.period},
                {"comparers", comparers},
                {"chapters", in.chapters},
                {"money_unit", in.unit},
                {"separator", in.separator ? 1 : 0},
                {"created", nowIso()}};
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
    try {
        documents.report = writeReport(inputs, checkpoint);
    } catch (const JsonTextWriter::TooLong &) {
        throw ReportTooLarge();
    }
    documents.manifest = buildManifest(inputs).dump(2);
    return documents;
}

} // namespace kservice
