/*
 * Drives the service end to end, through its HTTP harness and its database, to check what an
 * analysis task reads and writes. Each test makes its own account with newAccount, builds
 * companies with statements, makes a period setting with setting and a task with createTask, then
 * waits for the analyzer to go idle and reads the task back. Some tests write the database
 * directly, each in its own transaction, to set up states the API does not produce: changed
 * revenue, a doubled statement, or indicators with oversized names. Two tests check JsonTextWriter
 * against the json value's own dump and against a byte bound.
 */
#include "analysis.h"
#include "analysisreport.h"
#include "jsontextwriter.h"
#include "servicetestkit.h"

#include <QtTest>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using servicetest::json;
using servicetest::Reply;

// What a task reads and writes: its statements at one moment, the problems it finds in them, and
// a report bounded by what it writes.
class TestServiceAnalysisInputs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void figuresComeFromOneMoment_data();
    void figuresComeFromOneMoment();
    void secondStatementOfATypeAndPeriodIsRefused_data();
    void secondStatementOfATypeAndPeriodIsRefused();
    void doubledStatementsOfADataFileAreAProblem();
    void tasksFailingAtOnceKeepLittle();
    void reportTextIsTheDumpOfItsValue_data();
    void reportTextIsTheDumpOfItsValue();
    void reportTextCountsAndIsBounded();

private:
    std::string newAccount();
    // A setting of the year end against the comparison dates, of one kind (yearly unless told).
    std::string setting(const std::string &token, const std::string &year,
                        const std::vector<std::string> &comparers, int kind = 0);
    json createTask(const std::string &token, const std::string &company,
                    const std::string &setting, const std::string &competitors = {});
    // Writes the revenue of the company's income statement of the year, in a transaction alone.
    void setRevenue(const std::string &company, const std::string &year, double value);

    servicetest::Harness harness;
    // The demo account's template statements, fetched once. The tests expect one statement per
    // template for each period a company gets.
    json templates;
    // Counter that gives each test a fresh user name.
    int accounts = 0;
};

void TestServiceAnalysisInputs::initTestCase()
{
    // The demo token reads the shared templates. Four are expected, and later size checks rely on
    // that count.
    templates = harness.get("/api/fina-stat-list/?is_template=True", harness.demoToken())
                    .value()["results"];
    QCOMPARE(templates.size(), std::size_t(4));
}

std::string TestServiceAnalysisInputs::newAccount()
{
    // The counter is incremented first, so the first account is inputs1 and no two tests share a
    // user or its data.
    return harness.newUser("inputs" + std::to_string(++accounts));
}

std::string TestServiceAnalysisInputs::setting(const std::string &token, const std::string &year,
                                               const std::vector<std::string> &comparers, int kind)
{
    // Every comparison date gets the same period_type kind. The analysed year itself is always
    // sent as kind 0 with a December 31 end.
    json list = json::array();
    for (const std::string &period : comparers)
        list.push_back(json{{"period", period}, {"period_type", kind}});
    const Reply reply = harness.post("/api/analyze-period-setting-core-list/",
                                     json{{"name", "甲"},
                                          {"is_template", false},
                                          {"period_type", 0},
                                          {"period", year + "-12-31"},
                                          {"comparers", list}},
                                     token);
    // An empty id stands for any refusal, so callers test for emptiness instead of the status.
    return reply.status == 201 ? reply.value()["id"].get<std::string>() : std::string();
}

json TestServiceAnalysisInputs::createTask(const std::string &token, const std::string &company,
                                           const std::string &setting,
                                           const std::string &competitors)
{
    const Reply reply = harness.post("/api/analyze-action-list/",
                                     json{{"company", company},
                                          {"period_setting", setting},
                                          {"state", 0},
                                          {"competitors", competitors},
                                          {"chapters", "1"}},
                                     token);
    // A reply body that is not a JSON object is kept as text under refusal. The status is then
    // added under __status, so callers compare it the same way whether or not the task was made.
    json value = reply.value();
    if (!value.is_object())
        value = json{{"refusal", reply.body}};
    value["__status"] = reply.status;
    return value;
}

