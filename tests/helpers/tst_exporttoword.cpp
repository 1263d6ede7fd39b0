/*
 * Tests the Word export tool end to end. Each test writes an export package with
 * testing::makeExportPackage, runs export_to_word.exe with -r for the package and -o for the
 * output folder, and reads back the .docx it leaves. readDocument and readTables walk
 * word/document.xml with QXmlStreamReader and turn paragraphs, cells, alignment and widths into
 * plain values to compare with the report that was sent. The tests cover the document's parts and
 * text, alignment of numeric cells, refusal of broken packages, characters XML cannot hold, memory
 * use on very large input, splitting of wide tables, and what an interrupted or unwritable run
 * leaves behind. The codes they expect are 0 for success, 2 when an input is missing, 3 for a
 * refused package and 4 when the output cannot be written.
 */
#include "exportpackage.h"
#include "helperrun.h"
#include "workbookfixture.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// The report most tests send: one section with two paragraphs and a table of three columns and
// four rows, and one empty section. The cells mix number forms that are expected to be right
// aligned with dates, a dash and names that are not. The second paragraph carries a newline,
// quotes, XML special characters and the control character \x01.
QJsonObject report()
{
    const QJsonArray rows{
        QJsonArray{"流动比率", "1.52", "1.31"},
        QJsonArray{"营业收入", "1,234,567.89", "—"},
        QJsonArray{"资产负债率", "45.6%", "-3.2"},
        QJsonArray{"说明 <&>", "2023-12-31", "1.2.3"},
    };
    return QJsonObject{
        {"title", "示例股份有限公司 2023年年报 财务分析报告"},
        {"sections",
         QJsonArray{
             QJsonObject{
                 {"heading", "一、偿债能力分析"},
                 {"paragraphs", QJsonArray{"短期偿债能力良好。",
                                           QString("第二行\n换行 \"引号\" <标签> & \x01控制符")}},
                 {"tables", QJsonArray{QJsonObject{
                                {"columns", QJsonArray{"指标", "2023-12-31", "2022-12-31"}},
                                {"rows", rows}}}}},
             QJsonObject{{"heading", "二、盈利能力分析"},
                         {"paragraphs", QJsonArray()},
                         {"tables", QJsonArray()}}}}};
}

// Text and alignment of one paragraph inside a table; alignment is the w:val of its jc element,
// and stays empty when the paragraph has none.
struct CellText
{
    QString text;
    QString alignment;
};

// Paragraph texts of the body, and the cells of its tables with their alignment.
bool readDocument(const QByteArray &xml, QStringList *paragraphs, QVector<CellText> *cells,
                  int *headerRows)
{
    // Text gathers across t, br and tab elements and is reset at each paragraph start, so it is
    // complete at the paragraph's end. There it goes to cells inside a table and to paragraphs
    // outside one. name() is the local name, so w:p and w:t match p and t, while the jc attribute
    // is looked up by its qualified name w:val. headerRows is only added to, so callers start it
    // at zero.
    QXmlStreamReader reader(xml);
    QString text;
    QString alignment;
    // Counts open tbl elements, so a paragraph is taken as a cell while any table is open.
    int tableDepth = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        const QStringRef name = reader.name();
        if (reader.isStartElement()) {
            if (name == QLatin1String("tbl"))
                ++tableDepth;
            else if (name == QLatin1String("tblHeader"))
                ++*headerRows;
            else if (name == QLatin1String("p"))
                text.clear(), alignment.clear();
            else if (name == QLatin1String("jc"))
                alignment = reader.attributes().value(QLatin1String("w:val")).toString();
            else if (name == QLatin1String("t"))
                text += reader.readElementText();
            else if (name == QLatin1String("br"))
                text += QLatin1Char('\n');
            else if (name == QLatin1String("tab"))
                text += QLatin1Char('\t');
        } else if (reader.isEndElement()) {
            if (name == QLatin1String("tbl"))
                --tableDepth;
            else if (name == QLatin1String("p") && tableDepth > 0)
                cells->push_back({text, alignment});
            else if (name == QLatin1String("p"))
                paragraphs->push_back(text);
        }
    }
    // False on malformed XML; the lists then hold whatever was read before the error.
    return !reader.hasError();
}

} // namespace

