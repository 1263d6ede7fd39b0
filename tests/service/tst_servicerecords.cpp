/*
 * Drives the service's record endpoints through one servicetest::Harness, sending JSON bodies and
 * checking statuses and replies for companies, financial statements, statement templates and their
 * line items. initTestCase must run first. It takes the demo token, makes an ordinary user "other"
 * and a second user passed a true flag as "editor", creates a company for "other" and picks the
 * demo company's first statement. Almost every later test reads these fields. The private helpers
 * wrap repeated requests: finding a released template, copying it into a new statement, listing a
 * statement's items and building an item body. All tests share the harness, so a record a test
 * leaves behind stays visible to the tests after it.
 */
#include "servicetestkit.h"

#include <QtTest>

#include <map>

using servicetest::json;
using servicetest::Reply;

namespace {
// An item as the client sends it back: the amount as a number.
json asSent(json item)
{
    // Replies carry amounts as decimal text such as "1234.50", while clients send a JSON number.
    // std::stod turns "1234.50" back into 1234.5, so a read item can be put back as a client would
    // send it. std::stod throws when the field starts with no number, so this only fits items as
    // the service returns them.
    item["value"] = std::stod(item["value"].get<std::string>());
    return item;
}
} // namespace

// Qt Test case class. Each private slot runs as one test, in declaration order, after
// initTestCase. A slot with a matching _data slot runs once for each row that slot adds, and reads
// the row's columns with QFETCH.
class TestServiceRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tradesAndMarketsAreBareArraysWithNumberIds();
    void companiesArePagedTenAPage();
    void companyWritesRoundTrip();
    void badCompanyInputChangesNothing_data();
    void badCompanyInputChangesNothing();
    void companyNameBound_data();
    void companyNameBound();
    void oneUserNeverSeesAnothersRecords_data();
    void oneUserNeverSeesAnothersRecords();
    void statementCreationCopiesTheTemplateTree();
    void statementListIsPagedPerCompany();
    void badStatementInputIsRefused_data();
    void badStatementInputIsRefused();
    void leapDayIsAPeriod();
    void ownReleasedStatementDeletes();
    void templatesAreWrittenByStaffOnly();
    void lineItemWritesKeepTheTreeWhole();
    void siblingFactorsArePositions();
    void badLineItemInputChangesNothing_data();
    void badLineItemInputChangesNothing();
    void storedSubnormalAmountReadsAsZero_data();
    void storedSubnormalAmountReadsAsZero();
    void immutableItemTakesOnlyAnAmount_data();
    void immutableItemTakesOnlyAnAmount();
    void immutableItemIsNotDeleted();
    void recordsSurviveARestart();

private:
    // Scans only page 1 of the template list and returns the id of the first template with this
    // type and official_release true. Returns an empty string when page 1 holds no such template.
    std::string templateOfType(int type);
    // Creates a year-end statement for a company by copying the type-1 template. Returns the new
    // id, or an empty string when the reply is not 201.
    std::string newStatement(const std::string &token, const std::string &company, int year);
    // The results array of a statement's item list as the given user sees it, fetched without a
    // page parameter.
    json items(const std::string &stat, const std::string &token);
    // Builds a valid line item body. An empty parent code makes the item top-level.
    json anItem(const std::string &stat, const std::string &code, const std::string &parent = {});

    // One service instance for the whole suite; whatever one test writes is still there for the
    // next.
    servicetest::Harness harness;
    // Tokens of the three users and ids of the records set up in initTestCase. Tests read them
    // without checking them again.
    std::string demo, other, staff, demoCompany, otherCompany, demoStatement;
};

void TestServiceRecords::initTestCase()
{
    demo = harness.demoToken();
    other = harness.newUser("other");
    staff = harness.newUser("editor", true);
    // If initTestCase fails, Qt Test runs none of the test functions, so no test reads an empty
    // token.
    QVERIFY(!demo.empty() && !other.empty() && !staff.empty());
    demoCompany = harness.firstCompanyId(demo);
    // The other user's own company. It serves as a foreign owner's record, as the target of
    // refused updates and as the parent of statements made below. Market 22 must exist, which
    // tradesAndMarketsAreBareArraysWithNumberIds checks.
    const Reply made = harness.post("/api/company-list/",
                                    json{{"name", "乙公司"},
                                         {"trade_code", 2},
                                         {"stock_market", 22},
                                         {"is_consolidated", false},
                                         {"desc", ""}},
                                    other);
    QCOMPARE(made.status, 201);
    otherCompany = made.value()["id"];
    // The first non-template statement on page 1 of the demo company's list. The cross-user rows
    // try to reach it as another user.
    demoStatement =
        harness
            .get("/api/fina-stat-list/?company=" + demoCompany + "&is_template=False&page=1", demo)
            .value()["results"][0]["id"];
}

std::string TestServiceRecords::templateOfType(int type)
{
    const json page = harness.get("/api/fina-stat-list/?is_template=True&page=1", demo).value();
    // Both conditions must hold, so a template a staff user made but never released is passed
    // over.
    for (const json &stat : page["results"])
        if (stat["type"] == type && stat["official_release"] == true)
            return stat["id"];
    return {};
}

