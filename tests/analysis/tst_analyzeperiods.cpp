/*
 * Checks how period lists are built and shown: vorn::makePeriodListLoader picks a loader by period
 * kind that fills an AnalyzePeriodList newest first, vorn::latestEndedRow finds the newest period
 * that has ended, AnalyzePeriodListModel::periodText turns a kind and end date into display text,
 * and loadAnalyzePeriodList fills the list and sets a new model on a list view or combo box. init
 * pins the UTC date to 2023-06-15 before each test and cleanup clears it. Every expected date
 * below is counted from that day unless a test sets its own date source after init.
 */
#include "analyzeperiodlistmodel.h"
#include "analyzeperiodloader.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QStringListModel>
#include <QtTest>

namespace {

// Display-role text of column 0, read the way a view reads it.
QString shown(const AnalyzePeriodListModel &model, int row)
{
    return model.data(model.index(row, 0)).toString();
}

// Only kind and end date are set, so url and id keep their defaults and the text tests depend on
// nothing else.
vorn::AnalyzePeriod period(unsigned kind, const std::string &end)
{
    vorn::AnalyzePeriod p;
    p.period_type = kind;
    p.period = end;
    return p;
}

} // namespace

class TestAnalyzePeriods : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        vorn::setUtcDateSourceForTesting([] { return QDate(2023, 6, 15); });
    }
    void cleanup() { vorn::setUtcDateSourceForTesting({}); }
    void loaderFillsNewestFirst_data();
    void loaderFillsNewestFirst();
    void everyFebruaryEndsOnThe28th();
    void wrongKindGivesNoLoader();
    void latestEndedPeriod_data();
    void latestEndedPeriod();
    void periodText_data();
    void periodText();
    void loadingAgainReplacesTheList();
    void modelAnswersOnlyForItsOwnRows();
    void newModelReplacesTheOldOne();
};

void TestAnalyzePeriods::loaderFillsNewestFirst_data()
{
    // clang-format off
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("years");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("row4");
    QTest::addColumn<QString>("row4Text");
    QTest::addColumn<QString>("last");
    // From the pinned 2023-06-15 a list starts two years ahead, at the end of 2025, and spans the
    // given years plus two. For example, 7 years gives 2025 down to 2017, 9 rows, with row 4 at
    // 2021, and 31 years gives 33 rows down to 1993. Half-yearly lists hold only the June 30 ends.
    QTest::newRow("yearly, simple mode: row 4 is two years back") << 0 << 7 << 9 << "2025-12-31" << "2021-12-31" << "2021年" << "2017-12-31";
    QTest::newRow("yearly, advanced mode") << 0 << 31 << 33 << "2025-12-31" << "2021-12-31" << "2021年" << "1993-12-31";
    QTest::newRow("half-yearly: first halves only") << 1 << 31 << 33 << "2025-06-30" << "2021-06-30" << "2021年上半年" << "1993-06-30";
    // Four quarters a year over the same 9 years gives 36 rows. Rows 0 to 3 are the quarters of
    // 2025, so row 4 is 2024-12-31 and the last row is the first quarter of 2017.
    QTest::newRow("quarterly: row 4 is next year's fourth quarter") << 2 << 7 << 36 << "2025-12-31" << "2024-12-31" << "2024年四季度" << "2017-03-31";
    // Twelve months over 9 years gives 108 rows; counting back from December 2025, row 4 is
    // August.
    QTest::newRow("monthly") << 3 << 7 << 108 << "2025-12-31" << "2025-08-31" << "2025年8月" << "2017-01-31";
    // clang-format on
}

void TestAnalyzePeriods::loaderFillsNewestFirst()
{
    QFETCH(int, kind);
    QFETCH(int, years);
    QFETCH(int, count);
    QFETCH(QString, first);
    QFETCH(QString, row4);
    QFETCH(QString, row4Text);
    QFETCH(QString, last);

    vorn::AnalyzePeriodList list;
    auto loader = vorn::makePeriodListLoader(kind);
    QVERIFY(loader);
    loader->load(list, years);
    // The count alone pins years plus two. The first, row 4 and last rows check where the range
    // starts, its step and where it stops.
    QCOMPARE(static_cast<int>(list.size()), count);
    QCOMPARE(QString::fromStdString(list.front().period), first);
    QCOMPARE(QString::fromStdString(list[4].period), row4);
    QCOMPARE(QString::fromStdString(AnalyzePeriodListModel::periodText(list[4])), row4Text);
    QCOMPARE(QString::fromStdString(list.back().period), last);
    // Each row carries the requested kind, no url or id, and a strictly smaller end than the row
    // before. The string compare orders by date because every end is a fixed-width YYYY-MM-DD.
    for (std::size_t i = 0; i < list.size(); ++i) {
        QCOMPARE(list[i].period_type, static_cast<unsigned>(kind));
        QVERIFY(list[i].url.empty() && list[i].id.empty());
        if (i > 0)
            QVERIFY(list[i - 1].period > list[i].period);
    }
}