class TestExportToWord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testing::useUtf8Paths(); }

    void writesDocument();
    void cellAlignment_data();
    void cellAlignment();
    void replacesExistingDocument();
    void refusesPackage_data();
    void refusesPackage();
    void replacesWhatXmlCannotCarry_data();
    void replacesWhatXmlCannotCarry();
    void largePackageKeepsMemoryBounded();
    void longTextKeepsMemoryBounded_data();
    void longTextKeepsMemoryBounded();
    void wideTableSplitIntoReadableTables_data();
    void wideTableSplitIntoReadableTables();
    void wideTableReadableInLibreOffice();
    void terminationLeavesFolderAsItWas();
    void unwritableOutput();

private:
    QVector<CellText> exportCells();
};

void TestExportToWord::writesDocument()
{
    QTemporaryDir dir;
    const QString raw = testing::makeExportPackage(
        dir, QJsonDocument(testing::exportManifest()).toJson(), QJsonDocument(report()).toJson());
    // The output folder does not exist yet, and its path has a space and a name that begins with a
    // hyphen; the tool must create it and write the document there.
    const QString out = dir.filePath("my reports/-" + testing::exportTaskId);

    const testing::HelperRun run = testing::runTool("export_to_word.exe", {"-r", raw, "-o", out});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden),
             QStringList{testing::exportDocumentName});
    const QMap<QString, QByteArray> parts =
        testing::readZip(out + "/" + testing::exportDocumentName);
    const QStringList expected{"[Content_Types].xml", "_rels/.rels",
                               "docProps/core.xml",   "word/_rels/document.xml.rels",
                               "word/document.xml",   "word/styles.xml"};
    // QMap keys come sorted, which is the order of expected, so an extra or missing part fails the
    // comparison.
    QCOMPARE(parts.keys(), expected);
    // Every part must be well-formed XML.
    for (auto it = parts.cbegin(); it != parts.cend(); ++it) {
        QXmlStreamReader reader(it.value());
        while (!reader.atEnd())
            reader.readNext();
        QVERIFY2(!reader.hasError(), qPrintable(it.key() + ": " + reader.errorString()));
    }
    QVERIFY(parts["[Content_Types].xml"].contains(
        R"(PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml")"));
    QVERIFY(parts["_rels/.rels"].contains(R"(Target="word/document.xml")"));

    QStringList paragraphs;
    QVector<CellText> cells;
    int headerRows = 0;
    QVERIFY(readDocument(parts["word/document.xml"], &paragraphs, &cells, &headerRows));
    QCOMPARE(paragraphs.value(0), QStringLiteral("示例股份有限公司 2023年年报 财务分析报告"));
    QVERIFY(paragraphs.contains(QStringLiteral("一、偿债能力分析")));
    QVERIFY(paragraphs.contains(QStringLiteral("二、盈利能力分析")));
    // The \x01 from report() is absent here, while the newline, quotes and <&> come through as
    // they were.
    QVERIFY(paragraphs.contains(QStringLiteral("第二行\n换行 \"引号\" <标签> & 控制符")));
    // Only the table's first row is marked as a header.
    QCOMPARE(headerRows, 1);
    // Three columns over the header row and four body rows; index 3 is the first cell of the first
    // body row.
    QCOMPARE(cells.size(), 3 * 5);
    QCOMPARE(cells.at(0).text, QStringLiteral("指标"));
    QCOMPARE(cells.at(3).text, QStringLiteral("流动比率"));
    // The title also reaches the document properties.
    QVERIFY(parts["docProps/core.xml"].contains("示例股份有限公司"));
}

// Runs one export of report() and returns its cells in document order, header row first. The
// tool's error code is not checked here; cellAlignment fails on any text it cannot find.
QVector<CellText> TestExportToWord::exportCells()
{
    QTemporaryDir dir;
    const QString raw = testing::makeExportPackage(
        dir, QJsonDocument(testing::exportManifest()).toJson(), QJsonDocument(report()).toJson());
    testing::runTool("export_to_word.exe", {"-r", raw, "-o", dir.path()});
    QStringList paragraphs;
    QVector<CellText> cells;
    int headerRows = 0;
    readDocument(testing::readZip(dir.filePath(testing::exportDocumentName))["word/document.xml"],
                 &paragraphs, &cells, &headerRows);
    return cells;
}

void TestExportToWord::cellAlignment_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("alignment");

    // Numbers with a decimal point, thousands separators, a percent sign or a minus sign are right
    // aligned; a dash, a date, "1.2.3" and names carry no jc value at all.
    QTest::newRow("decimal") << "1.52"
                             << "right";
    QTest::newRow("thousands separators") << "1,234,567.89"
                                          << "right";
    QTest::newRow("percent") << "45.6%"
                             << "right";
    QTest::newRow("negative") << "-3.2"
                              << "right";
    QTest::newRow("missing value") << "—"
                                   << "";
    QTest::newRow("date") << "2023-12-31"
                          << "";
    QTest::newRow("two points") << "1.2.3"
                                << "";
    QTest::newRow("name") << "流动比率"
                          << "";
    QTest::newRow("escaped text") << "说明 <&>"
                                  << "";
    // clang-format on
}