void TestServiceAnalysisInputs::setRevenue(const std::string &company, const std::string &year,
                                           double value)
{
    kservice::Database &db = harness.service().database();
    kservice::Transaction transaction(db);
    // Only statements of type 1 for that company and period are touched, and every matching detail
    // row gets the new value.
    db.run("UPDATE fina_stat_details SET value = ? WHERE code = 'yysr' AND fina_stat IN (SELECT "
           "id FROM fina_stats WHERE company = ? AND period = ? AND type = 1)",
           value, company, year + "-12-31");
    transaction.commit();
}

void TestServiceAnalysisInputs::figuresComeFromOneMoment_data()
{
    QTest::addColumn<bool>("competitor"); // else the comparison period
    QTest::newRow("analysed and comparison period") << false;
    QTest::newRow("company and competitor") << true;
}

void TestServiceAnalysisInputs::figuresComeFromOneMoment()
{
    QFETCH(bool, competitor);
    const std::string token = newAccount();
    const std::string analysed =
        harness.companyWithStatements(token, "本公司", {"2022-12-31", "2023-12-31"});
    const std::string rival =
        harness.companyWithStatements(token, "对手公司", {"2022-12-31", "2023-12-31"});
    QVERIFY(!analysed.empty() && !rival.empty());
    // The setting compares 2023 against 2022. In the competitor row the rival is the task's only
    // competitor.
    const json task = createTask(token, analysed, setting(token, "2023", {"2022-12-31"}),
                                 competitor ? rival : "");
    QCOMPARE(task["__status"], json(201));
    harness.service().analyzer().waitUntilIdle();

    // A writer that keeps second <= first <= second + 1000 in every state it commits, writing
    // whenever the task pauses between reads or figures.
    const std::pair<std::string, std::string> first{analysed, "2023"};
    const std::pair<std::string, std::string> second =
        competitor ? std::make_pair(rival, std::string("2023")) : std::make_pair(analysed, "2022");
    int k = 0;
    // Each call is one pause: first is raised, then second, each in its own commit. At k = 3 the
    // committed states are first 3000 beside second 2000, then both at 3000. A report read at one
    // moment therefore shows a gap of 0 or 1000, while one mixing moments could show, say, 2000
    // beside 3000.
    const auto write = [&] {
        ++k;
        setRevenue(first.first, first.second, k * 1000.0);
        setRevenue(second.first, second.second, k * 1000.0);
    };
    const kservice::AnalysisDocuments documents = kservice::analysisDocuments(
        harness.service().database(), task["id"], [](std::uint64_t) {}, write);
    // At least two pauses are needed, or no write could land between two reads.
    QVERIFY(k >= 2);

    // Finds the revenue row for the company in any table of any section, drops the thousands
    // separators and parses the given column, so "12,000.00" reads as 12000. -1 means no such row
    // was found.
    const auto revenue = [&](const std::string &companyName, int column) {
        const json report = json::parse(documents.report);
        for (const json &section : report["sections"])
            for (const json &table : section["tables"])
                for (const json &row : table["rows"])
                    if (row[0] == "营业收入" && row[1] == companyName) {
                        std::string text = row[column];
                        text.erase(std::remove(text.begin(), text.end(), ','), text.end());
                        return std::stod(text);
                    }
        return -1.0;
    };
    // Column 2 holds the analysed period 2023, and column 3 holds the comparison period 2022.
    const double firstValue = revenue("本公司", 2);
    const double secondValue = competitor ? revenue("对手公司", 2) : revenue("本公司", 3);
    QVERIFY2(secondValue <= firstValue && firstValue <= secondValue + 1000,
             qPrintable(
                 QString("a state never written: %1 beside %2").arg(firstValue).arg(secondValue)));
}

