/*
 * Runs show_worksheet_names.exe on generated .xlsx packages and checks its exit code and output,
 * which is the worksheet names in tab order joined by ";;;". Packages come either from the
 * fixture's writeWorkbook or from handMadePackage. The tests edit handMadePackage's parts by index
 * before zipping; index 2 is xl/book.xml. The cases cover ordinary naming, backslash part paths,
 * packages that cannot be read or contradict themselves, and limits on sheet and attribute counts.
 * In every failing case the tool must exit nonzero and print nothing.
 */
#include "helperrun.h"
#include "workbookfixture.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// A package laid out unlike the writer library's: the workbook named through the package
// relationships, prefixed elements, a chart sheet between two worksheets.
QList<QPair<QString, QByteArray>> handMadePackage()
{
    // The expected output is "R&D 研发;;;第二张". The order follows the <sheet> elements, not sheetId.
    // rId9's relative target ../xl/parts/first.xml is resolved against xl/, and the chart sheet
    // behind rId8 is left out of the list.
    return {
        {"_rels/.rels", "<Relationships xmlns=\"" + testing::packageRelationshipsNs +
                            "\"><Relationship Id=\"rId1\" Type=\"" +
                            testing::officeRelationshipsNs +
                            "/officeDocument\" Target=\"/xl/book.xml\"/></Relationships>"},
        {"xl/_rels/book.xml.rels", "<Relationships xmlns=\"" + testing::packageRelationshipsNs +
                                       "\">"
                                       "<Relationship Id=\"rId7\" Type=\"" +
                                       testing::officeRelationshipsNs +
                                       "/worksheet\" Target=\"parts/second.xml\"/>"
                                       "<Relationship Id=\"rId8\" Type=\"" +
                                       testing::officeRelationshipsNs +
                                       "/chartsheet\" Target=\"charts/c.xml\"/>"
                                       "<Relationship Id=\"rId9\" Type=\"" +
                                       testing::officeRelationshipsNs +
                                       "/worksheet\" Target=\"../xl/parts/first.xml\"/>"
                                       "</Relationships>"},
        {"xl/book.xml",
         QStringLiteral(
             "<x:workbook xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
             "xmlns:rel=\"%1\"><x:sheets>"
             "<x:sheet name=\"R&amp;D 研发\" sheetId=\"3\" rel:id=\"rId9\"/>"
             "<x:sheet name=\"图表\" sheetId=\"1\" rel:id=\"rId8\"/>"
             "<x:sheet name=\"第二张\" sheetId=\"2\" rel:id=\"rId7\"/>"
             "</x:sheets></x:workbook>")
             .arg(QString::fromLatin1(testing::officeRelationshipsNs))
             .toUtf8()},
    };
}

} // namespace

class TestShowWorksheetNames : public QObject
{
    Q_OBJECT

private slots:
    // The file names below hold Chinese characters and spaces.
    void initTestCase() { testing::useUtf8Paths(); }

    void names_data();
    void names();
    void namesWithBackslashes();
    void unreadable_data();
    void unreadable();
    void tooManyWorksheets_data();
    void tooManyWorksheets();
    void manyAttributes_data();
    void manyAttributes();
};

void TestShowWorksheetNames::names_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("sheets");
    QTest::addColumn<bool>("inlineStrings");
    QTest::addColumn<QString>("expected");

    // Expected output joins the names with ";;;" in the order the sheets were given.
    QTest::newRow("tab order, chinese names")
        << QStringList{"资产负债表", "利润表", "Sheet 3 (副本)"} << false
        << "资产负债表;;;利润表;;;Sheet 3 (副本)";
    QTest::newRow("one sheet") << QStringList{"Sheet1"} << false << "Sheet1";
    QTest::newRow("written with inline strings")
        << QStringList{"现金流量表", "-leading dash"} << true << "现金流量表;;;-leading dash";
    // A single ";" or a double ";;" inside a name cannot form the separator, so such names are
    // printed as they are.
    QTest::newRow("names holding semicolons")
        << QStringList{"a;b", "a;;b", "c"} << false << "a;b;;;a;;b;;;c";
    // A name holding ";;;", or starting or ending with ";", is dropped. For example, "x;" followed
    // by the separator would read "x;;;;", which cannot be split back into a single name.
    QTest::newRow("names the list cannot carry left out")
        << QStringList{"a;;;b", "x;", ";y", "c"} << false << "c";
    // The empty list selects handMadePackage instead of writeWorkbook.
    QTest::newRow("through the package relationships")
        << QStringList() << false << "R&D 研发;;;第二张";
    // clang-format on
}

