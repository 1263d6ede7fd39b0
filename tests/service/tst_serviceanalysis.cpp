/*
 * Integration tests that drive a running analysis service through its HTTP routes by way of
 * servicetest::Harness. They cover indicator packages and their indicators, the caller's common
 * setting, period settings, and analysis tasks whose finished output is a password-protected zip
 * holding a manifest and a JSON report. The anonymous-namespace helpers and the private members
 * build requests, poll task state, download and unpack packages with libzip, and flatten report
 * tables into rows keyed by their first cell. Several tests write straight into the service's
 * database while holding its recursive writer mutex, to plant states the routes refuse, then check
 * how the analyzer schedules small and heavy tasks. The tests share the harness, the two tokens
 * and two companies set in initTestCase, and counters that keep every new user name distinct.
 */
#include "analysis.h"
#include "analysisreport.h"
#include "finastatdetailtemplatetreeitem.h"
#include "lineitemjson.h"
#include "servicetestkit.h"

#include <zip.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <chrono>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>

using servicetest::json;
using servicetest::Reply;
using Fault = kservice::AnalysisScenario::Package;

// Registers the package fault enum with Qt's metatype system; QTest::addColumn<Fault> and QFETCH
// in the brokenPackages pair need this to carry it in a data row.
Q_DECLARE_METATYPE(Fault)

namespace {
// A formula of the most characters the service takes, each number read on its own.
std::string longFormula()
{
    // Built as pairs of "1+". The loop stops once one more pair would reach 20000, which leaves
    // 19998 characters (9999 pairs). The closing "1" brings the result to 19999 characters holding
    // 10000 numbers.
    std::string formula;
    while (formula.size() + 2 < 20000)
        formula += "1+";
    return formula + "1";
}

int lastYear()
{
    // Reads the wall clock, so the periods built from this function move with the calendar year
    // the suite runs in.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // tm_year counts years from 1900, so adding 1900 gives the calendar year and the extra -1
    // gives the year before it. Tests on the demo company use this year and the one before as the
    // analysed and compared periods, and they expect statements to exist for both.
    gmtime_r(&now, &utc);
    return utc.tm_year + 1900 - 1;
}

std::string yearEnd(int year)
{
    // Gives the date string that settings, statements and report headings use for a year end: 2021
    // becomes "2021-12-31".
    return std::to_string(year) + "-12-31";
}

// The entries of a zip held in memory, read with a password; nullopt when it is no zip.
std::optional<std::map<std::string, std::optional<std::string>>> unpack(const std::string &bytes,
                                                                        const std::string &password)
{
    // A libzip error holder for the source and open calls; this helper reads no message from it
    // and only checks for null results.
    zip_error_t error;
    zip_error_init(&error);
    // The final 0 tells libzip not to free the buffer, so the bytes string must outlive the
    // archive; it does, because the archive is closed before the function returns.
    zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    // When the buffer is not a zip, libzip leaves the source with the caller. It is freed here and
    // nullopt is returned, which is how a download that is not a zip differs from a zip whose
    // entries cannot be read.
    if (!archive) {
        if (source)
            zip_source_free(source);
        return std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // Keys the map by the stored entry name, which keeps the folder prefix. Callers look
        // entries up as "<task id>/report.json" and so on.
        const std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        zip_file_t *file =
            zip_fopen_index_encrypted(archive, static_cast<zip_uint64_t>(i), 0, password.c_str());
        // An entry that will not open with this password maps to nullopt but keeps its name. A
        // wrong password therefore shows as a known entry with no content, not as a missing entry.
        if (!file) {
            entries[name] = std::nullopt;
            continue;
        }
        std::string data;
        char buffer[8192];
        zip_int64_t got = 0;
        bool ok = true;
        // zip_fread returns the count of bytes read, 0 at the end and -1 on error. The loop
        // appends each chunk, and only a loop that ended on 0 counts as a full read.
        while ((got = zip_fread(file, buffer, sizeof buffer)) > 0)
            data.append(buffer, static_cast<std::size_t>(got));
        ok = got == 0;
        zip_fclose(file);
        // An entry whose read failed partway also becomes nullopt, so callers never see partial
        // content as if it were whole.
        entries[name] = ok ? std::optional<std::string>(data) : std::nullopt;
    }
    // Closing the archive also frees the source it was opened from, which is why only the failure
    // path above frees the source by hand.
    zip_close(archive);
    return entries;
}
} // namespace

// QtTest object whose private slots are the tests. Each slot ending in _data supplies rows to the
// slot of the same name without the suffix. QTest calls initTestCase once, before any test, and
// then runs the slots in the order they are declared.
class TestServiceAnalysis : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void indicatorPackagesBelongToTheirOwner();
    void badIndicatorInputIsRefused_data();
    void badIndicatorInputIsRefused();
    void formulaRefusalNamesItsReason_data();
    void formulaRefusalNamesItsReason();
    void indicatorsArePagedAHundredAPage();
    void commonSettingIsTheCallersOwn();
    void badPeriodSettingsAreRefused_data();
    void badPeriodSettingsAreRefused();
    void tasksNameOnlyTheCallersRecords();
    void seededTaskDeliversItsPackage();
    void missingStatementsAreReportedAsProblems();
    void divisionByZeroAndMissingAmountsShowADash();
    void changeIsTakenFromTheFiguresAsPrinted_data();
    void changeIsTakenFromTheFiguresAsPrinted();
    void periodsOfOneDateKeepTheirOwnFigures_data();
    void periodsOfOneDateKeepTheirOwnFigures();
    void analysisReadsWhileTheWriterIsHeld();
    void pollScenarios_data();
    void pollScenarios();
    void brokenPackages_data();
    void brokenPackages();
    void tasksAndPackagesSurviveARestart();
    void settingTakesAsManyComparersAsTheWizardOffers();
    void ordinaryTaskIsReadyWhileAHeavyOneRuns();
    void otherUsersTasksHoldUpNoNewcomer();
    void smallTaskWaitsForNoHeavyOne_data();
    void smallTaskWaitsForNoHeavyOne();
    void capitalCodeGivesOneAmountInTreeAndReport();
    void taskTurningHeavyAfterQueuingLeavesTheSmallThread();
    void formulaHeavyTaskWithASmallCountWaitsAsHeavy();
    void smallTaskRunningLongLeavesTheSmallThread();
    void smallTaskBesideTasksOverLargeStatements_data();
    void smallTaskBesideTasksOverLargeStatements();
    void smallTaskGoesBeforeLaterAccountsSmallTasks();
    void inputsGoneBeforeATaskRunsAreItsProblems_data();
    void inputsGoneBeforeATaskRunsAreItsProblems();

private:
    // Makes a period setting where every period is of type 0.
    std::string periodSetting(const std::string &token, const std::string &period,
                              const std::vector<std::string> &comparers);
    // Posts a period setting for the token's user; returns its id, or an empty string when the
    // service does not answer 201.
    std::string periodSetting(const std::string &token, const kservice::AnalysisPeriod &analysed,
                              const std::vector<kservice::AnalysisPeriod> &comparers);
    // Posts an analysis task and returns the reply body with the HTTP status added under
    // "__status"; a body that is not an object is kept under "refusal".
    json createTask(const std::string &token, const std::string &company,
                    const std::string &setting, const std::string &competitors = {},
                    const std::string &chapters = "0");
    // Turns a task's result_attachment URL into a route path the harness can fetch; empty when the
    // URL does not begin with the service's base URL.
    std::string packageUrlPath(const json &task);
    // The task's state as the service reports it, or -1 when there is no task object.
    int taskState(const std::string &token, const std::string &id);
    // The report of a ready task; null when it is not ready or has none.
    json report(const std::string &token, const std::string &id);
    // The rows of every table of a report, by their first cell.
    static std::map<std::string, json> reportRows(const json &report);
    // A package of the user holding these indicators ("name", "code", "formula"); false when one
    // is refused.
    bool addIndicators(const std::string &token, const std::vector<json> &indicators);
    // The report of a task on the company's 2021 figures against 2020's, chapter 1, once ready;
    // null when it did not get there.
    json reportOf2021(const std::string &token, const std::string &company);
    // Sets the amount of the items of the code in the company's income statements, each to what
    // amountOf() gives for its statement; false when a write is refused.
    bool setIncomeAmounts(const std::string &token, const std::string &company,
                          const std::string &code,
                          const std::function<double(const json &statement)> &amountOf);
    // A setting stored before duplicates were refused: the same comparison period many times,
    // which makes a task run on until the time limit.
    std::string heavySetting(const std::string &token, int comparers);
    // Makes an ordinary task of the user on a new company and checks that it is ready at once.
    void checkOrdinaryTaskReadyAtOnce(const std::string &token, const std::string &companyName);
    // Lets every running and waiting task fail at the time limit.
    void endSlowTasks();
    // A new package of the user's indicators.
    std::string newPackage(const std::string &token);
    // Adds to the package, straight into the data file, this many indicators of the code, each a
    // formula of the most characters the service takes.
    void addLongIndicators(const std::string &package, const std::string &code, int count);
    // Accounts (two unless told) with two tasks each on a company of theirs, one run after another
    // taking all four threads unless the scheduler tells them apart; prepare() gets each account's
    // token and company before its tasks are made. The tokens and task ids.
    std::vector<std::pair<std::string, std::string>>
    accountsTasks(const std::string &name, int comparers,
                  const std::function<void(const std::string &, const std::string &)> &prepare,
                  int tasksEach = 2, int accounts = 2);
    // Adds to the company's balance sheet of last year but one, straight into the data file, this
    // many items computed by the formula.
    void addFormulaItems(const std::string &token, const std::string &company, int count,
                         const std::string &formula);
    // Checks that every task is still at work, then lets them fail at the time limit.
    void checkStillRunningThenEnd(const std::vector<std::pair<std::string, std::string>> &tasks);

    // Owns the service under test. Every route call, database access and restart in this class
    // goes through it.
    servicetest::Harness harness;
    // Set once in initTestCase: the demo user's token, a second user's token, and the first two
    // companies in the demo user's company list.
    std::string demo, other, demoCompany, secondCompany;
    // These counters are raised before each newUser call, so every data row and helper call asks
    // for a user name not used before in the run.
    int roundingUsers = 0;
    int sameDateUsers = 0;
    int heavyUsers = 0;
    int laneUsers = 0;
};

void TestServiceAnalysis::initTestCase()
{
    // demo is the harness's ready-made account; other is created here and is the second user whose
    // records the ownership tests check against.
    demo = harness.demoToken();
    other = harness.newUser("rival");
    // The tests below assume the demo user's company list has at least two entries; the second
    // becomes the competitor in seededTaskDeliversItsPackage.
    const json companies = harness.get("/api/company-list/", demo).value()["results"];
    demoCompany = companies[0]["id"];
    secondCompany = companies[1]["id"];
}

