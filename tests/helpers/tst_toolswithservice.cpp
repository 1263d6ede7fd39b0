/*
 * Runs the command-line tools against a service harness and checks what they leave in the service
 * or on disk. The import tests read the line items of the first statement, write a workbook that
 * names some of them, run the import tool, then read the items again and compare both readings
 * position by position. The report test creates an analysis, polls it until it finishes, then
 * drives download, unpack and export in that order, each tool reading the folder the one before it
 * wrote. Each test builds its own Harness and token, so no state passes between tests.
 */
#include "helperrun.h"
#include "servicetestkit.h"
#include "workbookfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// The tools against the stand-in service: the import on its line-item routes, and download,
// unpack and export on the package of a finished analysis.
class TestToolsWithService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testing::useUtf8Paths(); }

    // Amounts given as a number, as text with thousands separators, and against padded names must
    // all land in their mode-1 items, and nothing else may change.
    void importStoresAmounts();
    void rowsNotWrittenLeaveTheirItems_data();
    // Table-driven: from each hand-written sheet exactly one row reaches the service, and the row
    // not written must be named in the error message and leave its item as it was.
    void rowsNotWrittenLeaveTheirItems();
    // Creates an analysis on the service, waits for it to finish, and checks that the Word report
    // carries the title from the downloaded report.
    void reportPipeline();

private:
    // Always passes the same sheet name after -n, so every workbook the tests write must give its
    // sheet that name.
    testing::HelperRun import(servicetest::Harness &service, const std::string &token,
                              const std::string &statement, const QString &workbook);
    // Items come in the order the service lists them, and callers compare two readings by index,
    // so they rely on that order staying the same.
    QJsonArray items(servicetest::Harness &service, const std::string &statement,
                     const std::string &token);
    // Returns an empty string when the list is empty or the id is not a JSON string, so callers
    // check for empty before going on.
    std::string firstStatement(servicetest::Harness &service, const std::string &token);
};

namespace {

// The first item whose value is not as in `before`, but for the item `id`, whose value must be
// `value`; empty when there is none.
QString unexpectedValue(const QJsonArray &before, const QJsonArray &after, const QJsonValue &id,
                        double value)
{
    // A different count makes every positional comparison meaningless, so it is reported first as
    // "N items, M before".
    if (after.size() != before.size())
        return QStringLiteral("%1 items, %2 before").arg(after.size()).arg(before.size());
    for (int i = 0; i < after.size(); ++i) {
        const QJsonObject now = after.at(i).toObject();
        // Untouched items are compared as JSON values, the written one as a double parsed from its
        // string, so "555.00" matches 555 and a value that is not a numeric string reads as 0.
        // Example: before [{7,"1"},{8,"2"}], after [{7,"555.00"},{8,"2"}], id 7, value 555: both
        // items pass and the result is empty.
        const bool expected = now.value("id") == id
                                  ? now.value("value").toString().toDouble() == value
                                  : now.value("value") == before.at(i).toObject().value("value");
        if (!expected)
            return QStringLiteral("item %1: %2")
                .arg(now.value("id").toString(), now.value("value").toString());
    }
    return QString();
}

} // namespace

testing::HelperRun TestToolsWithService::import(servicetest::Harness &service,
                                                const std::string &token,
                                                const std::string &statement,
                                                const QString &workbook)
{
    // Argument pairs: -a the service API URL, -t the token, -s the statement id, -f the workbook
    // path, -n the sheet name.
    return testing::runTool("import_from_excel.exe",
                            {"-a", QString::fromStdString(service.service().apiUrl()), "-t",
                             QString::fromStdString(token), "-s", QString::fromStdString(statement),
                             "-f", workbook, "-n", "报表"});
}

std::string TestToolsWithService::firstStatement(servicetest::Harness &service,
                                                 const std::string &token)
{
    const std::string company = service.firstCompanyId(token);
    const QJsonDocument statements = QJsonDocument::fromJson(QByteArray::fromStdString(
        service.get("/api/fina-stat-list/?company=" + company, token).body));
    // A missing link anywhere in this chain yields an empty value rather than an error, so the
    // chain ends in an empty string; only the first entry of the paged results is used.
    return statements.object()
        .value("results")
        .toArray()
        .at(0)
        .toObject()
        .value("id")
        .toString()
        .toStdString();
}

QJsonArray TestToolsWithService::items(servicetest::Harness &service, const std::string &statement,
                                       const std::string &token)
{
    const servicetest::Reply reply =
        service.get("/api/fina-stat-detail-list/?fina_stat=" + statement, token);
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body));
    // The list route may answer with a bare array or with a paged object holding "results"; both
    // are read, and anything else gives an empty array.
    return document.isArray() ? document.array() : document.object().value("results").toArray();
}

