/*
 * Checks the JSON readers and writers of the records: companies, trades, stock markets,
 * statements, indicator packages and indicators, analysis tasks and their settings, sign-in
 * history and releases. Readers are fed fixture arrays or objects, and fieldsOf turns the records
 * they fill into name=value lists, so a field read from the wrong key shows as a mismatch. Writers
 * fill a QJsonObject that is compared whole with an expected object, so an extra key fails as
 * surely as a missing one. The rows pin down the typing rules: a value of the wrong JSON type
 * reads as empty text, 0 or false, and list readers append.
 */
#include "analyze.h"
#include "company.h"
#include "finaindic.h"
#include "loginhistory.h"
#include "softwareinfo.h"

#include <QJsonDocument>
#include <QtTest>

#include <functional>

namespace {

// Parses a fixture that must be a JSON array and aborts the whole run with qFatal on a parse error
// or a non-array, so a broken fixture cannot pass as an empty list.
QJsonArray arrayOf(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        qFatal("bad fixture: %s", json.constData());
    return doc.array();
}

// Unlike arrayOf this does no check: bad JSON or a non-object document gives an empty object,
// which a reader then sees as a record with no keys.
QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

using Writer = std::function<QJsonObject()>;
using ReadTwice = std::function<std::size_t(const QJsonArray &)>;
// Reads one document and lists every field of the record it filled, "name=value".
using Reader = std::function<QStringList(const QJsonObject &)>;

// The field overloads choose the text by the member's C++ type: strings as they are, integers in
// decimal, flags as true or false.
QString field(const char *name, const std::string &value)
{
    return QString::fromLatin1(name) + '=' + QString::fromStdString(value);
}

QString field(const char *name, std::int32_t value)
{
    return QString::fromLatin1(name) + '=' + QString::number(value);
}

// Kept apart from the signed overload so an unsigned value above 2147483647 prints as itself and
// not as a negative number after a conversion to int32.
QString field(const char *name, std::uint32_t value)
{
    return QString::fromLatin1(name) + '=' + QString::number(value);
}

QString field(const char *name, bool value)
{
    return QString::fromLatin1(name) + (value ? "=true" : "=false");
}

// Lists the fields in a fixed order, which the expected lists in
// readersTakeEachFieldFromItsKey_data follow one for one; a reordering here must be made there
// too.
QStringList fieldsOf(const vorn::Company &c)
{
    return {field("id", c.id),
            field("name", c.name),
            field("trade_code", c.trade_code),
            field("stock_market", c.stock_market),
            field("is_consolidated", c.is_consolidated),
            field("create_time", c.create_time),
            field("desc", c.desc),
            field("official_approved", c.official_approved),
            field("owner", c.owner),
            field("owner_name", c.owner_name)};
}

// Trade and StockMarket are listed through the same five members, so one template serves both; it
// compiles for any type that has them.
template<typename TradeLike> QStringList tradeFieldsOf(const TradeLike &t)
{
    return {field("id", t.id), field("name", t.name), field("sorting_factor", t.sorting_factor),
            field("desc", t.desc), field("url", t.url)};
}

QStringList fieldsOf(const vorn::Trade &t)
{
    return tradeFieldsOf(t);
}

QStringList fieldsOf(const vorn::StockMarket &m)
{
    return tradeFieldsOf(m);
}

QStringList fieldsOf(const vorn::FinaStat &s)
{
    return {field("url", s.url),
            field("id", s.id),
            field("name", s.name),
            field("is_template", s.is_template),
            field("is_listed_company_template", s.is_listed_company_template),
            field("type", s.type),
            field("trade", s.trade),
            field("official_release", s.official_release),
            field("company", s.company),
            field("period_type", s.period_type),
            field("period", s.period),
            field("currency_type", s.currency_type),
            field("create_user_name", s.create_user_name),
            field("create_time", s.create_time),
            field("desc", s.desc)};
}

QStringList fieldsOf(const vorn::FinaIndicSummary &s)
{
    return {field("url", s.url),
            field("id", s.id),
            field("name", s.name),
            field("is_staff_only", s.is_staff_only),
            field("sorting_factor", s.sorting_factor),
            field("create_time", s.create_time),
            field("create_user", s.create_user),
            field("create_user_name", s.create_user_name),
            field("desc", s.desc)};
}

QStringList fieldsOf(const vorn::FinaIndicDetail &d)
{
    return {field("url", d.url),
            field("id", d.id),
            field("name", d.name),
            field("code", d.code),
            field("summary", d.summary),
            field("formula", d.formula),
            field("sorting_factor", d.sorting_factor),
            field("create_time", d.create_time),
            field("create_user", d.create_user),
            field("create_user_name", d.create_user_name),
            field("desc", d.desc)};
}

// The task's own twelve fields come first, then four entries per problem; a problem's create_time
// is listed as problem_create_time so a value read into the task instead shows as a mismatch.
QStringList fieldsOf(const vorn::AnalyzeAction &a)
{
    QStringList fields{field("url", a.url),
                       field("id", a.id),
                       field("company", a.company),
                       field("period_setting", a.period_setting),
                       field("competitors", a.competitors),
                       field("chapters", a.chapters),
                       field("state", a.state),
                       field("result", a.result),
                       field("result_attachment", a.result_attachment),
                       field("attachment_password", a.attachment_password),
                       field("create_time", a.create_time),
                       field("create_user", a.create_user)};
    for (const vorn::AnalyzeProblem &p : a.problems)
        fields << field("problem_code", p.problem_code) << field("detail", p.detail)
               << field("public", p.is_public) << field("problem_create_time", p.create_time);
    return fields;
}

QStringList fieldsOf(const vorn::AnalyzeCommonSetting &s)
{
    return {field("id", s.id),
            field("currency_unit_type", s.currency_unit_type),
            field("use_thousand_separator", s.use_thousand_separator),
            field("enable_compare_multiple_companies", s.enable_compare_multiple_companies),
            field("spare_text", s.spare_text),
            field("my_company_name", s.my_company_name),
            field("my_company_phone", s.my_company_phone),
            field("my_company_fax", s.my_company_fax),
            field("my_company_address", s.my_company_address),
            field("my_company_postcode", s.my_company_postcode),
            field("create_time", s.create_time),
            field("create_user", s.create_user)};
}

QStringList fieldsOf(const vorn::LoginHistory &h)
{
    return {field("id", h.id), field("vorn_version", h.vorn_version),
            field("login_time", h.login_time), field("url", h.url)};
}

QStringList fieldsOf(const vorn::SoftwareInfo &s)
{
    return {field("id", s.id),
            field("version", s.version),
            field("intro", s.intro),
            field("publish_time", s.publish_time),
            field("expire_time", s.expire_time),
            field("download_url", s.download_url)};
}

// A list reader given a one-element array.
template<typename Record>
Reader listReader(void (*parse)(const QJsonArray &, std::vector<Record> &))
{
    // Wraps the one document in an array, runs the list reader on it and lists the fields only
    // when exactly one record came out; any other count gives an empty list, which fails the
    // comparison.
    return [parse](const QJsonObject &document) {
        std::vector<Record> records;
        parse(QJsonArray{document}, records);
        return records.size() == 1 ? fieldsOf(records[0]) : QStringList();
    };
}

} // namespace