std::string TestServiceAnalysis::periodSetting(const std::string &token, const std::string &period,
                                               const std::vector<std::string> &comparers)
{
    // Wraps each date with type 0 and hands on to the typed overload, which does the posting.
    std::vector<kservice::AnalysisPeriod> yearly;
    for (const std::string &p : comparers)
        yearly.push_back({p, 0});
    return periodSetting(token, {period, 0}, yearly);
}

std::string
TestServiceAnalysis::periodSetting(const std::string &token,
                                   const kservice::AnalysisPeriod &analysed,
                                   const std::vector<kservice::AnalysisPeriod> &comparers)
{
    // Each comparer is sent as an object holding a period and a period_type, in the order given.
    // The service refuses an empty list, a repeated period and more than 400 entries, as
    // badPeriodSettingsAreRefused checks.
    json list = json::array();
    for (const kservice::AnalysisPeriod &p : comparers)
        list.push_back(json{{"period", p.period}, {"period_type", p.type}});
    const Reply reply = harness.post("/api/analyze-period-setting-core-list/",
                                     json{{"name", "甲"},
                                          {"is_template", false},
                                          {"period_type", analysed.type},
                                          {"period", analysed.period},
                                          {"comparers", list}},
                                     token);
    // Callers check for an empty result to tell a refusal apart. The reply body is read as an
    // object only after the 201 check.
    return reply.status == 201 ? reply.value()["id"].get<std::string>() : std::string();
}

json TestServiceAnalysis::createTask(const std::string &token, const std::string &company,
                                     const std::string &setting, const std::string &competitors,
                                     const std::string &chapters)
{
    // The state sent is 0. The state in the reply can differ: a task whose statements are missing
    // comes back at 80 straight away, as missingStatementsAreReportedAsProblems shows.
    const Reply reply = harness.post("/api/analyze-action-list/",
                                     json{{"company", company},
                                          {"period_setting", setting},
                                          {"state", 0},
                                          {"competitors", competitors},
                                          {"chapters", chapters}},
                                     token);
    // A refusal comes back as a bare JSON string, for example the too-many-tasks text. Wrapping it
    // lets every caller index the result as an object and compare "refusal" and "__status".
    json value = reply.value();
    if (!value.is_object())
        value = json{{"refusal", value}};
    value["__status"] = reply.status;
    return value;
}

std::string TestServiceAnalysis::packageUrlPath(const json &task)
{
    const std::string url = task["result_attachment"];
    const std::string base = harness.service().baseUrl();
    // The comparison checks only the first base.size() characters, so substr does not throw on a
    // short URL. The path is the rest of the URL with a leading "/". A URL from another host, or
    // an empty one, gives an empty path.
    return url.substr(0, base.size()) == base ? "/" + url.substr(base.size()) : std::string();
}

int TestServiceAnalysis::taskState(const std::string &token, const std::string &id)
{
    const json task = harness.get("/api/analyze-action-list/" + id + "/", token).value();
    // value("state", -1) also covers an object that lacks the field, so -1 never collides with the
    // states the tests await: 0, 50, 80 and 100.
    return task.is_object() ? task.value("state", -1) : -1;
}

json TestServiceAnalysis::report(const std::string &token, const std::string &id)
{
    const json ready = harness.get("/api/analyze-action-list/" + id + "/", token).value();
    // 100 is the ready state. Tasks still queued or running, and tasks ended with problems, give
    // null here and skip the download.
    if (ready.value("state", 0) != 100)
        return nullptr;
    // The package is fetched without a token, with the password the task itself carries.
    const auto entries =
        unpack(harness.get(packageUrlPath(ready)).body, ready["attachment_password"]);
    if (!entries || !entries->count(id + "/report.json"))
        return nullptr;
    // An entry present but unreadable parses as an empty object, not as null. Callers that need
    // the report test is_object() or look up rows that an empty object does not have.
    return json::parse(entries->at(id + "/report.json").value_or("{}"));
}

std::map<std::string, json> TestServiceAnalysis::reportRows(const json &report)
{
    std::map<std::string, json> rows;
    if (!report.is_object())
        return rows;
    // Walks sections, then tables, then rows, and keys each row by its first cell. A later row
    // with the same first cell replaces an earlier one. A report without sections gives an empty
    // map.
    for (const json &section : report.value("sections", json::array()))
        for (const json &table : section["tables"])
            for (const json &row : table["rows"])
                rows[row[0]] = row;
    return rows;
}

bool TestServiceAnalysis::addIndicators(const std::string &token,
                                        const std::vector<json> &indicators)
{
    // Each call makes a new package named the same way, so several calls for one user leave
    // several packages. The package reply is not checked for a 201.
    const std::string package =
        harness.post("/api/fina-indic-list/", json{{"name", "检验"}}, token).value()["id"];
    // Stops at the first indicator that is not answered with 201. Indicators posted before it stay
    // in the package.
    for (const json &indicator : indicators)
        if (harness.post("/api/fina-indic-detail-list/?summary=" + package, indicator, token)
                .status != 201)
            return false;
    return true;
}

json TestServiceAnalysis::reportOf2021(const std::string &token, const std::string &company)
{
    // One comparer, 2020, so the report's period columns are 2021 and then 2020. Row index 2 in
    // reportRows is the 2021 figure, after the name and company cells. Chapters "1" limits the
    // report to that chapter.
    const json task =
        createTask(token, company, periodSetting(token, yearEnd(2021), {yearEnd(2020)}), "", "1");
    // A task that starts at any state other than 0, such as 80 when statements are missing or a
    // refusal without a state, gives null without waiting.
    if (task.value("state", -1) != 0)
        return nullptr;
    // Blocks until the analyzer has no running or waiting work, so the report is read only after
    // this task has been worked on.
    harness.service().analyzer().waitUntilIdle();
    return report(token, task["id"]);
}

bool TestServiceAnalysis::setIncomeAmounts(
    const std::string &token, const std::string &company, const std::string &code,
    const std::function<double(const json &statement)> &amountOf)
{
    const json statements =
        harness.get("/api/fina-stat-list/?company=" + company + "&is_template=False", token)
            .value()["results"];
    // Only statements of type 1 are changed; tests call this with the code "yysr", which they use
    // as the amount behind their income-based indicators.
    for (const json &stat : statements) {
        if (stat["type"] != 1)
            continue;
        const json items =
            harness
                .get("/api/fina-stat-detail-list/?fina_stat=" + stat["id"].get<std::string>(),
                     token)
                .value()["results"];
        // Each item is taken by value, its value replaced by what amountOf gives for the statement
        // it belongs to, and the whole item PUT back. Code matching is exact.
        for (json item : items) {
            if (item["code"] != code)
                continue;
            item["value"] = amountOf(stat);
            // The first write not answered with 200 ends the walk with false, leaving the items
            // already written changed.
            if (harness
                    .put("/api/fina-stat-detail-list/" + item["id"].get<std::string>() + "/", item,
                         token)
                    .status != 200)
                return false;
        }
    }
    return true;
}

void TestServiceAnalysis::indicatorPackagesBelongToTheirOwner()
{
    // Reads the second user's list before that user makes a package, so the count is only the
    // seeded package every user sees.
    const json official = harness.get("/api/fina-indic-list/?page=1", other).value();
    QCOMPARE(official["count"].get<int>(), 1); // the seeded package of common ratios
    const std::string officialId = official["results"][0]["id"];
    // The seeded package must hold at least five indicators.
    QVERIFY(harness.get("/api/fina-indic-detail-list/?summary=" + officialId + "&page=1", other)
                .value()["count"]
                .get<int>() >= 5);

    // The body also sends the staff flag, a creation time and a creator; the checks below show the
    // service keeps none of them from the client.
    const Reply made = harness.post("/api/fina-indic-list/",
                                    json{{"name", "我的指标"},
                                         {"is_staff_only", true},
                                         {"sorting_factor", 0},
                                         {"create_time", "1999-01-01T00:00:00Z"},
                                         {"create_user", 1},
                                         {"desc", ""}},
                                    other);
    QCOMPARE(made.status, 201);
    const json package = made.value();
    const std::string id = package["id"];
    QCOMPARE(package["create_user_name"], json("rival")); // the owner comes from the token
    // The stored creation time is the service's own, not the one sent.
    QVERIFY(package["create_time"] != json("1999-01-01T00:00:00Z"));
    QCOMPARE(package["is_staff_only"], json(false));

    // The indicator's create_time and create_user in the body are placeholders; the service takes
    // the summary from the query string as well as the body.
    const json indicator{{"name", "毛利"},      {"code", "ml"},
                         {"summary", id},       {"formula", "{{yysr}} - {{yycb}}"},
                         {"sorting_factor", 0}, {"create_time", ""},
                         {"create_user", 0},    {"desc", ""}};
    const Reply added =
        harness.post("/api/fina-indic-detail-list/?summary=" + id, indicator, other);
    QCOMPARE(added.status, 201);
    const std::string indicatorId = added.value()["id"];

    // The demo account neither sees nor changes it; nobody but staff writes the official package.
    QCOMPARE(harness.get("/api/fina-indic-list/", demo).value()["count"].get<int>(), 1);
    // A package of another user answers 404, as if it were not there, on read, update and delete
    // alike.
    QCOMPARE(harness.get("/api/fina-indic-detail-list/?summary=" + id, demo).status, 404);
    QCOMPARE(harness.put("/api/fina-indic-list/" + id + "/", package, demo).status, 404);
    QCOMPARE(harness.del("/api/fina-indic-detail-list/" + indicatorId + "/", demo).status, 404);
    // The official package is visible to every user, so a write to it is refused with 403 rather
    // than hidden with 404.
    QCOMPARE(
        harness.post("/api/fina-indic-detail-list/?summary=" + officialId, indicator, other).status,
        403);
    QCOMPARE(harness.del("/api/fina-indic-list/" + officialId + "/", other).status, 403);

    // The renamed copy keeps every other field, so the PUT changes only the formula, and the reply
    // echoes the stored formula.
    json renamed = indicator;
    renamed["formula"] = "{{yysr}} / {{yycb}}";
    QCOMPARE(harness.put("/api/fina-indic-detail-list/" + indicatorId + "/", renamed, other)
                 .value()["formula"],
             json("{{yysr}} / {{yycb}}"));
    // Deleting a package also takes its indicators: listing them afterwards answers 404 for the
    // package, not an empty page.
    QCOMPARE(harness.del("/api/fina-indic-list/" + id + "/", other).status, 204);
    QCOMPARE(harness.get("/api/fina-indic-detail-list/?summary=" + id, other).status, 404);
}

