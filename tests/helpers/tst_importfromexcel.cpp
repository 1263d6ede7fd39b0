/*
 * Runs the import_from_excel.exe tool as a separate process against a local TestServer, then
 * checks its exit code, message, result object and the requests the server recorded. Each test
 * builds a workbook in a QTemporaryDir, either through the fixture writers or by zipping
 * hand-written package parts. It then scripts the server with serveItems (the item list for GET,
 * an echo for each PUT) and starts the tool through import. The shared fixtures statementItems and
 * statementWorkbook are paired, so the expected writes and skipped-row lines follow from matching
 * each sheet row to an item by trimmed name or by code.
 */
#include "helperrun.h"
#include "testserver.h"
#include "typedamounts.h"
#include "workbookfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using WorkbookMaker = std::function<bool(const QString &path)>;
using Writes = QVector<QPair<QString, double>>; // item id and amount, in the order written
// Registering both types lets them serve as QTest::addColumn types and be read back with QFETCH.
// rowsNotWrittenAreNamed_data stores a workbook-building callback and the expected ordered writes
// as table cells.
Q_DECLARE_METATYPE(WorkbookMaker)
Q_DECLARE_METATYPE(Writes)

namespace {

// Used as the default sheet for statementWorkbook, as the sheet name written into the hand-made
// workbook.xml, and as the -n argument of most runs.
const QString sheetName = QStringLiteral("资产负债表");
// Tests check that each request carries "Token " followed by this value, and that neither stdout
// nor stderr of the tool ever contains it.
const QString token = QStringLiteral("9f0c tok-en");

// Every field except id, name, code and compute_mode is fixed, so a written PUT body can be
// compared to the listed item with only "value" replaced. In the expected messages, items of
// compute mode 0 and 2 are reported as computed and never written; mode 1 items are written.
QJsonObject item(const QString &id, const QString &name, const QString &code, int computeMode)
{
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"code", code},
                       {"value", "0.00"},
                       {"parent_code", ""},
                       {"plus_sign", true},
                       {"formula", ""},
                       {"compute_mode", computeMode},
                       {"immutable", false},
                       {"desc", "说明"},
                       {"sorting_factor", 1},
                       {"fina_stat", "S1"},
                       {"create_time", "2026-12-01T08:00:00Z"},
                       {"create_user", 3}};
}

// Item 12's name has blanks around it and still receives the row labelled without them. Item 17
// shares its name with item 11 but is computed, and the 货币资金 rows still write to 11. Items 18 and
// 19 are both writable under one name, which "a label of two manual items" expects to be refused
// as ambiguous.
QJsonArray statementItems()
{
    return {item("11", "货币资金", "A01", 1),     item("12", "  应收账款 ", "A02", 1),
            item("13", "流动资产合计", "A10", 0), item("14", "存货", "A03", 1),
            item("15", "固定资产", "B01", 1),     item("16", "毛利率", "F01", 2),
            item("17", "货币资金", "A99", 0),     item("18", "短期借款", "C01", 1),
            item("19", "短期借款", "C02", 1)};
}

// The first sheet also holds a matching label, so only the named sheet may be read. In the second
// sheet, row 1 holds the column titles and rows count from 1. Row 2's label starts with
// ideographic spaces and writes 1234.5 to item 11. Row 3 writes "1,234,567.89" as 1234567.89 to
// 12, and row 5 matches by code A03, so " 12，345 " becomes 12345 for item 14. Rows 4 and 7 are
// computed, row 6 matches nothing, row 8's dash is no number and row 9 has no label.
QVector<testing::SheetContent> statementWorkbook(const QString &name = sheetName)
{
    return {{"说明", {{QStringLiteral("货币资金"), 1.0}}},
            {name,
             {{QStringLiteral("项目"), QStringLiteral("金额")},
              {QStringLiteral("\u3000\u3000货币资金"), 1234.5},
              {QStringLiteral("应收账款"), QStringLiteral("1,234,567.89")},
              {QStringLiteral("流动资产合计"), 999.0},
              {QStringLiteral("A03"), QStringLiteral(" 12，345 ")},
              {QStringLiteral("不存在的项目"), 5.0},
              {QStringLiteral("毛利率"), 0.3},
              {QStringLiteral("固定资产"), QStringLiteral("—")},
              {QVariant(), 8.0}}}};
}

// Rich shared strings at an unusual place, a rich inline string with a phonetic run, cells
// without references and a formula's text result.
QList<QPair<QString, QByteArray>> handMadeWorkbook()
{
    // The worksheet target is relative to xl/ and the shared strings target is absolute, so both
    // ways of resolving a relationship are exercised. Shared string 0 is two runs that join to
    // 货币资金, giving A1 and its B1 amount 100.25 for item 11. Row 3 has no cell references, its
    // inline label joins two runs while the phonetic run is left out, and its str formula's cached
    // "2,000" is read as 2000 for item 12. Row 4 lists C4 before A4, and only two writes are
    // expected from this workbook.
    return {
        {"_rels/.rels", "<Relationships xmlns=\"" + testing::packageRelationshipsNs +
                            "\"><Relationship Id=\"r\" Type=\"" + testing::officeRelationshipsNs +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/_rels/workbook.xml.rels", "<Relationships xmlns=\"" + testing::packageRelationshipsNs +
                                           "\">"
                                           "<Relationship Id=\"s1\" Type=\"" +
                                           testing::officeRelationshipsNs +
                                           "/worksheet\" Target=\"data/bs.xml\"/>"
                                           "<Relationship Id=\"ss\" Type=\"" +
                                           testing::officeRelationshipsNs +
                                           "/sharedStrings\" Target=\"/xl/strings/ss.xml\"/>"
                                           "</Relationships>"},
        {"xl/workbook.xml", "<workbook xmlns=\"" + testing::spreadsheetNs + "\" xmlns:r=\"" +
                                testing::officeRelationshipsNs + "\"><sheets><sheet name=\"" +
                                sheetName.toUtf8() +
                                "\" sheetId=\"1\" r:id=\"s1\"/></sheets></workbook>"},
        {"xl/strings/ss.xml",
         QStringLiteral("<sst xmlns=\"%1\"><si><r><t>货币</t></r><r><t>资金</t></r></si>"
                        "<si><t>存货</t></si></sst>")
             .arg(QString::fromLatin1(testing::spreadsheetNs))
             .toUtf8()},
        {"xl/data/bs.xml",
         QStringLiteral(
             "<worksheet xmlns=\"%1\"><sheetData>"
             "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>100.25</v></c></row>"
             "<row r=\"3\"><c t=\"inlineStr\"><is><r><t>应收</t></r><r><t>账款</t></r>"
             "<rPh sb=\"0\" eb=\"1\"><t>ying</t></rPh></is></c><c "
             "t=\"str\"><f>TEXT(1)</f><v>2,000</v></c></row>"
             "<row r=\"4\"><c r=\"C4\"><v>1</v></c><c r=\"A4\" t=\"s\"><v>1</v></c></row>"
             "</sheetData></worksheet>")
             .arg(QString::fromLatin1(testing::spreadsheetNs))
             .toUtf8()},
    };
}

// QJsonDocument::fromJson yields a null document for invalid JSON, so a body that is not a JSON
// object compares as an empty object.
QJsonObject bodyOf(const testing::RecordedRequest &request)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