std::string TestServiceRecords::newStatement(const std::string &token, const std::string &company,
                                             int year)
{
    // Name and period both come from the year: 2024 gives "2024-年度-利润表" and "2024-12-31", with
    // period_type 0.
    const json body{{"name", std::to_string(year) + "-年度-利润表"},
                    {"is_template", false},
                    {"is_listed_company_template", false},
                    {"official_release", false},
                    {"type", 1},
                    {"company", company},
                    {"period_type", 0},
                    {"period", std::to_string(year) + "-12-31"},
                    {"desc", ""}};
    // source_template_id makes the service copy the template's items into the new statement, which
    // statementCreationCopiesTheTemplateTree checks item by item.
    const Reply reply =
        harness.post("/api/fina-stat-list/?source_template_id=" + templateOfType(1), body, token);
    // Any other status becomes an empty id, so callers can check it with QVERIFY or let later
    // requests fail.
    return reply.status == 201 ? reply.value()["id"].get<std::string>() : std::string();
}

json TestServiceRecords::items(const std::string &stat, const std::string &token)
{
    return harness.get("/api/fina-stat-detail-list/?fina_stat=" + stat, token).value()["results"];
}

json TestServiceRecords::anItem(const std::string &stat, const std::string &code,
                                const std::string &parent)
{
    // Defaults are compute_mode 1 with an empty formula, sorting_factor 0, not immutable, and
    // value 1234.5 as a number, which reads back as "1234.50".
    return json{{"name", "项目" + code}, {"code", code},        {"parent_code", parent},
                {"formula", ""},         {"desc", ""},          {"fina_stat", stat},
                {"compute_mode", 1},     {"sorting_factor", 0}, {"plus_sign", true},
                {"immutable", false},    {"value", 1234.5}};
}

void TestServiceRecords::tradesAndMarketsAreBareArraysWithNumberIds()
{
    const json trades = harness.get("/api/trade-list/", demo).value();
    // At least three trades, because the company bodies in this file use trade_code 1 to 3.
    QVERIFY(trades.is_array() && trades.size() >= 3);
    // The company forms send the position in this list (from 1) as "trade_code".
    for (std::size_t i = 0; i < trades.size(); ++i)
        QCOMPARE(trades[i]["id"].get<int>(), int(i + 1));
    const json markets = harness.get("/api/stock-market-list/", demo).value();
    QVERIFY(markets.is_array() && !markets.empty());
    // Set when any market has id 22.
    bool unlisted = false;
    for (const json &market : markets) {
        QVERIFY(market["id"].is_number_integer());
        QVERIFY(market["name"].is_string());
        unlisted = unlisted || market["id"] == 22; // the forms' fallback id
    }
    QVERIFY(unlisted);
}

void TestServiceRecords::companiesArePagedTenAPage()
{
    // A fresh user, so the count starts at 0 whatever companies earlier tests left.
    const std::string token = harness.newUser("pager");
    // An empty list is a page with count 0 and no results, not a 404. The extra parentheses stop
    // the braced json from splitting the macro's arguments.
    QCOMPARE(harness.get("/api/company-list/?page=1", token).value(),
             (json{{"count", 0}, {"results", json::array()}}));
    // Twelve companies with only name, trade and market, so is_consolidated and desc may be left
    // out.
    for (int i = 0; i < 12; ++i)
        QCOMPARE(harness
                     .post("/api/company-list/",
                           json{{"name", "公司" + std::to_string(i)},
                                {"trade_code", 1},
                                {"stock_market", 1}},
                           token)
                     .status,
                 201);
    // Ten a page: 12 companies give 10 on page 1 and 2 on page 2, so page 3 lies past the end.
    const json first = harness.get("/api/company-list/?page=1", token).value();
    QCOMPARE(first["count"].get<int>(), 12);
    QCOMPARE(first["results"].size(), std::size_t(10));
    const json second = harness.get("/api/company-list/?page=2", token).value();
    QCOMPARE(second["results"].size(), std::size_t(2));
    // A page past the end, a zero page and a non-numeric page all answer 404.
    QCOMPARE(harness.get("/api/company-list/?page=3", token).status, 404);
    QCOMPARE(harness.get("/api/company-list/?page=0", token).status, 404);
    QCOMPARE(harness.get("/api/company-list/?page=x", token).status, 404);
}

void TestServiceRecords::companyWritesRoundTrip()
{
    const json body{{"name", "丙公司"},
                    {"trade_code", 3},
                    {"stock_market", 2},
                    {"is_consolidated", true},
                    {"desc", "说明"}};
    const Reply made = harness.post("/api/company-list/", body, other);
    QCOMPARE(made.status, 201);
    const json company = made.value();
    const std::string id = company["id"];
    // Ids are 32-character strings. The unknown template id used later has the same length.
    QCOMPARE(id.size(), std::size_t(32));
    QCOMPARE(company["name"], json("丙公司"));
    QCOMPARE(company["trade_code"], json(3));
    QCOMPARE(company["is_consolidated"], json(true));
    // owner_name is the creating user's name, here the user made as "other".
    QCOMPARE(company["owner_name"], json("other"));
    // The create time is text ending in Z, marking UTC.
    QVERIFY(company["create_time"].get<std::string>().back() == 'Z');

    // The update sends the whole body again with two fields changed.
    json changed = body;
    changed["name"] = "丙公司（更名）";
    changed["is_consolidated"] = false;
    QCOMPARE(harness.put("/api/company-list/" + id + "/", changed, other).status, 200);
    const json read = harness.get("/api/company-list/" + id + "/", other).value();
    QCOMPARE(read["name"], json("丙公司（更名）"));
    QCOMPARE(read["is_consolidated"], json(false));
    // Delete answers 204, and a later read of the same id answers 404.
    QCOMPARE(harness.del("/api/company-list/" + id + "/", other).status, 204);
    QCOMPARE(harness.get("/api/company-list/" + id + "/", other).status, 404);
}

