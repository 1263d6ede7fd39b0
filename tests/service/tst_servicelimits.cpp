// Formulas at and past the client's length limit on both formula routes, and a long formula
// refused without keeping anybody else's request waiting. Bodies nested deeper than the service
// takes, refused on public and signed-in routes with the service still up.
#include "formula.h"
#include "jsonbody.h"
#include "records.h"
#include "servicetestkit.h"

#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using servicetest::json;
using servicetest::Reply;

namespace {

// "1+1+…" (or "11+1+…") of exactly this many characters: a formula that reads.
std::string sumOfLength(std::size_t length)
{
    // An odd length starts from "1" and an even one from "11"; each "+1" adds two characters, so
    // the parity holds and the loop stops exactly at length, e.g. 6 gives "11+1+1" and 5 gives
    // "1+1+1".
    std::string text(length % 2 == 0 ? "11" : "1");
    while (text.size() < length)
        text += "+1";
    return text;
}

std::string repeated(const std::string &piece, std::size_t times)
{
    std::string text;
    // Reserving once keeps the multi-megabyte formulas below from being copied as they grow.
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// A body whose "key" holds a value nested this many levels in all, the outer object counted:
// objects ({"a":{"a":…1}}) or arrays ([[…1]]).
std::string nested(std::size_t levels, const std::string &key, bool arrays,
                   const std::string &rest = {})
{
    // The outer object is one level, so levels-1 brackets are opened inside it: levels 3 with
    // objects gives {"k":{"a":{"a":1}}} and with arrays {"k":[[1]]}.
    const std::size_t inner = levels - 1;
    // rest goes straight after the opening brace, so a non-empty rest must end with a comma.
    std::string text = "{" + rest + "\"" + key + "\":";
    // Six characters per level covers an object level (the five of {"a": plus its closing brace)
    // and over-reserves for arrays, which take two.
    text.reserve(text.size() + inner * 6 + 2);
    for (std::size_t i = 0; i < inner; ++i)
        text += arrays ? "[" : "{\"a\":";
    text += "1";
    text.append(inner, arrays ? ']' : '}');
    return text + "}";
}

} // namespace

class TestServiceLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formulaLength_data();
    void formulaLength();
    void longFormulaKeepsNobodyWaiting_data();
    void longFormulaKeepsNobodyWaiting();
    void deepBodyIsRefused_data();
    void deepBodyIsRefused();
    void freeTextLength_data();
    void freeTextLength();
    void logIsEmptiedOnceReadersAllow();
    void writesAreSyncedAtEachCommit();
    void statementItemsAreBounded();

private:
    // The body of a new indicator or line item holding this formula.
    json body(const QString &route, const std::string &formula);
    // The route a new record is posted to; indicators carry their package as the summary query.
    std::string collection(const QString &route) const;

    servicetest::Harness harness;
    std::string token, other, package, statement;
    // package and statement are the ids made in initTestCase; made numbers the records so every
    // body has a fresh name and code.
    int made = 0;
};

void TestServiceLimits::initTestCase()
{
    token = harness.newUser("writer");
    // A second user, whose requests must still be served while a long formula is being refused.
    other = harness.demoToken();
    package = harness.post("/api/fina-indic-list/", json{{"name", "长公式"}}, token)
                  .value()
                  .value("id", std::string());
    const std::string company =
        harness
            .post("/api/company-list/",
                  json{{"name", "长公式公司"}, {"trade_code", 1}, {"stock_market", 1}}, token)
            .value()
            .value("id", std::string());
    // The new statement is copied from the first template, taking its type, for the company made
    // just above.
    const json tpl =
        harness.get("/api/fina-stat-list/?is_template=True", token).value()["results"][0];
    statement = harness
                    .post("/api/fina-stat-list/?source_template_id=" + tpl["id"].get<std::string>(),
                          json{{"name", "x"},
                               {"is_template", false},
                               {"type", tpl["type"]},
                               {"company", company},
                               {"period_type", 0},
                               {"period", "2021-12-31"}},
                          token)
                    .value()
                    .value("id", std::string());
    // Every later test posts into this package or statement, so an empty id stops the run here.
    QVERIFY(!package.empty() && !statement.empty());
}