// Keeps the server's recording order, which the tests use to check the order in which the tool
// writes items.
std::vector<testing::RecordedRequest> puts(const testing::TestServer &server)
{
    std::vector<testing::RecordedRequest> found;
    for (const auto &request : server.requests()) {
        if (request.method == "PUT")
            found.push_back(request);
    }
    return found;
}

} // namespace

// QTest runs the private slots in declaration order. Each slot ending in _data fills the row table
// for the slot of the same name, which runs once per row.
class TestImportFromExcel : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every other slot, because the temporary workbook paths contain non-ASCII
    // characters that are passed to the tool on its command line.
    void initTestCase() { testing::useUtf8Paths(); }

    void importsMatchedRows_data();
    void importsMatchedRows();
    void readsHandMadeWorkbook_data();
    void readsHandMadeWorkbook();
    void requestsAreEncoded();
    void failures_data();
    void failures();
    void deepTextRefused_data();
    void deepTextRefused();
    void refusedWriteStopsTheRun_data();
    void refusedWriteStopsTheRun();
    void rowsNotWrittenAreNamed_data();
    void rowsNotWrittenAreNamed();
    void typedAmounts_data();
    void typedAmounts();
    void longSheetRefusedInBoundedMemory();

private:
    // Scripts the list route and a fallback handler for every other request; call it before
    // running the tool.
    void serveItems(testing::TestServer &server, const QByteArray &listBody);
    // Starts the tool with the server's "api/" base URL, the shared token, the statement, the
    // workbook path and the sheet name, and returns the collected run.
    testing::HelperRun import(const testing::TestServer &server, const QString &statement,
                              const QString &workbook, const QString &sheet);
};

void TestImportFromExcel::serveItems(testing::TestServer &server, const QByteArray &listBody)
{
    // Every query string the tool adds still reaches this reply; requestsAreEncoded shows the
    // statement travels as a fina_stat query parameter.
    server.reply("GET", "/api/fina-stat-detail-list/", {200, listBody.toStdString()});
    // A PUT gets 200 with its own body echoed; anything unscripted gets 404.
    // refusedWriteStopsTheRun registers a reply for one PUT path after this, and that reply takes
    // precedence over the handler.
    server.setHandler([](const testing::RecordedRequest &request) {
        return testing::ScriptedReply{request.method == "PUT" ? 200 : 404, request.body};
    });
}

testing::HelperRun TestImportFromExcel::import(const testing::TestServer &server,
                                               const QString &statement, const QString &workbook,
                                               const QString &sheet)
{
    // The base ends in a slash here; failures passes one without, and the same list route must
    // still be hit.
    const QString base = QString::fromStdString(server.baseUrl()) + "api/";
    return testing::runTool("import_from_excel.exe", {"-a", base, "-t", token, "-s", statement,
                                                      "-f", workbook, "-n", sheet});
}

// The rows vary how the service shapes the list (a bare array, or an object with count and
// results) and how the workbook stores text (shared or inline strings).
void TestImportFromExcel::importsMatchedRows_data()
{
    // clang-format off
    QTest::addColumn<bool>("pagedReply");
    QTest::addColumn<bool>("inlineStrings");
    QTest::addColumn<QString>("sheet");

    QTest::newRow("bare array, shared strings") << false << false << sheetName;
    QTest::newRow("count and results, inline strings") << true << true << sheetName;
    // A sheet name that starts with a dash and holds blanks must reach the tool as the value of
    // -n, not be taken as an option.
    QTest::newRow("sheet name with a leading dash and blanks")
        << false << false << "-资产 负债表 (1)";
    // clang-format on
}

// The expected messages and writes follow from statementWorkbook traced against statementItems;
// see those fixtures.
void TestImportFromExcel::importsMatchedRows()
{
    QFETCH(bool, pagedReply);
    QFETCH(bool, inlineStrings);

    // Kept so each write can be compared to the very item object the server listed.
    const QJsonArray items = statementItems();
    testing::TestServer server;
    serveItems(
        server,
        pagedReply
            ? QJsonDocument(QJsonObject{{"count", items.size()}, {"results", items}}).toJson()
            : QJsonDocument(items).toJson());
    QTemporaryDir dir;
    const QString workbook = dir.filePath("2023 年报.xlsx");
    QFETCH(QString, sheet);
    // The third argument chooses inline strings instead of a shared string table for the text
    // cells.
    QVERIFY(testing::writeWorkbook(workbook, statementWorkbook(sheet), inlineStrings));

    const testing::HelperRun run = import(server, "S1", workbook, sheet);

    // A protocol fault means the tool's output could not be parsed, so it is checked before any
    // other field is trusted.
    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);
    // Every row holding an amount that was not written is named; the column titles are not.
    QCOMPARE(run.errMessage(), QStringLiteral("已导入3行数据\n以下5行未导入：\n"
                                              "第4行“流动资产合计”：该项目由计算得出，不导入\n"
                                              "第6行“不存在的项目”：报表中没有这个项目\n"
                                              "第7行“毛利率”：该项目由计算得出，不导入\n"
                                              "第8行“固定资产”：金额“—”不是数字\n"
                                              "第9行：没有项目名称"));
    // Only rows 2, 3 and 5 are written. The pairs below index into items (0 → id 11, 1 → id 12, 3
    // → id 14) with the amount each must carry.
    const auto written = puts(server);
    QCOMPARE(written.size(), std::size_t(3));
    const QVector<QPair<int, double>> expected{{0, 1234.5}, {1, 1234567.89}, {3, 12345}};
    for (std::size_t i = 0; i < written.size(); ++i) {
        QJsonObject body = items.at(expected.at(int(i)).first).toObject();
        // The listed value is the string "0.00", but the written value must be a JSON number,
        // which the isDouble check below confirms.
        body["value"] = expected.at(int(i)).second;
        QCOMPARE(QString::fromStdString(written[i].target),
                 "/api/fina-stat-detail-list/" + body["id"].toString() + "/");
        QCOMPARE(bodyOf(written[i]), body);
        QVERIFY(bodyOf(written[i])["value"].isDouble());
        QCOMPARE(QString::fromStdString(written[i].header("authorization")), "Token " + token);
        QCOMPARE(QString::fromStdString(written[i].header("content-type")),
                 QString("application/json"));
        // So that the body is not held back for the server's delayed acknowledgement.
        QCOMPARE(QString::fromStdString(written[i].header("expect")), QString("100-continue"));
    }
    // Neither output stream may echo the token.
    QVERIFY(!run.err.contains(token.toUtf8()) && !run.out.contains(token.toUtf8()));
}

// Each row changes the separator in every part name, the relationship files included.
void TestImportFromExcel::readsHandMadeWorkbook_data()
{
    QTest::addColumn<QChar>("separator"); // in the names of the package's parts

    QTest::newRow("as the package format writes them") << QChar('/');
    QTest::newRow("with backslashes, as a Windows program writes them") << QChar('\\');
}

// Two writes are expected: item 11 with 100.25 from B1 and item 12 with 2000 from the formula's
// text result, in that row order.
void TestImportFromExcel::readsHandMadeWorkbook()
{
    QFETCH(QChar, separator);
    testing::TestServer server;
    serveItems(server, QJsonDocument(statementItems()).toJson());
    QTemporaryDir dir;
    QList<QPair<QString, QByteArray>> parts = handMadeWorkbook();
    for (auto &part : parts)
        part.first.replace(QLatin1Char('/'), separator);
    QVERIFY(testing::writeZip(dir.filePath("b.xlsx"), parts));

    const testing::HelperRun run = import(server, "S1", dir.filePath("b.xlsx"), sheetName);

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);
    const auto written = puts(server);
    QCOMPARE(written.size(), std::size_t(2));
    QCOMPARE(written[0].path, std::string("/api/fina-stat-detail-list/11/"));
    QCOMPARE(bodyOf(written[0])["value"].toDouble(), 100.25);
    QCOMPARE(written[1].path, std::string("/api/fina-stat-detail-list/12/"));
    QCOMPARE(bodyOf(written[1])["value"].toDouble(), 2000.0);
}