void TestExportToWord::cellAlignment()
{
    QFETCH(QString, text);

    // Static, so the export runs once, at the first data row, and every later row reuses its
    // cells.
    static const QVector<CellText> cells = exportCells();
    // Starting at 3 skips the header row's three cells: "2023-12-31" is also a column title, and
    // the header cell would be found before the body cell.
    const auto cell = std::find_if(cells.cbegin() + 3, cells.cend(),
                                   [&](const CellText &c) { return c.text == text; });
    QVERIFY(cell != cells.cend());
    QTEST(cell->alignment, "alignment");
}

void TestExportToWord::replacesExistingDocument()
{
    QTemporaryDir dir;
    const QString raw = testing::makeExportPackage(
        dir, QJsonDocument(testing::exportManifest()).toJson(), QJsonDocument(report()).toJson());
    // A file that is not a zip stands where the document goes; the tool must replace it with a
    // valid package.
    QVERIFY(
        testing::writeFile(dir.filePath(testing::exportDocumentName), "an older, broken document"));

    const testing::HelperRun run =
        testing::runTool("export_to_word.exe", {"-r", raw, "-o", dir.path()});

    QCOMPARE(run.errCode(), 0);
    QVERIFY(
        testing::readZip(dir.filePath(testing::exportDocumentName)).contains("word/document.xml"));
}

void TestExportToWord::refusesPackage_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("manifestJson"); // null: no file
    QTest::addColumn<QByteArray>("reportJson");
    QTest::addColumn<int>("code");

    // Valid inputs, and variants of them each broken in one way.
    const QByteArray goodManifest = QJsonDocument(testing::exportManifest()).toJson();
    const QByteArray goodReport = QJsonDocument(report()).toJson();
    QJsonObject otherFormat = testing::exportManifest();
    otherFormat["format"] = "something else";
    QJsonObject laterVersion = testing::exportManifest();
    laterVersion["version"] = 2;
    QJsonObject noSections = report();
    noSections.remove("sections");
    QJsonObject numberCell = report();
    numberCell["sections"] = QJsonArray{
        QJsonObject{{"heading", "h"},
                    {"paragraphs", QJsonArray()},
                    {"tables", QJsonArray{QJsonObject{{"columns", QJsonArray{"a"}},
                                                      {"rows", QJsonArray{QJsonArray{1.5}}}}}}}};

    // Missing files give 2; anything present but unacceptable gives 3: broken JSON, a manifest of
    // the wrong shape, format or version, or a report whose structure or cell types are off.
    QTest::newRow("no manifest") << QByteArray() << goodReport << 2;
    QTest::newRow("no report") << goodManifest << QByteArray() << 2;
    QTest::newRow("report not JSON") << goodManifest << QByteArray("{\"title\": ") << 3;
    QTest::newRow("manifest an array") << QByteArray("[]") << goodReport << 3;
    QTest::newRow("another format") << QJsonDocument(otherFormat).toJson() << goodReport << 3;
    QTest::newRow("a later version") << QJsonDocument(laterVersion).toJson() << goodReport << 3;
    QTest::newRow("report without sections")
        << goodManifest << QJsonDocument(noSections).toJson() << 3;
    QTest::newRow("table cell not a text")
        << goodManifest << QJsonDocument(numberCell).toJson() << 3;
    // A report whose only table has exactly these columns and rows.
    auto withRows = [](const QJsonArray &columns, const QJsonArray &rows) {
        QJsonObject object = report();
        object["sections"] = QJsonArray{QJsonObject{
            {"heading", "h"},
            {"paragraphs", QJsonArray()},
            {"tables", QJsonArray{QJsonObject{{"columns", columns}, {"rows", rows}}}}}};
        return QJsonDocument(object).toJson();
    };
    QTest::newRow("a row shorter than its columns")
        << goodManifest << withRows({"a", "b"}, {QJsonArray{"1", "2"}, QJsonArray{"1"}}) << 3;
    QTest::newRow("a row longer than its columns")
        << goodManifest << withRows({"a"}, {QJsonArray{"1", "2"}}) << 3;
    // The titles exist, but each row has no cells at all.
    QTest::newRow("empty titles over rows of no cells")
        << goodManifest << withRows({"", "", ""}, {QJsonArray(), QJsonArray()}) << 3;
    QTest::newRow("rows of a table without columns")
        << goodManifest << withRows({}, {QJsonArray{"1"}}) << 3;
    // A title holding depth nested arrays, each closed; at 60000 that is 120,000 bracket
    // characters. Either depth must end in refusal code 3 with no protocol fault.
    auto nested = [](int depth) {
        return "{\"title\": " + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
    };
    QTest::newRow("report nested 60,000 levels") << goodManifest << nested(60000) << 3;
    QTest::newRow("report nested 1,000,000 levels") << goodManifest << nested(1000000) << 3;
    // clang-format on
}