void TestToolsWithService::importStoresAmounts()
{
    servicetest::Harness service;
    const std::string token = service.demoToken();
    const std::string statement = firstStatement(service, token);
    QVERIFY(!statement.empty());

    const QJsonArray before = items(service, statement, token);
    QStringList manual;
    QString sumItem;
    for (const QJsonValue &value : before) {
        const QJsonObject item = value.toObject();
        // Compute mode 1 marks the items the test writes and mode 0 the one it offers but expects
        // to be left alone; only the first three of mode 1 and the first of mode 0 are taken,
        // trimmed to match the comparison below.
        if (item.value("compute_mode").toInt() == 1 && manual.size() < 3)
            manual << item.value("name").toString().trimmed();
        else if (item.value("compute_mode").toInt() == 0 && sumItem.isEmpty())
            sumItem = item.value("name").toString().trimmed();
    }
    QCOMPARE(manual.size(), 3);
    QVERIFY(!sumItem.isEmpty());

    QTemporaryDir dir;
    const QString workbook = dir.filePath("年报.xlsx");
    // Each row tries one form of input: the first name gets a leading ideographic space (U+3000),
    // the second amount carries ASCII thousands separators, the third name a trailing space and
    // its amount a full-width comma as separator; the mode-0 item gets 1.0, which must not be
    // stored.
    QVERIFY(testing::writeWorkbook(workbook, {{"报表",
                                               {{QStringLiteral("项目"), QStringLiteral("金额")},
                                                {"\u3000" + manual.at(0), 1234.5},
                                                {manual.at(1), QStringLiteral("2,000,000.25")},
                                                {manual.at(2) + " ", QStringLiteral("-7，000")},
                                                {sumItem, 1.0}}}}));

    const testing::HelperRun run = import(service, token, statement, workbook);

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);
    // "2,000,000.25" must read as 2000000.25 and "-7，000" as -7000.
    const QMap<QString, double> expected{
        {manual.at(0), 1234.5}, {manual.at(1), 2000000.25}, {manual.at(2), -7000}};
    const QJsonArray after = items(service, statement, token);
    QCOMPARE(after.size(), before.size());
    for (int i = 0; i < after.size(); ++i) {
        const QJsonObject was = before.at(i).toObject();
        const QJsonObject now = after.at(i).toObject();
        const QString name = now.value("name").toString().trimmed();
        const double value = now.value("value").toString().toDouble();
        // Only a mode-1 item whose trimmed name was written may change; the mode-0 item falls into
        // the else branch, so its value must match the first reading.
        if (expected.contains(name) && now.value("compute_mode").toInt() == 1)
            QCOMPARE(value, expected.value(name));
        else
            QCOMPARE(now.value("value"), was.value("value"));
        // The import may change values only: every item's structural fields must match the first
        // reading.
        for (const char *key :
             {"name", "code", "parent_code", "formula", "compute_mode", "sorting_factor"})
            QCOMPARE(now.value(key), was.value(key));
    }
}

void TestToolsWithService::rowsNotWrittenLeaveTheirItems_data()
{
    // Placeholders are replaced in the test itself, since item names are known only once a service
    // is running there.
    QTest::addColumn<QByteArray>("sheetData"); // "@N" for the name of the Nth manual item
    QTest::addColumn<QByteArray>("workbookTail");
    QTest::addColumn<QString>("named"); // the row not written
    QTest::addColumn<double>("stored"); // in the first manual item, the one item written

    // Example: row(5, 0, "<v>555</v>") gives row 5 with A5 an inline string "@0" and B5 holding
    // <v>555</v>; an empty amount leaves a B cell with no value.
    const auto row = [](int number, int item, const QByteArray &amount) {
        const QByteArray n = QByteArray::number(number);
        return "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>@" +
               QByteArray::number(item) + "</t></is></c><c r=\"B" + n + "\">" + amount +
               "</c></row>";
    };
    // An amount merged over the rows of three items is stored once, in the first; a formula's
    // result that the workbook calls stale is not stored at all.
    QTest::newRow("an amount merged over three items, a stale result")
        << "<sheetData>" + row(5, 0, "<v>555</v>") + row(6, 1, "") + row(7, 2, "") +
               row(8, 3, "<f>100+23</f><v>0</v>") +
               "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"B5:B7\"/></mergeCells>"
        << QByteArray("<calcPr calcId=\"0\" fullCalcOnLoad=\"1\"/>") << "第8行" << 555.0;
    // Too small for a double's full precision, which the service refuses: named before any
    // write, and the run goes on to its end.
    QTest::newRow("an amount the service refuses")
        << "<sheetData>" + row(1, 0, "<v>5</v>") + row(2, 1, "<v>1e-310</v>") + "</sheetData>"
        << QByteArray() << "第2行" << 5.0;
}