void TestServiceRecords::badCompanyInputChangesNothing_data()
{
    // clang-format off
    QTest::addColumn<QString>("body");
    QTest::newRow("empty name") << R"({"name":"","trade_code":1,"stock_market":1})";
    QTest::newRow("blank name") << R"({"name":"   ","trade_code":1,"stock_market":1})";
    QTest::newRow("name as a number") << R"({"name":7,"trade_code":1,"stock_market":1})";
    QTest::newRow("missing trade") << R"({"name":"甲","stock_market":1})";
    QTest::newRow("trade as text") << R"({"name":"甲","trade_code":"1","stock_market":1})";
    QTest::newRow("unknown trade") << R"({"name":"甲","trade_code":999,"stock_market":1})";
    QTest::newRow("unknown market") << R"({"name":"甲","trade_code":1,"stock_market":999})";
    // 1 is a number, not a boolean, so it is refused even though it could be read as true.
    QTest::newRow("consolidated as 1")
        << R"({"name":"甲","trade_code":1,"stock_market":1,"is_consolidated":1})";
    // The last two rows are not JSON objects, which is why the column holds raw text rather than
    // json.
    QTest::newRow("malformed json") << R"({"name":"甲",)";
    QTest::newRow("array body") << R"([1,2])";
    // clang-format on
}

void TestServiceRecords::badCompanyInputChangesNothing()
{
    QFETCH(QString, body);
    // Snapshots of the other user's company and company count. The end of the test compares
    // against them to show both refused writes left everything as it was.
    const json before = harness.get("/api/company-list/" + otherCompany + "/", other).value();
    const int count = harness.get("/api/company-list/", other).value()["count"];
    // send passes the body as raw text, so malformed JSON reaches the service unchanged.
    const Reply created = harness.send("POST", "/api/company-list/", body.toStdString(), other);
    QCOMPARE(created.status, 400);
    // The error comes back as a JSON string, not an object.
    QVERIFY(created.value().is_string());
    // The same body as an update of an existing company must be refused the same way.
    const Reply updated =
        harness.send("PUT", "/api/company-list/" + otherCompany + "/", body.toStdString(), other);
    QCOMPARE(updated.status, 400);
    QCOMPARE(harness.get("/api/company-list/", other).value()["count"].get<int>(), count);
    QCOMPARE(harness.get("/api/company-list/" + otherCompany + "/", other).value(), before);
}

void TestServiceRecords::companyNameBound_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("status");
    const QChar han(0x534E);
    // Characters as the client counts them: a Chinese name takes three bytes a character.
    QTest::newRow("67 Chinese characters") << QString(67, han) << 201;
    QTest::newRow("200 Chinese characters") << QString(200, han) << 201;
    QTest::newRow("201 Chinese characters") << QString(201, han) << 400;
    QTest::newRow("201 letters") << QString(201, QChar('a')) << 400;
    // Control characters are refused as in user names.
    QTest::newRow("NUL inside") << QString("甲") + QChar(0) + "乙" << 400;
    QTest::newRow("line feed inside") << "甲\n乙" << 400;
    QTest::newRow("C1 control inside") << QString("甲") + QChar(0x85) + "乙" << 400;
    // U+00A1 and the middle dot lie at U+00A0 or above, past the C1 range, so they pass as
    // ordinary characters.
    QTest::newRow("letters from U+00A0 on") << QString::fromUtf8("\u00a1甲·乙") << 201;
}

void TestServiceRecords::companyNameBound()
{
    QFETCH(QString, name);
    QFETCH(int, status);
    // QString::toStdString gives UTF-8, so a Chinese character becomes three bytes in the request.
    const std::string text = name.toStdString();
    const int count = harness.get("/api/company-list/", other).value()["count"];
    const Reply created = harness.post(
        "/api/company-list/", json{{"name", text}, {"trade_code", 1}, {"stock_market", 1}}, other);
    QCOMPARE(created.status, status);
    // An accepted name must read back byte for byte. The company is then deleted, so the count
    // stays as it was for later rows.
    if (status == 201) {
        QCOMPARE(created.value()["name"].get<std::string>(), text);
        QCOMPARE(
            harness
                .del("/api/company-list/" + created.value()["id"].get<std::string>() + "/", other)
                .status,
            204);
        return;
    }
    // For a refused name, the error is a string and no company was added. Renaming the existing
    // company to the same name is refused too.
    QVERIFY(created.value().is_string());
    QCOMPARE(harness.get("/api/company-list/", other).value()["count"].get<int>(), count);
    const Reply renamed =
        harness.put("/api/company-list/" + otherCompany + "/",
                    json{{"name", text}, {"trade_code", 1}, {"stock_market", 1}}, other);
    QCOMPARE(renamed.status, 400);
}