// Q_DECLARE_METATYPE has to stand at global scope, hence the break out of the anonymous namespace;
// it lets a data column carry Writer values.
Q_DECLARE_METATYPE(Writer)

namespace {

// Copies the writer and the record into the closure, so each row keeps its own record; the object
// the writer fills starts empty, so the compare sees exactly the keys written.
template<typename Write, typename Record> Writer writerOf(Write write, Record record)
{
    return Writer([write, record] {
        QJsonObject obj;
        write(record, obj);
        return obj;
    });
}

} // namespace
Q_DECLARE_METATYPE(ReadTwice)
Q_DECLARE_METATYPE(Reader)

class TestRecordJson : public QObject
{
    Q_OBJECT

private slots:
    void typingRules_data();
    void typingRules();
    void unsignedFieldsKeepTheirBits();
    void listReadersAppend_data();
    void listReadersAppend();
    void nonObjectStatementLosesItsDefaults();
    void statementWriterIgnoresTemplateFields();
    void chineseTextRoundTrips();
    void analyzeActionReading_data();
    void analyzeActionReading();
    void commonSettingReadingResetsAbsentKeys();
    void periodSettingWriter();
    void historyAndReleaseReaders();
    void writersPutEachFieldUnderItsKey_data();
    void writersPutEachFieldUnderItsKey();
    void readersTakeEachFieldFromItsKey_data();
    void readersTakeEachFieldFromItsKey();
};

// Each row is one array element read by parseCompanies; the columns hold the id, trade_code and
// is_consolidated expected in the single record.
void TestRecordJson::typingRules_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("tradeCode");
    QTest::addColumn<bool>("consolidated");

    QTest::newRow("all keys well typed")
        << QByteArray(R"([{"id":"c1","trade_code":7,"is_consolidated":true}])") << "c1" << 7
        << true;
    // A number under a text key gives empty text, not its digits.
    QTest::newRow("id as number gives empty text")
        << QByteArray(R"([{"id":17}])") << "" << 0 << false;
    // Text under an integer key gives 0 even when it holds only digits.
    QTest::newRow("digits sent as text give 0")
        << QByteArray(R"([{"trade_code":"3"}])") << "" << 0 << false;
    QTest::newRow("fraction gives 0") << QByteArray(R"([{"trade_code":2.5}])") << "" << 0 << false;
    // JSON keeps numbers as doubles, so 3.0 and 3 are the same value and read as 3, while 2.5
    // above is no whole number and gives 0.
    QTest::newRow("whole number written with a point")
        << QByteArray(R"([{"trade_code":3.0}])") << "" << 3 << false;
    // 2147483648 is one past the largest 32-bit signed value, so it gives 0 rather than wrapping
    // round.
    QTest::newRow("above 32 bits gives 0")
        << QByteArray(R"([{"trade_code":2147483648}])") << "" << 0 << false;
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int before the
    // minus is applied; this lowest value is still taken.
    QTest::newRow("lowest 32-bit number")
        << QByteArray(R"([{"trade_code":-2147483648}])") << "" << int(-2147483647 - 1) << false;
    QTest::newRow("huge number gives 0")
        << QByteArray(R"([{"trade_code":1e300}])") << "" << 0 << false;
    // Flags are taken only from JSON true or false; the number 1 and the text true both give
    // false.
    QTest::newRow("flag as number 1 is false")
        << QByteArray(R"([{"is_consolidated":1}])") << "" << 0 << false;
    QTest::newRow("flag as text true is false")
        << QByteArray(R"([{"is_consolidated":"true"}])") << "" << 0 << false;
    QTest::newRow("null values") << QByteArray(R"([{"id":null,"trade_code":null}])") << "" << 0
                                 << false;
    // An element that is no object still yields one record, left at the reader's empty values,
    // which is why every row expects exactly one company.
    QTest::newRow("element that is no object") << QByteArray(R"([42])") << "" << 0 << false;
    // clang-format on
}

