/*
 * Tests FinaStatChangeForm in two ways: the static helpers periodEndDate and yearRange are called
 * directly with table rows, and real forms are built from a stored FinaStat and inspected through
 * child widgets found by object name. Saving goes to a local test server, either a TestServer with
 * a handler or a ScriptedSession, and its recorded requests show the method and JSON body sent.
 * Rejected saves are seen through the session's recorded messages and the form staying visible.
 */
#include "finastatchangeform.h"

#include "constants.h"
#include "scriptedsession.h"
#include "session.h"
#include "testserver.h"

#include <QComboBox>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

class TestFinaStatChangeForm : public QObject
{
    Q_OBJECT

private slots:
    void periodEndDate_data();
    void periodEndDate();
    void shortStoredPeriodOpens();
    void yearRange_data();
    void yearRange();
    void yearListOfTheForm();
    void descriptionAloneKeepsPeriod_data();
    void descriptionAloneKeepsPeriod();
    void editOpensOnTheStoredPeriod_data();
    void editOpensOnTheStoredPeriod();
    void onlyRenminbiIsSent();
};

void TestFinaStatChangeForm::periodEndDate_data()
{
    // clang-format off
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("period");
    QTest::addColumn<QString>("end");
    // Kind 0 is annual: the year comes from the period argument and the year argument is left
    // empty. Kinds 1, 2 and 3 read the half, quarter or month from the period and the year from
    // the year argument.
    QTest::newRow("annual takes the year from the period combo") << 0 << "" << "2026" << "2026-12-31";
    QTest::newRow("first half") << 1 << "2020" << "上半年" << "2020-06-30";
    QTest::newRow("second half") << 1 << "2020" << "下半年" << "2020-12-31";
    QTest::newRow("second quarter") << 2 << "2024" << "二季度" << "2024-06-30";
    QTest::newRow("fourth quarter") << 2 << "2024" << "四季度" << "2024-12-31";
    QTest::newRow("February of a leap year") << 3 << "2024" << "2月" << "2024-02-28";
    QTest::newRow("May") << 3 << "2023" << "5月" << "2023-05-31";
    QTest::newRow("December") << 3 << "2023" << "12月" << "2023-12-31";
    // A kind outside 0 to 3 falls back to December 31 of the given year.
    QTest::newRow("unknown kind ends the year") << 7 << "2023" << "" << "2023-12-31";
    // clang-format on
}

void TestFinaStatChangeForm::periodEndDate()
{
    QFETCH(int, kind);
    QFETCH(QString, year);
    QFETCH(QString, period);
    QFETCH(QString, end);
    QCOMPARE(QString::fromStdString(
                 FinaStatChangeForm::periodEndDate(kind, year.toStdString(), period.toStdString())),
             end);
}

void TestFinaStatChangeForm::shortStoredPeriodOpens()
{
    vorn::FinaStat record;
    record.period_type = 3;
    record.period = "20";
    // A stored period of only two characters cannot hold a full date; the form must still build
    // and fill its year combo.
    FinaStatChangeForm form(false, std::string(), record, "c1");
    QVERIFY(form.findChild<QComboBox *>("comboYear")->count() > 0);
}

void TestFinaStatChangeForm::yearRange_data()
{
    // clang-format off
    QTest::addColumn<int>("thisYear");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    // The rows fit first = min(1990, shown) and last = max(2029, thisYear + 1, shown): in 2029 the
    // end moves to 2030, a stored 2071 extends it to 2071, and a stored 1985 moves the start to
    // 1985.
    QTest::newRow("a new statement in 2026 lists 1990 to 2029") << 2026 << 2026 << 1990 << 2029;
    QTest::newRow("in 2029 next year is listed") << 2029 << 2029 << 1990 << 2030;
    QTest::newRow("in 2040 the list reaches 2041") << 2040 << 2040 << 1990 << 2041;
    QTest::newRow("a stored 2071 is listed") << 2026 << 2071 << 1990 << 2071;
    QTest::newRow("a stored 2010 keeps the usual range") << 2026 << 2010 << 1990 << 2029;
    QTest::newRow("a stored 1985 starts the list") << 2026 << 1985 << 1985 << 2029;
    // clang-format on
}