json TestServiceLimits::body(const QString &route, const std::string &formula)
{
    // Pre-increment gives limit1, limit2 and so on, so no two bodies share a code.
    const std::string code = "limit" + std::to_string(++made);
    if (route == "indicator")
        return json{{"name", code}, {"code", code}, {"summary", package}, {"formula", formula}};
    return json{{"name", code},       {"code", code},        {"parent_code", ""},
                {"formula", formula}, {"desc", ""},          {"fina_stat", statement},
                {"compute_mode", 2},  {"sorting_factor", 0}, {"plus_sign", true},
                {"immutable", false}, {"value", 0}};
}

std::string TestServiceLimits::collection(const QString &route) const
{
    return route == "indicator" ? "/api/fina-indic-detail-list/?summary=" + package
                                : "/api/fina-stat-detail-list/";
}

void TestServiceLimits::formulaLength_data()
{
    // clang-format off
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("formula");
    QTest::addColumn<bool>("accepted");
    const QString limit = QString::fromStdString(sumOfLength(kservice::maxFormulaLength));
    const QString past = QString::fromStdString(sumOfLength(kservice::maxFormulaLength + 1));
    // past is one character longer than limit, and both are built by sumOfLength so that they
    // still read as sums.
    QTest::newRow("indicator at the limit") << "indicator" << limit << true;
    QTest::newRow("indicator past the limit") << "indicator" << past << false;
    QTest::newRow("line item at the limit") << "item" << limit << true;
    QTest::newRow("line item past the limit") << "item" << past << false;
    // Counted in characters as the client counts them, not in bytes.
    QTest::newRow("line item of Chinese characters at the limit")
        << "item" << QString(int(kservice::maxFormulaLength), QChar(0x6570)) << true;
    // Each of these characters is one UTF-16 unit but three UTF-8 bytes, so the accepted row is
    // three times the limit in bytes.
    QTest::newRow("line item of Chinese characters past the limit")
        << "item" << QString(int(kservice::maxFormulaLength) + 1, QChar(0x6570)) << false;
    // clang-format on
}

void TestServiceLimits::formulaLength()
{
    QFETCH(QString, route);
    QFETCH(QString, formula);
    QFETCH(bool, accepted);
    const std::string text = formula.toStdString();

    const Reply created = harness.post(collection(route), body(route, text), token);
    // Creation answers 201 or 400, and a refusal's text must contain 20000.
    QCOMPARE(created.status, accepted ? 201 : 400);
    if (!accepted) {
        QVERIFY(created.value().is_string()); // the service's own message
        QVERIFY(created.value().get<std::string>().find("20000") != std::string::npos);
    }

    // The same formula written over an existing record.
    json existing = body(route, "1");
    // A record with the one-character formula "1" is made first so that the same text can be tried
    // as an update.
    const Reply first = harness.post(collection(route), existing, token);
    QCOMPARE(first.status, 201);
    existing["formula"] = text;
    const std::string path =
        (route == "indicator" ? "/api/fina-indic-detail-list/" : "/api/fina-stat-detail-list/") +
        first.value()["id"].get<std::string>() + "/";
    const Reply updated = harness.put(path, existing, token);
    QCOMPARE(updated.status, accepted ? 200 : 400);
    // Indicators are listed by package, line items by statement.
    const std::string listPath = route == "indicator"
                                     ? "/api/fina-indic-detail-list/?summary=" + package
                                     : "/api/fina-stat-detail-list/?fina_stat=" + statement;
    // kept stays false if the record is missing from the list; after a refused update the formula
    // must still be "1", so a 400 leaves the store unchanged.
    bool kept = false;
    const json records = harness.get(listPath, token).value()["results"];
    for (const json &record : records)
        if (record["id"] == first.value()["id"])
            kept = record["formula"] == json(accepted ? text : std::string("1"));
    QVERIFY(kept);
}

