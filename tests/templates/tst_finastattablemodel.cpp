/*
 * Tests FinaStatTableModel, a flat nine-column table of statement records. The bool passed to the
 * constructor picks template columns (trade, template kind, official check) or statement columns
 * (period kind, period, currency). setTrades supplies the names used for the trade column, and
 * setItems replaces all rows. Codes the model does not know produce a warning and fallback text.
 */
#include "finastattablemodel.h"

#include <QAbstractItemModelTester>
#include <QtTest>

#include <stdexcept>

namespace {

// Builds a record with fixed fields and the given type and trade. create_time cannot be parsed as
// a time, so column 7 shows its error text.
vorn::FinaStat stat(int type, int trade)
{
    vorn::FinaStat s;
    s.id = "a1";
    s.name = "一般企业资产负债表";
    s.type = static_cast<std::uint32_t>(type);
    s.trade = static_cast<std::uint32_t>(trade);
    s.period_type = 1;
    s.period = "2023-06-30";
    s.currency_type = 7;
    s.is_listed_company_template = true;
    s.official_release = true;
    s.create_user_name = "官方";
    s.create_time = "not a time";
    s.desc = "适用于一般企业";
    return s;
}

// The single trade has id 4, so a record with trade 4 resolves to this name.
std::vector<vorn::Trade> trades()
{
    vorn::Trade t;
    t.id = 4;
    t.name = "制造业";
    return {t};
}

} // namespace

class TestFinaStatTableModel : public QObject
{
    Q_OBJECT

private slots:
    void cells_data();
    void cells();
    void headers_data();
    void headers();
    void emptyListStillHasNineColumns();
    void onlyDisplayRoleAndHorizontalHeader();
    void unknownKindsFallBackAndWarn();
    void getItemGivesTheModelsOwnRecord();
    void passesTheModelTester();
};

void TestFinaStatTableModel::cells_data()
{
    // clang-format off
    QTest::addColumn<bool>("templateMode");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::newRow("id") << true << 0 << "a1";
    QTest::newRow("kind") << true << 2 << "资产负债表";
    QTest::newRow("template: trade by id") << true << 3 << "制造业";
    // is_listed_company_template being true shows as the consolidated-statement template kind.
    QTest::newRow("template: listed-company template") << true << 4 << "合并报表模板";
    QTest::newRow("template: official") << true << 5 << "是";
    QTest::newRow("statement: period kind") << false << 3 << "半年报";
    QTest::newRow("statement: period") << false << 4 << "2023-06-30";
    // currency_type 7 is still shown as RMB.
    QTest::newRow("statement: any currency shows RMB") << false << 5 << "人民币";
    QTest::newRow("creator") << false << 6 << "官方";
    QTest::newRow("unreadable time") << true << 7 << "**时间格式化或转换错误**";
    QTest::newRow("description") << true << 8 << "适用于一般企业";
    // clang-format on
}

void TestFinaStatTableModel::cells()
{
    QFETCH(bool, templateMode);
    QFETCH(int, column);
    QFETCH(QString, text);
    FinaStatTableModel model(templateMode, nullptr);
    model.setTrades(trades());
    model.setItems({stat(0, 4)});
    // Trades are set before the items, so the trade column can resolve id 4.
    QCOMPARE(model.data(model.index(0, column)).toString(), text);
}

void TestFinaStatTableModel::headers_data()
{
    // clang-format off
    QTest::addColumn<bool>("templateMode");
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("statements") << false << QStringList{"报表id", "报表名称", "类型", "会计期间类型", "会计期间", "货币", "创建者", "创建时间", "简介"};
    QTest::newRow("templates") << true << QStringList{"报表id", "报表模板名称", "类型", "行业", "模板类型", "官方验证", "创建者", "创建时间", "简介"};
    // clang-format on
}

void TestFinaStatTableModel::headers()
{
    QFETCH(bool, templateMode);
    QFETCH(QStringList, titles);
    FinaStatTableModel model(templateMode, nullptr);
    QStringList shown;
    for (int section = 0; section < model.columnCount(); ++section)
        shown << model.headerData(section, Qt::Horizontal).toString();
    QCOMPARE(shown, titles);
    // ignoreMessage has to come before the call. Section 9, past the nine columns, logs a warning
    // and returns an invalid variant.
    QTest::ignoreMessage(QtWarningMsg, "unexpected column happened.");
    QVERIFY(!model.headerData(9, Qt::Horizontal).isValid());
}

void TestFinaStatTableModel::emptyListStillHasNineColumns()
{
    FinaStatTableModel model(true, nullptr);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 9);
}

void TestFinaStatTableModel::onlyDisplayRoleAndHorizontalHeader()
{
    FinaStatTableModel model(true, nullptr);
    model.setItems({stat(0, 4)});
    // Only DisplayRole and horizontal headers give data, and cells are never editable.
    QVERIFY(!model.data(model.index(0, 1), Qt::ToolTipRole).isValid());
    QVERIFY(!model.data(QModelIndex()).isValid());
    QVERIFY(!model.headerData(1, Qt::Vertical).isValid());
    QVERIFY(!model.headerData(1, Qt::Horizontal, Qt::EditRole).isValid());
    QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
}

void TestFinaStatTableModel::unknownKindsFallBackAndWarn()
{
    FinaStatTableModel model(false, nullptr);
    vorn::FinaStat odd = stat(7, 99);
    // Casting -1 gives the largest uint32, which is not a known period type.
    odd.period_type = static_cast<std::uint32_t>(-1);
    model.setItems({odd});
    QTest::ignoreMessage(QtWarningMsg, "unexpected type code happened.");
    // An unknown type falls back to the balance-sheet text and an unknown period type to the
    // annual-report text, each after a warning.
    QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("资产负债表"));
    QTest::ignoreMessage(QtWarningMsg, "unexpected period type code happened.");
    QCOMPARE(model.data(model.index(0, 3)).toString(), QStringLiteral("年报"));

    FinaStatTableModel templates(true, nullptr);
    templates.setItems({odd});
    QTest::ignoreMessage(QtWarningMsg, "unexpected type code happened.");
    templates.data(templates.index(0, 2));
    QCOMPARE(templates.data(templates.index(0, 3)).toString(), QStringLiteral("error id, todo"));
}

void TestFinaStatTableModel::getItemGivesTheModelsOwnRecord()
{
    FinaStatTableModel model(true, nullptr);
    model.setTrades(trades());
    model.setItems({stat(0, 4), stat(1, 4)});
    // getItem returns a pointer into the model's own storage, so renaming through it shows up in
    // data(). Index 2 past the two rows throws std::out_of_range.
    vorn::FinaStat *second = model.getItem(1);
    QCOMPARE(second->type, 1u);
    second->name = "改过的名称";
    QCOMPARE(model.data(model.index(1, 1)).toString(), QStringLiteral("改过的名称"));
    QVERIFY_EXCEPTION_THROWN(model.getItem(2), std::out_of_range);
}

void TestFinaStatTableModel::passesTheModelTester()
{
    FinaStatTableModel model(true, nullptr);
    model.setTrades(trades());
    // The tester is attached before setItems, so it checks the change to three rows and the change
    // back to none.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setItems({stat(0, 4), stat(2, 4), stat(3, 4)});
    model.setItems({});
}

QTEST_GUILESS_MAIN(TestFinaStatTableModel)
#include "tst_finastattablemodel.moc"