void TestFinaStatChangeForm::yearRange()
{
    QFETCH(int, thisYear);
    QFETCH(int, shown);
    QFETCH(int, first);
    QFETCH(int, last);
    const std::pair<int, int> range = FinaStatChangeForm::yearRange(thisYear, shown);
    QCOMPARE(range.first, first);
    QCOMPARE(range.second, last);
}

void TestFinaStatChangeForm::yearListOfTheForm()
{
    // The expected bounds follow the current year: in 2026 last is 2029 and the combo holds 2029 -
    // 1990 + 1 = 40 years.
    const int thisYear = QDateTime::currentDateTimeUtc().date().year();
    const int last = std::max(2029, thisYear + 1);
    // Annual: the years are in the period combo.
    FinaStatChangeForm form(true, "t1", vorn::FinaStat(), "c1");
    auto *years = form.findChild<QComboBox *>("comboPeriod");
    QCOMPARE(years->count(), last - 1990 + 1);
    QCOMPARE(years->itemText(0), QStringLiteral("1990"));
    QCOMPARE(years->itemText(years->count() - 1), QString::number(last));
    QCOMPARE(years->currentText(), QString::number(thisYear));

    // Other kinds: the same years in the year combo.
    vorn::FinaStat quarterly;
    quarterly.period_type = 2;
    // A quarterly record lists its years in comboYear, and the year of the stored date, 2028, is
    // selected.
    quarterly.period = "2028-06-30";
    FinaStatChangeForm quarter(false, std::string(), quarterly, "c1");
    auto *quarterYears = quarter.findChild<QComboBox *>("comboYear");
    QCOMPARE(quarterYears->count(), last - 1990 + 1);
    QCOMPARE(quarterYears->currentText(), QStringLiteral("2028"));

    vorn::FinaStat stored;
    stored.period = "2071-12-31";
    // A stored 2071 lies past the usual last year, so the list is extended to end on it and it is
    // selected.
    FinaStatChangeForm edit(false, std::string(), stored, "c1");
    auto *storedYears = edit.findChild<QComboBox *>("comboPeriod");
    QCOMPARE(storedYears->currentText(), QStringLiteral("2071"));
    QCOMPARE(storedYears->itemText(storedYears->count() - 1), QStringLiteral("2071"));
}

void TestFinaStatChangeForm::descriptionAloneKeepsPeriod_data()
{
    // clang-format off
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("period");
    QTest::addColumn<QString>("name");
    // In both rows the PUT body carries the stored period unchanged. The month row keeps the
    // stored name, while the annual 1985 row expects a name built from the year, which needs 1985
    // to be in the year list.
    QTest::newRow("leap-day month end keeps its name") << 3 << "2024-02-29" << "stored name";
    QTest::newRow("year before 1990 is in the list") << 0 << "1985-12-31" << "1985-年度-资产负债表";
    // clang-format on
}

void TestFinaStatChangeForm::descriptionAloneKeepsPeriod()
{
    QFETCH(int, kind);
    QFETCH(QString, period);
    QFETCH(QString, name);
    testing::TestServer server;
    server.setHandler([](const testing::RecordedRequest &) {
        testing::ScriptedReply reply;
        reply.body = "{}";
        return reply;
    });
    // Point requests at the test server and mark the session as logged in; the token and flag are
    // global, so they are cleared at the end of the test.
    apiRootUrl = server.baseUrl();
    vorn::setApiToken("tok-summary");
    isLoggedIn = true;

    vorn::FinaStat stored;
    stored.id = "s1";
    stored.period_type = static_cast<unsigned>(kind);
    stored.period = period.toStdString();
    stored.name = "stored name";
    FinaStatChangeForm form(false, std::string(), stored, "c1");
    form.findChild<QTextEdit *>("textEditDesc")->setPlainText("new text");
    form.findChild<QPushButton *>("buttonUpdate")->click();
    // The save is sent asynchronously, so QTRY_COMPARE runs the event loop until the server has
    // recorded exactly one request.
    QTRY_COMPARE(server.requests().size(), std::size_t(1));
    const testing::RecordedRequest put = server.requests().front();
    QCOMPARE(QString::fromStdString(put.method), QStringLiteral("PUT"));
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(put.body)).object();
    QCOMPARE(body.value("period").toString(), period);
    QCOMPARE(body.value("name").toString(), name);
    QCOMPARE(body.value("desc").toString(), QStringLiteral("new text"));
    vorn::setApiToken(std::string());
    isLoggedIn = false;
}