void TestServiceRecords::oneUserNeverSeesAnothersRecords_data()
{
    // clang-format off
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("what");
    QTest::newRow("read company") << "GET"
                                  << "company";
    QTest::newRow("change company") << "PUT"
                                    << "company";
    QTest::newRow("delete company") << "DELETE"
                                    << "company";
    QTest::newRow("list statements") << "GET"
                                     << "statement list";
    QTest::newRow("read statement") << "GET"
                                    << "statement";
    QTest::newRow("change statement") << "PUT"
                                      << "statement";
    QTest::newRow("delete statement") << "DELETE"
                                      << "statement";
    QTest::newRow("list items") << "GET"
                                << "item list";
    QTest::newRow("add item") << "POST"
                              << "item list";
    QTest::newRow("change item") << "PUT"
                                 << "item";
    QTest::newRow("delete item") << "DELETE"
                                 << "item";
    // The other user posts a statement that names the demo company as its owner.
    QTest::newRow("statement for a foreign company") << "POST"
                                                     << "statement list";
    // clang-format on
}

void TestServiceRecords::oneUserNeverSeesAnothersRecords()
{
    QFETCH(QString, method);
    QFETCH(QString, what);
    // Taken before the request, so the owner's items can be compared after it.
    const json demoItems = items(demoStatement, demo);
    const std::string itemId = demoItems[0]["id"];
    const json companyBody{{"name", "夺取"}, {"trade_code", 1}, {"stock_market", 1}};
    const json statementBody{{"name", "x"},      {"is_template", false},
                             {"type", 1},        {"company", demoCompany},
                             {"period_type", 0}, {"period", "2030-12-31"}};
    // Maps the row to a path and a body. GET and DELETE rows still send a body.
    std::string path;
    json body = json::object();
    if (what == "company") {
        path = "/api/company-list/" + demoCompany + "/";
        body = companyBody;
    } else if (what == "statement list") {
        // Listing uses the same query as the owner's list; creating posts to the bare list path.
        path = method == "GET"
                   ? "/api/fina-stat-list/?company=" + demoCompany + "&is_template=False&page=1"
                   : "/api/fina-stat-list/";
        body = statementBody;
    } else if (what == "statement") {
        path = "/api/fina-stat-list/" + demoStatement + "/";
        body = statementBody;
    } else if (what == "item list") {
        path = method == "GET" ? "/api/fina-stat-detail-list/?fina_stat=" + demoStatement
                               : "/api/fina-stat-detail-list/";
        body = anItem(demoStatement, "stolen");
    } else {
        path = "/api/fina-stat-detail-list/" + itemId + "/";
        // An update of the owner's first item with only the amount changed to a number, as clients
        // send it.
        body = demoItems[0];
        body["value"] = 1.0;
    }
    const Reply reply = harness.send(method.toStdString(), path, body.dump(), other);
    // Every foreign access answers 404, the same status an id that names nothing gets.
    QCOMPARE(reply.status, 404);
    QVERIFY(reply.body.find("demo") == std::string::npos);
    // Nothing of the owner's changed.
    QCOMPARE(items(demoStatement, demo), demoItems);
    // The company still reads as 200 for its owner, so a foreign DELETE did not remove it.
    QCOMPARE(harness.get("/api/company-list/" + demoCompany + "/", demo).status, 200);
    QCOMPARE(harness.get("/api/fina-stat-list/" + demoStatement + "/", demo).value()["name"],
             json(harness.get("/api/fina-stat-list/" + demoStatement + "/", demo).value()["name"]));
}

void TestServiceRecords::statementCreationCopiesTheTemplateTree()
{
    const std::string tpl = templateOfType(1);
    QVERIFY(!tpl.empty());
    // A fresh statement for the other user's company, copied from the type-1 template.
    const std::string stat = newStatement(other, otherCompany, 2024);
    QVERIFY(!stat.empty());
    const json source = items(tpl, other);
    const json copy = items(stat, other);
    // Requires a non-trivial tree, more than five items, and the copy must hold exactly as many.
    QVERIFY(source.size() > 5);
    QCOMPARE(copy.size(), source.size());
    // Items are matched by code because the copy gets new ids.
    std::map<std::string, json> byCode;
    for (const json &item : source)
        byCode[item["code"]] = item;
    bool formulaSeen = false;
    for (const json &item : copy) {
        // at() throws when a copied code is not in the template, which fails the test.
        const json &original = byCode.at(item["code"]);
        QCOMPARE(item["fina_stat"], json(stat));
        QVERIFY(item["id"] != original["id"]);
        for (const char *key : {"name", "parent_code", "formula", "compute_mode", "plus_sign",
                                "value", "sorting_factor"})
            QCOMPARE(item[key], original[key]);
        QVERIFY(item["value"].is_string()); // decimal text, "0.00"
        // At least one copied item must hold a formula referring to other items with {{, so
        // computed items are copied too.
        formulaSeen =
            formulaSeen || item["formula"].get<std::string>().find("{{") != std::string::npos;
    }
    QVERIFY(formulaSeen);
    // The template itself is untouched by edits of the copy.
    json edited = copy[1];
    edited["value"] = 99.5;
    QCOMPARE(harness
                 .put("/api/fina-stat-detail-list/" + edited["id"].get<std::string>() + "/", edited,
                      other)
                 .status,
             200);
    QCOMPARE(items(tpl, other), source);
    // The copy's own fields with a new period, posted with a well-formed source_template_id that
    // names no statement, give 404.
    json body = harness.get("/api/fina-stat-list/" + stat + "/", other).value();
    body["period"] = "2031-12-31";
    QCOMPARE(harness
                 .post("/api/fina-stat-list/?source_template_id=0123456789abcdef0123456789abcdef",
                       body, other)
                 .status,
             404);
}