void TestServiceAnalysis::badIndicatorInputIsRefused_data()
{
    // clang-format off
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    // The value column holds JSON text that is parsed into the field, so "5" in the last row
    // becomes a number and the other rows become strings.
    QTest::newRow("empty name") << "name"
                                << R"("")";
    QTest::newRow("empty code") << "code"
                                << R"(" ")";
    QTest::newRow("empty formula") << "formula"
                                   << R"("")";
    QTest::newRow("formula that does not read") << "formula"
                                                << R"("{{yysr}} +* 2")";
    QTest::newRow("unclosed placeholder") << "formula"
                                          << R"("{{yysr + 1")";
    // A formula made of a call with letters outside braces, refused like any other formula the
    // service cannot read.
    QTest::newRow("script in the formula") << "formula"
                                           << R"x("alert(1)")x";
    // A well-formed 32-hex-digit id that is not the package named in the query string.
    QTest::newRow("summary of another package") << "summary"
                                                << R"("0123456789abcdef0123456789abcdef")";
    QTest::newRow("name as a number") << "name"
                                      << "5";
    // clang-format on
}

void TestServiceAnalysis::badIndicatorInputIsRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    // A fresh package per row, so the count check below sees only what this row's post left.
    const std::string id =
        harness.post("/api/fina-indic-list/", json{{"name", "包"}}, other).value()["id"];
    json indicator{
        {"name", "指标"}, {"code", "zb"}, {"summary", id}, {"formula", "{{a}} / 2"}, {"desc", ""}};
    // Replaces the one field under test and leaves the rest of the valid indicator as it is.
    indicator[field.toStdString()] = json::parse(value.toStdString());
    const Reply reply =
        harness.post("/api/fina-indic-detail-list/?summary=" + id, indicator, other);
    QCOMPARE(reply.status, 400);
    // A refusal's body is a JSON string, the message itself.
    QVERIFY(reply.value().is_string());
    // Nothing is stored by a refused post, so the package stays empty.
    QCOMPARE(harness.get("/api/fina-indic-detail-list/?summary=" + id, other)
                 .value()["count"]
                 .get<int>(),
             0);
    // Removes the row's package so the second user's package list is back to what it was before
    // the row ran.
    harness.del("/api/fina-indic-list/" + id + "/", other);
}

void TestServiceAnalysis::formulaRefusalNamesItsReason_data()
{
    // nested(3) gives "((({{yysr}})))": the given number of brackets on each side of one
    // placeholder.
    const auto nested = [](int depth) {
        return QString(depth, '(') + "{{yysr}}" + QString(depth, ')');
    };
    const QString tooDeep = "求值公式嵌套太深：括号和正负号最多嵌套200层";
    const QString unknown = "求值公式无法识别：只能使用数字、+ - * /、括号和{{项目代码}}";
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // of a refusal
    // Row data: 200 levels is the deepest accepted; 201 and more are refused with the depth
    // message, which the service also gives for 201 leading signs.
    QTest::newRow("brackets as deep as taken") << nested(200) << 201 << QString();
    QTest::newRow("brackets past the depth") << nested(201) << 400 << tooDeep;
    QTest::newRow("brackets far past the depth") << nested(5000) << 400 << tooDeep;
    QTest::newRow("signs past the depth") << QString(201, '-') + "1" << 400 << tooDeep;
    // nested(300) with its last close bracket removed. The depth message is expected, not the one
    // for a formula that does not read, even though the brackets no longer balance.
    QTest::newRow("deep but unclosed") << nested(300).chopped(1) << 400 << tooDeep;
    // Only two levels, so depth is no reason; the bare letter outside braces draws the other
    // message.
    QTest::newRow("shallow with a letter") << "((a))" << 400 << unknown;
}

void TestServiceAnalysis::formulaRefusalNamesItsReason()
{
    QFETCH(QString, formula);
    QFETCH(int, status);
    QFETCH(QString, message);
    const std::string id =
        harness.post("/api/fina-indic-list/", json{{"name", "深包"}}, other).value()["id"];
    // The body carries no summary field; the query string alone names the package.
    const Reply reply = harness.post(
        "/api/fina-indic-detail-list/?summary=" + id,
        json{{"name", "深"}, {"code", "deep"}, {"formula", formula.toStdString()}}, other);
    QCOMPARE(reply.status, status);
    // Rows accepted with 201 carry an empty message that is never compared.
    if (status == 400)
        QCOMPARE(QString::fromStdString(reply.value().get<std::string>()), message);
    harness.del("/api/fina-indic-list/" + id + "/", other);
}

void TestServiceAnalysis::indicatorsArePagedAHundredAPage()
{
    const std::string id =
        harness.post("/api/fina-indic-list/", json{{"name", "大包"}}, other).value()["id"];
    // 101 indicators, one more than a page holds. Each post's status goes unchecked.
    for (int i = 0; i < 101; ++i)
        harness.post("/api/fina-indic-detail-list/?summary=" + id,
                     json{{"name", "指标" + std::to_string(i)},
                          {"code", "c" + std::to_string(i)},
                          {"formula", "{{a}} + " + std::to_string(i)}},
                     other);
    const json first =
        harness.get("/api/fina-indic-detail-list/?summary=" + id + "&page=1", other).value();
    QCOMPARE(first["count"].get<int>(), 101);
    // Page 1 carries the full count of 101 but only 100 results; page 2 holds the last one, and
    // page 3 answers 404 instead of an empty list.
    QCOMPARE(first["results"].size(), std::size_t(100));
    QCOMPARE(first["results"][0]["summary"], json(id));
    QCOMPARE(harness.get("/api/fina-indic-detail-list/?summary=" + id + "&page=2", other)
                 .value()["results"]
                 .size(),
             std::size_t(1));
    QCOMPARE(harness.get("/api/fina-indic-detail-list/?summary=" + id + "&page=3", other).status,
             404);
    harness.del("/api/fina-indic-list/" + id + "/", other);
}

void TestServiceAnalysis::commonSettingIsTheCallersOwn()
{
    // A user who never saved a setting still gets one, with defaults and an id of its own.
    const json fresh = harness.get("/api/common-setting/", other).value();
    QCOMPARE(fresh["currency_unit_type"], json(0));
    QCOMPARE(fresh["use_thousand_separator"], json(false));
    QVERIFY(fresh["id"].is_string());
    json changed = fresh;
    // The id is dropped from the body. The check below that the stored id equals the first one
    // shows the PUT updates the caller's single setting rather than making a new one.
    changed.erase("id");
    changed["currency_unit_type"] = 2;
    changed["use_thousand_separator"] = true;
    changed["my_company_name"] = "乙方公司";
    changed["create_user"] = 1; // not the caller's to choose
    QCOMPARE(harness.put("/api/common-setting/", changed, other).status, 200);
    const json stored = harness.get("/api/common-setting/", other).value();
    QCOMPARE(stored["currency_unit_type"], json(2));
    QCOMPARE(stored["my_company_name"], json("乙方公司"));
    QCOMPARE(stored["id"], fresh["id"]);
    // The create_user sent is not the one stored.
    QVERIFY(stored["create_user"] != json(1));

    // 5 for currency_unit_type and the string "yes" for the separator are each refused with 400.
    // The unchanged reread after both refusals shows that neither failed PUT wrote any field.
    changed["currency_unit_type"] = 5;
    QCOMPARE(harness.put("/api/common-setting/", changed, other).status, 400);
    changed["currency_unit_type"] = 1;
    changed["use_thousand_separator"] = "yes";
    QCOMPARE(harness.put("/api/common-setting/", changed, other).status, 400);
    QCOMPARE(harness.get("/api/common-setting/", other).value(), stored);
    // The demo user's setting is separate: its company name is still empty after the second user's
    // change.
    QCOMPARE(harness.get("/api/common-setting/", demo).value()["my_company_name"], json(""));
}

void TestServiceAnalysis::badPeriodSettingsAreRefused_data()
{
    // clang-format off
    QTest::addColumn<QString>("body");
    // Each row is raw JSON text, sent with harness.send so that missing fields and mistyped values
    // reach the service as they are written.
    QTest::newRow("no comparers")
        << R"({"name":"x","period_type":0,"period":"2023-12-31","comparers":[]})";
    QTest::newRow("comparers missing") << R"({"name":"x","period_type":0,"period":"2023-12-31"})";
    QTest::newRow("bad period")
        << R"({"name":"x","period_type":0,"period":"2023-13-31","comparers":[{"period":"2022-12-31","period_type":0}]})";
    QTest::newRow("bad comparer")
        << R"({"name":"x","period_type":0,"period":"2023-12-31","comparers":[{"period":"last year","period_type":0}]})";
    QTest::newRow("period kind out of range")
        << R"({"name":"x","period_type":4,"period":"2023-12-31","comparers":[{"period":"2022-12-31","period_type":0}]})";
    QTest::newRow("the same comparer twice")
        << R"({"name":"x","period_type":0,"period":"2023-12-31","comparers":[{"period":"2022-12-31","period_type":0},{"period":"2021-12-31","period_type":0},{"period":"2022-12-31","period_type":0}]})";
    // clang-format on
    // One more than the bound, each period distinct.
    json many = json::array();
    // i runs from 0 to 400 inclusive: 401 comparers, years 1600 to 2000, all distinct, so only
    // their count can be the reason for refusal.
    for (int i = 0; i <= 400; ++i)
        many.push_back(json{{"period", std::to_string(1600 + i) + "-12-31"}, {"period_type", 0}});
    QTest::newRow("more comparers than the wizard offers") << QString::fromStdString(json{
        {"name", "x"}, {"period_type", 0}, {"period", "2023-12-31"}, {"comparers", many}}.dump());
}

void TestServiceAnalysis::badPeriodSettingsAreRefused()
{
    QFETCH(QString, body);
    const Reply reply =
        harness.send("POST", "/api/analyze-period-setting-core-list/", body.toStdString(), demo);
    QCOMPARE(reply.status, 400);
    QVERIFY(reply.value().is_string());
}

void TestServiceAnalysis::tasksNameOnlyTheCallersRecords()
{
    // Both users get a valid setting over the same two years, so the only difference between the
    // calls below is whose records are named.
    const std::string mine = periodSetting(demo, yearEnd(lastYear()), {yearEnd(lastYear() - 1)});
    const std::string theirs = periodSetting(other, yearEnd(lastYear()), {yearEnd(lastYear() - 1)});
    QVERIFY(!mine.empty() && !theirs.empty());
    // The demo user naming the second user's setting, and the second user naming the demo user's
    // company, both answer 404.
    QCOMPARE(createTask(demo, demoCompany, theirs)["__status"], json(404));
    QCOMPARE(createTask(other, demoCompany, theirs)["__status"], json(404));
    // A competitor id the caller does not own also answers 404.
    QCOMPARE(createTask(demo, demoCompany, mine, "0123456789abcdef0123456789abcdef")["__status"],
             json(404));
    // Chapters "9" is refused with 400 rather than 404.
    QCOMPARE(createTask(demo, demoCompany, mine, "", "9")["__status"], json(400));
    const json task = createTask(demo, demoCompany, mine);
    QCOMPARE(task["__status"], json(201));
    // The task created for the demo user is hidden from the second user.
    QCOMPARE(harness.get("/api/analyze-action-list/" + task["id"].get<std::string>() + "/", other)
                 .status,
             404);
}

void TestServiceAnalysis::seededTaskDeliversItsPackage()
{
    const int year = lastYear();
    // Two comparers, so the report's tables have three period columns besides the name and company
    // columns.
    const std::string setting =
        periodSetting(demo, yearEnd(year), {yearEnd(year - 1), yearEnd(year - 2)});
    const json created = createTask(demo, demoCompany, setting, secondCompany, "0");
    QCOMPARE(created["__status"], json(201));
    // A task with all its inputs present starts at state 0 with an empty problems array and runs
    // in the background.
    QCOMPARE(created["state"], json(0));
    QCOMPARE(created["problems"], json::array());
    const std::string id = created["id"];
    // Task ids are 32 lowercase hex digits.
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(QString::fromStdString(id)).hasMatch());

    harness.service().analyzer().waitUntilIdle();
    const json task = harness.get("/api/analyze-action-list/" + id + "/", demo).value();
    QCOMPARE(task["state"], json(100));
    const std::string url = task["result_attachment"];
    // The package URL points at the loopback address and ends with "/<task id>.zip".
    QVERIFY(QString::fromStdString(url).startsWith("http://127.0.0.1:"));
    QVERIFY(QString::fromStdString(url).endsWith("/" + QString::fromStdString(id) + ".zip"));
    const std::string password = task["attachment_password"];
    QVERIFY(!password.empty());

    // The package is fetched without a token; the password is what protects it.
    const Reply download = harness.get(packageUrlPath(task)); // a plain GET, no token
    QCOMPARE(download.status, 200);
    // With a wrong password the report entry is listed but unreadable, which unpack reports as an
    // entry without content.
    QVERIFY(!unpack(download.body, "wrong-password")->at(id + "/report.json").has_value());
    const auto entries = unpack(download.body, password);
    QVERIFY(entries.has_value());
    // Exactly two entries, both under the "<id>/" folder: the manifest and the report.
    QCOMPARE(entries->size(), std::size_t(2));
    for (const auto &entry : *entries)
        QVERIFY(QString::fromStdString(entry.first).startsWith(QString::fromStdString(id) + "/"));

    // The manifest repeats the task's inputs: company, competitor, analysed period, two comparers
    // and chapters. The money unit and separator are both 0, which matches the defaults
    // commonSettingIsTheCallersOwn sees for a new user.
    const json manifest = json::parse(entries->at(id + "/manifest.json").value());
    QCOMPARE(manifest["format"], json("kavrelo-analysis-package"));
    QCOMPARE(manifest["version"], json(1));
    QCOMPARE(manifest["task_id"], json(id));
    QCOMPARE(manifest["company"]["id"], json(demoCompany));
    QCOMPARE(manifest["competitors"][0]["id"], json(secondCompany));
    QCOMPARE(manifest["period"], json(yearEnd(year)));
    QCOMPARE(manifest["comparers"].size(), std::size_t(2));
    QCOMPARE(manifest["chapters"], json("0"));
    QCOMPARE(manifest["money_unit"], json(0));
    QCOMPARE(manifest["separator"], json(0));

    const json report = json::parse(entries->at(id + "/report.json").value());
    QVERIFY(report["title"].get<std::string>().find(
                manifest["company"]["name"].get<std::string>()) != std::string::npos);
    // Chapters "0" gives all eight sections.
    QCOMPARE(report["sections"].size(), std::size_t(8)); // key figures and seven chapters
    bool ratioFound = false;
    for (const json &section : report["sections"]) {
        QVERIFY(section["heading"].is_string());
        for (const json &table : section["tables"]) {
            QCOMPARE(table["columns"].size(), std::size_t(5)); // name, company, three periods
            for (const json &row : table["rows"]) {
                QCOMPARE(row.size(), table["columns"].size());
                // The row checked is one of the seeded ratios; its figure in the analysed-period
                // column, index 2, must show exactly two decimals.
                if (row[0] == "流动比率") {
                    ratioFound = true;
                    QVERIFY(QRegularExpression("^\\d+\\.\\d\\d$")
                                .match(QString::fromStdString(row[2]))
                                .hasMatch());
                }
            }
        }
    }
    QVERIFY(ratioFound);
}