void TestAnalyzePeriods::latestEndedPeriod_data()
{
    // clang-format off
    QTest::addColumn<int>("kind");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("latest");
    // A period counts as ended only from the day after its end date: on 2026-12-31 the newest
    // ended year is still 2025, and from 2027-01-01 it is 2026.
    QTest::newRow("yearly, December: last year") << 0 << QDate(2026, 12, 15) << "2025年";
    QTest::newRow("yearly, on the year's last day it has not ended") << 0 << QDate(2026, 12, 31) << "2025年";
    QTest::newRow("yearly, new year's day") << 0 << QDate(2027, 1, 1) << "2026年";
    // The half-yearly list holds only first halves. So on 2026-06-30, before the 2026 first half
    // ends, the newest ended entry is the 2025 first half, not a second half.
    QTest::newRow("half-yearly, before the half ends") << 1 << QDate(2026, 6, 30) << "2025年上半年";
    QTest::newRow("quarterly, December: the third quarter") << 2 << QDate(2026, 12, 15) << "2026年三季度";
    QTest::newRow("quarterly, the day after a quarter") << 2 << QDate(2026, 4, 1) << "2026年一季度";
    QTest::newRow("monthly, first of March") << 3 << QDate(2026, 3, 1) << "2026年2月";
    // clang-format on
}

void TestAnalyzePeriods::latestEndedPeriod()
{
    QFETCH(int, kind);
    QFETCH(QDate, today);
    QFETCH(QString, latest);
    vorn::setUtcDateSourceForTesting([today] { return today; });
    vorn::AnalyzePeriodList list;
    vorn::makePeriodListLoader(kind)->load(list, 7);
    // The row is used as an index without a check, so each case expects some period within the
    // loaded range to have ended.
    const int row = vorn::latestEndedRow(list);
    QCOMPARE(QString::fromStdString(
                 AnalyzePeriodListModel::periodText(list[static_cast<std::size_t>(row)])),
             latest);
}

void TestAnalyzePeriods::everyFebruaryEndsOnThe28th()
{
    // With today in 2024 the monthly list runs from 2026 down to 2018: nine years and so nine
    // Februaries. Each must end on the 28th, leap years included, and be named as month 2.
    vorn::setUtcDateSourceForTesting([] { return QDate(2024, 6, 15); }); // 2020 and 2028 leap too
    vorn::AnalyzePeriodList list;
    vorn::makePeriodListLoader(3)->load(list, 7);
    int februaries = 0;
    for (const vorn::AnalyzePeriod &p : list) {
        // Characters 4 to 6 of YYYY-MM-DD are the dash and the month.
        if (p.period.substr(4, 3) != "-02")
            continue;
        ++februaries;
        QCOMPARE(QString::fromStdString(p.period.substr(4)), QStringLiteral("-02-28"));
        QCOMPARE(QString::fromStdString(AnalyzePeriodListModel::periodText(p)),
                 QString::fromStdString(p.period.substr(0, 4)) + QStringLiteral("年2月"));
    }
    QCOMPARE(februaries, 9);
}

void TestAnalyzePeriods::wrongKindGivesNoLoader()
{
    // An unknown kind gives no loader and logs this warning; ignoreMessage makes the test fail if
    // the warning does not appear.
    QTest::ignoreMessage(QtWarningMsg, "wrong periodType");
    QVERIFY(!vorn::makePeriodListLoader(4));

    vorn::AnalyzePeriodList list{period(0, "2020-12-31")};
    QComboBox combo;
    QTest::ignoreMessage(QtWarningMsg, "wrong periodType");
    // Even with a bad kind the call empties the prefilled list and still sets its model on the
    // combo box, which then has no items.
    AnalyzePeriodListModel *model = loadAnalyzePeriodList(-1, list, &combo, 7);
    QVERIFY(list.empty());
    QCOMPARE(combo.model(), model);
    QCOMPARE(combo.count(), 0);
}