void TestServiceAnalysisInputs::secondStatementOfATypeAndPeriodIsRefused_data()
{
    QTest::addColumn<bool>("changeOfPeriod"); // else a new statement
    QTest::newRow("new statement") << false;
    QTest::newRow("change of period") << true;
}

void TestServiceAnalysisInputs::secondStatementOfATypeAndPeriodIsRefused()
{
    QFETCH(bool, changeOfPeriod);
    const std::string token = newAccount();
    const std::string id = harness.companyWithStatements(token, "两表公司", {"2024-12-31"});
    QVERIFY(!id.empty());
    // One body serves both rows: a type 1 statement for the 2024 year end, the same type and
    // period that companyWithStatements has already made.
    const json income{{"name", "第二张"},    {"is_template", false}, {"type", 1},
                      {"company", id},       {"period_type", 0},     {"period", "2024-12-31"},
                      {"desc", "同期第二张"}};
    Reply refused;
    if (changeOfPeriod) {
        // Adding a 2023 period yields one statement per template. The put then moves the second of
        // them onto 2024 type 1, which must clash.
        const std::vector<std::string> earlier = harness.addStatements(token, id, "2023-12-31");
        QCOMPARE(earlier.size(), templates.size());
        refused = harness.put("/api/fina-stat-list/" + earlier[1] + "/", income, token);
    } else {
        refused = harness.post("/api/fina-stat-list/", income, token);
    }
    // Either way the service answers 400, and the message names the 2024-12-31 statement that is
    // already there.
    QCOMPARE(refused.status, 400);
    QVERIFY2(refused.body.find("2024-12-31年报的利润表") != std::string::npos,
             refused.body.c_str());

    // Its own period and another type are no clash.
    const json statements =
        harness.get("/api/fina-stat-list/?company=" + id + "&is_template=False", token)
            .value()["results"];
    // One period's statements in the new-statement row, two periods' worth after the extra 2023
    // period.
    QCOMPARE(statements.size(), templates.size() * (changeOfPeriod ? 2 : 1));
    for (const json &stat : statements) {
        // Only the existing 2024 type 1 statement is put back with its own period and type. It
        // must pass with 200, since a statement does not clash with itself.
        if (stat["period"] != "2024-12-31" || stat["type"] != 1)
            continue;
        json renamed = income;
        renamed["name"] = "改名";
        QCOMPARE(
            harness
                .put("/api/fina-stat-list/" + stat["id"].get<std::string>() + "/", renamed, token)
                .status,
            200);
    }
}

void TestServiceAnalysisInputs::doubledStatementsOfADataFileAreAProblem()
{
    const std::string token = newAccount();
    const std::string id =
        harness.companyWithStatements(token, "旧数据公司", {"2024-12-31", "2025-12-31"});
    QVERIFY(!id.empty());
    // A blank second income statement for 2025, as a data file of an older service may hold.
    {
        kservice::Database &db = harness.service().database();
        kservice::Transaction transaction(db);
        // Copies the company's 2025 type 1 row under a fresh random hex id and an empty
        // description, with no detail rows. This leaves two statements of one type and period.
        db.run("INSERT INTO fina_stats (id, name, is_template, is_listed_company_template, type, "
               "trade, official_release, company, period_type, period, create_user, create_time, "
               "description) SELECT lower(hex(randomblob(16))), '空白', 0, 0, type, trade, 0, "
               "company, period_type, period, create_user, create_time, '' FROM fina_stats WHERE "
               "company = ? AND type = 1 AND period = '2025-12-31'",
               id);
        transaction.commit();
    }
    // Analysed for 2025 against 2024, the task must read the doubled period.
    const json task = createTask(token, id, setting(token, "2025", {"2024-12-31"}));
    QCOMPARE(task["__status"], json(201));
    harness.service().analyzer().waitUntilIdle();
    const json ended =
        harness.get("/api/analyze-action-list/" + task["id"].get<std::string>() + "/", token)
            .value();
    // The task stops at state 80 with a single problem, whose detail counts the two statements of
    // that period and type.
    QCOMPARE(ended["state"], json(80));
    QCOMPARE(ended["problems"].size(), std::size_t(1));
    const std::string detail = ended["problems"][0]["detail"];
    QVERIFY2(detail.find("2张2025-12-31年报的利润表") != std::string::npos, detail.c_str());
}

