#include "analyze.h"
#include "company.h"
#include "finaindic.h"
#include "loginhistory.h"
#include "softwareinfo.h"

#include <QJsonDocument>
#include <QtTest>

#include <functional>

namespace {

QJsonArray arrayOf(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        qFatal("bad fixture: %s", json.constData());
    return doc.array();
}

QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QStringList sortedKeys(const QJsonObject &obj)
{
    QStringList keys = obj.keys();
    keys.sort();
    return keys;
}

using Writer = std::function<QJsonObject()>;
using ReadTwice = std::function<std::size_t(const QJsonArray &)>;

} // namespace

Q_DECLARE_METATYPE(Writer)

namespace {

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
    void writersEmitExactKeySets_data();
    void writersEmitExactKeySets();
    void statementWriterIgnoresTemplateFields();
    void chineseTextRoundTrips();
    void analyzeActionReading_data();
    void analyzeActionReading();
    void commonSettingReadingResetsAbsentKeys();
    void periodSettingWriter();
    void historyAndReleaseReaders();
};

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
    QTest::newRow("id as number gives empty text")
        << QByteArray(R"([{"id":17}])") << "" << 0 << false;
    QTest::newRow("digits sent as text give 0")
        << QByteArray(R"([{"trade_code":"3"}])") << "" << 0 << false;
    QTest::newRow("fraction gives 0") << QByteArray(R"([{"trade_code":2.5}])") << "" << 0 << false;
    QTest::newRow("whole number written with a point")
        << QByteArray(R"([{"trade_code":3.0}])") << "" << 3 << false;
    QTest::newRow("above 32 bits gives 0")
        << QByteArray(R"([{"trade_code":2147483648}])") << "" << 0 << false;
    QTest::newRow("lowest 32-bit number")
        << QByteArray(R"([{"trade_code":-2147483648}])") << "" << int(-2147483647 - 1) << false;
    QTest::newRow("huge number gives 0")
        << QByteArray(R"([{"trade_code":1e300}])") << "" << 0 << false;
    QTest::newRow("flag as number 1 is false")
        << QByteArray(R"([{"is_consolidated":1}])") << "" << 0 << false;
    QTest::newRow("flag as text true is false")
        << QByteArray(R"([{"is_consolidated":"true"}])") << "" << 0 << false;
    QTest::newRow("null values") << QByteArray(R"([{"id":null,"trade_code":null}])") << "" << 0
                                 << false;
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
    QCOMPARE(readTwice(arrayOf(R"([{"name":"a"}, 3, "x"])")), std::size_t(6));
}

