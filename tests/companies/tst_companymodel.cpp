/*
 * Checks CompanyModel through its public model interface: small fixtures build one company and
 * lookup lists of trades and stock markets, and each test fills a fresh model with them and reads
 * cells, headers or companies back. The cells rows change one company field at a time to reach
 * each fallback text. Other tests show that the trade list is consulted only when a cell is read,
 * that replacing the company list resets the model, and that QAbstractItemModelTester accepts the
 * model across fills and clears.
 */
#include "companymodel.h"
#include "helpers.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Base company for every test: trade_code 3 and stock_market 22 match ids in trades() and
// markets(), and create_time is an ISO UTC string that the time column converts.
vorn::Company company()
{
    vorn::Company c;
    c.id = "c1";
    c.name = "甲公司";
    c.trade_code = 3;
    c.stock_market = 22;
    c.create_time = "2026-03-01T08:30:00Z";
    c.desc = "简介";
    c.official_approved = true;
    return c;
}

// Two trades share id 3, in the order other, first, twin, so the row expecting the first trade's
// name shows that the lookup takes the earliest match in list order.
std::vector<vorn::Trade> trades()
{
    vorn::Trade first;
    first.id = 3;
    first.name = "批发和零售业";
    vorn::Trade twin = first;
    twin.name = "同号的第二个";
    vorn::Trade other;
    other.id = 1;
    other.name = "一般企业";
    return {other, first, twin};
}

std::vector<vorn::StockMarket> markets()
{
    vorn::StockMarket unlisted;
    unlisted.id = 22;
    unlisted.name = "未上市";
    return {unlisted};
}

} // namespace

class TestCompanyModel : public QObject
{
    Q_OBJECT

private slots:
    void cells_data();
    void cells();
    void headers();
    void lookupListsChangeNothingUntilRead();
    void companyAtOutOfRangeThrows();
    void passesTheModelTester();
};

void TestCompanyModel::cells_data()
{
    // clang-format off
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");
    // The expected time goes through the same conversion helper, so the row holds in any local
    // time zone.
    const QVariant localTime = QString::fromStdString(vorn::isoToLocalTimeText("2026-03-01T08:30:00Z"));
    QTest::newRow("id") << "" << 0 << int(Qt::DisplayRole) << QVariant("c1");
    QTest::newRow("name") << "" << 1 << int(Qt::DisplayRole) << QVariant("甲公司");
    QTest::newRow("first trade of that id names it") << "" << 2 << int(Qt::DisplayRole) << QVariant("批发和零售业");
    QTest::newRow("stock market by id") << "" << 3 << int(Qt::DisplayRole) << QVariant("未上市");
    QTest::newRow("time as local text") << "" << 4 << int(Qt::DisplayRole) << localTime;
    QTest::newRow("description") << "" << 5 << int(Qt::DisplayRole) << QVariant("简介");
    QTest::newRow("certified") << "" << 6 << int(Qt::DisplayRole) << QVariant("是");
    QTest::newRow("not certified") << "uncertified" << 6 << int(Qt::DisplayRole) << QVariant("否");
    // Ids 99 and 5 match no entry in the lookup lists, and an empty create_time cannot be
    // converted; each case yields a fixed text instead of an empty cell.
    QTest::newRow("unknown trade") << "unknown trade" << 2 << int(Qt::DisplayRole) << QVariant("error id, todo");
    QTest::newRow("unknown stock market") << "unknown market" << 3 << int(Qt::DisplayRole) << QVariant("error id, todo");
    QTest::newRow("empty time") << "no time" << 4 << int(Qt::DisplayRole) << QVariant("**时间格式化或转换错误**");
    // Only columns 0 to 6 exist, so column 7 gives an invalid QVariant, and so does any role other
    // than the display role.
    QTest::newRow("edit role") << "" << 1 << int(Qt::EditRole) << QVariant();
    QTest::newRow("column beyond the table") << "" << 7 << int(Qt::DisplayRole) << QVariant();
    // clang-format on
}

void TestCompanyModel::cells()
{
    QFETCH(QString, change);
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(QVariant, expected);
    vorn::Company c = company();
    if (change == "uncertified")
        c.official_approved = false;
    else if (change == "unknown trade")
        c.trade_code = 99;
    else if (change == "unknown market")
        c.stock_market = 5;
    else if (change == "no time")
        c.create_time.clear();
    CompanyModel model;
    model.setTradeList(trades());
    model.setStockMarketList(markets());
    model.setCompanyList({c});
    QCOMPARE(model.data(model.index(0, column), role), expected);
}

void TestCompanyModel::headers()
{
    CompanyModel model;
    QCOMPARE(model.columnCount(), 7);
    QStringList titles;
    for (int section = 0; section < 7; ++section)
        titles << model.headerData(section, Qt::Horizontal).toString();
    QCOMPARE(titles,
             (QStringList{"公司id", "公司名", "行业", "股票市场", "创建时间", "简介", "官方认证"}));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

void TestCompanyModel::lookupListsChangeNothingUntilRead()
{
    CompanyModel model;
    model.setCompanyList({company()});
    // Without a trade list, trade code 3 finds nothing and the column shows the unknown-id text.
    QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("error id, todo"));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setTradeList(trades());
    // Setting the trade list emits neither modelReset nor dataChanged, yet the next read uses it,
    // so attached views see the names only when they read the cell again.
    QCOMPARE(reset.count() + changed.count(), 0);
    QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("批发和零售业"));
    model.setCompanyList({});
    // Replacing the company list, even with an empty one, emits exactly one reset.
    QCOMPARE(reset.count(), 1);
}

void TestCompanyModel::companyAtOutOfRangeThrows()
{
    CompanyModel model;
    model.setCompanyList({company()});
    QCOMPARE(model.companyAt(0).name, std::string("甲公司"));
    // Index 1 is one past the single company.
    QVERIFY_EXCEPTION_THROWN(model.companyAt(1), std::out_of_range);
}

void TestCompanyModel::passesTheModelTester()
{
    CompanyModel model;
    // The tester is attached before any change so it checks every reset that follows; two equal
    // companies and then an empty list cover duplicate rows and a drop to zero rows.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setTradeList(trades());
    model.setCompanyList({company(), company()});
    model.setCompanyList({});
}

QTEST_MAIN(TestCompanyModel)
#include "tst_companymodel.moc"