void TestExportToWord::refusesPackage()
{
    QFETCH(QByteArray, manifestJson);
    QFETCH(QByteArray, reportJson);

    QTemporaryDir dir;
    const QString raw = testing::makeExportPackage(dir, manifestJson, reportJson);
    // Not created beforehand, so after a refusal no document may exist in it.
    const QString out = dir.filePath("reports");

    const testing::HelperRun run = testing::runTool("export_to_word.exe", {"-r", raw, "-o", out});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QTEST(run.errCode(), "code");
    QVERIFY(!QFileInfo::exists(out + "/" + testing::exportDocumentName));
}

void TestExportToWord::replacesWhatXmlCannotCarry_data()
{
    QTest::addColumn<QByteArray>("jsonText"); // as it stands between the quotes in report.json
    QTest::addColumn<QString>("written");

    // Lone or unpaired UTF-16 surrogates become U+FFFD, while a proper pair becomes one character.
    // With two high surrogates before a low one, the first has no partner and the second pairs
    // with the low one to give U+1F600.
    QTest::newRow("a lone high surrogate") << QByteArray("T\\ud800X") << QString("T\uFFFDX");
    QTest::newRow("a lone low surrogate") << QByteArray("T\\udc00X") << QString("T\uFFFDX");
    QTest::newRow("a high surrogate at the end") << QByteArray("T\\ud800") << QString("T\uFFFD");
    QTest::newRow("two high surrogates before a low one")
        << QByteArray("\\ud83d\\ud83d\\ude00") << QString("\uFFFD\U0001F600");
    QTest::newRow("a character beyond the first plane kept")
        << QByteArray("\\ud83d\\ude00") << QString("\U0001F600");
    // XML reads a CR as a line break; each of the three line ends is one.
    QTest::newRow("lines ended by CR") << QByteArray("a\\rb\\r") << QString("a\nb\n");
    QTest::newRow("lines ended by CR LF") << QByteArray("a\\r\\nb") << QString("a\nb");
    QTest::newRow("CR, then CR LF") << QByteArray("a\\r\\r\\nb") << QString("a\n\nb");
    // The text is written 64 Ki characters at a time.
    const QByteArray before(64 * 1024 - 1, 'x');
    // 65535 x characters put the CR at the 65536th character, the last of the first piece, and its
    // LF first in the next piece; the pair must still read back as one line end.
    QTest::newRow("CR LF across a piece's end")
        << before + "\\r\\nb" << QString(before) + QString("\nb");
}

// The text stands as the title, a paragraph and a cell; everything after it is written too.
void TestExportToWord::replacesWhatXmlCannotCarry()
{
    QFETCH(QByteArray, jsonText);
    QFETCH(QString, written);

    QJsonObject object = report();
    // A marker that the serialized JSON will have replaced below.
    object["title"] = "@mark@";
    object["sections"] = QJsonArray{QJsonObject{
        {"heading", "@mark@"},
        {"paragraphs", QJsonArray{"@mark@", "after"}},
        {"tables", QJsonArray{QJsonObject{{"columns", QJsonArray{"a", "b"}},
                                          {"rows", QJsonArray{QJsonArray{"@mark@", "1.5"}}}}}}}};
    QTemporaryDir dir;
    // The marker is replaced in the serialized bytes, so jsonText reaches the tool exactly as
    // given, escape sequences included, as the title, heading, paragraph and cell.
    const QString raw =
        testing::makeExportPackage(dir, QJsonDocument(testing::exportManifest()).toJson(),
                                   QJsonDocument(object).toJson().replace("@mark@", jsonText));

    const testing::HelperRun run =
        testing::runTool("export_to_word.exe", {"-r", raw, "-o", dir.path()});

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);
    const QMap<QString, QByteArray> parts =
        testing::readZip(dir.filePath(testing::exportDocumentName));
    QStringList paragraphs;
    QVector<CellText> cells;
    int headerRows = 0;
    QVERIFY(readDocument(parts["word/document.xml"], &paragraphs, &cells, &headerRows));
    // The title and heading are the first two body paragraphs, then the section's two paragraphs;
    // "after" shows that the text following the marked one is kept.
    QCOMPARE(paragraphs.mid(0, 4), (QStringList{written, written, written, "after"}));
    // Header cells a and b, then the row; index 2 is the marked cell and 3 the cell after it.
    QCOMPARE(cells.size(), 4);
    QCOMPARE(cells.at(2).text, written);
    QCOMPARE(cells.at(3).text, QStringLiteral("1.5"));
    QXmlStreamReader core(parts["docProps/core.xml"]);
    // Skips events up to the start of the first element whose local name is title; readElementText
    // then reads its text.
    while (!core.atEnd() && !(core.readNext() == QXmlStreamReader::StartElement &&
                              core.name() == QLatin1String("title"))) {
    }
    QCOMPARE(core.readElementText(), written);
}