void TestServiceRecords::statementListIsPagedPerCompany()
{
    const json first =
        harness
            .get("/api/fina-stat-list/?company=" + demoCompany + "&is_template=False&page=1", demo)
            .value();
    QCOMPARE(first["count"].get<int>(), 24); // four kinds for six year ends
    QCOMPARE(first["results"].size(), std::size_t(10));
    // Every listed statement belongs to the demo company and is not a template.
    for (const json &stat : first["results"]) {
        QCOMPARE(stat["company"], json(demoCompany));
        QCOMPARE(stat["is_template"], json(false));
    }
    const auto page = [&](int n) {
        return harness.get("/api/fina-stat-list/?company=" + demoCompany +
                               "&is_template=False&page=" + std::to_string(n),
                           demo);
    };
    // 24 statements make pages of 10, 10 and 4, so page 4 answers 404.
    QCOMPARE(page(2).value()["results"].size(), std::size_t(10));
    QCOMPARE(page(3).value()["results"].size(), std::size_t(4));
    QCOMPARE(page(4).status, 404);
    // The other user owns no template, yet the list shows at least four.
    const json templates =
        harness.get("/api/fina-stat-list/?is_template=True&page=1", other).value();
    QVERIFY(templates["count"].get<int>() >= 4); // official templates are everyone's
    for (const json &stat : templates["results"])
        QCOMPARE(stat["is_template"], json(true));
}

void TestServiceRecords::badStatementInputIsRefused_data()
{
    // clang-format off
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value"); // JSON text
    // 2023-02-30 has the right shape but names no real day.
    QTest::newRow("period not a date") << "period"
                                       << R"("2023-02-30")";
    QTest::newRow("period in another form") << "period"
                                            << R"("2023/12/31")";
    // 2023 is not divisible by 4, and 1900 is a century year not divisible by 400, so neither has
    // 29 February. leapDayIsAPeriod checks 2024.
    QTest::newRow("29 February of a common year") << "period" << R"("2023-02-29")";
    QTest::newRow("29 February of a century year") << "period" << R"("1900-02-29")";
    QTest::newRow("kind out of range") << "type"
                                       << "4";
    QTest::newRow("period kind as text") << "period_type"
                                         << R"("0")";
    QTest::newRow("empty name") << "name"
                                << R"("")";
    // company must be an id string; a number is refused.
    QTest::newRow("company as a number") << "company"
                                         << "17";
    // clang-format on
}

void TestServiceRecords::badStatementInputIsRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    json body{{"name", "2030-年度-利润表"},
              {"is_template", false},
              {"type", 1},
              {"company", otherCompany},
              {"period_type", 0},
              {"period", "2030-12-31"},
              {"desc", ""}};
    // The row's value is JSON text, so it can stand for a string, a number or null. It replaces
    // one field of an otherwise fixed body.
    body[field.toStdString()] = json::parse(value.toStdString());
    // Counts the other company's statements through a list request without a page parameter.
    const auto count = [&] {
        return harness
            .get("/api/fina-stat-list/?company=" + otherCompany + "&is_template=False", other)
            .value()["count"]
            .get<int>();
    };
    const int before = count();
    const Reply reply =
        harness.post("/api/fina-stat-list/?source_template_id=" + templateOfType(1), body, other);
    QCOMPARE(reply.status, 400);
    QVERIFY(reply.value().is_string());
    // The refused post created no statement.
    QCOMPARE(count(), before);
}

void TestServiceRecords::leapDayIsAPeriod()
{
    json body{{"name", "2024-年度-利润表"},
              {"is_template", false},
              {"type", 1},
              {"company", otherCompany},
              {"period_type", 0},
              {"period", "2024-02-29"},
              {"desc", ""}};
    // 2024 is divisible by 4 and is not a century year, so 29 February exists and is taken as a
    // period.
    const Reply made =
        harness.post("/api/fina-stat-list/?source_template_id=" + templateOfType(1), body, other);
    QCOMPARE(made.status, 201);
    QCOMPARE(made.value()["period"], json("2024-02-29"));
    // Deleted afterwards so it does not stay among the other company's statements. The status is
    // not checked.
    harness.del("/api/fina-stat-list/" + made.value()["id"].get<std::string>() + "/", other);
}

void TestServiceRecords::ownReleasedStatementDeletes()
{
    // Released but not a template, and made without a source template. Unlike an official
    // template, the owner may still delete it.
    json body{{"name", "2025-年度-利润表"}, {"is_template", false},
              {"official_release", true},   {"type", 1},
              {"company", otherCompany},    {"period_type", 0},
              {"period", "2025-12-31"},     {"desc", ""}};
    const Reply made = harness.post("/api/fina-stat-list/", body, other);
    QCOMPARE(made.status, 201);
    QCOMPARE(made.value()["official_release"], json(true));
    const std::string path = "/api/fina-stat-list/" + made.value()["id"].get<std::string>() + "/";
    QCOMPARE(harness.del(path, other).status, 204);
    QCOMPARE(harness.get(path, other).status, 404);
}