void TestServiceLimits::longFormulaKeepsNobodyWaiting_data()
{
    QTest::addColumn<QString>("route");
    // Each "+1.5" is four characters, so megabytes MiB / 4 pieces plus the leading "1" make the
    // formula: 1 gives 262144 pieces and 1048577 characters.
    QTest::addColumn<int>("megabytes");
    QTest::newRow("indicator, 1 MB") << "indicator" << 1;
    QTest::newRow("indicator, 4 MB") << "indicator" << 4;
    QTest::newRow("line item, 4 MB") << "item" << 4;
}

void TestServiceLimits::longFormulaKeepsNobodyWaiting()
{
    QFETCH(QString, route);
    QFETCH(int, megabytes);
    // Numbers all the way: reading them was once quadratic, and it held the database for all.
    const json longBody =
        body(route, "1" + repeated("+1.5", std::size_t(megabytes) * 1024 * 1024 / 4));
    // answered is set on the writer thread and polled on this one, hence atomic; refused is read
    // only after join, which makes the thread's write visible.
    std::atomic<bool> answered{false};
    Reply refused;
    std::thread writer([&] {
        refused = harness.post(collection(route), longBody, token);
        answered = true;
    });
    // Another user's requests are served meanwhile, each answered in full.
    std::vector<int> others;
    // do-while sends at least one request even if the refusal comes first, and every status
    // gathered must be 200.
    do
        others.push_back(harness.get("/api/company-list/", other).status);
    while (!answered);
    writer.join();

    QCOMPARE(refused.status, 400);
    QVERIFY(refused.value().is_string());
    QCOMPARE(others, std::vector<int>(others.size(), 200));
}

void TestServiceLimits::deepBodyIsRefused_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    // The columns are: the route, whether it needs the writer's token, the key holding the nested
    // value, the depth, arrays or objects, and the expected status.
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("levels");
    QTest::addColumn<bool>("arrays");
    QTest::addColumn<int>("status");
    // Public routes take 64 KB: a longer body already nested too deep in what came is still
    // refused as nested, not for its length.
    QTest::newRow("sign-in, 10,000 levels") << "/api/user/login/" << false << "username" << 10000 << false << 400;
    QTest::newRow("sign-in, 30,000 arrays") << "/api/user/login/" << false << "password" << 30000 << true << 400;
    QTest::newRow("sign-in, 60,000 levels") << "/api/user/login/" << false << "username" << 60000 << false << 400;
    QTest::newRow("sign-in, 1,000,000 arrays") << "/api/user/login/" << false << "password" << 1000000 << true << 400;
    QTest::newRow("registration, 10,000 levels") << "/api/user/register/" << false << "username" << 10000 << false << 400;
    QTest::newRow("new company, 60,000 levels") << "/api/company-list/" << true << "name" << 60000 << false << 400;
    QTest::newRow("new company, 1,000,000 levels") << "/api/company-list/" << true << "name" << 1000000 << false << 400;
    QTest::newRow("period setting, 1,000,000 arrays") << "/api/analyze-period-setting-core-list/" << true << "comparers" << 1000000 << true << 400;
    // One level past the bound must be refused with the nesting message itself.
    QTest::newRow("sign-in, one past the bound") << "/api/user/login/" << false << "username" << int(kservice::maxBodyNesting) + 1 << false << 400;
    // At the bound the body is read, and refused only for what it holds.
    QTest::newRow("sign-in, at the bound") << "/api/user/login/" << false << "username" << int(kservice::maxBodyNesting) << false << 400;
    QTest::newRow("new company, at the bound") << "/api/company-list/" << true << "name" << int(kservice::maxBodyNesting) << true << 400;
    // clang-format on
}