void TestRecordJson::typingRules()
{
    QFETCH(QByteArray, element);
    QFETCH(QString, id);
    QFETCH(int, tradeCode);
    QFETCH(bool, consolidated);

    std::vector<vorn::Company> companies;
    vorn::parseCompanies(arrayOf(element), companies);
    QCOMPARE(companies.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(companies[0].id), id);
    QCOMPARE(companies[0].trade_code, tradeCode);
    QCOMPARE(companies[0].is_consolidated, consolidated);
}

// Traced: -1 read into the unsigned sorting_factor becomes 4294967295, the same 32 bits; the
// writer sends 4294967295 back and not -1, and the compact text shows all its digits.
void TestRecordJson::unsignedFieldsKeepTheirBits()
{
    std::vector<vorn::FinaIndicSummary> summaries;
    vorn::parseFinaIndicSummaries(arrayOf(R"([{"sorting_factor":-1}])"), summaries);
    QCOMPARE(summaries[0].sorting_factor, 4294967295u);
    QJsonObject obj;
    vorn::finaIndicSummaryToJson(std::make_shared<vorn::FinaIndicSummary>(summaries[0]), obj);
    QCOMPARE(obj.value("sorting_factor").toDouble(), 4294967295.0);
    QCOMPARE(QJsonDocument(obj).toJson(QJsonDocument::Compact).contains("4294967295"), true);
}

void TestRecordJson::listReadersAppend_data()
{
    // clang-format off
    QTest::addColumn<ReadTwice>("readTwice");

    // Each reader reads the array twice into one vector: two reads append, never clear.
    auto twice = [](auto reader, auto vector) {
        // The vector is copied into the closure and mutable lets the two reads fill that copy, so
        // each row starts from an empty vector of its own.
        return ReadTwice([reader, vector](const QJsonArray &a) mutable {
            reader(a, vector);
            reader(a, vector);
            return vector.size();
        });
    };
    QTest::newRow("companies") << twice(vorn::parseCompanies, std::vector<vorn::Company>());
    QTest::newRow("trades") << twice(vorn::parseTrades, std::vector<vorn::Trade>());
    QTest::newRow("stock markets")
        << twice(vorn::parseStockMarkets, std::vector<vorn::StockMarket>());
    QTest::newRow("statements") << twice(vorn::parseFinaStats, std::vector<vorn::FinaStat>());
    QTest::newRow("indicator packages")
        << twice(vorn::parseFinaIndicSummaries, std::vector<vorn::FinaIndicSummary>());
    QTest::newRow("indicators") << twice(vorn::parseFinaIndicDetails,
                                         std::vector<vorn::FinaIndicDetail>());
    QTest::newRow("sign-in history")
        << twice(vorn::parseLoginHistories, std::vector<vorn::LoginHistory>());
    QTest::newRow("releases") << twice(vorn::parseSoftwareInfos, std::vector<vorn::SoftwareInfo>());
    // clang-format on
}

void TestRecordJson::listReadersAppend()
{
    QFETCH(ReadTwice, readTwice);
    QCOMPARE(readTwice(arrayOf("[]")), std::size_t(0));
    // Each element yields one record, even the number and the text, so three per read and six
    // after two reads.
    QCOMPARE(readTwice(arrayOf(R"([{"name":"a"}, 3, "x"])")), std::size_t(6));
}

void TestRecordJson::nonObjectStatementLosesItsDefaults()
{
    // One default-built record goes in first, so the test can show the reader appends after it and
    // leaves it as it was.
    std::vector<vorn::FinaStat> stats(1);
    QCOMPARE(stats[0].trade, 1u);
    QCOMPARE(stats[0].period, std::string("2021-12-31"));
    QCOMPARE(stats[0].create_user_name, std::string("????"));
    QCOMPARE(stats[0].spare_int2, 100);

    // Records the reader adds lose the non-empty defaults of trade, period and create_user_name,
    // whether the element is text or an object, while the spare integers read as 0, 100 and 1.
    vorn::parseFinaStats(arrayOf(R"(["text", {"name":"报表","type":3}])"), stats);
    QCOMPARE(stats.size(), std::size_t(3));
    QCOMPARE(stats[0].trade, 1u); // the record already there stays
    QCOMPARE(stats[1].trade, 0u);
    QCOMPARE(stats[1].period, std::string());
    QCOMPARE(stats[1].create_user_name, std::string());
    QCOMPARE(stats[2].type, 3u);
    QCOMPARE(stats[2].trade, 0u);
    QCOMPARE(stats[2].spare_int1, 0);
    QCOMPARE(stats[2].spare_int2, 100);
    QCOMPARE(stats[2].spare_int3, 1);
}