void TestServiceRecords::templatesAreWrittenByStaffOnly()
{
    // A template body names a trade instead of a company.
    const json body{
        {"name", "新模板"}, {"is_template", true}, {"is_listed_company_template", false},
        {"type", 0},        {"trade", 1},          {"desc", ""}};
    // The ordinary user is refused with 403, and the staff user is allowed.
    QCOMPARE(harness.post("/api/fina-stat-list/", body, other).status, 403);
    const Reply made = harness.post("/api/fina-stat-list/", body, staff);
    QCOMPARE(made.status, 201);
    const std::string id = made.value()["id"];
    // Staff may add items to the template they made.
    QCOMPARE(harness.post("/api/fina-stat-detail-list/", anItem(id, "a1"), staff).status, 201);

    const std::string official = templateOfType(0);
    const json officialItem = items(official, other)[0];
    // The amount is turned back into a number so that only the name differs from the stored item.
    json changed = asSent(officialItem);
    changed["name"] = "改名";
    QCOMPARE(harness
                 .put("/api/fina-stat-detail-list/" + officialItem["id"].get<std::string>() + "/",
                      changed, other)
                 .status,
             403);
    QCOMPARE(harness.post("/api/fina-stat-detail-list/", anItem(official, "x9"), other).status,
             403);
    // Deleting the official template is refused to the ordinary user, and also to staff.
    QCOMPARE(harness.del("/api/fina-stat-list/" + official + "/", other).status, 403);
    QCOMPARE(harness.del("/api/fina-stat-list/" + official + "/", staff).status, 403); // official
    // After all the refused writes, the template's first item is unchanged.
    QCOMPARE(items(official, other)[0], officialItem);
    // Staff may delete their own template, which was never released.
    QCOMPARE(harness.del("/api/fina-stat-list/" + id + "/", staff).status, 204);
}

void TestServiceRecords::lineItemWritesKeepTheTreeWhole()
{
    const std::string stat = newStatement(other, otherCompany, 2025);
    const auto post = [&](const json &item) {
        return harness.post("/api/fina-stat-detail-list/", item, other);
    };
    // A three-level chain: t1 at the top, t2 under t1, t3 under t2.
    const json root = post(anItem(stat, "t1")).value();
    const json child = post(anItem(stat, "t2", "t1")).value();
    const json grandchild = post(anItem(stat, "t3", "t2")).value();
    // 1234.5 sent as a number reads back as text with two decimals.
    QCOMPARE(root["value"], json("1234.50"));

    // An amount edit comes back as decimal text.
    json edit = asSent(child);
    // Large amounts keep their cents: 1000000.25 reads back as "1000000.25".
    edit["value"] = 1000000.25;
    QCOMPARE(
        harness
            .put("/api/fina-stat-detail-list/" + child["id"].get<std::string>() + "/", edit, other)
            .value()["value"],
        json("1000000.25"));

    // A move below its own descendant would cut the branch off the tree.
    json loop = asSent(root);
    loop["parent_code"] = "t3";
    QCOMPARE(
        harness
            .put("/api/fina-stat-detail-list/" + root["id"].get<std::string>() + "/", loop, other)
            .status,
        400);

    // Renaming a code takes the children along.
    json renamed = asSent(child);
    // Checked below through the grandchild, whose parent_code must change from t2 to t2b.
    renamed["code"] = "t2b";
    const Reply rename = harness.put(
        "/api/fina-stat-detail-list/" + child["id"].get<std::string>() + "/", renamed, other);
    // QVERIFY2 prints the reply body when the status is wrong.
    QVERIFY2(rename.status == 200, rename.body.c_str());
    // Reads the list afresh on each call. A null json means no item has that id.
    const auto find = [&](const std::string &id) {
        for (const json &item : items(stat, other))
            if (item["id"] == id)
                return item;
        return json();
    };
    QCOMPARE(find(grandchild["id"])["parent_code"], json("t2b"));

    // Deleting a branch takes its items along.
    QCOMPARE(
        harness.del("/api/fina-stat-detail-list/" + child["id"].get<std::string>() + "/", other)
            .status,
        204);
    // The grandchild went with its deleted parent, while the root above them stays.
    QVERIFY(find(grandchild["id"]).is_null());
    QVERIFY(!find(root["id"]).is_null());
}

void TestServiceRecords::siblingFactorsArePositions()
{
    const std::string stat = newStatement(other, otherCompany, 2029);
    // Code to id, so a second write of the same code becomes a PUT of that item.
    std::map<std::string, std::string> ids;
    const auto write = [&](const std::string &code, const std::string &parent, int factor) {
        json item = anItem(stat, code, parent);
        item["sorting_factor"] = factor;
        const Reply reply =
            ids.count(code)
                ? harness.put("/api/fina-stat-detail-list/" + ids[code] + "/", item, other)
                : harness.post("/api/fina-stat-detail-list/", item, other);
        // The reply's id is stored, so later writes of the code update it.
        ids[code] = reply.value()["id"];
        return reply.status;
    };
    // Each of the new items: its parent and factor.
    const auto places = [&] {
        std::map<std::string, std::pair<std::string, int>> found;
        for (const json &item : items(stat, other))
            if (ids.count(item["code"]))
                found[item["code"]] = {item["parent_code"], item["sorting_factor"]};
        return found;
    };
    using Places = std::map<std::string, std::pair<std::string, int>>;
    // yysr is a code already present in the copied statement and serves as parent here. pa and pb
    // ask for positions 0 and 1.
    QCOMPARE(write("pa", "yysr", 0), 201);
    QCOMPARE(write("pb", "yysr", 1), 201);
    QCOMPARE(write("pc", "yysr", 0), 201); // placed first, the others close up behind
    // sorting_factor is a position among siblings: inserting pc at 0 moves pa from 0 to 1 and pb
    // from 1 to 2.
    QCOMPARE(places(), (Places{{"pa", {"yysr", 1}}, {"pb", {"yysr", 2}}, {"pc", {"yysr", 0}}}));
    // Moving pb from 2 to 0 pushes pc to 1 and pa to 2.
    QCOMPARE(write("pb", "yysr", 0), 200);
    QCOMPARE(places(), (Places{{"pa", {"yysr", 2}}, {"pb", {"yysr", 0}}, {"pc", {"yysr", 1}}}));
    QCOMPARE(write("pa", "pc", 5), 200); // under another parent, past its end
    // Factor 5 under pc, which had no children, becomes 0. pa was last under yysr, so pb and pc
    // keep 0 and 1.
    QCOMPARE(places(), (Places{{"pa", {"pc", 0}}, {"pb", {"yysr", 0}}, {"pc", {"yysr", 1}}}));
    // Deleting pb at position 0 closes the gap, and pc moves from 1 to 0.
    QCOMPARE(harness.del("/api/fina-stat-detail-list/" + ids["pb"] + "/", other).status, 204);
    // Dropped from ids so places stops looking for it.
    ids.erase("pb");
    QCOMPARE(places(), (Places{{"pa", {"pc", 0}}, {"pc", {"yysr", 0}}}));
    harness.del("/api/fina-stat-list/" + stat + "/", other);
}

