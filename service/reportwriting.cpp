/*
 * Builds the JSON text of a financial analysis report and the manifest of an analysis package from
 * a task's inputs. writeReport streams a sections array through a size-capped JsonTextWriter. It
 * writes a table of key amounts per company and period, then one section per chosen chapter, then
 * one for indicators tied to no chapter, and finally the title. Each indicator gets a paragraph
 * comparing the analysed period with the nearest earlier comparison period, plus one table row per
 * company. The checkpoint callback runs before every paragraph and row, so anything it throws
 * stops the writing partway. An overflow of the writer surfaces as ReportTooLarge.
 */
#include "taskinputs.h"

#include "formula.h"
#include "jsontextwriter.h"
#include "records.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace kservice::task {

namespace {
// Both arrays are indexed by in.unit and must keep the same order: unitNames labels the
// key-figures table and unitDivisors scales its amounts, so in.unit must be a valid index into
// both.
const char *const unitNames[] = {"元", "千元", "万元", "百万", "亿"};
const double unitDivisors[] = {1, 1e3, 1e4, 1e6, 1e8};
// Printed for a non-finite figure and for an amount that a statement lacks.
const std::string dash = "—";

// Rows of the key-figures table, in this order; each code is looked up in a company's amounts for
// each period.
const std::vector<std::pair<std::string, std::string>> keyAmounts = {
    {"yysr", "营业收入"}, {"jlr", "净利润"},           {"zczj", "资产总计"},
    {"fzhj", "负债合计"}, {"syzqy", "所有者权益合计"}, {"jyxjje", "经营活动产生的现金流量净额"},
};

// Inserts a comma before every third digit counted from the end of the whole part, keeping the
// sign and any fraction. Trace "-1234567.89": the sign is taken off, whole is "1234567" (7
// digits), and commas go before i=1 and i=4, giving "-1,234,567.89".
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

// Always two decimals. Magnitudes under 0.005 are printed from 0.0, so a tiny negative gives
// "0.00" and not "-0.00".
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
    // Example: now 1.234 prints as 1.23 and before 1.226 also prints as 1.23. The change is then 0
    // and the text says 持平, rather than showing a rise of 0.01 that the printed figures could not
    // explain.
    return std::strtod(numberText(value, false).c_str(), nullptr);
}

// A period as the report names it: its date, and its kind too where the task has the date in
// more than one kind.
std::string periodLabel(const Inputs &in, const Period &period)
{
    // The lookup uses the date string alone; a date that occurs in only one kind is shown bare.
    return in.sharedDates.count(period.period) ? periodText(period) : period.period;
}

double indicatorValue(const Inputs &in, const Indicator &indicator, const std::string &company,
                      const Period &period)
{
    // at() throws std::out_of_range when the company or period has no amounts, so the inputs must
    // hold an entry for every company and period the report walks.
    const auto &amounts = in.amounts.at(company).at(keyOf(period));
    // A code missing from the amounts is handed to the formula as absent, not as zero.
    auto result = evaluateFormula(indicator.formula,
                                  [&amounts](const std::string &code) -> std::optional<double> {
                                      const auto found = amounts.find(code);
                                      if (found == amounts.end())
                                          return std::nullopt;
                                      return found->second;
                                  });
    // No result becomes NaN. numberText prints that as a dash, and indicatorParagraph treats it as
    // missing data.
    return result ? *result : std::numeric_limits<double>::quiet_NaN();
}

json periodColumns(const Inputs &in, const std::string &first)
{
    // Header row: the caller's first label, the company column, then one label per period in
    // allPeriods order, matching the cells each row adds.
    json columns = json::array({first, "公司"});
    for (const Period &p : allPeriods(in))
        columns.push_back(periodLabel(in, p));
    return columns;
}

// The comparison period just before the analysed one, if any; of two on one date, the one of
// the analysed kind.
std::optional<Period> previousPeriod(const Inputs &in)
{
    // Pairs compare by date text first, then prefer the analysed kind, since true ranks above
    // false. Example: with the analysed period on 2025-12-31, comparers 2024-06-30, 2024-12-31 of
    // another kind and 2024-12-31 of the analysed kind yield the last one; later dates are
    // skipped. On equal ranks the first one met is kept, because the test is strict.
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
    // Only the current figure is shown here, and it may be a dash.
    if (!previous)
        return indicator.name + "：" + analysed + "为" + numberText(now, in.separator) +
               "，没有可比较的上期数据。";
    const std::string previousLabel = periodLabel(in, *previous);
    const double before = indicatorValue(in, indicator, in.company.id, *previous);
    // Checked after previousLabel is built, so the message can name the period it could not
    // compare with.
    if (!std::isfinite(now) || !std::isfinite(before))
        return indicator.name + "：数据缺失或无法计算，无法与" + previousLabel + "比较。";
    const double change = asPrinted(now) - asPrinted(before);
    // Flat when the printed figures match; in that case no amount is appended after the trend
    // word.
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
    // The callbacks write straight into the open arrays, so each must emit only array elements and
    // leave nesting balanced. The output order is heading, paragraphs, tables.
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
            // Runs before each paragraph, and below before each table row, so a throw from it
            // leaves the report unfinished.
            checkpoint();
            out.value(indicatorParagraph(in, indicator));
        }
        // An empty chapter still gets a section: one placeholder paragraph and an empty tables
        // array.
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
        // Rows go indicator by indicator, each with one row per company from allCompanies, and
        // cells in allPeriods order.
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

std::string writeReportText(const Inputs &in, const std::function<void()> &checkpoint)
{
    // The writer is capped at maxReportBytes, and writeReport turns its TooLong into
    // ReportTooLarge.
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
                        // Amounts are divided by the chosen unit's divisor: 865000000 in 万元
                        // (divisor 1e4) prints 86500.00, or 86,500.00 with the separator.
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
    // A single chosen chapter names the title; with none or several, the title uses
    // chapterNames[0].
    const int asked = chapters.size() == 1 ? chapters.front() : 0;
    std::vector<Indicator> others;
    // Indicators whose code maps to no chapter at all go to the custom section. An indicator
    // mapped only to chapters that were not chosen appears in no section.
    for (const Indicator &indicator : in.indicators)
        if (!chaptersOfCode.count(indicator.code))
            others.push_back(indicator);
    for (int chapter : chapters) {
        std::vector<Indicator> mine;
        // A code mapped to several chosen chapters is written in each of those sections.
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
    // Written after the sections, so the title comes last in the text.
    out.key("title");
    out.value(in.company.name + "财务分析报告（" + periodText(in.analysed) + "，" +
              chapterNames[asked] + "）");
    out.endObject();
    return out.take();
}

} // namespace

std::string writeReport(const Inputs &in, const std::function<void()> &checkpoint)
{
    // Only writer overflow is translated; anything else, including what checkpoint throws, passes
    // through unchanged.
    try {
        return writeReportText(in, checkpoint);
    } catch (const JsonTextWriter::TooLong &) {
        throw ReportTooLarge();
    }
}

// Pretty-printed with a two-space indent. separator is stored as 0 or 1, and created holds the
// moment of writing, so two calls on the same inputs differ in that field.
std::string manifestText(const Inputs &in)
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
                {"created", nowIso()}}
        .dump(2);
}

} // namespace kservice::task