namespace {

// A package of `columns` by `rows` cells, written straight as JSON text: building it through
// QJsonDocument would take longer than the export.
QByteArray largeReport(int columns, int rows)
{
    // Every body cell after the first is "1,234.56" and every title after the first is
    // "2023-12-31". The first row is written before the loop, so rows must be at least 1.
    QByteArray row = "[\"行\"";
    for (int i = 1; i < columns; ++i)
        row += ",\"1,234.56\"";
    row += "]";
    QByteArray titles = "[\"指标\"";
    for (int i = 1; i < columns; ++i)
        titles += ",\"2023-12-31\"";
    titles += "]";
    QByteArray json = R"({"title": "大", "sections": [{"heading": "h", "paragraphs": [], )"
                      R"("tables": [{"columns": )" +
                      titles + ", \"rows\": [" + row;
    // One copy of the row and a comma per row, so the loop does not reallocate.
    json.reserve(json.size() + (row.size() + 1) * rows);
    for (int i = 1; i < rows; ++i)
        json += "," + row;
    return json + "]}]}]}";
}

// 500 columns by 2000 rows, a million body cells.
constexpr int largeColumns = 500;
constexpr int largeRows = 2000;

} // namespace

// The document part, some 300 MB here, goes to the package as it is made.
void TestExportToWord::largePackageKeepsMemoryBounded()
{
    QTemporaryDir dir;
    const QString raw =
        testing::makeExportPackage(dir, QJsonDocument(testing::exportManifest()).toJson(),
                                   largeReport(largeColumns, largeRows));
    QProcess tool;
    testing::keepQuarantineSmall(tool);
    testing::startTool(tool, "export_to_word.exe", {"-r", raw, "-o", dir.filePath("out")});
    QVERIFY(tool.waitForStarted());
    // Memory is measured through the tool's process id once it has started.
    const testing::PeakMemory memory(tool.processId());
    // Up to 300 s for the whole export.
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 300000);
    const testing::HelperRun run = testing::collect(tool);

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);
    const QByteArray document =
        testing::readZip(dir.filePath("out/" + testing::exportDocumentName))["word/document.xml"];
    qInfo("document part %lld MiB, peak resident memory %lld MiB", qint64(document.size()) >> 20,
          memory.bytes() >> 20);
    QXmlStreamReader reader(document);
    int cells = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement &&
            reader.name() == QLatin1String("tc"))
            ++cells;
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    // The table comes as several, each with the first column again.
    constexpr int parts = (largeColumns - 1 + 4) / 5;
    // Each table adds its own copy of the first column: 499 + 100 = 599 columns (largeColumns +
    // parts - 1) over 2001 rows with the header, 1,198,599 cells.
    QCOMPARE(cells, (largeColumns + parts - 1) * (largeRows + 1));
    // A nonzero reading shows a measurement was taken, so the upper bound below cannot pass on a
    // zero.
    QVERIFY(memory.bytes() > 0);
    QVERIFY2(memory.bytes() < testing::streamingPeakMemory,
             qPrintable(QString::number(memory.bytes() >> 20)));
}

