/*
 * Runs the Word export tool on reports written as raw JSON text at the edges of its limits, and
 * checks both its error code and what it leaves in the output folder. Each data row names the tool
 * to run: the regular build, or smallLimitExport, whose rows are sized against
 * KAVRELO_SMALL_DOCUMENT_LIMIT. The JSON is built by hand so that reports of millions of values
 * stay cheap to make. A refused package (code 3) must leave the folder empty, and a successful run
 * must leave only the document.
 */
#include "exportpackage.h"
#include "helperrun.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// report.json of `count` paragraphs of no text: 12 values besides them.
QByteArray emptyParagraphs(qint64 count)
{
    QByteArray json = R"({"title": "t", "sections": [{"heading": "h", "paragraphs": [)";
    // Each paragraph adds at most three bytes (,""), so one allocation holds the whole text even
    // at maxValues paragraphs.
    json.reserve(json.size() + int(count) * 3 + 32);
    for (qint64 i = 0; i < count; ++i)
        json += i == 0 ? "\"\"" : ",\"\"";
    return json + R"(], "tables": []}]})";
}

// report.json of one table of `columns` columns and `rows` rows, every text empty but the first
// column's title and cells.
QByteArray table(int columns, qint64 rows, const QByteArray &firstTitle = {},
                 const QByteArray &firstCell = {})
{
    // The first title and cell go between quotes unescaped, so callers pass only characters that
    // need no JSON escaping.
    QByteArray titles = '"' + firstTitle + '"';
    QByteArray row = "[\"" + firstCell + '"';
    for (int c = 1; c < columns; ++c) {
        titles += ",\"\"";
        row += ",\"\"";
    }
    row += ']';
    QByteArray json = R"({"title": "t", "sections": [{"heading": "h", "paragraphs": [], )"
                      R"("tables": [{"columns": [)" +
                      titles + "], \"rows\": [";
    // One copy of the row plus a comma per row, so the loop below does not reallocate.
    json.reserve(json.size() + int(rows) * (row.size() + 1) + 16);
    for (qint64 r = 0; r < rows; ++r)
        json += (r == 0 ? "" : ",") + row;
    return json + "]}]}]}";
}

QByteArray paragraph(const QByteArray &text)
{
    return R"({"title": "t", "sections": [{"heading": "h", "paragraphs": [")" + text +
           R"("], "tables": []}]})";
}

const QString smallLimitExport = QStringLiteral(KAVRELO_SMALL_LIMIT_EXPORT);

} // namespace

class TestExportBounds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testing::useUtf8Paths(); }

    void boundedByWhatItReadsAndWrites_data();
    void boundedByWhatItReadsAndWrites();
};

void TestExportBounds::boundedByWhatItReadsAndWrites_data()
{
    // The count bound on parsed values, and the document bound of the smallLimitExport build.
    const qint64 maxValues = KAVRELO_EXPORT_MAX_JSON_VALUES;
    const int limit = KAVRELO_SMALL_DOCUMENT_LIMIT;
    const QString real = testing::toolPath(QStringLiteral("export_to_word.exe"));
    // clang-format off
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("reportJson");
    QTest::addColumn<int>("code");

    // Parsed, the shortest values cost the most: their count is bounded before the parse.
    QTest::newRow("as many values as allowed") << real << emptyParagraphs(maxValues - 12) << 0;
    // One paragraph more than the row above puts the total at maxValues + 1, so the package is
    // refused with 3.
    QTest::newRow("one value more") << real << emptyParagraphs(maxValues - 11) << 3;
    // Each row is an array plus two strings, three values, so maxValues / 3 rows come within two
    // values of the limit, and the table's own columns, titles and keys push the total past it.
    QTest::newRow("rows of two empty cells past the values allowed")
        << real << table(2, maxValues / 3) << 3;
    // Each of the tables a wide table is written as repeats its first column.
    QTest::newRow("a long first title over many columns")
        << smallLimitExport << table(6 * 60, 0, QByteArray(limit / 50, 'a')) << 3;
    // 360 columns are written as (359 + 4) / 5 = 72 tables, each repeating the first column, so a
    // first text of limit / 50 characters is written 72 times, about 1.44 times the limit, while
    // the report itself stays far below it.
    QTest::newRow("a long first cell over many columns")
        << smallLimitExport << table(6 * 60, 1, "a", QByteArray(limit / 50, 'b')) << 3;
    // The paragraph alone fills the bound, and the title and heading take the document past it.
    QTest::newRow("a paragraph past the document's bound")
        << smallLimitExport << paragraph(QByteArray(limit, 'c')) << 3;
    // 120 columns give 24 tables, so the first title of limit / 200 characters is written 24
    // times, 0.12 times the limit, and the export succeeds.
    QTest::newRow("a wide table within the document's bound")
        << smallLimitExport << table(6 * 20, 2, QByteArray(limit / 200, 'a')) << 0;
    // clang-format on
}

// Past a bound, the package is refused before anything is written.
void TestExportBounds::boundedByWhatItReadsAndWrites()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, reportJson);
    QFETCH(int, code);

    QTemporaryDir dir;
    const QString raw = testing::makeExportPackage(
        dir, QJsonDocument(testing::exportManifest()).toJson(), reportJson);
    // The output folder is not made beforehand; a refused run that never creates it still lists no
    // files.
    const QString out = dir.filePath("out");
    QProcess process;
    process.start(tool, {"-r", raw, "-o", out}, QIODevice::ReadWrite);
    QVERIFY(process.waitForStarted());
    // Polling keeps the event loop running while the tool works, for up to 240 s.
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 240000);
    const testing::HelperRun run = testing::collect(process);

    // Even a refused package must produce a run with no protocol fault.
    QVERIFY2(run.protocolFault().isEmpty(), qPrintable(run.protocolFault()));
    QCOMPARE(run.errCode(), code);
    // Hidden files are listed too, so a leftover temporary file counts against the expected
    // listing.
    const QStringList written = QDir(out).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(written, code == 0 ? QStringList{testing::exportDocumentName} : QStringList());
}

QTEST_GUILESS_MAIN(TestExportBounds)
#include "tst_exportbounds.moc"