void TestFinaStatChangeForm::editOpensOnTheStoredPeriod_data()
{
    // clang-format off
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("year");   // the year's entry; annual: the one in the period combo
    QTest::addColumn<QString>("period"); // the period's entry; annual: none
    QTest::newRow("month end of May") << 3 << "2023-05-31" << "2023" << "5月";
    // 2024-02-29 equals none of the month ends the form computes, so the month combo stays on its
    // first entry.
    QTest::newRow("leap day matches no month: the first stays") << 3 << "2024-02-29" << "2024" << "1月";
    QTest::newRow("half year ending in June") << 1 << "2022-06-30" << "2022" << "上半年";
    QTest::newRow("half year ending the year") << 1 << "2022-12-31" << "2022" << "下半年";
    // Only a June 30 end selects the first half; any other date, such as September 30, selects the
    // second.
    QTest::newRow("half year on any other date") << 1 << "2022-09-30" << "2022" << "下半年";
    QTest::newRow("third quarter") << 2 << "2021-09-30" << "2021" << "三季度";
    QTest::newRow("annual") << 0 << "2019-12-31" << "2019" << "";
    // clang-format on
}

void TestFinaStatChangeForm::editOpensOnTheStoredPeriod()
{
    QFETCH(int, kind);
    QFETCH(QString, stored);
    QFETCH(QString, year);
    QFETCH(QString, period);
    vorn::FinaStat record;
    record.period_type = static_cast<unsigned>(kind);
    record.period = stored.toStdString();
    FinaStatChangeForm form(false, std::string(), record, "c1");
    auto *years = form.findChild<QComboBox *>("comboYear");
    auto *periods = form.findChild<QComboBox *>("comboPeriod");
    QCOMPARE(form.findChild<QComboBox *>("comboPeriodType")->currentIndex(), kind);
    // Annual records hide comboYear and its label and show the year in comboPeriod instead.
    if (kind == 0) {
        QVERIFY(years->isHidden());
        QVERIFY(form.findChild<QLabel *>("labelYear")->isHidden());
        QCOMPARE(periods->currentText(), year);
    } else {
        QVERIFY(!years->isHidden());
        QCOMPARE(years->currentText(), year);
        QCOMPARE(periods->currentText(), period);
    }
}

void TestFinaStatChangeForm::onlyRenminbiIsSent()
{
    testing::ScriptedSession session("tok-summary");
    // Only this PUT is scripted, and the request count below checks that the rejected save never
    // reached the server.
    session.server.reply("PUT", "/fina-stat-list/s1/", {200, "{}"});
    vorn::FinaStat stored;
    stored.id = "s1";
    stored.period_type = 3;
    stored.period = "2023-05-31";
    FinaStatChangeForm form(false, std::string(), stored, "c1");
    // The form is shown so that isVisible tells whether a save closed it.
    form.show();
    auto *currency = form.findChild<QComboBox *>("comboCurrencyType");
    auto *save = form.findChild<QPushButton *>("buttonUpdate");
    currency->setCurrentText(QStringLiteral("美金"));
    save->click();
    // A currency other than renminbi yields exactly one warning message and leaves the form open.
    QCOMPARE(session.messages.texts(), QStringList{QString::fromStdString(msgOnlyRmbSupported)});
    QVERIFY(form.isVisible());

    // The save that follows is the first request the server sees.
    currency->setCurrentText(QStringLiteral("人民币"));
    save->click();
    // A successful save hides the form; the message count still being 1 shows that it adds no
    // message of its own.
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(session.server.requestCount(), std::size_t(1));
    QCOMPARE(session.server.requests().front().method, std::string("PUT"));
    QCOMPARE(session.messages.count(), 1);
}

QTEST_MAIN(TestFinaStatChangeForm)
#include "tst_finastatchangeform.moc"