void TestExportToWord::longTextKeepsMemoryBounded_data()
{
    QTest::addColumn<bool>("inCell");
    QTest::addColumn<QByteArray>("repeated"); // as JSON text
    QTest::addColumn<QString>("written");
    QTest::addColumn<int>("count");
    // Each grows many times over when escaped or split whole.
    QTest::newRow("paragraph of line breaks") << false << QByteArray("x\\n") << "x\n" << 2000000;
    QTest::newRow("paragraph of ampersands") << false << QByteArray("&") << "&" << 12000000;
    QTest::newRow("cell of less-than signs") << true << QByteArray("<") << "<" << 12000000;
    QTest::newRow("cell of tabs") << true << QByteArray("a\\t") << "a\t" << 2000000;
}

// One paragraph or cell of many megabytes is escaped and written a piece at a time.
void TestExportToWord::longTextKeepsMemoryBounded()
{
    QFETCH(bool, inCell);
    QFETCH(QByteArray, repeated);
    QFETCH(QString, written);
    QFETCH(int, count);
    // The repeated text as one quoted JSON string.
    const QByteArray text = '"' + repeated.repeated(count) + '"';
    // In a cell, the table has one column "c" and one row holding the text; otherwise the text is
    // the section's only paragraph.
    const QByteArray json =
        inCell ? R"({"title": "t", "sections": [{"heading": "h", "paragraphs": [], )"
                 R"("tables": [{"columns": ["c"], "rows": [[)" +
                     text + "]]}]}]}"
               : R"({"title": "t", "sections": [{"heading": "h", "paragraphs": [)" + text +
                     R"(], "tables": []}]})";
    QTemporaryDir dir;
    const QString raw =
        testing::makeExportPackage(dir, QJsonDocument(testing::exportManifest()).toJson(), json);
    QProcess tool;
    testing::keepQuarantineSmall(tool);
    testing::startTool(tool, "export_to_word.exe", {"-r", raw, "-o", dir.filePath("out")});
    QVERIFY(tool.waitForStarted());
    const testing::PeakMemory memory(tool.processId());
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 240000);
    const testing::HelperRun run = testing::collect(tool);

    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);
    QStringList paragraphs;
    QVector<CellText> cells;
    int headerRows = 0;
    QVERIFY(readDocument(
        testing::readZip(dir.filePath("out/" + testing::exportDocumentName))["word/document.xml"],
        &paragraphs, &cells, &headerRows));
    const QString expected = written.repeated(count);
    // The title and heading are paragraphs 0 and 1, so the text is paragraph 2; in a cell it is
    // the last cell, after the header "c".
    QVERIFY(inCell ? cells.last().text == expected : paragraphs.at(2) == expected);
    QVERIFY(memory.bytes() > 0);
    QVERIFY2(memory.bytes() < testing::streamingPeakMemory,
             qPrintable(QString::number(memory.bytes() >> 20)));
}

namespace {

// A report of one table: the first column names the row, every other cell is a number that no
// other cell repeats ("1,CCC.RR").
QJsonObject wideReport(int columns, int rows)
{
    QJsonArray titles{"指标"};
    for (int c = 1; c < columns; ++c)
        titles.append(QString("期间%1").arg(c));
    QJsonArray body;
    for (int r = 0; r < rows; ++r) {
        QJsonArray row{QString("项目%1").arg(r)};
        for (int c = 1; c < columns; ++c)
            row.append(QString("1,%1.%2").arg(c, 3, 10, QChar('0')).arg(r, 2, 10, QChar('0')));
        body.append(row);
    }
    QJsonObject object = report();
    object["sections"] = QJsonArray{
        QJsonObject{{"heading", "宽表"},
                    {"paragraphs", QJsonArray()},
                    {"tables", QJsonArray{QJsonObject{{"columns", titles}, {"rows", body}}}}}};
    return object;
}

// Widths read from one Word table: gridWidths from its gridCol elements, cellWidths from each tcW
// in document order.
struct WordTable
{
    QVector<int> gridWidths;
    QVector<int> cellWidths;
    QVector<QStringList> rows; // the texts of each row's cells
};

// Gathers each tbl as a WordTable. inTable is cleared at a tbl end before end elements are
// skipped, and set at a tbl start, so only elements inside a table are recorded. A missing w:w
// reads as 0, and the text of several t elements in one cell is joined.
QVector<WordTable> readTables(const QByteArray &xml)
{
    QVector<WordTable> tables;
    QXmlStreamReader reader(xml);
    bool inTable = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement() && reader.name() == QLatin1String("tbl"))
            inTable = false;
        if (!reader.isStartElement())
            continue;
        const QStringRef name = reader.name();
        inTable = inTable || name == QLatin1String("tbl");
        if (!inTable)
            continue;
        const auto width = [&] { return reader.attributes().value("w:w").toInt(); };
        // Each branch adds to the last table, row or cell, which relies on tbl, tr, tc and t
        // coming in that order.
        if (name == QLatin1String("tbl"))
            tables.append(WordTable());
        else if (name == QLatin1String("gridCol"))
            tables.last().gridWidths << width();
        else if (name == QLatin1String("tcW"))
            tables.last().cellWidths << width();
        else if (name == QLatin1String("tr"))
            tables.last().rows.append(QStringList());
        else if (name == QLatin1String("tc"))
            tables.last().rows.last().append(QString());
        else if (name == QLatin1String("t"))
            tables.last().rows.last().last() += reader.readElementText();
    }
    return tables;
}

} // namespace