void TestServiceAnalysis::missingStatementsAreReportedAsProblems()
{
    // No statements exist for 2001-12-31, so the task is refused work at creation and holds its
    // problems from the start.
    const std::string setting = periodSetting(demo, yearEnd(lastYear()), {"2001-12-31"});
    const json task = createTask(demo, demoCompany, setting);
    QCOMPARE(task["__status"], json(201));
    QCOMPARE(task["state"], json(80));
    // One problem for each missing statement, each naming the company and the missing date, with
    // an integer code, a public flag and a creation time.
    QCOMPARE(task["problems"].size(), std::size_t(3)); // balance sheet, income and cash flow
    const std::string name =
        harness.get("/api/company-list/" + demoCompany + "/", demo).value()["name"];
    for (const json &problem : task["problems"]) {
        const std::string detail = problem["detail"];
        QVERIFY(detail.find(name) != std::string::npos);
        QVERIFY(detail.find("2001-12-31") != std::string::npos);
        QVERIFY(problem["problem_code"].is_number_integer());
        QVERIFY(problem["public"].is_boolean());
        QVERIFY(problem["create_time"].is_string());
    }
    // The second problem is for the income statement, matching the order given in the comment
    // above.
    QVERIFY(task["problems"][1]["detail"].get<std::string>().find("利润表") != std::string::npos);
    // Reading the task again still gives 80: a task ended with problems is not retried.
    QCOMPARE(harness.get("/api/analyze-action-list/" + task["id"].get<std::string>() + "/", demo)
                 .value()["state"],
             json(80));
}

void TestServiceAnalysis::divisionByZeroAndMissingAmountsShowADash()
{
    // A fresh company whose statements are copies of the templates: every amount is 0.
    const std::string token = harness.newUser("zero");
    const std::string company =
        harness.companyWithStatements(token, "零公司", {yearEnd(2020), yearEnd(2021)});
    QVERIFY(!company.empty());
    // plusone is 0 + 1. byzero is (0 + 5) / 0, a division by zero whose numerator is not zero.
    // missing names a code no item has.
    QVERIFY(addIndicators(
        token,
        {json{{"name", "plusone"}, {"code", "plusone"}, {"formula", "{{yysr}} + 1"}},
         json{{"name", "byzero"}, {"code", "byzero"}, {"formula", "({{yysr}} + 5) / {{yycb}}"}},
         json{{"name", "missing"}, {"code", "missing"}, {"formula", "{{nosuch}} + 1"}}}));
    const auto rows = reportRows(reportOf2021(token, company));
    // Index 2 is the 2021 figure: a computable value prints with two decimals, while division by
    // zero and an unknown code both print the dash.
    QCOMPARE(rows.at("plusone")[2], json("1.00"));
    QCOMPARE(rows.at("byzero")[2], json("—"));
    QCOMPARE(rows.at("missing")[2], json("—"));
    QCOMPARE(rows.at("毛利率(%)")[2], json("—")); // 0 / 0
}

void TestServiceAnalysis::changeIsTakenFromTheFiguresAsPrinted_data()
{
    // The indicator is 营业收入 / 1000: the amounts give figures whose rounding shows.
    QTest::addColumn<double>("now");
    QTest::addColumn<double>("before");
    QTest::addColumn<QString>("sentence");
    // 1294 and 1366 give 1.294 and 1.366, printed 1.29 and 1.37. The change stated is 0.08, the
    // difference of the printed figures, not the 0.072 of the values.
    QTest::newRow("figures apart further than the values")
        << 1294.0 << 1366.0 << QString("速动：2021-12-31为1.29，较2020-12-31的1.37下降0.08。");
    // 1.2949 and 1.2851 both print 1.29, so the sentence reports no change although the values
    // differ by almost 0.01.
    QTest::newRow("values apart, figures equal")
        << 1294.9 << 1285.1 << QString("速动：2021-12-31为1.29，较2020-12-31的1.29持平。");
    // 1.2951 prints 1.30 and 1.2949 prints 1.29, so a difference of 0.0002 is reported as a rise
    // of 0.01.
    QTest::newRow("values all but equal, figures apart")
        << 1295.1 << 1294.9 << QString("速动：2021-12-31为1.30，较2020-12-31的1.29上升0.01。");
}

void TestServiceAnalysis::changeIsTakenFromTheFiguresAsPrinted()
{
    QFETCH(double, now);
    QFETCH(double, before);
    QFETCH(QString, sentence);
    // A new user per data row, numbered by roundingUsers, so each row has only its own company and
    // indicator.
    const std::string token = harness.newUser("rounding" + std::to_string(++roundingUsers));
    const std::string company =
        harness.companyWithStatements(token, "舍入公司", {yearEnd(2020), yearEnd(2021)});
    QVERIFY(!company.empty());
    // The 2021 statement gets the row's "now" amount and the 2020 one its "before" amount.
    QVERIFY(setIncomeAmounts(token, company, "yysr", [&](const json &stat) {
        return stat["period"] == yearEnd(2021) ? now : before;
    }));
    QVERIFY(addIndicators(
        token, {json{{"name", "速动"}, {"code", "sd"}, {"formula", "{{yysr}} / 1000"}}}));
    const json whole = reportOf2021(token, company);
    QVERIFY(whole.is_object());
    // The custom indicators section is the last of the report, and its paragraphs hold one
    // sentence per indicator.
    const json &custom = whole["sections"].back();
    QCOMPARE(custom["heading"], json("自定义指标分析"));
    QCOMPARE(custom["paragraphs"], json::array({sentence.toStdString()}));
}

void TestServiceAnalysis::periodsOfOneDateKeepTheirOwnFigures_data()
{
    // The company's 营业收入: 100 in the year to 2023-12-31, 7 in its second half, 50 in 2022.
    QTest::addColumn<int>("analysedKind");
    QTest::addColumn<QString>("comparer");
    QTest::addColumn<int>("comparerKind");
    QTest::addColumn<QStringList>("headings");
    QTest::addColumn<QStringList>("figures");
    QTest::addColumn<QString>("sentence");
    // When the two periods share a date, headings carry a suffix after the date; the third row's
    // plain dates show the suffix is absent otherwise.
    QTest::newRow("the year against the half-year of its date")
        << 0 << "2023-12-31" << 1 << QStringList{"2023-12-31年报", "2023-12-31半年报"}
        << QStringList{"100.00", "7.00"} << "收入：2023-12-31年报为100.00，没有可比较的上期数据。";
    QTest::newRow("the half-year against the year of its date")
        << 1 << "2023-12-31" << 0 << QStringList{"2023-12-31半年报", "2023-12-31年报"}
        << QStringList{"7.00", "100.00"} << "收入：2023-12-31半年报为7.00，没有可比较的上期数据。";
    QTest::newRow("an ordinary setting keeps its dates alone")
        << 0 << "2022-12-31" << 0 << QStringList{"2023-12-31", "2022-12-31"}
        << QStringList{"100.00", "50.00"}
        << "收入：2023-12-31为100.00，较2022-12-31的50.00上升50.00。";
}