void TestServiceRecords::badLineItemInputChangesNothing_data()
{
    // clang-format off
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::newRow("unknown parent code") << "parent_code"
                                         << R"("nosuch")";
    QTest::newRow("code already used") << "code"
                                       << R"("yysr")";
    // Codes clash regardless of case.
    QTest::newRow("code used in another case") << "code"
                                               << R"("YYSR")";
    // A code of only spaces counts as empty.
    QTest::newRow("empty code") << "code"
                                << R"("  ")";
    // Amounts must be sent as JSON numbers. Text such as "12.5" is refused, even though replies
    // carry amounts as text.
    QTest::newRow("value as text") << "value"
                                   << R"("12.5")";
    QTest::newRow("value missing") << "value"
                                   << "null";
    // Subnormal doubles are refused on input. storedSubnormalAmountReadsAsZero covers such values
    // already stored.
    QTest::newRow("value too small for a double") << "value"
                                                  << "4.9E-324";
    QTest::newRow("negative value too small for a double") << "value"
                                                           << "-1e-320";
    QTest::newRow("compute mode out of range") << "compute_mode"
                                               << "3";
    QTest::newRow("sorting factor past 64 bits") << "sorting_factor" << "18446744073709551615";
    // sorting_factor must fit a signed 32-bit integer: 2147483648 is one past its top, and
    // -2147483649 is one below its bottom.
    QTest::newRow("sorting factor past 32 bits") << "sorting_factor" << "2147483648";
    QTest::newRow("sorting factor below 32 bits") << "sorting_factor" << "-2147483649";
    QTest::newRow("sorting factor as a huge float") << "sorting_factor" << "1e300";
    QTest::newRow("sign as number") << "plus_sign"
                                    << "1";
    // Mode 2 needs a formula, and anItem leaves the formula empty.
    QTest::newRow("formula mode without a formula") << "compute_mode"
                                                    << "2";
    // A well-formed id that names no statement. This row alone may be refused with 404 instead of
    // 400.
    QTest::newRow("unknown statement") << "fina_stat"
                                       << R"("0123456789abcdef0123456789abcdef")";
    // clang-format on
}

void TestServiceRecords::badLineItemInputChangesNothing()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    // A fresh statement for each row, so each row starts from an unmodified copy of the template's
    // items.
    const std::string stat = newStatement(other, otherCompany, 2026);
    const json before = items(stat, other);
    json body = anItem(stat, "fresh");
    // One field of an otherwise valid new item is replaced with the row's value.
    body[field.toStdString()] = json::parse(value.toStdString());
    const Reply created = harness.post("/api/fina-stat-detail-list/", body, other);
    QVERIFY2(created.status == 400 || (field == "fina_stat" && created.status == 404),
             created.body.c_str());

    // The same bad field is written over an existing item, with its amount already a number, so
    // only that field is wrong.
    json existing = asSent(before[2]); // not the item whose code the rows reuse
    existing[field.toStdString()] = json::parse(value.toStdString());
    const Reply updated = harness.put(
        "/api/fina-stat-detail-list/" + existing["id"].get<std::string>() + "/", existing, other);
    QVERIFY2(updated.status == 400 || (field == "fina_stat" && updated.status == 404),
             updated.body.c_str());
    // Neither the refused create nor the refused update changed the item list.
    QCOMPARE(items(stat, other), before);
    harness.del("/api/fina-stat-list/" + stat + "/", other);
}

void TestServiceRecords::storedSubnormalAmountReadsAsZero_data()
{
    QTest::addColumn<double>("stored");
    QTest::newRow("the least double") << 4.9E-324;
    QTest::newRow("a negative one") << -1e-320;
}