// Without the template flag the writer sends both template flags as false whatever the record
// holds, and overwrites name and period from the record; keys it does not write, such as keep,
// stay in the object.
void TestRecordJson::statementWriterIgnoresTemplateFields()
{
    vorn::FinaStat stat;
    stat.is_template = true;
    stat.is_listed_company_template = true;
    stat.type = 3;
    stat.trade = 9;
    QJsonObject obj{{"keep", 1}, {"name", "old"}};
    vorn::finaStatToJson(stat, obj, false);
    QCOMPARE(obj.value("is_template"), QJsonValue(false));
    QCOMPARE(obj.value("is_listed_company_template"), QJsonValue(false));
    QCOMPARE(obj.value("type"), QJsonValue(3));
    // QJsonValue has no separate integer kind, so isDouble shows that type went out as a JSON
    // number and not as text.
    QVERIFY(obj.value("type").isDouble());
    QCOMPARE(obj.value("period"), QJsonValue("2021-12-31"));
    QCOMPARE(obj.value("name"), QJsonValue(""));
    QCOMPARE(obj.value("keep"), QJsonValue(1)); // other keys of the object stay

    stat.is_template = false;
    QJsonObject asTemplate;
    // As a template, the flags and trade are written from the record.
    vorn::finaStatToJson(stat, asTemplate, true);
    QCOMPARE(asTemplate.value("is_template"), QJsonValue(true));
    QCOMPARE(asTemplate.value("is_listed_company_template"), QJsonValue(true));
    QCOMPARE(asTemplate.value("trade"), QJsonValue(9));
}

// Non-Latin text must survive the trip into std::string and back; the compare is against
// toStdString, so the record holds UTF-8.
void TestRecordJson::chineseTextRoundTrips()
{
    const QString name = QStringLiteral("华夏制造股份有限公司（合并）");
    QJsonArray array{QJsonObject{{"name", name}, {"desc", QStringLiteral("说明：年报")}}};
    std::vector<vorn::FinaStat> stats;
    vorn::parseFinaStats(array, stats);
    QCOMPARE(stats[0].name, name.toStdString());
    QJsonObject obj;
    vorn::finaStatToJson(stats[0], obj, true);
    QCOMPARE(obj.value("name").toString(), name);
    QCOMPARE(obj.value("desc").toString(), QStringLiteral("说明：年报"));
}

void TestRecordJson::analyzeActionReading_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("problemCount");

    // Dashes are stripped from an id sent as text.
    QTest::newRow("dashes removed from the id")
        << QByteArray(R"({"id":"1a2b-3c4d-5e6f","state":80})") << "1a2b3c4d5e6f" << 80 << 1;
    // Both keys have the wrong JSON type, so id stays empty and state 0.
    QTest::newRow("id as number, state as text")
        << QByteArray(R"({"id":12,"state":"80"})") << "" << 0 << 1;
    QTest::newRow("state as fraction") << QByteArray(R"({"state":80.5})") << "" << 0 << 1;
    // A problems value that is an object and not an array adds nothing, leaving the one entry
    // already there.
    QTest::newRow("problems as object add none")
        << QByteArray(R"({"problems":{"detail":"x"}})") << "" << 0 << 1;
    // The bare number still adds a problem, with empty values, so one starting entry plus two read
    // gives three.
    QTest::newRow("full problem then bare number")
        << QByteArray(
               R"({"problems":[{"problem_code":5,"detail":"缺少数据","public":true,"create_time":"t"},7]})")
        << "" << 0 << 3;
    // clang-format on
}

void TestRecordJson::analyzeActionReading()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, id);
    QFETCH(int, state);
    QFETCH(int, problemCount);

    vorn::AnalyzeAction action;
    action.chapters = "3";
    action.problems.resize(1); // appended to, never cleared
    // chapters, public and create_time are planted at the task's level to show what the reader
    // leaves alone: chapters keeps the value set before the read, and a problem never takes the
    // task's public or create_time.
    QJsonObject obj = objectOf(reply);
    obj.insert("chapters", "7");
    obj.insert("public", true);
    obj.insert("create_time", "task time");
    vorn::parseAnalyzeAction(obj, action);
    QCOMPARE(QString::fromStdString(action.id), id);
    QCOMPARE(action.state, state);
    QCOMPARE(action.chapters, std::string("3"));
    QCOMPARE(int(action.problems.size()), problemCount);
    if (problemCount == 3) {
        QCOMPARE(action.problems[1].problem_code, 5);
        QCOMPARE(action.problems[1].detail, std::string("缺少数据"));
        QCOMPARE(action.problems[1].is_public, true);
        QCOMPARE(action.problems[2].problem_code, 0);
        QCOMPARE(action.problems[2].is_public, false); // never the task's own keys
        QCOMPARE(action.problems[2].create_time, std::string());
    }
}