void TestServiceLimits::deepBodyIsRefused()
{
    QFETCH(QString, path);
    QFETCH(bool, signedIn);
    QFETCH(QString, key);
    QFETCH(int, levels);
    QFETCH(bool, arrays);
    QFETCH(int, status);
    // Brackets inside a string do not count.
    const std::string body =
        nested(std::size_t(levels), key.toStdString(), arrays, "\"note\":\"[[[{{{\\\"[[[\",");
    // The body is kept under the size limit so that only nesting can cause the refusal; 1,000,000
    // levels of arrays take about two million characters.
    QVERIFY(body.size() < kservice::Service::maxBodyBytes);

    // An empty token posts without signing in, as the public routes are reached.
    const Reply reply = harness.send("POST", path.toStdString(), body, signedIn ? token : "");
    QCOMPARE(reply.status, status);
    QVERIFY(reply.value().is_string()); // the service's own message
    const std::string refusal = kservice::tooDeeplyNested().what();
    // The nesting message appears exactly when a 400 comes for a depth past maxBodyNesting; at the
    // bound a 400 must carry some other message.
    QCOMPARE(reply.value().get<std::string>() == refusal,
             status == 400 && std::size_t(levels) > kservice::maxBodyNesting);

    // Still up, both for the public and for the signed-in routes.
    QCOMPARE(harness.get("/api-root-list/1/").status, 200);
    QCOMPARE(harness.get("/api/company-list/", token).status, 200);
}

void TestServiceLimits::freeTextLength_data()
{
    // Descriptions are bounded at 32767 UTF-16 units: the wide character is one unit and the pair
    // two, so 16384 pairs make 32768 units and are already refused.
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("piece");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("status");
    const QString wide = QStringLiteral("简");
    const QString pair = QString::fromUtf8("\xF0\x9D\x84\x9E"); // two UTF-16 units
    QTest::newRow("company description at the bound") << "company" << wide << 32767 << 201;
    QTest::newRow("company description past the bound") << "company" << wide << 32768 << 400;
    QTest::newRow("company description past the bound in pairs")
        << "company" << pair << 16384 << 400;
    QTest::newRow("package description past the bound") << "package" << wide << 32768 << 400;
    QTest::newRow("line item description past the bound") << "item" << wide << 32768 << 400;
}

void TestServiceLimits::freeTextLength()
{
    QFETCH(QString, route);
    QFETCH(QString, piece);
    QFETCH(int, pieces);
    QFETCH(int, status);
    const std::string desc = repeated(piece.toStdString(), std::size_t(pieces));
    // A company by default; the package and line item rows change the route and body, each keeping
    // its other fields valid.
    std::string path = "/api/company-list/";
    json record{{"name", "长简介"}, {"trade_code", 1}, {"stock_market", 1}};
    if (route == "package") {
        path = "/api/fina-indic-list/";
        record = json{{"name", "长简介"}};
    } else if (route == "item") {
        path = collection(route);
        record = body(route, "1");
    }
    record["desc"] = desc;
    const Reply reply = harness.post(path, record, token);
    QCOMPARE(reply.status, status);
    // Every refusal must carry this exact message, the same on all three routes.
    if (status == 400)
        QCOMPARE(reply.value().get<std::string>(), std::string("“desc”太长：最多32767个字符"));
}

// Writes beside a reader that keeps its snapshot: the log grows past its bound while the reader
// stays, and is emptied once it has gone.
void TestServiceLimits::logIsEmptiedOnceReadersAllow()
{
    // The service's own connection, and a second reader connection on the same data file.
    kservice::Database &writer = harness.service().database();
    kservice::Database reader(harness.dataPath(), kservice::Database::Role::Reader);
    std::optional<kservice::ReadTransaction> snapshot;
    // optional lets the read transaction end at a chosen point, before the wait below.
    snapshot.emplace(reader);
    {
        // A read inside the transaction makes the reader hold its snapshot; the query is destroyed
        // at the end of the block while the transaction stays open.
        auto q = reader.query("SELECT COUNT(*) FROM companies");
        QVERIFY(q.step());
    }
    // 32767 of these characters are about 96 KiB of UTF-8, so the 64 companies write about 6 MB.
    const std::string desc = repeated("简", 32767);
    for (int i = 0; i < 64; ++i)
        QCOMPARE(harness
                     .post("/api/company-list/",
                           json{{"name", "日志" + std::to_string(i)},
                                {"trade_code", 1},
                                {"stock_market", 1},
                                {"desc", desc}},
                           token)
                     .status,
                 201);
    // The log must have grown past its bound while the snapshot is held; its size is printed on
    // failure.
    QVERIFY2(writer.logBytes() > kservice::Service::logBoundBytes,
             QByteArray::number(qulonglong(writer.logBytes())));
    snapshot.reset();
    // The log is not expected to be emptied at reset itself, so its size is polled for up to ten
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(writer.logBytes() <= kservice::Service::logBoundBytes, 10000);
}

