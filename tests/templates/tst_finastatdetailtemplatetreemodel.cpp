#include "finastatdetailtemplatetreeitem.h"
#include "finastatdetailtemplatetreemodel.h"

#include <QAbstractItemModelTester>
#include <QFont>
#include <QtTest>

#include <memory>

namespace {

FinaStatDetailTemplateTreeItem *node(const std::string &code, const std::string &parent, int mode)
{
    return new FinaStatDetailTemplateTreeItem("id-" + code, "项目" + code, code, 10, parent, true,
                                              "", mode, false, "", 0, "s1", "", 1);
}

// root > a > (a1 > a11, a2), b
std::unique_ptr<FinaStatDetailTemplateTreeItem> threeLevels()
{
    auto root = std::make_unique<FinaStatDetailTemplateTreeItem>(
        "999999999999999", "rootItem(invisible)", "", 0, "", true, "temp_formula", 0, true,
        "temp_desc", 100, "s1", "2020-01-11T01:00:00Z", 1);
    auto *a = node("a", "", 0);
    auto *a1 = node("a1", "a", 0);
    a1->appendChild(node("a11", "a1", 1));
    a->appendChild(a1);
    a->appendChild(node("a2", "a", 5));
    root->appendChild(a);
    root->appendChild(node("b", "", 1));
    return root;
}

} // namespace

class TestFinaStatDetailTemplateTreeModel : public QObject
{
    Q_OBJECT

private slots:
    void withoutRootEverythingIsEmpty();
    void passesTheModelTester();
    void childrenHangOnlyUnderColumnZero();
    void headersFlagsAndRoles();
    void setDataWritesOnlyTheEditRole();
};

void TestFinaStatDetailTemplateTreeModel::withoutRootEverythingIsEmpty()
{
    FinaStatDetailTemplateTreeModel model;
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.index(0, 0).isValid());
    QVERIFY(!model.insertRows(0, 1));
    QVERIFY(!model.removeRows(0, 1));
    QVERIFY(!model.setData(QModelIndex(), "x", Qt::EditRole));
    QCOMPARE(model.columnCount(), 8);
}

void TestFinaStatDetailTemplateTreeModel::passesTheModelTester()
{
    auto root = threeLevels();
    FinaStatDetailTemplateTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRootItem(root.get());
    QCOMPARE(model.rowCount(), 2);
    const QModelIndex a = model.index(0, 0);
    QCOMPARE(model.rowCount(a), 2);
    const QModelIndex a1 = model.index(0, 0, a);
    QCOMPARE(model.parent(model.index(0, 3, a1)), a1);
    QCOMPARE(model.parent(a1), a);
    QVERIFY(!model.parent(a).isValid());
    QVERIFY(model.insertRows(1, 2, a));
    QCOMPARE(model.index(1, 0, a).data().toString(), QStringLiteral("temp_name"));
    QVERIFY(model.removeRows(1, 2, a));
    QCOMPARE(model.rowCount(a), 2);
    model.setRootItem(nullptr);
}

void TestFinaStatDetailTemplateTreeModel::childrenHangOnlyUnderColumnZero()
{
    auto root = threeLevels();
    FinaStatDetailTemplateTreeModel model;
    model.setRootItem(root.get());
    QVERIFY(!model.index(0, 3, model.index(0, 1)).isValid());
    QCOMPARE(model.rowCount(model.index(0, 4)), 0);
    QVERIFY(!model.index(5, 0).isValid());
}

void TestFinaStatDetailTemplateTreeModel::headersFlagsAndRoles()
{
    auto root = threeLevels();
    FinaStatDetailTemplateTreeModel model;
    model.setRootItem(root.get());
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("数值金额"));
    QVERIFY(!model.headerData(2, Qt::Vertical).isValid());
    QVERIFY(!model.headerData(8, Qt::Horizontal).isValid());
    const QModelIndex b = model.index(1, 0);
    QVERIFY(model.flags(b.siblingAtColumn(2)) & Qt::ItemIsEditable);
    QVERIFY(!(model.flags(b.siblingAtColumn(1)) & Qt::ItemIsEditable));
    // Only an amount entered by hand is typed: a sum and an unknown mode are computed.
    const QModelIndex a = model.index(0, 0);
    QVERIFY(!(model.flags(a.siblingAtColumn(2)) & Qt::ItemIsEditable));
    QVERIFY(!(model.flags(model.index(1, 2, a)) & Qt::ItemIsEditable));
    QCOMPARE(model.data(b, Qt::FontRole).value<QFont>().pixelSize(), 18);
    QVERIFY(!model.data(b, Qt::ToolTipRole).isValid());
    QCOMPARE(model.data(b.siblingAtColumn(2), Qt::EditRole).toString(), QStringLiteral("10.00"));
    QCOMPARE(model.index(1, 3, model.index(0, 0)).data().toString(), QStringLiteral("手工输入"));
    // A leaf says it has no children until it has some.
    QVERIFY(model.flags(b) & Qt::ItemNeverHasChildren);
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemNeverHasChildren));
    QVERIFY(model.insertRows(0, 1, b));
    QVERIFY(!(model.flags(b) & Qt::ItemNeverHasChildren));
    QVERIFY(model.flags(model.index(0, 0, b)) & Qt::ItemNeverHasChildren);
}

void TestFinaStatDetailTemplateTreeModel::setDataWritesOnlyTheEditRole()
{
    auto root = threeLevels();
    FinaStatDetailTemplateTreeModel model;
    model.setRootItem(root.get());
    const QModelIndex name = model.index(1, 0);
    QVERIFY(!model.setData(name, "新名称", Qt::DisplayRole));
    QCOMPARE(name.data().toString(), QStringLiteral("项目b"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(model.setData(name, "新名称", Qt::EditRole));
    QCOMPARE(name.data().toString(), QStringLiteral("新名称"));
    QCOMPARE(changed.count(), 1);

    // A computed amount takes nothing, also when written past the view.
    const QModelIndex sum = model.index(0, 2);
    QVERIFY(!model.setData(sum, "9999", Qt::EditRole));
    QCOMPARE(sum.data().toString(), QStringLiteral("10.00"));
    QCOMPARE(root->child(0)->stored_value, 10.0);
    QCOMPARE(changed.count(), 1);
}

QTEST_MAIN(TestFinaStatDetailTemplateTreeModel)
#include "tst_finastatdetailtemplatetreemodel.moc"