void TestServiceAnalysis::periodsOfOneDateKeepTheirOwnFigures()
{
    QFETCH(int, analysedKind);
    QFETCH(QString, comparer);
    QFETCH(int, comparerKind);
    QFETCH(QStringList, headings);
    QFETCH(QStringList, figures);
    QFETCH(QString, sentence);
    const std::string token = harness.newUser("samedate" + std::to_string(++sameDateUsers));
    const std::string company =
        harness.companyWithStatements(token, "同日公司", {"2022-12-31", "2023-12-31"});
    QVERIFY(!company.empty());
    QVERIFY(!harness.addStatements(token, company, "2023-12-31", 1).empty());
    // A type 1 statement gets 7. Otherwise the 2023 year end gets 100 and 2022 gets 50, matching
    // the figures the data rows expect.
    QVERIFY(setIncomeAmounts(token, company, "yysr", [](const json &stat) {
        return stat["period_type"] == 1 ? 7.0 : stat["period"] == "2023-12-31" ? 100.0 : 50.0;
    }));
    QVERIFY(
        addIndicators(token, {json{{"name", "收入"}, {"code", "sr"}, {"formula", "{{yysr}}"}}}));
    // Uses the typed overload, because the kinds differ per row and the string overload would
    // force type 0.
    const std::string setting =
        periodSetting(token, kservice::AnalysisPeriod{"2023-12-31", analysedKind},
                      {kservice::AnalysisPeriod{comparer.toStdString(), comparerKind}});
    QVERIFY(!setting.empty());
    const json task = createTask(token, company, setting, "", "1");
    QCOMPARE(task["__status"], json(201));
    harness.service().analyzer().waitUntilIdle();
    const json whole = report(token, task["id"]);
    QVERIFY(whole.is_object());

    // Expected first table of the first section: header cells, then the headings of the row; the
    // revenue row and the indicator row carry the same figures in the same order.
    json columns = json::array({"项目", "公司"});
    json revenue = json::array({"营业收入", "同日公司"});
    json indicator = json::array({"收入", "同日公司"});
    for (const QString &heading : headings)
        columns.push_back(heading.toStdString());
    for (const QString &figure : figures) {
        revenue.push_back(figure.toStdString());
        indicator.push_back(figure.toStdString());
    }
    const json &amounts = whole["sections"].front()["tables"][0];
    QCOMPARE(amounts["columns"], columns);
    QCOMPARE(reportRows(whole).at("营业收入"), revenue);
    const json &custom = whole["sections"].back();
    // The custom section's table differs only in its first header cell.
    columns[0] = "指标";
    QCOMPARE(custom["tables"][0]["columns"], columns);
    QCOMPARE(custom["tables"][0]["rows"], json::array({indicator}));
    // One paragraph, the indicator's sentence for the row.
    QCOMPARE(custom["paragraphs"], json::array({sentence.toStdString()}));
}

void TestServiceAnalysis::analysisReadsWhileTheWriterIsHeld()
{
    const std::string token = harness.newUser("beside");
    const std::string company =
        harness.companyWithStatements(token, "旁读公司", {"2020-12-31", "2021-12-31"});
    QVERIFY(!company.empty());
    const json task =
        createTask(token, company, periodSetting(token, "2021-12-31", {"2020-12-31"}));
    QCOMPARE(task["__status"], json(201));
    harness.service().analyzer().waitUntilIdle();
    const json finished = report(token, task["id"]);
    QVERIFY(finished.is_object());

    // A long write elsewhere holds the writer while the task's documents are made again.
    kservice::Database &writer = harness.service().database();
    std::unique_lock<std::recursive_mutex> held(writer.mutex());
    // Rebuilds the finished task's documents on another thread while the writer is held. Finishing
    // within 30 s shows that building them does not wait for the writer.
    auto documents = std::async(std::launch::async, [&] {
        return kservice::analysisDocuments(
            writer, task["id"], [](std::uint64_t) {}, [] {});
    });
    // The result is recorded first and the lock is released before get(). If the build were
    // waiting on the writer, unlocking lets it finish, so get() returns and the test fails on the
    // flag instead of blocking forever. Leaving through QVERIFY with the lock still held would
    // block too, because the future's destructor waits for the task.
    const bool read = documents.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    held.unlock();
    // The rebuilt report must equal the one already in the package.
    const json again = json::parse(documents.get().report);
    QVERIFY(read);
    QCOMPARE(again, finished);
}

void TestServiceAnalysis::pollScenarios_data()
{
    // clang-format off
    QTest::addColumn<int>("ready");
    QTest::addColumn<int>("failing");
    QTest::addColumn<int>("problems");
    // Poll entries below zero are an HTTP status negated: -500 expects a 500 reply. Entries of
    // zero and above are the state expected in a 200 reply.
    QTest::addColumn<QList<int>>(
        "polls"); // what each poll answers: a status, or the state when 200
    // The scenario columns count polls, and -1 means never: ready gives the poll at which the task
    // turns 100, failing the number of polls that fail first, problems the poll at which problems
    // appear.
    QTest::newRow("ready at the first poll") << 1 << 0 << -1 << QList<int>{100};
    QTest::newRow("ready after three polls") << 3 << 0 << -1 << QList<int>{50, 50, 100, 100};
    QTest::newRow("never ready") << -1 << 0 << -1 << QList<int>{50, 50, 50, 50};
    // The first two polls answer 500 and the third already gives 100.
    QTest::newRow("polls fail for a while") << 3 << 2 << -1 << QList<int>{-500, -500, 100};
    QTest::newRow("problems found later") << 5 << 0 << 2 << QList<int>{50, 80, 80};
    // clang-format on
}

void TestServiceAnalysis::pollScenarios()
{
    QFETCH(int, ready);
    QFETCH(int, failing);
    QFETCH(int, problems);
    QFETCH(QList<int>, polls);
    kservice::AnalysisScenario scenario;
    scenario.readyAfterPolls = ready;
    scenario.failingPolls = failing;
    scenario.problemsAfterPolls = problems;
    // Hooks are on only while the task is made, so the scenario applies to this task and the
    // following tests see the service behave as usual.
    harness.service().setTestHooksEnabled(true);
    harness.service().analyzer().setScenario(scenario);
    const std::string setting = periodSetting(demo, yearEnd(lastYear()), {yearEnd(lastYear() - 1)});
    const json task = createTask(demo, demoCompany, setting);
    harness.service().setTestHooksEnabled(false);
    QCOMPARE(task["state"], json(0));
    for (int expected : polls) {
        const Reply reply =
            harness.get("/api/analyze-action-list/" + task["id"].get<std::string>() + "/", demo);
        if (expected < 0) {
            QCOMPARE(reply.status, -expected);
            continue;
        }
        QCOMPARE(reply.status, 200);
        const json value = reply.value();
        // Each 200 poll must also agree on the other fields: an attachment only in state 100,
        // problems only in state 80.
        QCOMPARE(value["state"].get<int>(), expected);
        QCOMPARE(value["result_attachment"].get<std::string>().empty(), expected != 100);
        QCOMPARE(value["problems"].empty(), expected != 80);
    }
}

void TestServiceAnalysis::brokenPackages_data()
{
    // clang-format off
    QTest::addColumn<Fault>("fault");
    QTest::newRow("no package at the address") << Fault::Missing;
    QTest::newRow("not a zip") << Fault::NotZip;
    QTest::newRow("another password") << Fault::WrongPassword;
    QTest::newRow("entries outside the top folder") << Fault::OutsideFolder;
    // clang-format on
}

void TestServiceAnalysis::brokenPackages()
{
    QFETCH(Fault, fault);
    kservice::AnalysisScenario scenario;
    scenario.package = fault;
    harness.service().setTestHooksEnabled(true);
    harness.service().analyzer().setScenario(scenario);
    const json task = createTask(
        demo, demoCompany, periodSetting(demo, yearEnd(lastYear()), {yearEnd(lastYear() - 1)}));
    harness.service().setTestHooksEnabled(false);
    const std::string id = task["id"];
    // The task is read at once, with no wait, and is already at 100 under the scenario.
    const json ready = harness.get("/api/analyze-action-list/" + id + "/", demo).value();
    QCOMPARE(ready["state"], json(100));
    const Reply download = harness.get(packageUrlPath(ready));
    // With no file at the address the download answers 404, and nothing is left to unpack.
    if (fault == Fault::Missing) {
        QCOMPARE(download.status, 404);
        return;
    }
    QCOMPARE(download.status, 200);
    const auto entries = unpack(download.body, ready["attachment_password"]);
    switch (fault) {
    // The bytes are served but libzip cannot open them, so unpack gives nullopt.
    case Fault::NotZip:
        QVERIFY(!entries.has_value());
        break;
    case Fault::WrongPassword:
        // The archive opens, but the manifest does not open with the task's password.
        QVERIFY(entries.has_value());
        QVERIFY(!entries->at(id + "/manifest.json").has_value());
        break;
    // For the folder fault, rfind with a start of 0 tests whether a name begins with "<id>/"; at
    // least one entry must not.
    default: {
        int outside = 0;
        for (const auto &entry : *entries)
            outside += entry.first.rfind(id + "/", 0) != 0;
        QVERIFY(outside >= 1);
    }
    }
}

void TestServiceAnalysis::tasksAndPackagesSurviveARestart()
{
    const std::string setting = periodSetting(demo, yearEnd(lastYear()), {yearEnd(lastYear() - 1)});
    const std::string id = createTask(demo, demoCompany, setting)["id"];
    harness.service().analyzer().waitUntilIdle();
    const json before = harness.get("/api/analyze-action-list/" + id + "/", demo).value();
    // Keeps the package bytes as served before the restart.
    const std::string bytes = harness.get(packageUrlPath(before)).body;
    // After the restart the task's state, password and package bytes must all be the same, so they
    // are read from storage, not held only in memory.
    harness.restart();
    const json after = harness.get("/api/analyze-action-list/" + id + "/", demo).value();
    QCOMPARE(after["state"], json(100));
    QCOMPARE(after["attachment_password"], before["attachment_password"]);
    QCOMPARE(harness.get(packageUrlPath(after)).body, bytes);
}