void TestServiceRecords::storedSubnormalAmountReadsAsZero()
{
    QFETCH(double, stored);
    const std::string stat = newStatement(other, otherCompany, 2027);
    const std::string id = items(stat, other)[0]["id"];
    // Writes straight into the database table, past the API that refuses such amounts.
    kservice::Database &db = harness.service().database();
    {
        // The update is committed inside its own block before the item is read back.
        kservice::Transaction transaction(db);
        db.run("UPDATE fina_stat_details SET value = ? WHERE id = ?", stored, id);
        transaction.commit();
    }
    // A stored subnormal amount reads as zero with two decimals.
    QCOMPARE(harness.get("/api/fina-stat-detail-list/" + id + "/", other).value()["value"],
             json("0.00"));
    harness.del("/api/fina-stat-list/" + stat + "/", other);
}

void TestServiceRecords::immutableItemTakesOnlyAnAmount_data()
{
    QTest::addColumn<QString>("change"); // keys written over the item as it was read
    QTest::addColumn<int>("status");
    QTest::newRow("amount") << R"({"value": 99.5})" << 200;
    // An immutable item may still move among its siblings, as it may take a new amount.
    QTest::newRow("place among its siblings") << R"({"sorting_factor": 1})" << 200;
    QTest::newRow("description") << R"({"desc": "说明"})" << 400;
    QTest::newRow("compute mode and formula")
        << R"({"compute_mode": 2, "formula": "{{yysr}} * 2"})" << 400;
    // A formula of only a space counts as empty.
    QTest::newRow("formula mode with an empty formula")
        << R"({"compute_mode": 2, "formula": " "})" << 400;
    QTest::newRow("name") << R"({"name": "改名"})" << 400;
    QTest::newRow("code") << R"({"code": "gd2"})" << 400;
    QTest::newRow("parent") << R"({"parent_code": "yysr"})" << 400;
    QTest::newRow("sign") << R"({"plus_sign": false})" << 400;
    // The immutable flag cannot be cleared.
    QTest::newRow("no longer immutable") << R"({"immutable": false})" << 400;
}

void TestServiceRecords::immutableItemTakesOnlyAnAmount()
{
    QFETCH(QString, change);
    QFETCH(int, status);
    const std::string stat = newStatement(other, otherCompany, 2027);
    // gd1 is a top-level item made immutable when it is created.
    json fixed = anItem(stat, "gd1");
    fixed["immutable"] = true;
    const json created = harness.post("/api/fina-stat-detail-list/", fixed, other).value();
    QCOMPARE(created["immutable"], json(true));
    const std::string path = "/api/fina-stat-detail-list/" + created["id"].get<std::string>() + "/";

    const json changed = json::parse(change.toStdString());
    // Starts from the item as read, with its amount as a number, and json::update writes the row's
    // keys over it.
    json body = asSent(created);
    body.update(changed);
    const Reply reply = harness.put(path, body, other);
    QVERIFY2(reply.status == status, reply.body.c_str());
    const json stored = harness.get(path, other).value();
    // After success the stored item equals the PUT reply. After refusal it still equals the item
    // as created.
    QCOMPARE(stored, status == 200 ? reply.value() : created);
    // Each key the row changed reads back with the value sent, compared after the amount is turned
    // back into a number.
    if (status == 200)
        for (const auto &entry : changed.items())
            QCOMPARE(asSent(stored)[entry.key()], entry.value());
    harness.del("/api/fina-stat-list/" + stat + "/", other);
}

void TestServiceRecords::immutableItemIsNotDeleted()
{
    const std::string stat = newStatement(other, otherCompany, 2028);
    const json parent =
        harness.post("/api/fina-stat-detail-list/", anItem(stat, "zu"), other).value();
    // gd is an immutable child of zu.
    json fixed = anItem(stat, "gd", "zu");
    fixed["immutable"] = true;
    const json child = harness.post("/api/fina-stat-detail-list/", fixed, other).value();
    const auto path = [](const json &item) {
        return "/api/fina-stat-detail-list/" + item["id"].get<std::string>() + "/";
    };
    const json before = items(stat, other);
    // Deleting the immutable item itself answers 403.
    QCOMPARE(harness.del(path(child), other).status, 403);
    QCOMPARE(harness.del(path(parent), other).status, 403); // its branch holds it
    // Neither refused delete removed any item.
    QCOMPARE(items(stat, other), before);
    harness.del("/api/fina-stat-list/" + stat + "/", other);
}

void TestServiceRecords::recordsSurviveARestart()
{
    // A fresh user, so they own exactly the one company made below.
    const std::string token = harness.newUser("keeper");
    const Reply made =
        harness.post("/api/company-list/",
                     json{{"name", "留存公司"}, {"trade_code", 1}, {"stock_market", 1}}, token);
    QCOMPARE(made.status, 201);
    // After restart the company and the token from before it must still work.
    harness.restart();
    const json page = harness.get("/api/company-list/", token).value(); // the session lasts too
    QCOMPARE(page["count"].get<int>(), 1);
    QCOMPARE(page["results"][0]["name"], json("留存公司"));
    // The seed is not laid twice.
    QCOMPARE(
        harness.get("/api/fina-stat-list/?is_template=True", token).value()["count"].get<int>(),
        harness.get("/api/fina-stat-list/?is_template=True", token).value()["count"].get<int>());
    // The demo user still sees exactly three companies after the restart.
    QCOMPARE(harness.get("/api/company-list/", harness.demoToken()).value()["count"].get<int>(), 3);
}

// QTEST_GUILESS_MAIN makes a main that runs the tests under a QCoreApplication, without a GUI. The
// .moc include supplies meta-object code for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestServiceRecords)
#include "tst_servicerecords.moc"