void TestShowWorksheetNames::names()
{
    QFETCH(QStringList, sheets);
    QFETCH(bool, inlineStrings);

    QTemporaryDir dir;
    const QString path = dir.filePath("财务 数据.xlsx");
    if (sheets.isEmpty()) {
        QVERIFY(testing::writeZip(path, handMadePackage()));
    } else {
        QVector<testing::SheetContent> specs;
        for (const QString &name : sheets)
            specs.push_back({name, {{QStringLiteral("货币资金"), 1.0}}});
        QVERIFY(testing::writeWorkbook(path, specs, inlineStrings));
    }

    const testing::HelperRun run = testing::runTool("show_worksheet_names.exe", {"-f", path});

    QCOMPARE(run.exitCode, 0);
    QTEST(QString::fromUtf8(run.out), "expected");
}

// As a Windows program writes them; the same part twice, once with each separator, is refused
// (below).
void TestShowWorksheetNames::namesWithBackslashes()
{
    QList<QPair<QString, QByteArray>> parts = handMadePackage();
    // Only the part names inside the zip change. The relationship targets in the parts keep their
    // forward slashes and must still resolve.
    for (auto &part : parts)
        part.first.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QTemporaryDir dir;
    const QString path = dir.filePath("book.xlsx");
    QVERIFY(testing::writeZip(path, parts));

    const testing::HelperRun run = testing::runTool("show_worksheet_names.exe", {"-f", path});

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.out), QStringLiteral("R&D 研发;;;第二张"));
}

void TestShowWorksheetNames::unreadable_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");

    QTest::newRow("missing file") << "missing";
    QTest::newRow("not a zip") << "text";
    // The package relationships part is removed, so nothing points to the workbook part.
    QTest::newRow("zip without relationships") << "norels";
    QTest::newRow("broken workbook part") << "broken";
    QTest::newRow("sheet naming no relationship") << "dangling";
    QTest::newRow("the workbook part twice") << "twice";
    QTest::newRow("the workbook part twice, once with backslashes") << "twiceBySeparator";
    // clang-format on
}

void TestShowWorksheetNames::unreadable()
{
    // Each kind changes handMadePackage, or the file written from it, in one way that makes it
    // unreadable.
    QFETCH(QString, kind);

    QTemporaryDir dir;
    const QString path = dir.filePath("book.xlsx");
    QList<QPair<QString, QByteArray>> parts = handMadePackage();
    if (kind == "text") {
        QVERIFY(testing::writeFile(path, "name,amount\n"));
    } else if (kind == "norels") {
        parts.removeFirst();
    } else if (kind == "broken") {
        // Cutting the last 20 bytes removes the closing tags of xl/book.xml.
        parts[2].second.chop(20);
    } else if (kind == "dangling") {
        // The sheet now names rId70, which no relationship defines.
        parts[2].second.replace("rId7", "rId70");
    } else if (kind == "twiceBySeparator") {
        // A backslash entry for the same part with a different sheet name, so the two entries
        // disagree.
        parts.push_back({"xl\\book.xml", QByteArray(parts[2].second).replace("第二张", "第三张")});
    } else if (kind == "twice") {
        // Named in place once written, as the zip library adds no name twice.
        parts.push_back({"xl/b##k.xml", QByteArray(parts[2].second).replace("第二张", "第三张")});
    }
    // The missing kind writes nothing, and the text kind has already written its file.
    if (kind != "missing" && kind != "text")
        QVERIFY(testing::writeZip(path, parts));
    if (kind == "twice")
        QVERIFY(testing::writeFile(path,
                                   testing::readFile(path).replace("xl/b##k.xml", "xl/book.xml")));

    const testing::HelperRun run = testing::runTool("show_worksheet_names.exe", {"-f", path});

    // Checked first so that a run which did not finish is not judged by its exit code.
    QVERIFY(run.finished);
    QVERIFY(run.exitCode != 0);
    QCOMPARE(run.out, QByteArray());
}