void TestServiceAnalysisInputs::tasksFailingAtOnceKeepLittle()
{
    // Companies without statements and a monthly setting of 400 comparison periods: thousands of
    // statements missing.
    const std::string token = newAccount();
    std::string competitors;
    // Competitor ids are joined with semicolons and no leading separator. None of these companies
    // has any statements.
    for (int i = 0; i < 3; ++i)
        competitors +=
            (i ? ";" : "") + harness.companyWithStatements(token, "空公司" + std::to_string(i), {});
    const std::string analysed = harness.companyWithStatements(token, "空公司", {});
    std::vector<std::string> months;
    // Month ends on the 28th, valid in every month, starting at 1990-01: 33 full years give 396,
    // and four months of 2023 make 400.
    for (int year = 1990; months.size() < 400; ++year)
        for (int month = 1; month <= 12 && months.size() < 400; ++month)
            months.push_back(std::to_string(year) + (month < 10 ? "-0" : "-") +
                             std::to_string(month) + "-28");
    // Kind 3 is passed for every comparison date, giving the monthly setting.
    const std::string monthly = setting(token, "2025", months, 3);
    QVERIFY(!monthly.empty());

    std::vector<std::string> ids;
    // Thirty tasks, more than the 20 that the bound checked below leaves room for.
    for (int i = 0; i < 30; ++i) {
        const json task = createTask(token, analysed, monthly, competitors);
        QCOMPARE(task["__status"], json(201));
        // Each task fails already at creation, with state 80 in the create reply itself. Its
        // problem list is cut to listedInputProblems entries plus one closing entry that starts
        // with 另有.
        QCOMPARE(task["state"], json(80));
        const json problems = task["problems"];
        QCOMPARE(problems.size(), kservice::listedInputProblems + 1);
        QVERIFY(problems.back()["detail"].get<std::string>().find("另有") == 0);
        ids.push_back(task["id"]);
    }
    // The newest are kept; what the account's failed tasks hold stays bounded.
    QCOMPARE(harness.get("/api/analyze-action-list/" + ids.back() + "/", token).status, 200);
    // The first task is gone while the newest remains.
    QCOMPARE(harness.get("/api/analyze-action-list/" + ids.front() + "/", token).status, 404);
    kservice::Database &db = harness.service().database();
    std::lock_guard<std::recursive_mutex> guard(db.mutex());
    // Counts the problems of every task by the same user, found through the newest task's user_id.
    // The parameter index is one-based.
    auto rows = db.query("SELECT COUNT(*) FROM analyze_problems WHERE action_id IN (SELECT id "
                         "FROM analyze_actions WHERE user_id = (SELECT user_id FROM "
                         "analyze_actions WHERE id = ?))");
    rows.bind(1, ids.back());
    QVERIFY(rows.step());
    // At most 20 tasks' worth of problems may remain, each task holding at most
    // listedInputProblems + 1.
    QVERIFY2(rows.i64(0) <= 20 * static_cast<std::int64_t>(kservice::listedInputProblems + 1),
             qPrintable(QString::number(rows.i64(0))));
}

void TestServiceAnalysisInputs::reportTextIsTheDumpOfItsValue_data()
{
    QTest::addColumn<QString>("text");
    // Empty containers must come out as [] and {} as in the dump. An array whose first element is
    // an array is written whole.
    QTest::newRow("empty arrays and objects") << R"({"a": [], "b": {}, "c": [[], {}]})";
    QTest::newRow("report shape")
        << R"({"sections": [{"heading": "章", "paragraphs": ["一", "二"], "tables": [{"columns":
           ["指标", "公司", "2023"], "rows": [["毛利率", "甲", "1.00"], ["净利率", "甲", "—"]]}]}],
           "title": "报告"})";
}