// Both the statement and the item id carry URL delimiters, and only one sheet row matches, so the
// server sees exactly one GET and one PUT.
void TestImportFromExcel::requestsAreEncoded()
{
    QJsonArray items{item("../x?y=1#", "货币资金", "A01", 1)};
    testing::TestServer server;
    serveItems(server, QJsonDocument(items).toJson());
    QTemporaryDir dir;
    QVERIFY(testing::writeWorkbook(dir.filePath("a.xlsx"), statementWorkbook()));

    const testing::HelperRun run =
        import(server, "7&fina_stat=8 #", dir.filePath("a.xlsx"), sheetName);

    QCOMPARE(run.errCode(), 0);
    const auto requests = server.requests();
    QCOMPARE(requests.size(), std::size_t(2));
    // The statement "7&fina_stat=8 #" arrives as one encoded value, "7%26fina_stat%3D8%20%23", so
    // it neither adds a second parameter nor cuts the URL at a fragment.
    QCOMPARE(QString::fromStdString(requests[0].target),
             QString("/api/fina-stat-detail-list/?fina_stat=7%26fina_stat%3D8%20%23"));
    QCOMPARE(QString::fromStdString(requests[0].header("authorization")), "Token " + token);
    // The id "../x?y=1#" stays one path segment, with the slash, question mark, equals sign and
    // hash all percent-encoded.
    QCOMPARE(QString::fromStdString(requests[1].target),
             QString("/api/fina-stat-detail-list/..%2Fx%3Fy%3D1%23/"));
}

// code is the tool's exit code, requests is the total the server saw, and shown must appear in a
// message that starts with the failure heading. Workbook faults (codes 3 to 5) expect zero
// requests, so the workbook is fully read before the item list is fetched.
void TestImportFromExcel::failures_data()
{
    // clang-format off
    QTest::addColumn<QString>("workbookKind");
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<int>("listStatus"); // 0: nothing listens
    QTest::addColumn<QByteArray>("listBody");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("shown"); // in the message

    const QByteArray items = QJsonDocument(statementItems()).toJson();
    // Only the second item, whose label the workbook holds, loses its id. The whole list is still
    // refused with code 8 and nothing is written.
    QJsonArray secondWithoutId = statementItems();
    QJsonObject second = secondWithoutId.at(1).toObject();
    second.remove("id");
    secondWithoutId.replace(1, second);
    QTest::newRow("missing sheet") << "good" << "利润表" << 200 << items << 5 << 0 << "没有名为“利润表”的工作表";
    // Sheet names are matched as given; a trailing blank is kept and shown in the message.
    QTest::newRow("sheet name with a trailing blank") << "good" << "说明 " << 200 << items << 5 << 0 << "没有名为“说明 ”的工作表";
    QTest::newRow("not a workbook") << "text" << sheetName << 200 << items << 3 << 0 << "无法读取该excel文件";
    QTest::newRow("malformed worksheet") << "broken" << sheetName << 200 << items << 4 << 0 << "excel文件的格式有误：xl/data/bs.xml第1行";
    // The worksheet's A4 index 1 is turned into 9 below; with two entries in the table, the
    // message counts from one and names the tenth.
    QTest::newRow("shared string out of range") << "badindex" << sheetName << 200 << items << 4 << 0 << "共享文字中没有第10条";
    QTest::newRow("a cell before the first row") << "cellBeforeRow" << sheetName << 200 << items << 4 << 0 << "有单元格不在任何一行之中";
    QTest::newRow("only a cell") << "onlyCell" << sheetName << 200 << items << 4 << 0 << "有单元格不在任何一行之中";
    QTest::newRow("a row inside a row") << "rowInRow" << sheetName << 200 << items << 4 << 0 << "第1行中又有一行";
    QTest::newRow("a row number of letters") << "letterRow" << sheetName << 200 << items << 4 << 0 << "行号“x”无效";
    // tooManyRows repeats a content row KAVRELO_IMPORT_MAX_ROWS + 1 times and is refused; mostRows
    // holds exactly the maximum and gets through to the list, ending with code 10 because its
    // label matches no item.
    QTest::newRow("more rows than a statement has items")
        << "tooManyRows" << sheetName << 200 << items << 4 << 0
        << QStringLiteral("excel文件过大：工作表中有内容的行超过%1行").arg(KAVRELO_IMPORT_MAX_ROWS);
    // 1100000 bytes of text in column C exceeds 1048576 even though that column holds no label or
    // amount.
    QTest::newRow("a text past what the reader holds, in a column not read")
        << "longText" << sheetName << 200 << items << 4 << 0 << "一段文字或标记超过1048576字节";
    QTest::newRow("a document type declaration")
        << "doctype" << sheetName << 200 << items << 4 << 0 << "含有文档类型声明";
    QTest::newRow("a cell naming the next row")
        << "anotherRow" << sheetName << 200 << items << 4 << 0 << "第2行中有单元格的位置“B3”无效";
    QTest::newRow("a cell of a column without a row")
        << "signedRow" << sheetName << 200 << items << 4 << 0 << "第2行中有单元格的位置“B-”无效";
    QTest::newRow("a cell of a signed row")
        << "plusRow" << sheetName << 200 << items << 4 << 0 << "第2行中有单元格的位置“B+2”无效";
    QTest::newRow("two merged cells over one amount")
        << "overlappingMerges" << sheetName << 200 << items << 4 << 0 << "合并单元格“A1:C1”与其他合并单元格重叠";
    QTest::newRow("the worksheet twice in the package")
        << "partTwice" << sheetName << 200 << items << 4 << 0 << "压缩包中有两个“xl/data/bs.xml”";
    QTest::newRow("the worksheet twice, named in another case")
        << "partTwiceInCase" << sheetName << 200 << items << 4 << 0 << "压缩包中有两个“XL/Data/BS.xml”";
    // 128 plain attributes on one cell are refused while 127 pass. In manyNamespaces, each of 64
    // steps adds a namespace declaration and a prefixed attribute, giving 128, so declarations
    // count as attributes too.
    QTest::newRow("a cell of more attributes than the reader takes")
        << "manyAttributes" << sheetName << 200 << items << 4 << 0 << "元素及其外层元素的属性超过128个";
    QTest::newRow("a cell of attributes each in a namespace of its own")
        << "manyNamespaces" << sheetName << 200 << items << 4 << 0 << "元素及其外层元素的属性超过128个";
    QTest::newRow("as many attributes as the reader takes")
        << "mostAttributes" << sheetName << 200 << items << 10 << 1 << "没有与报表项目名称相符的行";
    QTest::newRow("as many rows as the import takes")
        << "mostRows" << sheetName << 200 << items << 10 << 1 << "没有与报表项目名称相符的行";
    // The 401 reply's detail text "x" is carried into the message.
    QTest::newRow("token refused") << "good" << sheetName << 401 << QByteArray("{\"detail\": \"x\"}") << 7 << 1 << "读取报表项目时x";
    QTest::newRow("list not JSON") << "good" << sheetName << 200 << QByteArray("<html>") << 8 << 1 << "服务器返回的报表项目无法识别";
    QTest::newRow("object without results") << "good" << sheetName << 200 << QByteArray("{\"count\": 0}") << 8 << 1 << "服务器返回的报表项目无法识别";
    QTest::newRow("nothing matches")
        << "good" << "说明" << 200 << QJsonDocument(QJsonArray{item("1", "存货", "A03", 1)}).toJson() << 10 << 1
        << "工作表“说明”中没有与报表项目名称相符的行";
    QTest::newRow("an item to write without an id: nothing written")
        << "good" << sheetName << 200 << QJsonDocument(secondWithoutId).toJson() << 8 << 1 << "服务器返回的报表项目无法识别";
    // A listStatus of 0 points the base URL at a closed port, so the list request fails at the
    // network level and nothing is recorded.
    QTest::newRow("service unreachable") << "good" << sheetName << 0 << QByteArray() << 6 << 0 << "读取报表项目时网络错误";
    // clang-format on
}