void TestRecordJson::nonObjectStatementLosesItsDefaults()
{
    std::vector<vorn::FinaStat> stats(1);
    QCOMPARE(stats[0].trade, 1u);
    QCOMPARE(stats[0].period, std::string("2021-12-31"));
    QCOMPARE(stats[0].create_user_name, std::string("????"));
    QCOMPARE(stats[0].spare_int2, 100);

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

void TestRecordJson::writersEmitExactKeySets_data()
{
    // clang-format off
    QTest::addColumn<Writer>("write");
    QTest::addColumn<QStringList>("keys");

    // Every record is filled with service-assigned values that must not travel back.
    vorn::FinaStat stat;
    stat.url = "u";
    stat.id = "i";
    stat.company = "c1";
    stat.official_release = true;
    QTest::newRow("template") << writerOf([](const vorn::FinaStat &r,
                                             QJsonObject &o) { vorn::finaStatToJson(r, o, true); },
                                          stat)
                              << QStringList{"desc",        "is_listed_company_template",
                                             "is_template", "name",
                                             "trade",       "type"};
    QTest::newRow("statement")
        << writerOf(
               [](const vorn::FinaStat &r, QJsonObject &o) { vorn::finaStatToJson(r, o, false); },
               stat)
        << QStringList{"company",     "desc",        "is_listed_company_template",
                       "is_template", "name",        "official_release",
                       "period",      "period_type", "type"};
    auto summary = std::make_shared<vorn::FinaIndicSummary>();
    summary->url = "u";
    summary->id = "i";
    summary->create_user_name = "someone";
    QTest::newRow("indicator package")
        << writerOf(vorn::finaIndicSummaryToJson, summary)
        << QStringList{"create_time",   "create_user", "desc",
                       "is_staff_only", "name",        "sorting_factor"};
    auto detail = std::make_shared<vorn::FinaIndicDetail>();
    detail->url = "u";
    detail->id = "i";
    detail->create_user_name = "someone";
    QTest::newRow("indicator") << writerOf(vorn::finaIndicDetailToJson, detail)
                               << QStringList{"code",           "create_time", "create_user",
                                              "desc",           "formula",     "name",
                                              "sorting_factor", "summary"};
    vorn::AnalyzeAction action;
    action.url = "u";
    action.id = "i";
    action.result = "r";
    QTest::newRow("analysis task")
        << writerOf(vorn::analyzeActionToJson, action)
        << QStringList{"chapters", "company", "competitors", "period_setting", "state"};
    auto setting = std::make_shared<vorn::AnalyzeCommonSetting>();
    setting->id = "i";
    setting->spare_text = "s";
    QTest::newRow("common settings")
        << writerOf(vorn::analyzeCommonSettingToJson, setting)
        << QStringList{"create_time",         "create_user",
                       "currency_unit_type",  "enable_compare_multiple_companies",
                       "my_company_address",  "my_company_fax",
                       "my_company_name",     "my_company_phone",
                       "my_company_postcode", "use_thousand_separator"};
    vorn::AnalyzePeriodSetting periods;
    periods.url = "u";
    periods.id = "i";
    QTest::newRow("period setting")
        << writerOf(vorn::analyzePeriodSettingToJson, periods)
        << QStringList{"comparers", "is_template", "name", "period", "period_type"};
    vorn::LoginHistory history;
    history.id = "i";
    history.url = "u";
    history.login_time = "t";
    QTest::newRow("sign-in history entry")
        << writerOf(vorn::loginHistoryToJson, history) << QStringList{"vorn_version"};
    // clang-format on
}

void TestRecordJson::writersEmitExactKeySets()
{
    QFETCH(Writer, write);
    QFETCH(QStringList, keys);
    QCOMPARE(sortedKeys(write()), keys);
}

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
    QVERIFY(obj.value("type").isDouble());
    QCOMPARE(obj.value("period"), QJsonValue("2021-12-31"));
    QCOMPARE(obj.value("name"), QJsonValue(""));
    QCOMPARE(obj.value("keep"), QJsonValue(1)); // other keys of the object stay

    stat.is_template = false;
    QJsonObject asTemplate;
    vorn::finaStatToJson(stat, asTemplate, true);
    QCOMPARE(asTemplate.value("is_template"), QJsonValue(true));
    QCOMPARE(asTemplate.value("is_listed_company_template"), QJsonValue(true));
    QCOMPARE(asTemplate.value("trade"), QJsonValue(9));
}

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

    QTest::newRow("dashes removed from the id")
        << QByteArray(R"({"id":"1a2b-3c4d-5e6f","state":80})") << "1a2b3c4d5e6f" << 80 << 1;
    QTest::newRow("id as number, state as text")
        << QByteArray(R"({"id":12,"state":"80"})") << "" << 0 << 1;
    QTest::newRow("state as fraction") << QByteArray(R"({"state":80.5})") << "" << 0 << 1;
    QTest::newRow("problems as object add none")
        << QByteArray(R"({"problems":{"detail":"x"}})") << "" << 0 << 1;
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
    QCOMPARE(histories[1].vorn_version, std::string());
    QCOMPARE(histories[1].login_time, std::string());

    QJsonObject body{{"vorn_version", "old"}, {"other", 1}};
    vorn::loginHistoryToJson(histories[1], body);
    QCOMPARE(body.value("vorn_version"), QJsonValue(""));
    QCOMPARE(body.value("other"), QJsonValue(1));

    std::vector<vorn::SoftwareInfo> releases;
    vorn::parseSoftwareInfos(
        arrayOf(R"([{"id":"4","version":"3.2.0","download_url":"https://x/y.exe"},{"id":5}])"),
        releases);
    QCOMPARE(releases[0].id, 0);
    QCOMPARE(releases[0].download_url, std::string("https://x/y.exe"));
    QCOMPARE(releases[1].id, 5);
    QCOMPARE(releases[1].version, std::string());
}

QTEST_GUILESS_MAIN(TestRecordJson)
#include "tst_recordjson.moc"