void TestServiceAnalysis::settingTakesAsManyComparersAsTheWizardOffers()
{
    // The monthly list of the advanced mode: 33 years of month ends, less the analysed period.
    std::vector<std::string> months;
    // Month ends on the 28th from 1995 on until 400 are listed: 33 full years and 4 months. None
    // equals the analysed 2030-12-31, so the list has no repeat and holds exactly the 400 that the
    // service accepts; 401 is refused above.
    for (int year = 1995; months.size() < 400; ++year)
        for (int month = 1; month <= 12 && months.size() < 400; ++month)
            months.push_back(std::to_string(year) + (month < 10 ? "-0" : "-") +
                             std::to_string(month) + "-28");
    QVERIFY(!periodSetting(demo, "2030-12-31", months).empty());
}

std::string TestServiceAnalysis::heavySetting(const std::string &token, int comparers)
{
    // Starts from a valid setting with one comparer, the year before last, so the route's checks
    // pass.
    const std::string setting =
        periodSetting(token, yearEnd(lastYear()), {yearEnd(lastYear() - 1)});
    if (setting.empty())
        return {};
    kservice::Database &db = harness.service().database();
    // The lock is taken before the transaction, so the whole write and its commit happen while the
    // service's other writers wait.
    std::lock_guard<std::recursive_mutex> guard(db.mutex());
    kservice::Transaction transaction(db);
    // The recursive CTE counts i from 1 to comparers - 1 and inserts that many further comparers,
    // all with the same period. With 200000, 199999 rows are added, giving 200000 comparers of one
    // period, which the route would refuse as duplicates. Row ids are the setting id followed by
    // i.
    db.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
           "INSERT INTO period_comparers (id, setting_id, position, period, period_type) "
           "SELECT ? || i, ?, i, ?, 0 FROM n",
           comparers - 1, setting, setting, yearEnd(lastYear() - 1));
    transaction.commit();
    return setting;
}

void TestServiceAnalysis::checkOrdinaryTaskReadyAtOnce(const std::string &token,
                                                       const std::string &companyName)
{
    // A new company for each call, so the task has nothing shared with the slow tasks except the
    // service's threads.
    const std::string company = harness.companyWithStatements(
        token, companyName, {yearEnd(lastYear()), yearEnd(lastYear() - 1)});
    QVERIFY(!company.empty());
    QElapsedTimer timer;
    timer.start();
    const json ordinary = createTask(
        token, company, periodSetting(token, yearEnd(lastYear()), {yearEnd(lastYear() - 1)}));
    QCOMPARE(ordinary["__status"], json(201));
    // QTRY polls the task's state until it reads 100, failing after 5 s; the elapsed time is
    // logged either way.
    QTRY_COMPARE_WITH_TIMEOUT(taskState(token, ordinary["id"]), 100, 5000);
    qInfo() << "an ordinary task ready after" << timer.elapsed() << "ms";
}

void TestServiceAnalysis::endSlowTasks()
{
    // A 1 ms limit is already past for every task that runs. waitUntilIdle then lets the running
    // tasks and every waiting one end at state 80. The default limit is put back so later tests
    // run with it.
    harness.service().analyzer().setTimeLimit(std::chrono::milliseconds(1));
    harness.service().analyzer().waitUntilIdle();
    harness.service().analyzer().setTimeLimit(kservice::Analyzer::defaultTimeLimit);
}

void TestServiceAnalysis::ordinaryTaskIsReadyWhileAHeavyOneRuns()
{
    // 200000 copies of one comparer make a task that runs until the time limit.
    const std::string heavySetting = this->heavySetting(demo, 200000);
    QVERIFY(!heavySetting.empty());
    const json heavy = createTask(demo, demoCompany, heavySetting);
    QCOMPARE(heavy["state"], json(0));
    const json ordinary = createTask(
        demo, demoCompany, periodSetting(demo, yearEnd(lastYear()), {yearEnd(lastYear() - 1)}));
    QCOMPARE(ordinary["state"], json(0));

    // The ordinary task is ready first; the heavy one is still at work.
    QTRY_COMPARE_WITH_TIMEOUT(taskState(demo, ordinary["id"]), 100, 60000);
    // State 50 means the task is still at work.
    QCOMPARE(taskState(demo, heavy["id"]), 50);

    // Past the time limit the heavy task fails with a problem the client lists.
    endSlowTasks();
    // After endSlowTasks the heavy task has ended at 80 with one problem whose detail carries the
    // text checked, and with no attachment.
    const json failed =
        harness.get("/api/analyze-action-list/" + heavy["id"].get<std::string>() + "/", demo)
            .value();
    QCOMPARE(failed["state"], json(80));
    QCOMPARE(failed["problems"].size(), std::size_t(1));
    QVERIFY(failed["problems"][0]["detail"].get<std::string>().find("时间限制") !=
            std::string::npos);
    QCOMPARE(failed["result_attachment"], json(""));
}

void TestServiceAnalysis::otherUsersTasksHoldUpNoNewcomer()
{
    using kservice::Analyzer;
    // The first user fills all the slots one user may use with slow tasks.
    const std::string hog = harness.newUser("hog");
    const std::string hogCompany = harness.companyWithStatements(
        hog, "长任务公司", {yearEnd(lastYear()), yearEnd(lastYear() - 1)});
    const std::string slow = heavySetting(hog, 200000);
    QVERIFY(!hogCompany.empty() && !slow.empty());

    // As many slow tasks as one user may have: some run, the rest wait.
    const std::size_t mostTasks = Analyzer::maxRunningPerUser + Analyzer::maxWaitingPerUser;
    std::vector<std::string> slowTasks;
    for (std::size_t i = 0; i < mostTasks; ++i) {
        const json task = createTask(hog, hogCompany, slow);
        QCOMPARE(task["__status"], json(201));
        slowTasks.push_back(task["id"]);
    }
    // One more is refused with a message the wizard shows as it is.
    const json refused = createTask(hog, hogCompany, slow);
    QCOMPARE(refused["__status"], json(400));
    QCOMPARE(refused["refusal"], json(Analyzer::tooManyTasksText()));
    // A second user's slow tasks take a third thread; the last stays free for a newcomer.
    const std::string second = harness.newUser("hog2");
    const std::string secondHogCompany = harness.companyWithStatements(
        second, "长任务公司二", {yearEnd(lastYear()), yearEnd(lastYear() - 1)});
    const std::string secondSlow = heavySetting(second, 200000);
    QVERIFY(!secondHogCompany.empty() && !secondSlow.empty());
    // Three slow tasks of a second user.
    for (int i = 0; i < 3; ++i) {
        const json task = createTask(second, secondHogCompany, secondSlow);
        QCOMPARE(task["__status"], json(201));
        slowTasks.push_back(task["id"]);
    }

    // A third user's small task is ready at once all the same.
    checkOrdinaryTaskReadyAtOnce(other, "普通公司");
    // After a failed check the test stops here, leaving the slow tasks for the next endSlowTasks
    // call in a later test.
    if (QTest::currentTestFailed())
        return;
    // Index below mostTasks means the first user's task. Running and waiting tasks alike read 50.
    for (std::size_t i = 0; i < slowTasks.size(); ++i) // none of the slow ones is done
        QCOMPARE(taskState(i < mostTasks ? hog : second, slowTasks[i]), 50);

    // Past the time limit they fail, and the user may make tasks again.
    endSlowTasks();
    // Once all have ended at 80, the first user is below the limits again and a normal task is
    // accepted and finishes within 10 s.
    for (std::size_t i = 0; i < slowTasks.size(); ++i)
        QCOMPARE(taskState(i < mostTasks ? hog : second, slowTasks[i]), 80);
    const json again = createTask(
        hog, hogCompany, periodSetting(hog, yearEnd(lastYear()), {yearEnd(lastYear() - 1)}));
    QCOMPARE(again["__status"], json(201));
    QTRY_COMPARE_WITH_TIMEOUT(taskState(hog, again["id"]), 100, 10000);
}

void TestServiceAnalysis::smallTaskWaitsForNoHeavyOne_data()
{
    QTest::addColumn<int>("accounts");
    QTest::addColumn<int>("tasksEach");
    // With inTurn the tasks are made round-robin, one from each account in turn; without it each
    // account makes all its tasks before the next one starts.
    QTest::addColumn<bool>("inTurn"); // else account after account
    QTest::newRow("accounts one after the other") << 5 << 4 << false;
    QTest::newRow("accounts in turn") << 4 << 4 << true;
}

void TestServiceAnalysis::smallTaskWaitsForNoHeavyOne()
{
    QFETCH(int, accounts);
    QFETCH(int, tasksEach);
    QFETCH(bool, inTurn);
    struct Account
    {
        std::string token, company, slow;
    };
    std::vector<Account> heavy;
    for (int i = 0; i < accounts; ++i) {
        Account account;
        account.token = harness.newUser("heavy" + std::to_string(++heavyUsers));
        account.company = harness.companyWithStatements(
            account.token, "重任务公司", {yearEnd(lastYear()), yearEnd(lastYear() - 1)});
        // 50000 comparers per account's setting.
        account.slow = heavySetting(account.token, 50000); // some 20 s alone
        QVERIFY(!account.company.empty() && !account.slow.empty());
        heavy.push_back(account);
    }
    std::vector<std::pair<std::string, std::string>> slowTasks; // token, id
    const auto create = [&](const Account &account) {
        const json task = createTask(account.token, account.company, account.slow);
        QCOMPARE(task["__status"], json(201));
        slowTasks.emplace_back(account.token, task["id"]);
    };
    // For 4 accounts in turn the order is a0, a1, a2, a3, a0, and so on, 16 tasks in all. For 5
    // accounts one after another it is a0 four times, then a1, 20 tasks in all.
    for (int outer = 0; outer < (inTurn ? tasksEach : accounts); ++outer)
        for (int inner = 0; inner < (inTurn ? accounts : tasksEach); ++inner)
            create(heavy[static_cast<std::size_t>(inTurn ? inner : outer)]);

    checkOrdinaryTaskReadyAtOnce(other, "小任务公司");
    if (QTest::currentTestFailed())
        return;
    // Every slow task is still at state 50 when the small task is ready, whichever order queued
    // them.
    for (const auto &[token, id] : slowTasks)
        QCOMPARE(taskState(token, id), 50);

    endSlowTasks();
}