// Builds the workbook chosen by workbookKind, scripts only the list reply, runs the tool and
// checks code, message, request count and that nothing was written.
void TestImportFromExcel::failures()
{
    QFETCH(QString, workbookKind);
    QFETCH(QString, sheet);
    QFETCH(int, listStatus);
    QFETCH(QByteArray, listBody);
    QFETCH(int, requests);

    QTemporaryDir dir;
    const QString workbook = dir.filePath("w.xlsx");
    QList<QPair<QString, QByteArray>> parts = handMadeWorkbook();
    // A row labelled with text that matches no item, with 1 in the next cell; neither cell has a
    // reference.
    const QByteArray row = "<row><c t=\"inlineStr\"><is><t>其他</t></is></c><c><v>1</v></c></row>";
    // 货币资金 in row 2 and an amount in a cell of that row whose reference is `reference`,
    // 应收账款 in row 3.
    const auto cellInRowTwo = [](const QByteArray &reference) {
        return "<sheetData><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>货币资金</t></is></c>"
               "<c r=\"" +
               reference +
               "\"><v>900</v></c></row><row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>应收账款"
               "</t></is></c></row></sheetData>";
    };
    // `count` attributes on the amount cell of that row, within the worksheet's one namespace.
    const auto wideRow = [](int count, bool prefixed) {
        QByteArray attributes;
        for (int i = 0; i < count; ++i)
            attributes += prefixed ? QByteArray(" xmlns:p%1=\"u%1\" p%1:a=\"\"")
                                         .replace("%1", QByteArray::number(i))
                                   : " a" + QByteArray::number(i) + "=\"\"";
        // The worksheet carries the spreadsheet namespace, so the prefixed form adds new
        // namespaces on top of that one.
        return "<sheetData><row><c t=\"inlineStr\"><is><t>其他</t></is></c><c" + attributes +
               "><v>1</v></c></row></sheetData>";
    };
    // Worksheet bodies for the kinds that writeHandMadeWorkbook wraps into a complete package.
    const QMap<QString, QByteArray> sheets{
        {"cellBeforeRow", "<sheetData><c r=\"A1\"><v>1</v></c><row r=\"2\"/></sheetData>"},
        {"onlyCell", "<sheetData><c><v>1</v></c></sheetData>"},
        {"rowInRow", "<sheetData><row r=\"1\"><row r=\"2\"/></row></sheetData>"},
        {"letterRow", "<sheetData><row r=\"x\"><c><v>1</v></c></row></sheetData>"},
        {"tooManyRows", "<sheetData>" + row.repeated(KAVRELO_IMPORT_MAX_ROWS + 1) + "</sheetData>"},
        {"longText", "<sheetData><row r=\"1\"><c r=\"C1\" t=\"inlineStr\"><is><t>" +
                         QByteArray(1100000, 'x') + "</t></is></c></row></sheetData>"},
        {"mostRows", "<sheetData>" + row.repeated(KAVRELO_IMPORT_MAX_ROWS) + "</sheetData>"},
        {"overlappingMerges",
         "<sheetData>" + row +
             "</sheetData><mergeCells count=\"2\">"
             "<mergeCell ref=\"A1:B1\"/><mergeCell ref=\"A1:C1\"/></mergeCells>"},
        {"anotherRow", cellInRowTwo("B3")},
        {"signedRow", cellInRowTwo("B-")},
        {"plusRow", cellInRowTwo("B+2")},
        {"manyAttributes", wideRow(128, false)},
        {"manyNamespaces", wideRow(64, true)},
        {"mostAttributes", wideRow(127, false)}};
    // good uses the regular fixture, text is a plain text file that is no zip at all, and the
    // hand-made kinds use the map. Any other kind edits the parts of handMadeWorkbook before
    // zipping.
    if (workbookKind == "good") {
        QVERIFY(testing::writeWorkbook(workbook, statementWorkbook()));
    } else if (workbookKind == "text") {
        QVERIFY(testing::writeFile(workbook, "货币资金,1\n"));
    } else if (sheets.contains(workbookKind)) {
        QVERIFY(testing::writeHandMadeWorkbook(workbook, sheetName, sheets.value(workbookKind)));

    } else {
        // A second worksheet part whose name is put in place after the zip is written, as the
        // zip library adds no name twice.
        const QByteArray twice = workbookKind == "partTwice"         ? "xl/data/bs.xml"
                                 : workbookKind == "partTwiceInCase" ? "XL/Data/BS.xml"
                                                                     : "";
        if (!twice.isEmpty())
            parts.push_back({"xl/data/b#.xml",
                             QByteArray(parts.last().second).replace("<v>1</v>", "<v>2</v>")});
        if (workbookKind == "broken")
            parts.last().second.chop(30);
        else if (workbookKind == "doctype")
            parts.last().second.prepend("<!DOCTYPE worksheet [<!ENTITY a \"b\">]>");
        else
            parts.last().second.replace("<v>1</v></c></row>", "<v>9</v></c></row>");
        QVERIFY(testing::writeZip(workbook, parts));
        if (!twice.isEmpty()) {
            QByteArray zip = testing::readFile(workbook);
            QCOMPARE(zip.count("xl/data/b#.xml"), 2); // its local header and its directory entry
            QVERIFY(testing::writeFile(workbook, zip.replace("xl/data/b#.xml", twice)));
        }
    }
    testing::TestServer server;
    server.reply("GET", "/api/fina-stat-detail-list/", {listStatus, listBody.toStdString()});
    // Without a trailing slash the tool must still reach /api/fina-stat-detail-list/, as the 401
    // row proves by showing the scripted detail.
    QString base = QString::fromStdString(server.baseUrl()) + "api"; // no trailing slash
    if (listStatus == 0)
        base = QString("http://127.0.0.1:%1/api/").arg(testing::closedPort());

    const testing::HelperRun run =
        testing::runTool("import_from_excel.exe",
                         {"-a", base, "-t", token, "-s", "S1", "-f", workbook, "-n", sheet});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    // QTEST compares against the current row's code column.
    QTEST(run.errCode(), "code");
    QFETCH(QString, shown);
    QVERIFY2(run.errMessage().startsWith(QStringLiteral("导入失败：")) &&
                 run.errMessage().contains(shown),
             qPrintable(run.errMessage()));
    // The request count tells how far the run got before failing.
    QCOMPARE(int(server.requestCount()), requests);
    QVERIFY(puts(server).empty());
    // The token must not leak into error output, even when the service refuses it.
    QVERIFY(!run.err.contains(token.toUtf8()));
}