void TestRecordJson::commonSettingReadingResetsAbsentKeys()
{
    auto setting = std::make_shared<vorn::AnalyzeCommonSetting>();
    setting->my_company_fax = "010-1";
    setting->spare_text = "kept";
    // Keys absent from the object reset their fields, as my_company_fax shows, but spare_text is
    // not read at all and keeps its value; the writer then leaves id out.
    vorn::parseAnalyzeCommonSetting(
        objectOf(R"({"id":"s1","currency_unit_type":2,"use_thousand_separator":true})"), setting);
    QCOMPARE(setting->my_company_fax, std::string());
    QCOMPARE(setting->spare_text, std::string("kept"));
    QCOMPARE(setting->currency_unit_type, 2);
    QCOMPARE(setting->use_thousand_separator, true);
    QJsonObject obj;
    vorn::analyzeCommonSettingToJson(setting, obj);
    QVERIFY(!obj.contains("id"));
    QCOMPARE(obj.value("currency_unit_type"), QJsonValue(2));
}

void TestRecordJson::periodSettingWriter()
{
    vorn::AnalyzePeriodSetting setting;
    QJsonObject obj;
    // A default setting writes its default period, period_type 0 and an empty comparers array.
    vorn::analyzePeriodSettingToJson(setting, obj);
    QCOMPARE(obj.value("period"), QJsonValue("2019-12-31"));
    QCOMPARE(obj.value("period_type"), QJsonValue(0));
    QCOMPARE(obj.value("comparers"), QJsonValue(QJsonArray()));

    vorn::AnalyzePeriod first;
    first.period_type = 2;
    first.period = "2019-09-30";
    first.id = "x";
    vorn::AnalyzePeriod second;
    second.period = "2018-12-31";
    setting.comparers = {first, second};
    // Each comparer goes out as period and period_type only; first's id stays behind, and second,
    // never given a type, writes 0.
    vorn::analyzePeriodSettingToJson(setting, obj);
    const QJsonArray comparers = obj.value("comparers").toArray();
    QCOMPARE(comparers.size(), 2);
    QCOMPARE(comparers[0].toObject(), (QJsonObject{{"period", "2019-09-30"}, {"period_type", 2}}));
    QCOMPARE(comparers[1].toObject(), (QJsonObject{{"period", "2018-12-31"}, {"period_type", 0}}));
}

void TestRecordJson::historyAndReleaseReaders()
{
    std::vector<vorn::LoginHistory> histories;
    vorn::parseLoginHistories(
        arrayOf(R"([{"id":"h1","vorn_version":"3.1.7","login_time":"2026-01-02T03:04:05Z"},
                    {"vorn_version":317}])"),
        histories);
    QCOMPARE(histories.size(), std::size_t(2));
    QCOMPARE(histories[0].vorn_version, std::string("3.1.7"));
    QCOMPARE(histories[0].login_time, std::string("2026-01-02T03:04:05Z"));
    // The second entry has a number under vorn_version, so it reads as empty text, and login_time
    // is absent.
    QCOMPARE(histories[1].vorn_version, std::string());
    QCOMPARE(histories[1].login_time, std::string());

    QJsonObject body{{"vorn_version", "old"}, {"other", 1}};
    // The writer copies that empty version over the old value, while other keys of the body stay.
    vorn::loginHistoryToJson(histories[1], body);
    QCOMPARE(body.value("vorn_version"), QJsonValue(""));
    QCOMPARE(body.value("other"), QJsonValue(1));

    std::vector<vorn::SoftwareInfo> releases;
    vorn::parseSoftwareInfos(
        arrayOf(R"([{"id":"4","version":"3.2.0","download_url":"https://x/y.exe"},{"id":5}])"),
        releases);
    // Here id is an integer field: the text 4 gives 0 and the number 5 is taken.
    QCOMPARE(releases[0].id, 0);
    QCOMPARE(releases[0].download_url, std::string("https://x/y.exe"));
    QCOMPARE(releases[1].id, 5);
    QCOMPARE(releases[1].version, std::string());
}