// An acknowledged write survives a power loss: the log reaches the disk at every commit, not
// only at checkpoints.
void TestServiceLimits::writesAreSyncedAtEachCommit()
{
    // In SQLite, synchronous 2 is FULL.
    constexpr std::int64_t full = 2;
    kservice::Database &writer = harness.service().database();
    // The writer connection is shared with the running service, so it is queried under its mutex.
    std::lock_guard<std::recursive_mutex> guard(writer.mutex());
    auto q = writer.query("PRAGMA synchronous");
    QVERIFY(q.step());
    QCOMPARE(q.i64(0), full);
}

// A statement takes items up to the bound, and its list is read whole at the bound.
void TestServiceLimits::statementItemsAreBounded()
{
    kservice::Database &writer = harness.service().database();
    // Counts the statement's items under the writer's mutex.
    auto countItems = [&] {
        std::lock_guard<std::recursive_mutex> guard(writer.mutex());
        auto q = writer.query("SELECT COUNT(*) FROM fina_stat_details WHERE fina_stat = ?");
        q.bind(1, statement);
        q.step();
        return q.i64(0);
    };
    {
        kservice::Transaction transaction(writer);
        // Filler rows go straight into the table in one transaction until one slot is left, e.g.
        // with 3 items and a bound of 100 it inserts 96; their codes start with fill so the
        // cleanup can find them.
        for (std::int64_t i = countItems(); i < kservice::maxStatementItems - 1; ++i)
            writer.run("INSERT INTO fina_stat_details (id, fina_stat, name, code, parent_code, "
                       "value, plus_sign, formula, compute_mode, immutable, description, "
                       "sorting_factor, create_time, create_user) VALUES (?, ?, ?, ?, '', 1.5, "
                       "1, '', 1, 0, '', ?, '2026-12-15T08:00:00Z', NULL)",
                       kservice::randomHex(16), statement, "填充" + std::to_string(i),
                       "fill" + std::to_string(i), i);
        transaction.commit();
    }
    // The last free slot is taken through the service; the next item is refused and the count
    // stays at the bound.
    QCOMPARE(harness.post(collection("item"), body("item", "1"), token).status, 201);
    const Reply refused = harness.post(collection("item"), body("item", "1"), token);
    QCOMPARE(refused.status, 400);
    QCOMPARE(refused.value().get<std::string>(),
             "一张报表最多" + std::to_string(kservice::maxStatementItems) + "个项目");
    QCOMPARE(countItems(), kservice::maxStatementItems);
    const Reply list = harness.get("/api/fina-stat-detail-list/?fina_stat=" + statement, token);
    QCOMPARE(list.status, 200);
    // At the bound the list returns every item in one reply.
    QCOMPARE(list.value()["results"].size(), std::size_t(kservice::maxStatementItems));
    // Only the filler rows are removed; the item posted through the service stays.
    std::lock_guard<std::recursive_mutex> guard(writer.mutex());
    writer.run("DELETE FROM fina_stat_details WHERE fina_stat = ? AND code LIKE 'fill%'",
               statement);
}

QTEST_GUILESS_MAIN(TestServiceLimits)
#include "tst_servicelimits.moc"