// Each row nests one text's content inside depth levels of elements, in either the shared string
// table or an inline string.
void TestImportFromExcel::deepTextRefused_data()
{
    // clang-format off
    QTest::addColumn<QString>("part");
    QTest::addColumn<QByteArray>("text"); // the <t> in that part whose content is nested
    QTest::addColumn<int>("depth");

    QTest::newRow("shared string, 60,000 levels") << "xl/strings/ss.xml" << QByteArray("<t>存货</t>") << 60000;
    QTest::newRow("shared string, 1,000,000 levels") << "xl/strings/ss.xml" << QByteArray("<t>存货</t>") << 1000000;
    QTest::newRow("inline string, 60,000 levels") << "xl/data/bs.xml" << QByteArray("<t>应收</t>") << 60000;
    QTest::newRow("inline string, 1,000,000 levels") << "xl/data/bs.xml" << QByteArray("<t>应收</t>") << 1000000;
    // clang-format on
}

// A text nested past all reason ends the run as a malformed workbook, not as a crash.
void TestImportFromExcel::deepTextRefused()
{
    // The run must end with code 4 as a malformed workbook, before any request is made.
    QFETCH(QString, part);
    QFETCH(QByteArray, text);
    QFETCH(int, depth);

    QList<QPair<QString, QByteArray>> parts = handMadeWorkbook();
    const auto found =
        std::find_if(parts.begin(), parts.end(), [&](const auto &p) { return p.first == part; });
    // Guards that the row really edits the workbook, so the test cannot pass on an unchanged file.
    QVERIFY(found != parts.end() && found->second.contains(text));
    // Drops the 3-byte "<t>" and the 4-byte "</t>". For "<t>存货</t>" (13 bytes) it keeps the 6
    // UTF-8 bytes of 存货.
    const QByteArray inner = text.mid(3, text.size() - 7);
    found->second.replace(text, "<t>" + QByteArray("<x>").repeated(depth) + inner +
                                    QByteArray("</x>").repeated(depth) + "</t>");
    QTemporaryDir dir;
    const QString workbook = dir.filePath("deep.xlsx");
    QVERIFY(testing::writeZip(workbook, parts));
    testing::TestServer server;

    const testing::HelperRun run = testing::runTool(
        "import_from_excel.exe", {"-a", QString::fromStdString(server.baseUrl()) + "api/", "-t",
                                  token, "-s", "S1", "-f", workbook, "-n", sheetName});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 4);
    QCOMPARE(server.requestCount(), std::size_t(0));
}

// statementWorkbook writes item 11 (row 2), item 12 (row 3) and item 14 (row 5) in that order.
// attempted counts the PUTs that reach the server, including the refused one. notTried lists the
// rows after the refusal that are named as not attempted.
void TestImportFromExcel::refusedWriteStopsTheRun_data()
{
    // clang-format off
    QTest::addColumn<QString>("refusedPath");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("attempted");
    QTest::addColumn<QString>("shown"); // in the message
    QTest::addColumn<QStringList>("notTried"); // the rows named as not tried after the refusal

    const QStringList afterFirst{"第3行“应收账款”：第2行写入失败后未再尝试", "第5行“A03”：第2行写入失败后未再尝试"};
    const QStringList afterSecond{"第5行“A03”：第3行写入失败后未再尝试"};
    // A field-error body shows only the status, while a plain string or a detail body is quoted in
    // parentheses.
    QTest::newRow("first write refused, field errors") << "/api/fina-stat-detail-list/11/" << 400 << QByteArray("{\"value\": [\"invalid\"]}") << 1 << "服务器答复状态 400" << afterFirst;
    QTest::newRow("second write refused in the service's words") << "/api/fina-stat-detail-list/12/" << 400 << QByteArray("\"“value”超出范围\"") << 2 << "（“value”超出范围）" << afterSecond;
    QTest::newRow("refusal with a detail") << "/api/fina-stat-detail-list/12/" << 403 << QByteArray("{\"detail\": \"没有权限\"}") << 2 << "（没有权限）" << afterSecond;
    QTest::newRow("second write fails on the server") << "/api/fina-stat-detail-list/12/" << 500 << QByteArray("<html>") << 2 << "服务器答复状态 500" << afterSecond;
    // When the last write is refused no row remains untried, so the message names the row itself
    // instead.
    QTest::newRow("last write refused") << "/api/fina-stat-detail-list/14/" << 400 << QByteArray("\"“value”超出范围\"") << 3 << "第5行“A03”写入失败" << QStringList{};
    // clang-format on
}

// Exit code 9 marks a refused write. The run stops at the first refusal and makes no further PUT.
void TestImportFromExcel::refusedWriteStopsTheRun()
{
    QFETCH(QString, refusedPath);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, attempted);
    QFETCH(QString, shown);

    testing::TestServer server;
    serveItems(server, QJsonDocument(statementItems()).toJson());
    server.reply("PUT", refusedPath.toStdString(), {status, body.toStdString()});
    QTemporaryDir dir;
    QVERIFY(testing::writeWorkbook(dir.filePath("a.xlsx"), statementWorkbook()));

    const testing::HelperRun run = import(server, "S1", dir.filePath("a.xlsx"), sheetName);

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 9);
    QCOMPARE(int(puts(server).size()), attempted);
    QVERIFY2(run.errMessage().contains(shown), qPrintable(run.errMessage()));
    // What was written before the refusal is counted, so the client knows to reload.
    QCOMPARE(run.result().value("imported").toInt(-1), attempted - 1);
    QFETCH(QStringList, notTried);
    for (const QString &line : notTried)
        QVERIFY2(run.errMessage().contains("\n" + line), qPrintable(run.errMessage()));
    // Rows skipped for their own reasons, such as the computed ones, must not also be counted as
    // untried.
    QCOMPARE(run.errMessage().count(QStringLiteral("未再尝试")), notTried.size());
    // The rows that could not be written anyway keep their own reason.
    QVERIFY2(run.errMessage().endsWith(QStringLiteral("\n第9行：没有项目名称")),
             qPrintable(run.errMessage()));
}