void TestRecordJson::writersPutEachFieldUnderItsKey_data()
{
    // Every field holds a value no other field holds, so a value under a wrong key shows; fields
    // the service assigns hold values too, which must not travel.
    QTest::addColumn<Writer>("write");
    QTest::addColumn<QJsonObject>("expected");

    vorn::FinaStat stat;
    stat.url = "u-1";
    stat.id = "i-2";
    stat.name = "利润表";
    stat.is_template = false;
    stat.is_listed_company_template = false;
    stat.type = 3;
    stat.trade = 7;
    stat.official_release = true;
    stat.company = "c-4";
    stat.period_type = 2;
    stat.period = "2024-06-30";
    stat.currency_type = 9;
    stat.create_user_name = "n-5";
    stat.create_time = "t-6";
    stat.desc = "d-7";
    // Returns a two-argument writer with the template flag fixed, so writerOf can call it the same
    // way as the other writers.
    const auto statementWriter = [](bool asTemplate) {
        return [asTemplate](const vorn::FinaStat &r, QJsonObject &o) {
            vorn::finaStatToJson(r, o, asTemplate);
        };
    };

    auto summary = std::make_shared<vorn::FinaIndicSummary>();
    summary->url = "u-1";
    summary->id = "i-2";
    summary->name = "偿债能力";
    summary->is_staff_only = true;
    // 4000000000 is above the largest int32, so the expected object holds it as a double, which
    // shows the writer does not wrap it.
    summary->sorting_factor = 4000000000u;
    summary->create_time = "t-3";
    summary->create_user = 17;
    summary->create_user_name = "n-4";
    summary->desc = "d-5";

    auto detail = std::make_shared<vorn::FinaIndicDetail>();
    detail->url = "u-1";
    detail->id = "i-2";
    detail->name = "流动比率";
    detail->code = "LDBL";
    detail->summary = "s-3";
    detail->formula = "[a]/[b]";
    detail->sorting_factor = 5;
    detail->create_time = "t-4";
    detail->create_user = 19;
    detail->create_user_name = "n-5";
    detail->desc = "d-6";

    vorn::AnalyzeAction action;
    action.url = "u-1";
    action.id = "i-2";
    action.company = "c-3";
    action.period_setting = "p-4";
    action.competitors = "c-5;c-6";
    action.chapters = "1,2";
    action.state = 80;
    action.result = "r-7";
    action.result_attachment = "a-8";
    action.attachment_password = "w-9";
    action.create_time = "t-10";
    action.create_user = 11;
    // One problem is present, yet the expected task object has no problems key: the writer leaves
    // problems out.
    action.problems.resize(1);

    auto setting = std::make_shared<vorn::AnalyzeCommonSetting>();
    setting->id = "i-1";
    setting->currency_unit_type = 3;
    setting->use_thousand_separator = true;
    setting->enable_compare_multiple_companies = false;
    setting->spare_text = "s-2";
    setting->my_company_name = "甲公司";
    setting->my_company_phone = "010-1";
    setting->my_company_fax = "010-2";
    setting->my_company_address = "北京";
    setting->my_company_postcode = "100000";
    setting->create_time = "t-3";
    setting->create_user = 23;

    vorn::AnalyzePeriodSetting periods;
    periods.url = "u-1";
    periods.id = "i-2";
    periods.name = "半年";
    periods.is_template = true;
    periods.period_type = 1;
    periods.period = "2024-06-30";
    periods.create_time = "t-3";
    periods.create_user = 29;
    // first carries an id, which the expected comparers entries do not include.
    vorn::AnalyzePeriod first;
    first.period_type = 2;
    first.period = "2023-06-30";
    first.id = "i-4";
    vorn::AnalyzePeriod second;
    second.period_type = 3;
    second.period = "2022-12-31";
    periods.comparers = {first, second};

    vorn::LoginHistory history;
    history.id = "i-1";
    history.vorn_version = "3.1.7";
    history.login_time = "t-2";
    history.url = "u-3";

    // clang-format off
    QTest::newRow("template") << writerOf(statementWriter(true), stat) << QJsonObject{{"name", "利润表"}, {"is_template", true}, {"is_listed_company_template", false}, {"type", 3}, {"trade", 7}, {"desc", "d-7"}};
    QTest::newRow("statement") << writerOf(statementWriter(false), stat) << QJsonObject{{"name", "利润表"}, {"is_template", false}, {"is_listed_company_template", false}, {"official_release", true}, {"type", 3}, {"company", "c-4"}, {"period_type", 2}, {"period", "2024-06-30"}, {"desc", "d-7"}};
    QTest::newRow("indicator package") << writerOf(vorn::finaIndicSummaryToJson, summary) << QJsonObject{{"name", "偿债能力"}, {"is_staff_only", true}, {"sorting_factor", 4000000000.0}, {"create_time", "t-3"}, {"create_user", 17}, {"desc", "d-5"}};
    QTest::newRow("indicator") << writerOf(vorn::finaIndicDetailToJson, detail) << QJsonObject{{"name", "流动比率"}, {"code", "LDBL"}, {"summary", "s-3"}, {"formula", "[a]/[b]"}, {"sorting_factor", 5}, {"create_time", "t-4"}, {"create_user", 19}, {"desc", "d-6"}};
    // Only five keys of the task travel; url, id, result, the attachment fields and the creation
    // fields stay out.
    QTest::newRow("analysis task") << writerOf(vorn::analyzeActionToJson, action) << QJsonObject{{"company", "c-3"}, {"period_setting", "p-4"}, {"state", 80}, {"competitors", "c-5;c-6"}, {"chapters", "1,2"}};
    // id and spare_text are not written, though both are set.
    QTest::newRow("common settings") << writerOf(vorn::analyzeCommonSettingToJson, setting) << QJsonObject{{"currency_unit_type", 3}, {"use_thousand_separator", true}, {"enable_compare_multiple_companies", false}, {"my_company_name", "甲公司"}, {"my_company_phone", "010-1"}, {"my_company_fax", "010-2"}, {"my_company_address", "北京"}, {"my_company_postcode", "100000"}, {"create_time", "t-3"}, {"create_user", 23}};
    QTest::newRow("period setting") << writerOf(vorn::analyzePeriodSettingToJson, periods) << QJsonObject{{"name", "半年"}, {"is_template", true}, {"period_type", 1}, {"period", "2024-06-30"}, {"comparers", QJsonArray{QJsonObject{{"period", "2023-06-30"}, {"period_type", 2}}, QJsonObject{{"period", "2022-12-31"}, {"period_type", 3}}}}};
    // Only vorn_version is written; id, login_time and url stay out.
    QTest::newRow("sign-in history entry") << writerOf(vorn::loginHistoryToJson, history) << QJsonObject{{"vorn_version", "3.1.7"}};
    // clang-format on
}