void TestExportToWord::wideTableSplitIntoReadableTables_data()
{
    // clang-format off
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("tables");

    // Expected tables = (columns - 1 + 4) / 5: 6 columns have 5 periods and fit one table, 42
    // columns have 41 periods and need 9, and 403 columns have 402 periods, 80 full tables and one
    // of two, 81 in all.
    QTest::newRow("3 columns, one table") << 3 << 1;
    QTest::newRow("6 columns, one table") << 6 << 1;
    QTest::newRow("7 columns, two tables") << 7 << 2;
    QTest::newRow("42 columns (39 periods)") << 42 << 9;
    QTest::newRow("403 columns (400 periods)") << 403 << 81;
    // clang-format on
}

// Each table is its first column and at most five further columns, every cell of one width
// well beyond its two margins of 108 twips; read side by side, they give the table back whole.
void TestExportToWord::wideTableSplitIntoReadableTables()
{
    QFETCH(int, columns);
    // Four body rows, so each table has five rows with its header.
    constexpr int rows = 4;

    QTemporaryDir dir;
    const QJsonObject object = wideReport(columns, rows);
    const QString raw = testing::makeExportPackage(
        dir, QJsonDocument(testing::exportManifest()).toJson(), QJsonDocument(object).toJson());
    const testing::HelperRun run =
        testing::runTool("export_to_word.exe", {"-r", raw, "-o", dir.path()});
    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 0);

    const QVector<WordTable> tables = readTables(
        testing::readZip(dir.filePath(testing::exportDocumentName))["word/document.xml"]);
    QTEST(int(tables.size()), "tables");
    const QJsonObject wide = object["sections"][0]["tables"][0].toObject();
    QVector<QStringList> joined(rows + 1);
    for (const WordTable &table : tables) {
        // The number of grid columns: the first column and this table's share of the others.
        const int count = table.gridWidths.size();
        QVERIFY(count >= 2 || columns == 1);
        QVERIFY(count <= 6);
        QCOMPARE(table.cellWidths.size(), count * (rows + 1));
        // Every grid column and cell is 9026 / count twips, rounded down: 1504 for six columns,
        // 4513 for two.
        for (int width : table.gridWidths + table.cellWidths)
            QCOMPARE(width, 9026 / count);
        QCOMPARE(table.rows.size(), rows + 1);
        for (int r = 0; r <= rows; ++r) {
            QCOMPARE(table.rows.at(r).size(), count);
            // Each table repeats the row's label: the title "指标" in the header, then the label
            // "项目" with its row number.
            QCOMPARE(table.rows.at(r).first(),
                     r == 0 ? QString("指标") : QString("项目%1").arg(r - 1));
            // The first table is taken whole and each later one without its repeated first column,
            // so joined[r] rebuilds row r of the original table.
            joined[r] += table.rows.at(r).mid(joined[r].isEmpty() ? 0 : 1);
        }
    }
    QStringList titles;
    for (const QJsonValue &title : wide["columns"].toArray())
        titles << title.toString();
    QCOMPARE(joined.at(0), titles);
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        for (const QJsonValue &cell : wide["rows"][r].toArray())
            cells << cell.toString();
        QCOMPARE(joined.at(r + 1), cells);
    }
}