// Each row gives a callback that writes the workbook, the exact ordered writes as id and amount,
// and the whole expected message.
void TestImportFromExcel::rowsNotWrittenAreNamed_data()
{
    QTest::addColumn<WorkbookMaker>("makeWorkbook");
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<QString>("message");

    // Wraps a fixture function that returns a worksheet body, such as
    // testing::skippedRowsWorksheet.
    auto handMade = [](QByteArray (*body)()) {
        return WorkbookMaker([body](const QString &path) {
            return testing::writeHandMadeWorkbook(path, sheetName, body());
        });
    };
    // Writes one sheet where the n-th pair becomes row n, label then amount, which is why its
    // messages start at row 1.
    auto rows = [](const QVector<QPair<QVariant, QVariant>> &content) {
        return WorkbookMaker([content](const QString &path) {
            return testing::writeWorkbook(path, {{sheetName, content}});
        });
    };
    auto sheet = [](const QByteArray &body) {
        return WorkbookMaker([body](const QString &path) {
            return testing::writeHandMadeWorkbook(path, sheetName, body);
        });
    };
    // A labelled inline-string cell at the given reference.
    auto label = [](const char *cell, const char *text) {
        return "<c r=\"" + QByteArray(cell) + "\" t=\"inlineStr\"><is><t>" + QByteArray(text) +
               "</t></is></c>";
    };
    // 存货 with the amount cell `amount` in row 2, then 货币资金 with 1 in row 3.
    auto oddAmount = [](const QByteArray &amount) {
        return WorkbookMaker([amount](const QString &path) {
            return testing::writeHandMadeWorkbook(
                path, sheetName,
                "<sheetData><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>存货</t></is></c>" +
                    amount +
                    "</row><row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>货币资金</t></is>"
                    "</c><c r=\"B3\"><v>1</v></c></row></sheetData>");
        });
    };
    // Puts the text as an inline string in the amount cell B2.
    auto oddText = [oddAmount](const QString &text) {
        return oddAmount("<c r=\"B2\" t=\"inlineStr\"><is><t>" + text.toUtf8() + "</t></is></c>");
    };
    // 存货 in row `first` with 5, then in row `second` with 7; `more` ends the sheet.
    auto sameLabelTwice = [label](int first, int second, const QByteArray &more) {
        // One row of the given number with a label and a numeric amount in column B.
        auto row = [label](int number, const char *text, const char *amount) {
            const QByteArray n = QByteArray::number(number);
            return "<row r=\"" + n + "\">" + label("A" + n, text) + "<c r=\"B" + n + "\"><v>" +
                   amount + "</v></c></row>";
        };
        return WorkbookMaker([=](const QString &path) {
            return testing::writeHandMadeWorkbook(path, sheetName,
                                                  "<sheetData>" + row(first, "存货", "5") +
                                                      row(second, "存货", "7") + more);
        });
    };
    // Row 30 holds only the label and row 31 only the amount. With A30:A31 merged, the label
    // reaches row 31, and 9 is written to item 12.
    const QByteArray mergedLabel = "<row r=\"30\">" + label("A30", "应收账款") +
                                   "</row><row r=\"31\"><c r=\"B31\"><v>9</v>"
                                   "</c></row></sheetData>";
    // The message when row 2's 存货 is skipped and only row 3 is written.
    auto notWritten = [](const QString &reason) {
        return QStringLiteral("已导入1行数据\n以下1行未导入：\n第2行“存货”：") + reason;
    };
    QVector<QPair<QVariant, QVariant>> manyUnknown;
    QString unknownLines;
    // Twenty-five unmatched labels in rows 1 to 25, then 存货 in row 26. Only the first twenty
    // skipped rows are listed, and the remaining five are summed up in one line.
    for (int i = 1; i <= 25; ++i) {
        manyUnknown.push_back({QStringLiteral("其他项目%1").arg(i), double(i)});
        if (i <= 20)
            unknownLines += QStringLiteral("\n第%1行“其他项目%1”：报表中没有这个项目").arg(i);
    }
    manyUnknown.push_back({QStringLiteral("存货"), 26.0});

    // clang-format off
    QTest::newRow("amounts that are no numbers, headings")
        << handMade(testing::skippedRowsWorksheet) << Writes{{"15", 300}}
        << QStringLiteral("已导入1行数据\n以下3行未导入：\n"
                          "第2行“货币资金”：金额“一百万”不是数字\n"
                          "第3行“存货”：金额“12abc”不是数字\n"
                          "第4行“应收账款”：金额单元格是错误值 #DIV/0!");
    QTest::newRow("items in two rows, a label of no item")
        << handMade(testing::itemTwiceWorksheet) << Writes{{"15", 300}, {"14", 7}}
        << QStringLiteral("已导入2行数据\n以下3行未导入：\n"
                          "第2行“固定资产”：同一项目在第3行再次出现，以第3行为准\n"
                          "第4行“存货”：同一项目在第7行再次出现，以第7行为准\n"
                          "第5行“不存在的项目”：报表中没有这个项目");
    // A03 is 存货's code, so both rows name item 14. The later row wins and the earlier one is
    // reported.
    QTest::newRow("an item by its code and by its name")
        << rows({{"A03", 1.0}, {"存货", 2.0}}) << Writes{{"14", 2}}
        << QStringLiteral("已导入1行数据\n以下1行未导入：\n"
                          "第1行“A03”：同一项目在第2行再次出现，以第2行为准");
    QTest::newRow("a long list names the first twenty rows")
        << rows(manyUnknown) << Writes{{"14", 26}}
        << QStringLiteral("已导入1行数据\n以下25行未导入：") + unknownLines + QStringLiteral("\n……另有5行");
    QTest::newRow("the text nan") << oddText("nan") << Writes{{"11", 1}} << notWritten("金额“nan”不是数字");
    QTest::newRow("the text inf") << oddText(" -inf ") << Writes{{"11", 1}} << notWritten("金额“-inf”不是数字");
    QTest::newRow("a comma not between thousands") << oddText("1,5") << Writes{{"11", 1}} << notWritten("金额“1,5”不是数字");
    QTest::newRow("a comma before four digits") << oddText("1,2345") << Writes{{"11", 1}} << notWritten("金额“1,2345”不是数字");
    QTest::newRow("commas between thousands") << oddText("-12,345,678.5") << Writes{{"14", -12345678.5}, {"11", 1}} << "已导入2行数据";
    QTest::newRow("a text with an exponent") << oddText("1.5e3") << Writes{{"14", 1500}, {"11", 1}} << "已导入2行数据";
    // 2e18 is refused as out of range while -1e18 in a number cell is accepted, so the bound
    // includes 1e18 in magnitude.
    QTest::newRow("a text past the service's range") << oddText("2e18") << Writes{{"11", 1}} << notWritten("金额“2e18”超出范围");
    QTest::newRow("a number cell NaN") << oddAmount("<c r=\"B2\"><v>NaN</v></c>") << Writes{{"11", 1}} << notWritten("金额“NaN”不是数字");
    QTest::newRow("a number cell 1e308") << oddAmount("<c r=\"B2\"><v>1e308</v></c>") << Writes{{"11", 1}} << notWritten("金额“1e308”超出范围");
    QTest::newRow("a number cell too small for a double's precision") << oddAmount("<c r=\"B2\"><v>1e-310</v></c>") << Writes{{"11", 1}} << notWritten("金额“1e-310”超出范围");
    // A shared-string cell with no index counts as no amount, so row 2 is neither written nor
    // named.
    QTest::newRow("a shared string without its number") << oddAmount("<c r=\"B2\" t=\"s\"><v/></c>") << Writes{{"11", 1}} << "已导入1行数据";
    QTest::newRow("a label of a shared string without its number")
        << sheet("<sheetData><row r=\"2\"><c r=\"A2\" t=\"s\"><v></v></c><c r=\"B2\"><v>5</v></c></row>"
                 "<row r=\"3\">" + label("A3", "货币资金") + "<c r=\"B3\"><v>1</v></c></row></sheetData>")
        << Writes{{"11", 1}} << QStringLiteral("已导入1行数据\n以下1行未导入：\n第2行：没有项目名称");
    // The label 短期借款 matches two writable items and is refused, while the code C02 picks item 19
    // alone.
    QTest::newRow("a label of two manual items")
        << rows({{"短期借款", 5.0}, {"C02", 6.0}, {"货币资金", 1.0}}) << Writes{{"19", 6}, {"11", 1}}
        << QStringLiteral("已导入2行数据\n以下1行未导入：\n第1行“短期借款”：报表中有多个同名的项目");
    QTest::newRow("a number cell at the service's bound") << oddAmount("<c r=\"B2\"><v>-1e18</v></c>") << Writes{{"14", -1e18}, {"11", 1}} << "已导入2行数据";
    QTest::newRow("a number cell whose text is no number") << oddAmount("<c r=\"B2\" t=\"n\"><v>12x</v></c>") << Writes{{"11", 1}} << notWritten("金额“12x”不是数字");
    QTest::newRow("a formula without a stored value") << oddAmount("<c r=\"B2\"><f>SUM(C1:C9)</f></c>") << Writes{{"11", 1}} << notWritten("金额单元格的公式没有保存结果");
    QTest::newRow("a formula with an empty stored value") << oddAmount("<c r=\"B2\"><f>SUM(C1:C9)</f><v></v></c>") << Writes{{"11", 1}} << notWritten("金额单元格的公式没有保存结果");
    QTest::newRow("a formula with its value") << oddAmount("<c r=\"B2\"><f>SUM(C1:C9)</f><v>42</v></c>") << Writes{{"14", 42}, {"11", 1}} << "已导入2行数据";
    QTest::newRow("an ISO date cell") << oddAmount("<c r=\"B2\" t=\"d\"><v>2024-01-01</v></c>") << Writes{{"11", 1}} << notWritten("金额单元格是日期");
    QTest::newRow("a truth value") << oddAmount("<c r=\"B2\" t=\"b\"><v>1</v></c>") << Writes{{"11", 1}} << notWritten("金额单元格是逻辑值");
    QTest::newRow("a date shown by its format")
        << rows({{"存货", QDate(2024, 1, 1)}, {"货币资金", 1.0}}) << Writes{{"11", 1}}
        << QStringLiteral("已导入1行数据\n以下1行未导入：\n第1行“存货”：金额单元格是日期");
    QTest::newRow("a date whose format id a differential format gives another format")
        << WorkbookMaker([](const QString &path) {
               // Rewrites the library's styles part so that a differential format reuses number
               // format id 164 with a plain number code. The date is still expected to be refused,
               // so the cell's own format decides.
               if (!testing::writeWorkbook(path, {{sheetName, {{"存货", QDate(2023, 3, 15)}, {"货币资金", 1.0}}}}))
                   return false;
               const QMap<QString, QByteArray> written = testing::readZip(path);
               QList<QPair<QString, QByteArray>> parts;
               for (auto it = written.cbegin(); it != written.cend(); ++it)
                   parts.push_back({it.key(), it.value()});
               for (auto &part : parts) {
                   if (part.first == "xl/styles.xml" && part.second.contains("numFmtId=\"164\"") &&
                       part.second.contains("<dxfs count=\"0\"/>"))
                       part.second.replace("<dxfs count=\"0\"/>", "<dxfs count=\"1\"><dxf><numFmt numFmtId=\"164\" formatCode=\"0.00\"/></dxf></dxfs>");
                   else if (part.first == "xl/styles.xml")
                       return false;
               }
               return testing::writeZip(path, parts);
           })
        << Writes{{"11", 1}}
        << QStringLiteral("已导入1行数据\n以下1行未导入：\n第1行“存货”：金额单元格是日期");
    QTest::newRow("TRUE written by the library")
        << rows({{"存货", true}, {"货币资金", 1.0}}) << Writes{{"11", 1}}
        << QStringLiteral("已导入1行数据\n以下1行未导入：\n第1行“存货”：金额单元格是逻辑值");
    // Two rows share number 2 and label 存货. The one later in the file wins, so the message names
    // row 2 twice.
    QTest::newRow("one item in two rows of the same number")
        << oddAmount("<c r=\"B2\"><v>5</v></c></row><row r=\"2\"><c r=\"A2\" t=\"inlineStr\">"
                     "<is><t>存货</t></is></c><c r=\"B2\"><v>7</v></c>")
        << Writes{{"14", 7}, {"11", 1}}
        << QStringLiteral("已导入2行数据\n以下1行未导入：\n第2行“存货”：同一项目在第2行再次出现，以第2行为准");
    // Rows sharing a number but holding different items are both written. The A4:A5 merge carries
    // row 4's label to row 5's amount.
    QTest::newRow("two items in rows of the same number, a merged label")
        << sheet("<sheetData><row r=\"2\">" + label("A2", "存货") + "<c r=\"B2\"><v>5</v></c></row>"
                 "<row r=\"2\">" + label("A2", "固定资产") + "<c r=\"B2\"><v>7</v></c></row>"
                 "<row r=\"4\">" + label("A4", "应收账款") + "</row>"
                 "<row r=\"5\"><c r=\"B5\"><v>9</v></c></row></sheetData>"
                 "<mergeCells count=\"1\"><mergeCell ref=\"A4:A5\"/></mergeCells>")
        << Writes{{"14", 5}, {"15", 7}, {"12", 9}} << "已导入3行数据";
    // The merged amount 555 counts only for row 5; rows 6 and 7 see an empty cell and are not
    // named.
    QTest::newRow("a merged amount stays in its first row")
        << sheet("<sheetData><row r=\"5\">" + label("A5", "存货") + "<c r=\"B5\"><v>555</v></c></row>"
                 "<row r=\"6\">" + label("A6", "货币资金") + "<c r=\"B6\"/></row>"
                 "<row r=\"7\">" + label("A7", "固定资产") + "<c r=\"B7\"/></row></sheetData>"
                 "<mergeCells count=\"1\"><mergeCell ref=\"B5:B7\"/></mergeCells>")
        << Writes{{"14", 555}} << "已导入1行数据";
    // A2:B3 hides B3's 900 under 货币资金's label, A5:B5 hides B5, and B7:B8 gives row 7 its 5 while
    // hiding row 8's 9.
    QTest::newRow("amounts hidden under merged cells")
        << sheet("<sheetData><row r=\"2\">" + label("A2", "货币资金") + "</row>"
                 "<row r=\"3\"><c r=\"B3\"><v>900</v></c></row>"
                 "<row r=\"5\">" + label("A5", "固定资产") + "<c r=\"B5\"><v>7</v></c></row>"
                 "<row r=\"7\">" + label("A7", "存货") + "<c r=\"B7\"><v>5</v></c></row>"
                 "<row r=\"8\">" + label("A8", "应收账款") + "<c r=\"B8\"><v>9</v></c></row></sheetData>"
                 "<mergeCells count=\"3\"><mergeCell ref=\"A2:B3\"/><mergeCell ref=\"A5:B5\"/>"
                 "<mergeCell ref=\"B7:B8\"/></mergeCells>")
        << Writes{{"14", 5}}
        << QStringLiteral("已导入1行数据\n以下3行未导入：\n"
                          "第3行“货币资金”：金额单元格被合并单元格遮住\n"
                          "第5行“固定资产”：金额单元格被合并单元格遮住\n"
                          "第8行“应收账款”：金额单元格被合并单元格遮住");
    const QString twentyThenTen = QStringLiteral(
        "以下1行未导入：\n第20行“存货”：同一项目在第10行再次出现，以第10行为准");
    // Which row wins depends on order in the file, not on the row number; a merge elsewhere, or
    // one covering the label, does not change that.
    QTest::newRow("one item in rows 20 then 10: the later in the file")
        << sameLabelTwice(20, 10, "</sheetData>") << Writes{{"14", 7}}
        << "已导入1行数据\n" + twentyThenTen;
    QTest::newRow("one item in rows 20 then 10, a merge elsewhere")
        << sameLabelTwice(20, 10, "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"C30:D30\"/>"
                                  "</mergeCells>")
        << Writes{{"14", 7}} << "已导入1行数据\n" + twentyThenTen;
    QTest::newRow("one item in rows 10 then 20, a merged label")
        << sameLabelTwice(10, 20, mergedLabel + "<mergeCells count=\"1\"><mergeCell ref=\"A30:A31\"/></mergeCells>")
        << Writes{{"14", 7}, {"12", 9}}
        << QStringLiteral("已导入2行数据\n以下1行未导入：\n第10行“存货”：同一项目在第20行再次出现，以第20行为准");
    // fullCalcOnLoad="1" marks the cached 0 as untrustworthy, so the amount counts as a formula
    // without a saved result.
    QTest::newRow("a formula's result the workbook calls stale")
        << WorkbookMaker([](const QString &path) {
               return testing::writeHandMadeWorkbook(
                   path, sheetName,
                   "<sheetData><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>存货</t></is></c>"
                   "<c r=\"B2\"><f>100+23</f><v>0</v></c></row><row r=\"3\"><c r=\"A3\" "
                   "t=\"inlineStr\"><is><t>货币资金</t></is></c><c r=\"B3\"><v>1</v></c></row>"
                   "</sheetData>",
                   "<calcPr calcId=\"0\" fullCalcOnLoad=\"1\"/>");
           })
        << Writes{{"11", 1}} << notWritten("金额单元格的公式没有保存结果");
    // With fullCalcOnLoad="0" the cached 123 is taken.
    QTest::newRow("a formula's result in a workbook calculated as saved")
        << WorkbookMaker([](const QString &path) {
               return testing::writeHandMadeWorkbook(
                   path, sheetName,
                   "<sheetData><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>存货</t></is></c>"
                   "<c r=\"B2\"><f>100+23</f><v>123</v></c></row></sheetData>",
                   "<calcPr calcId=\"191029\" fullCalcOnLoad=\"0\"/>");
           })
        << Writes{{"14", 123}} << "已导入1行数据";
    // clang-format on
}