void TestServiceAnalysis::capitalCodeGivesOneAmountInTreeAndReport()
{
    const std::string token = harness.newUser("capitals");
    const std::string company =
        harness.companyWithStatements(token, "大写公司", {yearEnd(2020), yearEnd(2021)});
    QVERIFY(!company.empty());
    const json statements =
        harness.get("/api/fina-stat-list/?company=" + company + "&is_template=False", token)
            .value()["results"];
    std::string statement;
    // Picks the 2021 statement of type 0, which the items below join.
    for (const json &stat : statements)
        if (stat["period"] == yearEnd(2021) && stat["type"] == 0)
            statement = stat["id"];
    QVERIFY(!statement.empty());

    // A code typed in capitals, named in capitals and in small letters by a formula.
    const auto item = [&](const std::string &code, int mode, double value,
                          const std::string &formula) {
        return harness
            .post("/api/fina-stat-detail-list/",
                  json{{"name", code},
                       {"code", code},
                       {"parent_code", ""},
                       {"formula", formula},
                       {"desc", ""},
                       {"fina_stat", statement},
                       {"compute_mode", mode},
                       {"sorting_factor", 0},
                       {"plus_sign", true},
                       {"immutable", false},
                       {"value", value}},
                  token)
            .status;
    };
    QCOMPARE(item("LDZC1", 1, 1234.5, ""), 201);
    // Codes are compared without regard to case, so the lower-case copy of an existing code is
    // refused.
    QCOMPARE(item("ldzc1", 1, 1, ""), 400); // one code, whatever its case
    // Both placeholders name the same item, in capitals and in lower case with spaces inside the
    // braces: 1234.5 * 2 + 1234.5 = 3703.5.
    QCOMPARE(item("ZB2", 2, 0, "{{LDZC1}}*2 + {{ ldzc1 }}"), 201);

    // The editor's tree, built from the service's item list.
    const Reply list = harness.get("/api/fina-stat-detail-list/?fina_stat=" + statement, token);
    // The item list is read the way the editor reads it, as a Qt JSON array, and built into the
    // editor's tree below a root item.
    const QJsonArray array = QJsonDocument::fromJson(QByteArray::fromStdString(list.body))
                                 .object()
                                 .value("results")
                                 .toArray();
    FinaStatDetailTemplateTreeItem root("999999999999999", "rootItem(invisible)", "", 0, "", true,
                                        "", 0, true, "", 100, statement, "", 0);
    vorn::buildFinaStatDetailTree(array, &root);
    // The tree finds the item by its lower-case code, and its value is the computed 3703.5.
    const FinaStatDetailTemplateTreeItem *found = root.findItemByCode("zb2");
    QVERIFY(found);
    const double inTree = found->value();
    QCOMPARE(inTree, 3703.5);

    // The report, through an indicator that names the item in capitals too.
    QVERIFY(
        addIndicators(token, {json{{"name", "大写指标"}, {"code", "dx"}, {"formula", "{{ZB2}}"}}}));
    const auto rows = reportRows(reportOf2021(token, company));
    QVERIFY(rows.count("大写指标"));
    // The report's 2021 figure for the indicator must be that same amount printed with two
    // decimals, "3703.50", so the tree and the report agree.
    QCOMPARE(rows.at("大写指标")[2], json(QString::number(inTree, 'f', 2).toStdString()));
}

std::string TestServiceAnalysis::newPackage(const std::string &token)
{
    return harness.post("/api/fina-indic-list/", json{{"name", "长公式"}}, token).value()["id"];
}

// Each row shares one code and one formula, in the package the rows belong to, all written
// straight to the data file.
void TestServiceAnalysis::addLongIndicators(const std::string &package, const std::string &code,
                                            int count)
{
    const std::string formula = longFormula();
    kservice::Database &db = harness.service().database();
    // Lock, then transaction, so no worker reads the package while it is half filled.
    std::lock_guard<std::recursive_mutex> guard(db.mutex());
    kservice::Transaction transaction(db);
    // The recursive CTE makes i from 1 to count. Ids are the package id followed by i, names a
    // fixed prefix followed by i, sorting factors i, and the creator is NULL.
    db.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
           "INSERT INTO fina_indic_details (id, summary, name, code, formula, sorting_factor, "
           "create_time, create_user, description) SELECT ? || i, ?, '长' || i, ?, ?, i, '', "
           "NULL, '' FROM n",
           count, package, package, code, formula);
    transaction.commit();
}

std::vector<std::pair<std::string, std::string>> TestServiceAnalysis::accountsTasks(
    const std::string &name, int comparers,
    const std::function<void(const std::string &, const std::string &)> &prepare, int tasksEach,
    int accounts)
{
    std::vector<std::pair<std::string, std::string>> tasks;
    // For each account: a new user, a company with the last two years' statements, a setting of
    // the given number of comparers, the prepare hook, and then the tasks.
    for (int account = 0; account < accounts; ++account) {
        const std::string token = harness.newUser(name + std::to_string(++laneUsers));
        const std::string company = harness.companyWithStatements(
            token, "账户公司", {yearEnd(lastYear()), yearEnd(lastYear() - 1)});
        const std::string setting = heavySetting(token, comparers);
        // Any failure returns an empty list, even after earlier accounts' tasks were made, so
        // callers check the size they expect.
        if (company.empty() || setting.empty())
            return {};
        // prepare runs before the account's first task, so anything it adds to the records is
        // present when the tasks are queued.
        prepare(token, company);
        for (int i = 0; i < tasksEach; ++i) {
            const json task = createTask(token, company, setting);
            if (task["__status"] != json(201))
                return {};
            tasks.emplace_back(token, task["id"]);
        }
    }
    return tasks;
}

void TestServiceAnalysis::addFormulaItems(const std::string &token, const std::string &company,
                                          int count, const std::string &formula)
{
    // The user's statements are read through the route before the lock is taken, so the lock is
    // held only for the writes.
    const json statements =
        harness.get("/api/fina-stat-list/?company=" + company + "&is_template=False", token)
            .value()["results"];
    kservice::Database &db = harness.service().database();
    std::lock_guard<std::recursive_mutex> guard(db.mutex());
    // Only the type 0 statement of the year before last gets the items, in one transaction per
    // matching statement.
    for (const json &stat : statements) {
        if (stat["period"] != yearEnd(lastYear() - 1) || stat["type"] != 0)
            continue;
        kservice::Transaction transaction(db);
        const std::string id = stat["id"];
        // Items are named with a letter followed by i and coded with a prefix followed by i. Each
        // is computed from the formula with compute_mode 2 and sorted from 1001 on.
        db.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i "
               "< ?) INSERT INTO fina_stat_details (id, fina_stat, name, code, "
               "parent_code, value, plus_sign, formula, compute_mode, immutable, "
               "description, sorting_factor, create_time) SELECT ? || i, ?, 'g' || i, "
               "'gs' || i, '', 0, 1, ?, 2, 0, '', 1000 + i, '' FROM n",
               count, id, id, formula);
        transaction.commit();
    }
}

void TestServiceAnalysis::checkStillRunningThenEnd(
    const std::vector<std::pair<std::string, std::string>> &tasks)
{
    // Every task must still be at 50 before all of them are ended; the end step runs even when a
    // check fails.
    for (const auto &[token, id] : tasks)
        QCOMPARE(taskState(token, id), 50);
    endSlowTasks();
}

void TestServiceAnalysis::taskTurningHeavyAfterQueuingLeavesTheSmallThread()
{
    // Six tasks each, counted small when queued: 101 periods and the official indicators.
    const auto tasks = accountsTasks(
        "turning", 100, [](const std::string &, const std::string &) {}, 6);
    // Two accounts of six tasks each.
    QCOMPARE(tasks.size(), std::size_t(12));
    // All twelve run once, as small tasks, and finish before anything is changed.
    harness.service().analyzer().waitUntilIdle();
    std::map<std::string, std::int64_t> users;
    std::map<std::string, std::string> packages;
    for (const auto &[token, id] : tasks) {
        // The numeric user id is what enqueue needs; each user also gets one new package.
        users[token] = harness.get("/api/user-extra-info/", token).value()["user_id"];
        if (!packages.count(token))
            packages[token] = newPackage(token);
    }

    // Queued again while the workers cannot read them; then their users add long formulas.
    {
        kservice::Database &db = harness.service().database();
        std::lock_guard<std::recursive_mutex> guard(db.mutex());
        for (const auto &[token, id] : tasks) {
            // Setting computed back to 0 and the state back to 0 makes each task look new to the
            // analyzer.
            db.run("UPDATE analyze_actions SET computed = 0, state = 0 WHERE id = ?", id);
            harness.service().analyzer().enqueue(id, users.at(token));
        }
        for (const auto &package : packages)
            addLongIndicators(package.second, "zb", 120);
    }
    checkOrdinaryTaskReadyAtOnce(other, "后来公司");
    if (QTest::currentTestFailed())
        return endSlowTasks();
    checkStillRunningThenEnd(tasks);
}

void TestServiceAnalysis::formulaHeavyTaskWithASmallCountWaitsAsHeavy()
{
    // 101 periods, and 100 long formulas under a code each of three chapters shows.
    const auto tasks =
        accountsTasks("formulas", 100, [this](const std::string &token, const std::string &) {
            addLongIndicators(newPackage(token), "jll", 100);
        });
    QCOMPARE(tasks.size(), std::size_t(4));
    checkOrdinaryTaskReadyAtOnce(other, "公式公司");
    if (QTest::currentTestFailed())
        return endSlowTasks();
    checkStillRunningThenEnd(tasks);
}

void TestServiceAnalysis::smallTaskRunningLongLeavesTheSmallThread()
{
    // Small by their settings and indicators (101 periods, the official ones), but a statement
    // read for each period computes 600 long formulas.
    const auto tasks = accountsTasks("longstatement", 100,
                                     [this](const std::string &token, const std::string &company) {
                                         // 600 items of the long formula on the balance sheet of
                                         // the year before last, read for each period of each
                                         // task.
                                         addFormulaItems(token, company, 600, longFormula());
                                     });
    QCOMPARE(tasks.size(), std::size_t(4));
    const std::string company = harness.companyWithStatements(
        other, "耐心公司", {yearEnd(lastYear()), yearEnd(lastYear() - 1)});
    QVERIFY(!company.empty());
    QElapsedTimer timer;
    timer.start();
    const json ordinary = createTask(
        other, company, periodSetting(other, yearEnd(lastYear()), {yearEnd(lastYear() - 1)}));
    QCOMPARE(ordinary["__status"], json(201));
    // The slow ones leave the small tasks' thread after their time there (alone, in 2.1 s; the
    // slow ones run 30 s and more).
    const int leaveMs =
        static_cast<int>(std::chrono::milliseconds(kservice::Analyzer::smallTaskTime).count());
    QTRY_COMPARE_WITH_TIMEOUT(taskState(other, ordinary["id"]), 100, leaveMs + 15000);
    qInfo() << "an ordinary task ready after" << timer.elapsed() << "ms";
    checkStillRunningThenEnd(tasks);
}

void TestServiceAnalysis::smallTaskBesideTasksOverLargeStatements_data()
{
    QTest::addColumn<int>("items");
    QTest::addColumn<bool>("longFormulas"); // else each item's formula is "1"
    QTest::newRow("many items") << 20000 << false;
    QTest::newRow("long formulas") << 100 << true;
}

