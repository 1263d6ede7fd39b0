/*
 * Feeds the workbook reader damaged copies of one part of a real workbook and checks that every
 * attempt ends with rows or a listed error, never a crash. realWorkbook builds the package, mutate
 * damages one part with edits drawn from a seeded generator, and the test loop rewrites the
 * archive for each seed and opens it. Since each seed fixes its edits, a failing seed can be
 * replayed alone; under AddressSanitizer the seed is kept in a global for the death callback to
 * print.
 */
#include "workbook.h"
#include "workbookfixture.h"

#include <QDate>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <random>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// The mutation under way, for a crash under the sanitizers to name it.
volatile unsigned currentSeed = 0;

#if defined(__SANITIZE_ADDRESS__)
// Installed as the sanitizer's death callback, it prints the seed under way and the two
// environment settings that rerun only that mutation.
void nameSeed()
{
    std::fprintf(stderr,
                 "mutation of seed %u: replay with KAVRELO_MUTATION_SEED=%u "
                 "KAVRELO_MUTATIONS=1\n",
                 currentSeed, currentSeed);
}
#endif

// Unset or non-numeric values fall back: "abc" or an empty variable gives `fallback`, "7" gives 7.
unsigned fromEnvironment(const char *name, unsigned fallback)
{
    bool ok = false;
    const unsigned value = qEnvironmentVariable(name).toUInt(&ok);
    return ok ? value : fallback;
}

// A workbook as a spreadsheet library writes it, with shared strings, a date format, a merged
// label and a formula added.
QMap<QString, QByteArray> realWorkbook(const QString &path)
{
    const QVector<testing::SheetContent> sheets{
        {"报表",
         {{QStringLiteral("项目"), QStringLiteral("金额")},
          {QStringLiteral("货币资金"), 1234.5},
          {QStringLiteral("应收账款"), QStringLiteral("1,234,567.89")},
          {QStringLiteral("固定资产"), 300.0},
          {QVariant(), 8.0},
          {QStringLiteral("存货"), QDate(2024, 1, 1)},
          {QStringLiteral("短期借款"), true},
          {QStringLiteral("应付账款"), -7.25}}},
        {"说明", {{QStringLiteral("货币资金"), 1.0}}}};
    if (!testing::writeWorkbook(path, sheets))
        return {};
    QMap<QString, QByteArray> parts = testing::readZip(path);
    QByteArray &sheet = parts["xl/worksheets/sheet1.xml"];
    // Rows 4 and 5 share one merged label cell, so row 5, which has no label of its own, lies
    // inside the merge.
    sheet.replace("</sheetData>", "</sheetData><mergeCells count=\"1\">"
                                  "<mergeCell ref=\"A4:A5\"/></mergeCells>");
    // Turns the opening of B8 into a whole formula cell followed by the opening of C8, so the old
    // B8 value moves to C8: B8 now holds B2*2 with a cached 2469, that is 1234.5 * 2, and C8 holds
    // -7.25.
    sheet.replace("<c r=\"B8\"", "<c r=\"B8\"><f>B2*2</f><v>2469</v></c><c r=\"C8\"");
    return parts;
}

// One to three changes at random places: a byte changed, a byte of markup put in, the part cut
// short, a piece removed, a piece repeated, a piece copied from elsewhere in the part.
QByteArray mutate(QByteArray part, std::mt19937 &random)
{
    static const QByteArray markup = "<>/\"'=&;#:x0123456789-.";
    // One to three edits; a part emptied by a cut ends the edits early, since positions are drawn
    // modulo its size.
    const int edits = 1 + int(random() % 3);
    for (int edit = 0; edit < edits && !part.isEmpty(); ++edit) {
        const int at = int(random() % unsigned(part.size()));
        // Lengths run from 1 to 64; remove() and mid() stop at the end of the part when a length
        // runs past it.
        const int length = 1 + int(random() % 64);
        switch (random() % 6) {
        case 0:
            // Half the time any byte, otherwise a printable ASCII byte from 32 to 126.
            part[at] = char(random() % 2 ? random() % 256 : 32 + random() % 95);
            break;
        case 1:
            part[at] = markup.at(int(random() % unsigned(markup.size())));
            break;
        case 2:
            part.truncate(at);
            break;
        case 3:
            part.remove(at, length);
            break;
        case 4:
            // Inserts two to nine copies of the slice at `at` before it, e.g. "ab" with three
            // copies puts "ababab" ahead of the original "ab".
            part.insert(at, part.mid(at, length).repeated(2 + int(random() % 8)));
            break;
        default:
            // Copies a slice from a second random place to `at`.
            part.insert(at, part.mid(int(random() % unsigned(part.size())), length));
            break;
        }
    }
    return part;
}

} // namespace

class TestWorkbookReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mutatedWorkbooksEndWithAResult_data();
    void mutatedWorkbooksEndWithAResult();
};

void TestWorkbookReader::initTestCase()
{
#if defined(__SANITIZE_ADDRESS__)
    // Only sanitizer builds register the callback; elsewhere a crash is left to the test output.
    __sanitizer_set_death_callback(nameSeed);
#endif
}

void TestWorkbookReader::mutatedWorkbooksEndWithAResult_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<unsigned>("firstSeed");
    const unsigned first = fromEnvironment("KAVRELO_MUTATION_SEED", 1);
    QTest::newRow("worksheet") << "xl/worksheets/sheet1.xml" << first;
    // The three rows' seeds start a million apart, so their ranges stay apart while fewer than a
    // million mutations run per row.
    QTest::newRow("shared strings") << "xl/sharedStrings.xml" << first + 1000000;
    QTest::newRow("styles") << "xl/styles.xml" << first + 2000000;
}

// Whatever a damaged part holds, the reader ends with the rows or with an error, under the
// sanitizers too. A failure names its seed; KAVRELO_MUTATION_SEED and KAVRELO_MUTATIONS replay it.
void TestWorkbookReader::mutatedWorkbooksEndWithAResult()
{
    QFETCH(QString, part);
    QFETCH(unsigned, firstSeed);
    const unsigned count = fromEnvironment("KAVRELO_MUTATIONS", 1000);
    QTemporaryDir dir;
    const QMap<QString, QByteArray> original = realWorkbook(dir.filePath("real.xlsx"));
    QVERIFY(original.contains(part));
    // Parts go into a list in key order, and `mutated` is the index of the part under test, so
    // only that entry is swapped each round.
    QList<QPair<QString, QByteArray>> parts;
    for (auto it = original.cbegin(); it != original.cend(); ++it)
        parts.push_back({it.key(), it.value()});
    const int mutated = int(
        std::find_if(parts.cbegin(), parts.cend(), [&](const auto &p) { return p.first == part; }) -
        parts.cbegin());
    const QString path = dir.filePath("mutated.xlsx");
    int read = 0;
    int refused = 0;
    for (unsigned seed = firstSeed; seed < firstSeed + count; ++seed) {
        // Set before anything can crash, so the death callback prints this round's seed.
        currentSeed = seed;
        std::mt19937 random(seed);
        // Each round starts from the undamaged part, so edits never pile up across seeds.
        parts[mutated].second = mutate(original.value(part), random);
        QVERIFY(testing::writeZip(path, parts, true));
        vorn::tool::Workbook workbook;
        QVector<vorn::tool::SheetRow> rows;
        const bool opened = workbook.open(path);
        // open() must return true exactly when error() is NoError.
        QVERIFY2(opened == (workbook.error() == vorn::tool::Workbook::NoError),
                 qPrintable(QString::number(seed)));
        const QStringList names = workbook.sheetNames();
        // A workbook that opens but lists no sheets counts as refused.
        if (!opened || names.isEmpty()) {
            ++refused;
            continue;
        }
        if (workbook.readSheet(names.first(), 2, 1000, &rows)) {
            ++read;
            // Each row read must hold exactly two cells and a positive row number.
            for (const vorn::tool::SheetRow &row : qAsConst(rows))
                QVERIFY2(row.cells.size() == 2 && row.number > 0,
                         qPrintable(QString::number(seed)));
        } else {
            ++refused;
            // A failed read must report Malformed or TooLarge, no other error.
            QVERIFY2(workbook.error() == vorn::tool::Workbook::Malformed ||
                         workbook.error() == vorn::tool::Workbook::TooLarge,
                     qPrintable(QString::number(seed)));
        }
    }
    qInfo("%s: seeds %u to %u, %d read, %d refused", qPrintable(part), firstSeed,
          firstSeed + count - 1, read, refused);
    // Both kinds of outcome come up, so the changes reach past the first check.
    if (count >= 100)
        QVERIFY(read > 0 && refused > 0);
}

QTEST_GUILESS_MAIN(TestWorkbookReader)
#include "tst_workbookreader.moc"