void TestToolsWithService::rowsNotWrittenLeaveTheirItems()
{
    QFETCH(QByteArray, sheetData);
    QFETCH(QByteArray, workbookTail);
    servicetest::Harness service;
    const std::string token = service.demoToken();
    const std::string statement = firstStatement(service, token);
    QVERIFY(!statement.empty());
    const QJsonArray before = items(service, statement, token);
    QVector<QJsonObject> manual;
    for (const QJsonValue &value : before) {
        // Four items are needed because the first case refers to @0 to @3.
        if (value.toObject().value("compute_mode").toInt() == 1 && manual.size() < 4)
            manual << value.toObject();
    }
    QCOMPARE(manual.size(), 4);
    // Names are HTML-escaped because they go into XML text; placeholders are single digits, so
    // none is a prefix of another.
    for (int i = 0; i < manual.size(); ++i)
        sheetData.replace("@" + QByteArray::number(i),
                          manual.at(i).value("name").toString().trimmed().toHtmlEscaped().toUtf8());
    QTemporaryDir dir;
    const QString workbook = dir.filePath("合并.xlsx");
    QVERIFY(testing::writeHandMadeWorkbook(workbook, "报表", sheetData, workbookTail));

    const testing::HelperRun run = import(service, token, statement, workbook);

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);
    // In both cases only the first item's row is written: the merged 555 once, or the 5.
    QCOMPARE(run.result().value("imported").toInt(), 1);
    QFETCH(QString, named);
    // The exit code stays 0 while the row not written is named in the error message, so a refused
    // row is reported without failing the run.
    QVERIFY2(run.errMessage().contains(named), qPrintable(run.errMessage()));
    QFETCH(double, stored);
    const QString unexpected =
        unexpectedValue(before, items(service, statement, token), manual.at(0).value("id"), stored);
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
}

void TestToolsWithService::reportPipeline()
{
    servicetest::Harness service;
    const std::string token = service.demoToken();
    const std::string company = service.firstCompanyId(token);
    const servicetest::Reply setting = service.post(
        "/api/analyze-period-setting-core-list/",
        servicetest::json{{"name", "分析"},
                          {"period_type", 0},
                          {"period", "2023-12-31"},
                          {"comparers", {{{"period", "2022-12-31"}, {"period_type", 0}}}}},
        token);
    // 201 means the setting was created; its id is needed by the analysis below.
    QCOMPARE(setting.status, 201);
    const servicetest::Reply created =
        service.post("/api/analyze-action-list/",
                     servicetest::json{{"company", company},
                                       {"period_setting", setting.value()["id"]},
                                       {"competitors", ""},
                                       {"chapters", "0"},
                                       {"state", 0}},
                     token);
    QCOMPARE(created.status, 201);
    const std::string taskId = created.value()["id"].get<std::string>();
    servicetest::json task = servicetest::json::object();
    // Polls at most 200 times with 100 ms between, so a task that never reaches state 100 fails
    // after about 20 seconds instead of hanging.
    for (int poll = 0; poll < 200 && task.value("state", 0) != 100; ++poll) {
        task = service.get("/api/analyze-action-list/" + taskId + "/", token).value();
        // A reply that is not an object becomes an empty one, so value("state", 0) reads 0 and the
        // loop polls again.
        if (!task.is_object())
            task = servicetest::json::object();
        if (task.value("state", 0) != 100)
            QTest::qWait(100);
    }
    QCOMPARE(task.value("state", 0), 100);

    QTemporaryDir dir;
    const QString id = QString::fromStdString(taskId);
    // The folder names hold a space and non-ASCII characters, so each tool must carry such paths
    // through intact.
    const QString raw = dir.filePath("Kavrelo 客户端/raw_reports");
    const QString url = QString::fromStdString(task["result_attachment"].get<std::string>());
    const QString password = QString::fromStdString(task["attachment_password"].get<std::string>());

    testing::HelperRun run =
        testing::runTool("download_file.exe", {"-u", url, "-d", raw + "/" + id});
    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);

    run = testing::runTool("my_unzip.exe",
                           {"-i", raw + "/" + id + "/" + id + ".zip", "-p", password, "-o", raw});
    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);

    const QString reports = dir.filePath("Kavrelo 客户端/reports/") + id;
    run = testing::runTool("export_to_word.exe", {"-r", raw + "/" + id, "-o", reports});
    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);

    // report.json must exist under raw/<id> after unpacking; its title is what the Word output is
    // searched for.
    const QString title =
        QJsonDocument::fromJson(testing::readFile(raw + "/" + id + "/report.json"))
            .object()
            .value("title")
            .toString();
    QVERIFY(!title.isEmpty());
    const QByteArray xml = testing::readZip(reports + "/分析报告.docx").value("word/document.xml");
    // The title is HTML-escaped before the search because document.xml stores text as XML.
    QVERIFY(QString::fromUtf8(xml).contains(title.toHtmlEscaped()));
}

QTEST_GUILESS_MAIN(TestToolsWithService)
#include "tst_toolswithservice.moc"