// Also checks that the result's imported count matches the writes and that the message lists the
// skipped rows exactly when skipped is above zero.
void TestImportFromExcel::rowsNotWrittenAreNamed()
{
    QFETCH(WorkbookMaker, makeWorkbook);
    QFETCH(Writes, writes);
    testing::TestServer server;
    serveItems(server, QJsonDocument(statementItems()).toJson());
    QTemporaryDir dir;
    QVERIFY(makeWorkbook(dir.filePath("s.xlsx")));

    const testing::HelperRun run = import(server, "S1", dir.filePath("s.xlsx"), sheetName);

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);
    QTEST(run.errMessage(), "message");
    // Each item is written once, and counted once.
    Writes written;
    // section(-2, -2) takes the id from a path like "/api/fina-stat-detail-list/14/": the trailing
    // slash leaves an empty last section, so the one before it is "14".
    for (const auto &request : puts(server))
        written.push_back({QString::fromStdString(request.path).section(QLatin1Char('/'), -2, -2),
                           bodyOf(request)["value"].toDouble()});
    QCOMPARE(written, writes);
    QCOMPARE(run.result().value("imported").toInt(), writes.size());
    const int skipped = run.result().value("skipped").toInt();
    QCOMPARE(run.errMessage().contains(QStringLiteral("以下%1行未导入").arg(skipped)), skipped > 0);
}

