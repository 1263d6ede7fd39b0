/*
 * Checks the free helper functions in vorn, most of them against tables of inputs with exact
 * expected results. Helpers that depend on process state get that state pinned first. The C
 * library time zone is set through TZ to UTC for the whole case, and the working directory comes
 * from TempWorkDir. The umask is set to 0, and the desktop opener is replaced by a recorder.
 * Failing inputs are checked by their fixed answer: -1, an exception with a fixed message, or a
 * fixed error text.
 */
#include "constants.h"
#include "desktop.h"
#include "helpers.h"
#include "tempworkdir.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

namespace {

void setTimeZone(const char *tz)
{
    // Setting TZ alone does not reach the C library's loaded zone; tzset reloads it, so the next
    // local-time conversion uses the new rule.
    qputenv("TZ", tz);
    tzset();
}

} // namespace

class TestHelpers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { setTimeZone("UTC"); }

    void versionToNumber_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("number");
        // The three parts weigh 1000000, 1000 and 1: 3*1000000 + 1*1000 + 7 = 3001007.
        QTest::newRow("three parts") << "3.1.7" << 3001007;
        QTest::newRow("two parts") << "3.1" << -1;
        QTest::newRow("four parts") << "3.1.7.2" << -1;
        // An empty or non-numeric part counts 0 but still counts as one of the three: 3*1000000 +
        // 0 + 7 = 3000007.
        QTest::newRow("empty middle part counts 0") << "3..7" << 3000007;
        QTest::newRow("text part counts 0") << "3.x.7" << 3000007;
        QTest::newRow("largest") << "999.999.999" << 999999999;
        // Each part must fit in 0..999; 1000 fails rather than carrying into the part above.
        QTest::newRow("part above 999") << "1.1000.0" << -1;
        QTest::newRow("huge part does not overflow") << "99999999999999999999.0.0" << -1;
        QTest::newRow("empty text") << "" << -1;
        // Patch 10 gives 3001010, above 3001007 for 3.1.7, so the numbers order like versions
        // where a text comparison would not.
        QTest::newRow("newer patch compares larger") << "3.1.10" << 3001010;
    }

    void versionToNumber()
    {
        QFETCH(QString, version);
        QFETCH(int, number);
        QCOMPARE(vorn::versionToNumber(version), number);
    }

    void parseIsoDateTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qlonglong>("moment"); // -1: must fail
        const qlonglong midnight = 1640908800; // 2021-12-31 00:00:00 UTC
        // 08:30 the same day: 1640908800 + 30600.
        const qlonglong half8 = midnight + 8 * 3600 + 30 * 60;
        QTest::newRow("date") << "2021-12-31" << midnight;
        QTest::newRow("date without hyphens") << "20211231" << midnight;
        QTest::newRow("Z") << "2021-12-31T08:30:00Z" << half8;
        QTest::newRow("fraction and Z") << "2021-12-31T08:30:00.123456Z" << half8;
        QTest::newRow("no zone is UTC") << "2021-12-31T08:30:00" << half8;
        // Offsets are taken off to reach UTC: 16:30 at +08:00 and 03:30 at -05:00 are both 08:30Z.
        QTest::newRow("positive offset") << "2021-12-31T16:30:00+08:00" << half8;
        QTest::newRow("negative offset") << "2021-12-31T03:30:00-05:00" << half8;
        QTest::newRow("offset without colon") << "2021-12-31T16:30:00+0800" << half8;
        QTest::newRow("compact time") << "2021-12-31T0830" << half8;
        QTest::newRow("no seconds") << "2021-12-31T08:30" << half8;
        // The fraction is dropped and the offset still applies: 09:30:00.5 at +01:00 is 08:30:00Z.
        QTest::newRow("fraction then offset") << "2021-12-31T09:30:00.5+01:00" << half8;
        // A zone is accepted only after seconds: 08:30Z fails although 08:30 alone passes.
        QTest::newRow("zone without seconds") << "2021-12-31T08:30Z" << -1LL;
        QTest::newRow("blank instead of T") << "2021-12-31 08:30:00" << -1LL;
        QTest::newRow("empty") << "" << -1LL;
        QTest::newRow("not a date") << "yesterday" << -1LL;
        QTest::newRow("month 13") << "2021-13-01" << -1LL;
        QTest::newRow("day 45") << "2021-12-45" << -1LL;
        // Days are checked against the month's real length, so 30 February fails while 29 February
        // in the leap year 2020 passes.
        QTest::newRow("february 30") << "2021-02-30" << -1LL;
        QTest::newRow("leap day") << "2020-02-29" << 1582934400LL;
        QTest::newRow("hour 25") << "2021-12-31T25:00:00Z" << -1LL;
        QTest::newRow("minute 61") << "2021-12-31T08:61:00Z" << -1LL;
        QTest::newRow("before 1970") << "1969-12-31T23:59:59Z" << -1LL;
        QTest::newRow("epoch") << "1970-01-01T00:00:00Z" << 0LL;
        // Midnight at +01:00 is 23:00 on the previous day in UTC, so the offset alone carries it
        // before the epoch and it fails.
        QTest::newRow("offset reaching before 1970") << "1970-01-01T00:00:00+01:00" << -1LL;
        QTest::newRow("garbage zone") << "2021-12-31T08:30:00X" << -1LL;
    }

    void parseIsoDateTime()
    {
        QFETCH(QString, text);
        QFETCH(qlonglong, moment);
        const std::string input = text.toStdString();
        // Rows with a non-negative moment must parse to it; the rest must throw.
        if (moment >= 0) {
            QCOMPARE(static_cast<qlonglong>(vorn::parseIsoDateTime(input)), moment);
            return;
        }
        try {
            vorn::parseIsoDateTime(input);
            QFAIL("no exception");
        } catch (const std::runtime_error &e) {
            // The message is a fixed prefix followed by the whole input.
            QCOMPARE(QString::fromUtf8(e.what()), "Invalid date format: " + text);
        }
    }

    void localTimeText_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("text");
        QTest::newRow("utc, day and month padded with zeros")
            << QByteArray("UTC") << "2026-02-03T02:04:05Z"
            << "2026-02-03 02:04:05";
        // POSIX TZ signs are inverted: CST-8 is eight hours east of UTC, so 14:14:50Z shows as
        // 22:14:50.
        QTest::newRow("eight hours east") << QByteArray("CST-8") << "2026-12-13T14:14:50Z"
                                          << "2026-12-13 22:14:50";
        // The local shift carries the date and the year over: 20:00Z on 31 December is 04:00 on 1
        // January.
        QTest::newRow("eight hours east, into the next year")
            << QByteArray("CST-8") << "2026-12-31T20:00:00Z"
            << "2027-01-01 04:00:00";
        // The given offset is taken off first: 12:05:44+08:00 is 04:05:44Z, shown unchanged in
        // UTC.
        QTest::newRow("offset given") << QByteArray("UTC") << "2026-12-15T12:05:44+08:00"
                                      << "2026-12-15 04:05:44";
        // Unparsable or pre-1970 input yields the msgTimeFormatError text rather than an
        // exception.
        QTest::newRow("empty text")
            << QByteArray("UTC") << "" << QString::fromStdString(msgTimeFormatError);
        QTest::newRow("no date") << QByteArray("UTC") << "abc"
                                 << QString::fromStdString(msgTimeFormatError);
        QTest::newRow("before 1970")
            << QByteArray("UTC") << "1960-01-01" << QString::fromStdString(msgTimeFormatError);
    }

    void localTimeText()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, iso);
        QFETCH(QString, text);
        setTimeZone(zone.constData());
        QCOMPARE(QString::fromStdString(vorn::isoToLocalTimeText(iso.toStdString())), text);
        // Puts back the zone from initTestCase for the rows and tests that follow.
        setTimeZone("UTC");
    }

    void trimming_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        // ltrim strips only the leading blanks and rtrim only the trailing ones, CR and LF
        // included.
        QTest::newRow("blanks and tabs") << " \t a b \r\n"
                                         << "a b \r\n"
                                         << " \t a b";
        // Vertical tab and form feed count as white space too, so an all-blank input trims to
        // empty.
        QTest::newRow("only blanks") << " \v\f "
                                     << ""
                                     << "";
        QTest::newRow("chinese untouched") << "资产"
                                           << "资产"
                                           << "资产";
        QTest::newRow("chinese inside blanks") << "  资产 "
                                               << "资产 "
                                               << "  资产";
        // U+3000 is a Unicode space but not ASCII, and both trims leave its UTF-8 bytes alone.
        QTest::newRow("ideographic space is not ascii white space") << "\u3000资产"
                                                                    << "\u3000资产"
                                                                    << "\u3000资产";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }

    void trimming()
    {
        QFETCH(QString, input);
        QFETCH(QString, left);
        QFETCH(QString, right);
        std::string l = input.toStdString();
        // Both trims change their argument in place, so each gets its own copy of the input.
        std::string r = l;
        vorn::ltrim(l);
        vorn::rtrim(r);
        QCOMPARE(QString::fromStdString(l), left);
        QCOMPARE(QString::fromStdString(r), right);
    }

    void ensureDirExistsCreatesParents()
    {
        testing::TempWorkDir dir;
        // A relative path lands under dir, which is the working directory while it lives; the
        // missing parents are made along the way.
        vorn::ensureDirExists("raw_reports/abc/inner");
        QVERIFY(QDir(dir.filePath("raw_reports/abc/inner")).exists());
        vorn::ensureDirExists(dir.filePath("x/y"));
        QVERIFY(QDir(dir.filePath("x/y")).exists());
        // Neither the root nor an existing directory needs any work; both calls must simply
        // return.
        vorn::ensureDirExists("/"); // the root is its own parent: must return
        vorn::ensureDirExists(dir.path());
    }

    void ownerOnlyFile_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("rewrittenBySettings");
        // clang-format off
        QTest::newRow("new file") << false << false;
        QTest::newRow("existing file narrowed, content kept") << true << false;
        QTest::newRow("settings written over it keep the mode") << false << true;
        // clang-format on
    }

    void ownerOnlyFile()
    {
        QFETCH(bool, existing);
        QFETCH(bool, rewrittenBySettings);
        testing::TempWorkDir dir;
        // With the umask at 0, new files get their full requested mode, so only makeOwnerOnlyFile
        // can keep group and other bits off; the guard restores the mask on every exit, including
        // early returns from QVERIFY.
        const mode_t savedMask = ::umask(0);
        auto restore = qScopeGuard([=] { ::umask(savedMask); });
        const QString path = dir.filePath(QStringLiteral("account.ini"));
        if (existing) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[account]\n");
            file.close();
            // The file starts readable by others, so the later check proves makeOwnerOnlyFile
            // narrowed it.
            QVERIFY(file.permissions() & QFileDevice::ReadOther);
        }
        QVERIFY(vorn::makeOwnerOnlyFile(path));
        if (rewrittenBySettings) {
            // Writing through QSettings after the call checks that the owner-only mode outlasts
            // QSettings writing the file.
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("account/user"), QStringLiteral("u"));
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                            QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFile::permissions(path) & others, QFileDevice::Permissions());
        QVERIFY(QFile::permissions(path) & QFileDevice::ReadOwner);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        if (existing)
            QCOMPARE(file.readAll(), QByteArray("[account]\n"));
        if (rewrittenBySettings)
            QVERIFY(file.readAll().contains("user=u"));
    }

    void showInExplorerOpensTheFolder()
    {
        QList<QUrl> seen;
        // Records each URL instead of opening it; returning true reports that the open succeeded.
        vorn::setDesktopOpener([&seen](const QUrl &url) {
            seen << url;
            return true;
        });
        QVERIFY(vorn::showInExplorer("reports/abc/分析报告.docx"));
        // The containing folder is opened, not the file: reports/abc is resolved against the
        // working directory into a local-file URL.
        QCOMPARE(seen, QList<QUrl>{QUrl::fromLocalFile(QDir::current().filePath("reports/abc"))});
        // No handler for the folder: the caller is told, to say so.
        vorn::setDesktopOpener([](const QUrl &) { return false; });
        // The opener's false comes back as the result of showInExplorer.
        QVERIFY(!vorn::showInExplorer("reports/abc/分析报告.docx"));
        vorn::setDesktopOpener({});
    }

    void showCenteredPlacesOnPrimaryScreen_data()
    {
        QTest::addColumn<int>("extraWidth");
        QTest::addColumn<int>("extraHeight");
        QTest::newRow("smaller than the screen") << -200 << -100;
        // The window is 5 pixels wider than the screen, so x is -2.5, truncated toward zero to -2;
        // being 10 pixels shorter gives y 5.
        QTest::newRow("five pixels wider truncates toward zero") << 5 << -10;
    }

    void showCenteredPlacesOnPrimaryScreen()
    {
        QFETCH(int, extraWidth);
        QFETCH(int, extraHeight);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QWidget window;
        window.resize(screen.width() + extraWidth, screen.height() + extraHeight);
        vorn::showCentered(&window, true);
        QCOMPARE(window.windowModality(), Qt::ApplicationModal);
        // Half the size difference goes on each side, so x is (screen width - window width) / 2 =
        // -extraWidth / 2.
        QCOMPARE(window.geometry().x(), int(-extraWidth * 0.5));
        QCOMPARE(window.geometry().y(), int(-extraHeight * 0.5));
        QWidget other;
        vorn::showCentered(&other, false);
        QCOMPARE(other.windowModality(), Qt::NonModal);
    }

    void selectedRowsAndColumnWidths()
    {
        QStandardItemModel model(5, 9);
        QTableView view;
        view.setModel(&model);
        QVERIFY(vorn::selectedRows(&view).empty());
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setSelectionMode(QAbstractItemView::MultiSelection);
        view.selectRow(3);
        view.selectRow(1);
        // Rows come back in the order they were selected, not sorted.
        QCOMPARE(vorn::selectedRows(&view), (std::vector<int>{3, 1}));
        // A single cell is not a selected row.
        view.clearSelection();
        view.selectionModel()->select(model.index(2, 1), QItemSelectionModel::Select);
        // Only fully selected rows count; a lone selected cell gives none.
        QVERIFY(vorn::selectedRows(&view).empty());

        vorn::setFinaStatColumnWidths(&view);
        // A fresh view gives the untouched default width, which column 8 must keep.
        const int defaultWidth = QTableView().horizontalHeader()->defaultSectionSize();
        const std::vector<int> widths{100, 200, 100, 100, 100, 80, 200, 400};
        for (int i = 0; i < 8; ++i)
            QCOMPARE(view.columnWidth(i), widths[i]);
        QCOMPARE(view.columnWidth(8), defaultWidth);
    }
};

QTEST_MAIN(TestHelpers)
#include "tst_helpers.moc"