// What a reader shows: LibreOffice turns a report of 40 periods into a PDF whose text holds
// every cell whole. Skipped where LibreOffice or pdftotext is not installed.
void TestExportToWord::wideTableReadableInLibreOffice()
{
    // Both programs are looked up on the search path.
    const QString office = QStandardPaths::findExecutable("soffice");
    const QString pdfToText = QStandardPaths::findExecutable("pdftotext");
    if (office.isEmpty() || pdfToText.isEmpty())
        QSKIP("LibreOffice (soffice) or pdftotext is not installed");
    // 43 columns over 3 body rows.
    constexpr int columns = 43;
    constexpr int rows = 3;
    QTemporaryDir dir;
    const QString raw =
        testing::makeExportPackage(dir, QJsonDocument(testing::exportManifest()).toJson(),
                                   QJsonDocument(wideReport(columns, rows)).toJson());
    const testing::HelperRun run =
        testing::runTool("export_to_word.exe", {"-r", raw, "-o", dir.filePath("out")});
    QCOMPARE(run.errCode(), 0);
    // Copied under a known name, so the conversion writes wide.pdf into dir.
    QVERIFY(
        QFile::copy(dir.filePath("out/" + testing::exportDocumentName), dir.filePath("wide.docx")));

    QProcess convert;
    // The profile lives inside the temporary folder, so the conversion does not use or change the
    // user's own LibreOffice profile, and it goes away with dir.
    convert.start(office,
                  {"-env:UserInstallation=file://" + dir.filePath("profile"), "--headless",
                   "--convert-to", "pdf", "--outdir", dir.path(), dir.filePath("wide.docx")});
    QVERIFY2(convert.waitForFinished(240000) && convert.exitCode() == 0,
             convert.readAllStandardError().constData());
    QProcess text;
    // -layout keeps a row's cells on one line, and "-" sends the text to standard output.
    text.start(pdfToText, {"-layout", dir.filePath("wide.pdf"), "-"});
    QVERIFY(text.waitForFinished(60000) && text.exitCode() == 0);
    const QString shown = QString::fromUtf8(text.readAllStandardOutput());

    // pdftotext sets a blank between Chinese and digits.
    for (int c = 1; c < columns; ++c) {
        // Whitespace or the ends of the text on both sides keep 期间1 from matching inside 期间10 to
        // 期间19.
        const QRegularExpression title(QString("(^|\\s)期间\\s?%1(\\s|$)").arg(c));
        QVERIFY2(shown.contains(title), qPrintable(title.pattern()));
        for (int r = 0; r < rows; ++r) {
            // The cell text as wideReport makes it.
            const QString cell =
                QString("1,%1.%2").arg(c, 3, 10, QChar('0')).arg(r, 2, 10, QChar('0'));
            QVERIFY2(shown.contains(cell), qPrintable(cell));
        }
    }
}

// Ended while the package is being written, the tool removes its temporary file; the document
// it would have replaced stays as it was.
void TestExportToWord::terminationLeavesFolderAsItWas()
{
    QTemporaryDir dir;
    const QString raw =
        testing::makeExportPackage(dir, QJsonDocument(testing::exportManifest()).toJson(),
                                   largeReport(largeColumns, largeRows));
    const QString out = dir.filePath("out");
    QVERIFY(QDir().mkpath(out));
    QVERIFY(testing::writeFile(out + "/" + testing::exportDocumentName, "an older document"));
    // Taken with hidden entries, so any file the tool leaves behind changes the listing.
    const QStringList before =
        QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    QProcess tool;
    testing::startTool(tool, "export_to_word.exe", {"-r", raw, "-o", out});
    QVERIFY(tool.waitForStarted());
    // The document part is made once to learn its size before the package is begun.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(out).entryList(QDir::Files | QDir::Hidden).size() > 1, 300000);
    // A second file beside the older document means the package is being written; ending the tool
    // now interrupts that write.
    tool.terminate();
    QVERIFY(tool.waitForFinished(10000));

    // Ended by terminate rather than by returning a code.
    QCOMPARE(tool.exitStatus(), QProcess::CrashExit);
    // The same entries as before: the temporary file is gone and no new document appeared.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    QFile kept(out + "/" + testing::exportDocumentName);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("an older document"));
}

void TestExportToWord::unwritableOutput()
{
    QTemporaryDir dir;
    const QString raw = testing::makeExportPackage(
        dir, QJsonDocument(testing::exportManifest()).toJson(), QJsonDocument(report()).toJson());
    // A plain file named reports blocks the folder the tool would write into; the run must end
    // with code 4.
    QVERIFY(testing::writeFile(dir.filePath("reports"), "a file where the folder should be"));

    testing::HelperRun run =
        testing::runTool("export_to_word.exe", {"-r", raw, "-o", dir.filePath("reports")});
    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), 4);

    // A package path that does not exist gives 2, like a missing manifest or report, even with a
    // writable output folder.
    run = testing::runTool("export_to_word.exe", {"-r", dir.filePath("nowhere"), "-o", dir.path()});
    QCOMPARE(run.errCode(), 2);
}

QTEST_GUILESS_MAIN(TestExportToWord)
#include "tst_exporttoword.moc"