void TestAnalyzePeriods::periodText_data()
{
    // clang-format off
    QTest::addColumn<unsigned>("kind");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("text");
    QTest::newRow("year") << 0u << "2021-12-31" << "2021年";
    QTest::newRow("first half") << 1u << "2021-06-30" << "2021年上半年";
    QTest::newRow("second half") << 1u << "2021-12-31" << "2021年下半年";
    QTest::newRow("first quarter") << 2u << "2021-03-31" << "2021年一季度";
    QTest::newRow("third quarter") << 2u << "2021-09-30" << "2021年三季度";
    // periodText goes by the date, not only the kind: a May end under the quarterly kind is named
    // as a month. February 29 is not treated as a month end and gives empty text.
    QTest::newRow("quarterly kind, month end named as a month") << 2u << "2021-05-31" << "2021年5月";
    QTest::newRow("month") << 3u << "2021-11-30" << "2021年11月";
    QTest::newRow("leap day is no month end") << 3u << "2024-02-29" << "";
    QTest::newRow("unknown kind") << 7u << "2021-12-31" << "invalid period_type 82687";
    // Text too short to be a date is still used as the year.
    QTest::newRow("short text") << 0u << "20" << "20年";
    // clang-format on
}

void TestAnalyzePeriods::periodText()
{
    QFETCH(unsigned, kind);
    QFETCH(QString, end);
    QFETCH(QString, text);
    QCOMPARE(
        QString::fromStdString(AnalyzePeriodListModel::periodText(period(kind, end.toStdString()))),
        text);
}

void TestAnalyzePeriods::loadingAgainReplacesTheList()
{
    vorn::AnalyzePeriodList list{period(3, "1999-01-31")};
    QListView view;
    // The second call loads half-yearly periods into the same list. The leftover monthly entry and
    // the yearly rows are gone, leaving the 9 first halves from 2025 down to 2017.
    loadAnalyzePeriodList(0, list, &view, 7);
    loadAnalyzePeriodList(1, list, &view, 7);
    QCOMPARE(list.size(), std::size_t(9));
    QCOMPARE(view.model()->rowCount(), 9);
    QCOMPARE(view.model()->index(0, 0).data().toString(), QStringLiteral("2025年上半年"));
}

void TestAnalyzePeriods::modelAnswersOnlyForItsOwnRows()
{
    vorn::AnalyzePeriodList list;
    vorn::makePeriodListLoader(0)->load(list, 7);
    AnalyzePeriodListModel model;
    // The tester is attached before setPeriodList, so the model's signals during the switch to a
    // filled list are checked too.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setPeriodList(&list);
    QCOMPARE(model.rowCount(), 9);
    QCOMPARE(shown(model, 0), QStringLiteral("2025年"));
    // Only the display role answers. An edit role, a row past the end and an index from another
    // model all give an invalid value.
    QVERIFY(!model.data(model.index(0, 0), Qt::EditRole).isValid());
    QVERIFY(!model.data(model.index(9, 0)).isValid());
    QStringListModel other({QStringLiteral("x")});
    QVERIFY(!model.data(other.index(0, 0)).isValid());
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
}

void TestAnalyzePeriods::newModelReplacesTheOldOne()
{
    vorn::AnalyzePeriodList list;
    QListView view;
    // Each call sets a new model on the view and the old one is deleted, which the QPointer shows
    // by going null.
    QPointer<QAbstractItemModel> first = loadAnalyzePeriodList(0, list, &view, 7);
    loadAnalyzePeriodList(0, list, &view, 7);
    QVERIFY(first.isNull());
    QComboBox combo;
    QPointer<QAbstractItemModel> firstInCombo = loadAnalyzePeriodList(0, list, &combo, 7);
    loadAnalyzePeriodList(2, list, &combo, 7);
    QVERIFY(firstInCombo.isNull());
    QCOMPARE(combo.count(), 36);
    QLabel label;
    // A label takes no model, so null is returned, yet the list is still reloaded: the yearly kind
    // leaves 9 rows where the quarterly load left 36.
    QVERIFY(!loadAnalyzePeriodList(0, list, &label, 7));
    QCOMPARE(list.size(), std::size_t(9));
}

QTEST_MAIN(TestAnalyzePeriods)
#include "tst_analyzeperiods.moc"