// Six accounts' tasks, small by their settings and indicators (101 periods, the official ones),
// over a balance sheet read for each period that makes each run seconds alone; queued at once, so
// that the small tasks' thread has served none of these accounts before another user's task.
void TestServiceAnalysis::smallTaskBesideTasksOverLargeStatements()
{
    QFETCH(int, items);
    QFETCH(bool, longFormulas);
    // The numeric user id is kept because the tasks are inserted and queued directly, not through
    // the route.
    struct Account
    {
        std::int64_t user = 0;
        std::string token, company, setting;
    };
    std::vector<Account> accounts(6);
    for (Account &account : accounts) {
        account.token = harness.newUser("large" + std::to_string(++laneUsers));
        account.user = harness.get("/api/user-extra-info/", account.token).value()["user_id"];
        account.company = harness.companyWithStatements(
            account.token, "大报表公司", {yearEnd(lastYear()), yearEnd(lastYear() - 1)});
        // 101 comparers in the setting, which with the analysed period gives 102 periods.
        account.setting = heavySetting(account.token, 101);
        QVERIFY(!account.company.empty() && !account.setting.empty());
        // Either many items whose formula is "1", or 100 items of the long formula.
        addFormulaItems(account.token, account.company, items, longFormulas ? longFormula() : "1");
    }
    {
        kservice::Database &db = harness.service().database();
        std::lock_guard<std::recursive_mutex> guard(db.mutex());
        // Two rounds over the six accounts, inserted and queued under the writer mutex, so all
        // twelve are queued before any worker reads them.
        for (int i = 0; i < 2; ++i) {
            for (const Account &account : accounts) {
                // A fresh 16-byte id, written as 32 hex digits like the ids the route gives.
                const std::string id = kservice::randomHex(16);
                db.run("INSERT INTO analyze_actions (id, user_id, company, period_setting, "
                       "competitors, chapters, state, create_time) VALUES (?, ?, ?, ?, '', '0', "
                       "0, '')",
                       id, account.user, account.company, account.setting);
                harness.service().analyzer().enqueue(id, account.user);
            }
        }
    }
    // Counted small, each would keep the small tasks' thread 2 s in turn, account after account.
    QElapsedTimer timer;
    timer.start();
    // The data tag makes the company name distinct for each row.
    checkOrdinaryTaskReadyAtOnce(other, std::string("大报表旁") + QTest::currentDataTag());
    const qint64 took = timer.elapsed();
    // The slow tasks are ended before the time check, so a failed check does not leave them
    // running.
    endSlowTasks();
    // Eight seconds is well below the time twelve tasks of about 2 s each would keep the small
    // tasks' thread in turn, and the elapsed time is printed if it is exceeded.
    QVERIFY2(took < 8000, QByteArray::number(took));
}

// The small tasks' thread takes accounts in turn, not the smallest task first: a user's small
// task goes before smaller ones of accounts that queued after it.
void TestServiceAnalysis::smallTaskGoesBeforeLaterAccountsSmallTasks()
{
    std::vector<std::pair<std::string, std::string>> later; // token, task
    std::map<std::string, std::int64_t> users;
    // Six accounts with four tasks each, 24 in all. Chapters "5" asks for one chapter, which is
    // less work than the user's full analysis below.
    for (int account = 0; account < 6; ++account) {
        const std::string token = harness.newUser("turns" + std::to_string(++laneUsers));
        const std::string company = harness.companyWithStatements(
            token, "轮流公司", {yearEnd(lastYear()), yearEnd(lastYear() - 1)});
        const std::string setting =
            periodSetting(token, yearEnd(lastYear()), {yearEnd(lastYear() - 1)});
        QVERIFY(!company.empty() && !setting.empty());
        users[token] = harness.get("/api/user-extra-info/", token).value()["user_id"];
        for (int i = 0; i < 4; ++i) // one chapter: smaller than the user's full analysis
            later.emplace_back(token, createTask(token, company, setting, "", "5")["id"]);
    }
    const std::string mine = harness.newUser("turns" + std::to_string(++laneUsers));
    users[mine] = harness.get("/api/user-extra-info/", mine).value()["user_id"];
    const std::string company = harness.companyWithStatements(
        mine, "先来公司", {yearEnd(lastYear()), yearEnd(lastYear() - 1)});
    const std::string setting = periodSetting(mine, yearEnd(lastYear()), {yearEnd(lastYear() - 1)});
    QVERIFY(!company.empty() && !setting.empty());
    // The user's task id is made now, but the task is inserted only when it is queued below, so it
    // has never run.
    const std::string task = kservice::randomHex(16); // made below: it has not run before
    // All 24 tasks are first run to the end, so they are finished when requeued.
    harness.service().analyzer().waitUntilIdle();
    // Heavy tasks take the three threads they may take.
    const auto heavy = accountsTasks(
        "turnsheavy", 50000, [](const std::string &, const std::string &) {}, 2);
    QCOMPARE(heavy.size(), std::size_t(4));

    // Queued again while the workers cannot read them: one of the later accounts' tasks first, so
    // that the small tasks' thread is busy, then the user's, then the rest.
    {
        kservice::Database &db = harness.service().database();
        std::lock_guard<std::recursive_mutex> guard(db.mutex());
        // Resets a finished task to new and queues it again.
        const auto requeue = [&](const std::string &token, const std::string &id) {
            db.run("UPDATE analyze_actions SET computed = 0, state = 0 WHERE id = ?", id);
            harness.service().analyzer().enqueue(id, users.at(token));
        };
        // The first later task is queued first, then the user's full analysis, then the other 23.
        requeue(later.front().first, later.front().second);
        // chapters "0" makes this the full analysis, larger than any of the one-chapter tasks.
        db.run("INSERT INTO analyze_actions (id, user_id, company, period_setting, competitors, "
               "chapters, state, create_time) VALUES (?, ?, ?, ?, '', '0', 0, '')",
               task, users.at(mine), company, setting);
        harness.service().analyzer().enqueue(task, users.at(mine));
        for (std::size_t i = 1; i < later.size(); ++i)
            requeue(later[i].first, later[i].second);
    }
    // Read from the data file the moment the user's task is done: the later tasks take a few ms
    // each, less than a poll over the service's routes.
    int done = -1;
    QElapsedTimer waited;
    waited.start();
    // Polls the data file about once a millisecond for up to 60 s, under the writer mutex, and
    // stops as soon as the user's task reads 100.
    while (done < 0 && waited.elapsed() < 60000) {
        {
            kservice::Database &db = harness.service().database();
            std::lock_guard<std::recursive_mutex> guard(db.mutex());
            const auto finished = [&](const std::string &id) {
                auto q = db.query("SELECT state FROM analyze_actions WHERE id = ?");
                q.bind(1, id);
                return q.step() && q.i32(0) == 100;
            };
            // At that moment, counts how many of the 23 later tasks have also finished. done stays
            // -1 if the user's task never finished.
            if (finished(task)) {
                done = 0;
                for (std::size_t i = 1; i < later.size(); ++i)
                    done += finished(later[i].second) ? 1 : 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    endSlowTasks();
    QVERIFY(done >= 0);
    // Smallest first, all 23 would have gone before it.
    QVERIFY2(done <= 8, QByteArray::number(done));
}

void TestServiceAnalysis::inputsGoneBeforeATaskRunsAreItsProblems_data()
{
    // A true row deletes the analysed company; a false row deletes only its statements for the
    // analysed year.
    QTest::addColumn<bool>("companyGone"); // else the analysed period's statements
    QTest::newRow("company deleted") << true;
    QTest::newRow("statements of the analysed period deleted") << false;
}

void TestServiceAnalysis::inputsGoneBeforeATaskRunsAreItsProblems()
{
    QFETCH(bool, companyGone);
    const std::string token = harness.newUser("gone" + std::to_string(++laneUsers));
    const std::vector<std::string> years{yearEnd(lastYear()), yearEnd(lastYear() - 1)};
    const std::string held = harness.companyWithStatements(token, "长任务公司", years);
    const std::string analysed = harness.companyWithStatements(token, "被删公司", years);
    // 20000 copies of one comparer for the slow tasks, and an ordinary one-comparer setting for
    // the task under test.
    const std::string slow = heavySetting(token, 20000);
    const std::string ordinary = periodSetting(token, years[0], {years[1]});
    QVERIFY(!held.empty() && !analysed.empty() && !slow.empty() && !ordinary.empty());

    // Two slow tasks run; the third waits its turn.
    for (int i = 0; i < kservice::Analyzer::maxRunningPerUser; ++i)
        QCOMPARE(createTask(token, held, slow)["__status"], json(201));
    const json queued = createTask(token, analysed, ordinary);
    QCOMPARE(queued["state"], json(0));

    // Deletes, through the route, every statement of the company for the given period; each delete
    // must answer 204.
    const auto deleteStatements = [&](const std::string &company, const std::string &period) {
        const json statements =
            harness.get("/api/fina-stat-list/?company=" + company + "&is_template=False", token)
                .value()["results"];
        for (const json &stat : statements)
            if (stat["period"] == period)
                QCOMPARE(
                    harness.del("/api/fina-stat-list/" + stat["id"].get<std::string>() + "/", token)
                        .status,
                    204);
    };
    if (companyGone)
        QCOMPARE(harness.del("/api/company-list/" + analysed + "/", token).status, 204);
    else
        deleteStatements(analysed, years[0]);
    // The slow tasks read their inputs at one moment, when they started: they end at the limit.
    endSlowTasks();

    // The waiting task ends as a new one on the same records would.
    QTRY_COMPARE_WITH_TIMEOUT(taskState(token, queued["id"]), 80, 30000);
    const json ended =
        harness.get("/api/analyze-action-list/" + queued["id"].get<std::string>() + "/", token)
            .value();
    QCOMPARE(ended["result_attachment"], json(""));
    json details = json::array();
    for (const json &problem : ended["problems"]) {
        QCOMPARE(problem["problem_code"], json(1));
        details.push_back(problem["detail"]);
    }
    if (companyGone) {
        // For a deleted company there is a single problem with this text, and a new task naming
        // the company answers 404.
        QCOMPARE(details, json::array({"分析的公司已被删除"}));
        QCOMPARE(createTask(token, analysed, ordinary)["__status"], json(404));
        return;
    }
    // For deleted statements a new task on the same records is refused at creation, and its
    // problem details must match the waiting task's three, in the same order.
    const json made = createTask(token, analysed, ordinary);
    QCOMPARE(made["state"], json(80));
    json madeDetails = json::array();
    for (const json &problem : made["problems"])
        madeDetails.push_back(problem["detail"]);
    QCOMPARE(details.size(), std::size_t(3)); // balance sheet, income, cash flow
    QCOMPARE(details, madeDetails);
}

// The test needs no GUI; the moc include supplies the Q_OBJECT code for the class.
QTEST_GUILESS_MAIN(TestServiceAnalysis)
#include "tst_serviceanalysis.moc"