void TestImportFromExcel::typedAmounts_data()
{
    // Fills the shared typed, read and amount columns.
    testing::addTypedAmountRows();
}

// A text in an amount cell is read as the client reads a typed amount.
void TestImportFromExcel::typedAmounts()
{
    QFETCH(QString, typed);
    QFETCH(bool, read);
    QFETCH(double, amount);
    testing::TestServer server;
    serveItems(server, QJsonDocument(statementItems()).toJson());
    QTemporaryDir dir;
    // toHtmlEscaped keeps the typed text well-formed XML, and xml:space="preserve" keeps its
    // leading and trailing blanks for the tool.
    QVERIFY(testing::writeHandMadeWorkbook(
        dir.filePath("t.xlsx"), sheetName,
        "<sheetData><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>存货</t></is></c><c r=\"B2\" "
        "t=\"inlineStr\"><is><t xml:space=\"preserve\">" +
            typed.toHtmlEscaped().toUtf8() +
            "</t></is></c></row><row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>货币资金</t>"
            "</is></c><c r=\"B3\"><v>1</v></c></row></sheetData>"));

    const testing::HelperRun run = import(server, "S1", dir.filePath("t.xlsx"), sheetName);

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);
    Writes written;
    for (const auto &request : puts(server))
        written.push_back({QString::fromStdString(request.path).section(QLatin1Char('/'), -2, -2),
                           bodyOf(request)["value"].toDouble()});
    if (read) {
        QCOMPARE(written, (Writes{{"14", amount}, {"11", 1}}));
        QCOMPARE(run.errMessage(), QStringLiteral("已导入2行数据"));
    } else {
        QCOMPARE(written, (Writes{{"11", 1}}));
        // A cell of blanks is no amount at all, as an empty one.
        QCOMPARE(
            run.errMessage(),
            typed.trimmed().isEmpty()
                ? QStringLiteral("已导入1行数据")
                : QStringLiteral("已导入1行数据\n以下1行未导入：\n第2行“存货”：金额“%1”不是数字")
                      .arg(typed.trimmed()));
    }
}

// A sheet of millions of rows that a few hundred bytes of the workbook hold is refused once the
// rows pass the bound, and it is read as it is unpacked, never whole.
void TestImportFromExcel::longSheetRefusedInBoundedMemory()
{
    QTemporaryDir dir;
    const QString workbook = dir.filePath("long.xlsx");
    {
        const QByteArray row =
            "<row><c t=\"inlineStr\"><is><t>存货</t></is></c><c><v>1</v></c></row>";
        QVERIFY(testing::writeHandMadeWorkbook(
            workbook, sheetName, "<sheetData>" + row.repeated(1000000) + "</sheetData>"));
    }
    testing::TestServer server;
    QProcess tool;
    testing::keepQuarantineSmall(tool);
    testing::startTool(tool, "import_from_excel.exe",
                       {"-a", QString::fromStdString(server.baseUrl()) + "api/", "-t", token, "-s",
                        "S1", "-f", workbook, "-n", sheetName});
    QVERIFY(tool.waitForStarted());
    // Sampling begins once the process has started and covers the whole run.
    const testing::PeakMemory memory(tool.processId());
    // Polls for up to 120000 ms, because reading up to the bound can take a while.
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 120000);
    const testing::HelperRun run = testing::collect(tool);

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 4);
    QVERIFY2(run.errMessage().contains(QStringLiteral("有内容的行超过")),
             qPrintable(run.errMessage()));
    QCOMPARE(server.requestCount(), std::size_t(0));
    // A zero reading would mean the sampling never saw the process, which would make the bound
    // check meaningless.
    QVERIFY(memory.bytes() > 0);
    QVERIFY2(memory.bytes() < testing::streamingPeakMemory,
             qPrintable(QString::number(memory.bytes() >> 20)));
}

// Runs the test object without a GUI application. The .moc include is needed because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestImportFromExcel)
#include "tst_importfromexcel.moc"