void TestRecordJson::writersPutEachFieldUnderItsKey()
{
    QFETCH(Writer, write);
    QFETCH(QJsonObject, expected);
    QCOMPARE(write(), expected);
}

void TestRecordJson::readersTakeEachFieldFromItsKey_data()
{
    // Every key holds a value no other key holds; the flags of a record differ in one row or
    // another, so that two flags read the wrong way round show too.
    QTest::addColumn<Reader>("read");
    QTest::addColumn<QJsonObject>("document");
    QTest::addColumn<QStringList>("expected");

    // The task and settings readers fill one record rather than a list, so they are wrapped here
    // to match the Reader shape.
    const Reader task = [](const QJsonObject &document) {
        vorn::AnalyzeAction action;
        vorn::parseAnalyzeAction(document, action);
        return fieldsOf(action);
    };
    const Reader commonSetting = [](const QJsonObject &document) {
        auto setting = std::make_shared<vorn::AnalyzeCommonSetting>();
        vorn::parseAnalyzeCommonSetting(document, setting);
        return fieldsOf(*setting);
    };

    // clang-format off
    QTest::newRow("company") << listReader(vorn::parseCompanies) << QJsonObject{{"id", "c-1"}, {"name", "甲"}, {"trade_code", 3}, {"stock_market", 5}, {"is_consolidated", true}, {"create_time", "t-2"}, {"desc", "d-3"}, {"official_approved", false}, {"owner", 11}, {"owner_name", "o-4"}} << QStringList{"id=c-1", "name=甲", "trade_code=3", "stock_market=5", "is_consolidated=true", "create_time=t-2", "desc=d-3", "official_approved=false", "owner=11", "owner_name=o-4"};
    // Absent keys read as empty text and 0, and the two flags swap values against the row above.
    QTest::newRow("company, other flag set") << listReader(vorn::parseCompanies) << QJsonObject{{"is_consolidated", false}, {"official_approved", true}} << QStringList{"id=", "name=", "trade_code=0", "stock_market=0", "is_consolidated=false", "create_time=", "desc=", "official_approved=true", "owner=0", "owner_name="};
    // A trade's id is an integer, unlike the text ids of the other records.
    QTest::newRow("trade") << listReader(vorn::parseTrades) << QJsonObject{{"id", 2}, {"name", "制造业"}, {"sorting_factor", 4}, {"desc", "d-1"}, {"url", "u-2"}} << QStringList{"id=2", "name=制造业", "sorting_factor=4", "desc=d-1", "url=u-2"};
    QTest::newRow("stock market") << listReader(vorn::parseStockMarkets) << QJsonObject{{"id", 22}, {"name", "深市"}, {"sorting_factor", 6}, {"desc", "d-1"}, {"url", "u-2"}} << QStringList{"id=22", "name=深市", "sorting_factor=6", "desc=d-1", "url=u-2"};
    QTest::newRow("statement") << listReader(vorn::parseFinaStats) << QJsonObject{{"url", "u-1"}, {"id", "i-2"}, {"name", "利润表"}, {"is_template", true}, {"is_listed_company_template", false}, {"type", 3}, {"trade", 7}, {"official_release", true}, {"company", "c-3"}, {"period_type", 2}, {"period", "2024-06-30"}, {"currency_type", 9}, {"create_user_name", "n-4"}, {"create_time", "t-5"}, {"desc", "d-6"}} << QStringList{"url=u-1", "id=i-2", "name=利润表", "is_template=true", "is_listed_company_template=false", "type=3", "trade=7", "official_release=true", "company=c-3", "period_type=2", "period=2024-06-30", "currency_type=9", "create_user_name=n-4", "create_time=t-5", "desc=d-6"};
    QTest::newRow("statement, other flags set") << listReader(vorn::parseFinaStats) << QJsonObject{{"is_template", false}, {"is_listed_company_template", true}, {"official_release", true}} << QStringList{"url=", "id=", "name=", "is_template=false", "is_listed_company_template=true", "type=0", "trade=0", "official_release=true", "company=", "period_type=0", "period=", "currency_type=0", "create_user_name=", "create_time=", "desc="};
    QTest::newRow("indicator package") << listReader(vorn::parseFinaIndicSummaries) << QJsonObject{{"url", "u-1"}, {"id", "i-2"}, {"name", "偿债能力"}, {"is_staff_only", true}, {"sorting_factor", 6}, {"create_time", "t-3"}, {"create_user", 8}, {"create_user_name", "n-4"}, {"desc", "d-5"}} << QStringList{"url=u-1", "id=i-2", "name=偿债能力", "is_staff_only=true", "sorting_factor=6", "create_time=t-3", "create_user=8", "create_user_name=n-4", "desc=d-5"};
    QTest::newRow("indicator") << listReader(vorn::parseFinaIndicDetails) << QJsonObject{{"url", "u-1"}, {"id", "i-2"}, {"name", "流动比率"}, {"code", "LDBL"}, {"summary", "s-3"}, {"formula", "[a]/[b]"}, {"sorting_factor", 5}, {"create_time", "t-4"}, {"create_user", 19}, {"create_user_name", "n-5"}, {"desc", "d-6"}} << QStringList{"url=u-1", "id=i-2", "name=流动比率", "code=LDBL", "summary=s-3", "formula=[a]/[b]", "sorting_factor=5", "create_time=t-4", "create_user=19", "create_user_name=n-5", "desc=d-6"};
    // id comes back with its dashes removed, chapters is not taken from the document, and the
    // problem's create_time lands in the problem rather than the task.
    QTest::newRow("analysis task") << task << QJsonObject{{"url", "u-1"}, {"id", "i-2"}, {"company", "c-3"}, {"period_setting", "p-4"}, {"competitors", "c-5;c-6"}, {"chapters", "1,2"}, {"state", 80}, {"result", "r-7"}, {"result_attachment", "a-8"}, {"attachment_password", "w-9"}, {"create_time", "t-10"}, {"create_user", 11}, {"problems", QJsonArray{QJsonObject{{"problem_code", 5}, {"detail", "缺少数据"}, {"public", true}, {"create_time", "t-12"}}}}} << QStringList{"url=u-1", "id=i2", "company=c-3", "period_setting=p-4", "competitors=c-5;c-6", "chapters=", "state=80", "result=r-7", "result_attachment=a-8", "attachment_password=w-9", "create_time=t-10", "create_user=11", "problem_code=5", "detail=缺少数据", "public=true", "problem_create_time=t-12"};
    // spare_text is not read from its key, so it stays empty even though the document holds it.
    QTest::newRow("common settings") << commonSetting << QJsonObject{{"id", "i-1"}, {"currency_unit_type", 3}, {"use_thousand_separator", true}, {"enable_compare_multiple_companies", false}, {"spare_text", "s-2"}, {"my_company_name", "甲公司"}, {"my_company_phone", "010-1"}, {"my_company_fax", "010-2"}, {"my_company_address", "北京"}, {"my_company_postcode", "100000"}, {"create_time", "t-3"}, {"create_user", 23}} << QStringList{"id=i-1", "currency_unit_type=3", "use_thousand_separator=true", "enable_compare_multiple_companies=false", "spare_text=", "my_company_name=甲公司", "my_company_phone=010-1", "my_company_fax=010-2", "my_company_address=北京", "my_company_postcode=100000", "create_time=t-3", "create_user=23"};
    QTest::newRow("common settings, other flag set") << commonSetting << QJsonObject{{"use_thousand_separator", false}, {"enable_compare_multiple_companies", true}} << QStringList{"id=", "currency_unit_type=0", "use_thousand_separator=false", "enable_compare_multiple_companies=true", "spare_text=", "my_company_name=", "my_company_phone=", "my_company_fax=", "my_company_address=", "my_company_postcode=", "create_time=", "create_user=0"};
    QTest::newRow("sign-in history entry") << listReader(vorn::parseLoginHistories) << QJsonObject{{"id", "i-1"}, {"vorn_version", "3.1.7"}, {"login_time", "t-2"}, {"url", "u-3"}} << QStringList{"id=i-1", "vorn_version=3.1.7", "login_time=t-2", "url=u-3"};
    QTest::newRow("release") << listReader(vorn::parseSoftwareInfos) << QJsonObject{{"id", 4}, {"version", "3.2.0"}, {"intro", "i-1"}, {"publish_time", "t-2"}, {"expire_time", "t-3"}, {"download_url", "https://x/y.exe"}} << QStringList{"id=4", "version=3.2.0", "intro=i-1", "publish_time=t-2", "expire_time=t-3", "download_url=https://x/y.exe"};
    // clang-format on
}

void TestRecordJson::readersTakeEachFieldFromItsKey()
{
    QFETCH(Reader, read);
    QFETCH(QJsonObject, document);
    QFETCH(QStringList, expected);
    QCOMPARE(read(document), expected);
}

QTEST_GUILESS_MAIN(TestRecordJson)
#include "tst_recordjson.moc"