void TestShowWorksheetNames::tooManyWorksheets_data()
{
    QTest::addColumn<int>("sheets"); // added to the two worksheets of the package
    QTest::addColumn<int>("code");

    // The package already lists two worksheets, and the chart sheet is not counted. Adding the
    // constant minus 2 reaches the limit exactly and is accepted; one more gives exit code 3.
    QTest::newRow("as many as taken") << KAVRELO_WORKBOOK_MAX_SHEETS - 2 << 0;
    QTest::newRow("one more") << KAVRELO_WORKBOOK_MAX_SHEETS - 1 << 3;
    // A few hundred KiB of zip that once listed millions of names.
    QTest::newRow("millions") << 3000000 << 3;
}

// Every <sheet> names the one worksheet part, so a small zip may list any number of names.
void TestShowWorksheetNames::tooManyWorksheets()
{
    QFETCH(int, sheets);

    QList<QPair<QString, QByteArray>> parts = handMadePackage();
    QByteArray list;
    // Reserves 48 bytes per tag, which is about 144 MB for the three-million row.
    list.reserve(sheets * 48);
    for (int i = 0; i < sheets; ++i)
        list += "<x:sheet name=\"s" + QByteArray::number(i) + "\" sheetId=\"1\" rel:id=\"rId7\"/>";
    // The generated tags go before the package's own three <sheet> elements.
    parts[2].second.replace("<x:sheets>", "<x:sheets>" + list);
    QTemporaryDir dir;
    const QString path = dir.filePath("many.xlsx");
    QVERIFY(testing::writeZip(path, parts));

    const testing::HelperRun run = testing::runTool("show_worksheet_names.exe", {"-f", path});

    QTEST(run.exitCode, "code");
    // sheets + 2 worksheet names are printed, so there are sheets + 1 separators.
    if (run.exitCode == 0)
        QCOMPARE(run.out.count(";;;"), sheets + 1);
    else
        QCOMPARE(run.out, QByteArray());
}

void TestShowWorksheetNames::manyAttributes_data()
{
    // With the root's two attributes and the sheet's three, 128 attributes in all are accepted and
    // 129 are refused. This holds whether the extra ones sit on the sheet tag (123 against 124) or
    // are spread between the root and the tag (100 + 24).
    QTest::addColumn<int>("onRoot");  // added to the workbook element's two
    QTest::addColumn<int>("onSheet"); // added to the first <sheet>'s three
    QTest::addColumn<int>("code");

    QTest::newRow("as many as taken on one sheet tag") << 0 << 123 << 0;
    QTest::newRow("one more on the sheet tag") << 0 << 124 << 2;
    QTest::newRow("most of them declared around it") << 100 << 24 << 2;
    // Each of these cost the reader a look at all the others: minutes for a few such tags.
    QTest::newRow("90,000") << 0 << 90000 << 2;
}

// The attributes of a tag and of the tags around it are bounded, as the reader takes time that
// grows with the square of their number.
void TestShowWorksheetNames::manyAttributes()
{
    QFETCH(int, onRoot);
    QFETCH(int, onSheet);

    QList<QPair<QString, QByteArray>> parts = handMadePackage();
    QByteArray declarations;
    for (int i = 0; i < onRoot; ++i)
        declarations +=
            " xmlns:n" + QByteArray::number(i) + "=\"urn:" + QByteArray::number(i) + "\"";
    QByteArray attributes;
    for (int i = 0; i < onSheet; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"\"";
    parts[2].second.replace("<x:workbook ", "<x:workbook" + declarations + " ");
    // Only the first <sheet> carries sheetId="3", so all the extra attributes land on that one
    // tag.
    parts[2].second.replace("sheetId=\"3\"", "sheetId=\"3\"" + attributes);
    QTemporaryDir dir;
    const QString path = dir.filePath("wide.xlsx");
    QVERIFY(testing::writeZip(path, parts));

    const testing::HelperRun run = testing::runTool("show_worksheet_names.exe", {"-f", path});

    QVERIFY(run.finished);
    QTEST(run.exitCode, "code");
    // When accepted, the extra attributes must not change the listed names.
    QCOMPARE(run.out, run.exitCode == 0 ? QByteArray("R&D 研发;;;第二张") : QByteArray());
}

QTEST_GUILESS_MAIN(TestShowWorksheetNames)
#include "tst_showworksheetnames.moc"