void TestServiceAnalysisInputs::reportTextIsTheDumpOfItsValue()
{
    QFETCH(QString, text);
    const json value = json::parse(text.toStdString());
    // Written a value at a time, arrays of objects element by element, other arrays whole.
    const std::function<void(kservice::JsonTextWriter &, const json &)> write =
        [&write](kservice::JsonTextWriter &out, const json &v) {
            if (v.is_object()) {
                out.beginObject();
                for (const auto &[key, item] : v.items()) {
                    out.key(key);
                    write(out, item);
                }
                out.endObject();
            } else if (v.is_array() && !v.empty() && v[0].is_object()) {
                out.beginArray();
                for (const json &item : v)
                    write(out, item);
                out.endArray();
            } else {
                out.value(v);
            }
        };
    // 1 << 20 is 1,048,576 bytes, far above either row's text.
    kservice::JsonTextWriter whole(1 << 20);
    write(whole, value);
    const std::string dumped = value.dump(2);
    QCOMPARE(QString::fromStdString(whole.take()), QString::fromStdString(dumped));

    // A bound one byte under the dumped size must throw TooLong, so the writer checks its bound
    // exactly, in bytes, while writing.
    kservice::JsonTextWriter bounded(dumped.size() - 1);
    QVERIFY_EXCEPTION_THROWN(write(bounded, value), kservice::JsonTextWriter::TooLong);
}

void TestServiceAnalysisInputs::reportTextCountsAndIsBounded()
{
    // Indicators named with the most characters a name takes, each written twice into a
    // one-chapter report: some 59 MB of report from a few formula evaluations.
    const std::string token = newAccount();
    const std::string id =
        harness.companyWithStatements(token, "长名公司", {"2024-12-31", "2025-12-31"});
    QVERIFY(!id.empty());
    const std::string package =
        harness.post("/api/fina-indic-list/", json{{"name", "长名"}}, token).value()["id"];
    std::string name;
    // 32,767 copies of a three-byte UTF-8 character give 98,301 bytes per name.
    for (int i = 0; i < 32767; ++i)
        name += "财";
    {
        kservice::Database &db = harness.service().database();
        kservice::Transaction transaction(db);
        // The recursive CTE yields i from 1 to 300. Ids and names get i appended so each is
        // distinct, codes run c1 to c300, and every formula is the constant 1. Written twice each,
        // the names alone come to 300 × 2 × 98,301, about 59 MB.
        db.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
               "INSERT INTO fina_indic_details (id, summary, name, code, formula, sorting_factor, "
               "create_time, create_user, description) SELECT ? || i, ?, ? || i, 'c' || i, '1', "
               "i, '', NULL, '' FROM n",
               package, package, name);
        transaction.commit();
    }
    const json task = createTask(token, id, setting(token, "2025", {"2024-12-31"}));
    QCOMPARE(task["__status"], json(201));
    // Counted by what it writes, it is no small task.
    QVERIFY(kservice::estimatedWork(harness.service().database(), task["id"]) >
            kservice::Analyzer::smallTaskWork);

    // It ends when its report passes the bound, not once the whole is held and packed.
    harness.service().analyzer().waitUntilIdle();
    const json ended =
        harness.get("/api/analyze-action-list/" + task["id"].get<std::string>() + "/", token)
            .value();
    // The task stops at state 80 with one problem, whose detail must carry the size-limit text.
    QCOMPARE(ended["state"], json(80));
    QCOMPARE(ended["problems"].size(), std::size_t(1));
    const std::string detail = ended["problems"][0]["detail"];
    QVERIFY2(detail.find("大小限制") != std::string::npos, detail.c_str());
}

QTEST_GUILESS_MAIN(TestServiceAnalysisInputs)
#include "tst_serviceanalysisinputs.moc"
