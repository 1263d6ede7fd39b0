/*
 * Tests the tree model that shows a FinaStatDetailTemplateTreeItem tree in eight columns. The
 * model is handed a root with setRootItem and does not own it: each test keeps the tree in a
 * unique_ptr, and the tests with a tester attached reset the root to nullptr before that tree is
 * freed. threeLevels builds a small tree with sum, hand-entered and unknown compute modes, and
 * withFormulas adds formula rows on top of it. The tests cover the empty model,
 * QAbstractItemModelTester, parenthood only under column zero, headers, flags and roles, and the
 * role rules of setData. They also check that amount changes caused by row inserts or removals are
 * signalled only after the rows have come or gone.
 */
#include "finastatdetailtemplatetreeitem.h"
#include "finastatdetailtemplatetreemodel.h"

#include <QAbstractItemModelTester>
#include <QFont>
#include <QtTest>

#include <map>
#include <memory>

namespace {

using Item = FinaStatDetailTemplateTreeItem;

// Each node gets id "id-" plus its code, a stored amount of 10, and the given parent code and
// compute mode. The remaining arguments are fixed.
FinaStatDetailTemplateTreeItem *node(const std::string &code, const std::string &parent, int mode)
{
    return new FinaStatDetailTemplateTreeItem("id-" + code, "项目" + code, code, 10, parent, true,
                                              "", mode, false, "", 0, "s1", "", 1);
}

// root > a > (a1 > a11, a2), b
std::unique_ptr<FinaStatDetailTemplateTreeItem> threeLevels()
{
    // The invisible root has an empty code. The model shows its children as the top-level rows.
    auto root = std::make_unique<FinaStatDetailTemplateTreeItem>(
        "999999999999999", "rootItem(invisible)", "", 0, "", true, "temp_formula", 0, true,
        "temp_desc", 100, "s1", "2020-01-11T01:00:00Z", 1);
    // Mode 0 makes a a sum. a2 has mode 5, an unknown mode, and b has mode 1, entered by hand.
    auto *a = node("a", "", 0);
    auto *a1 = node("a1", "a", 0);
    a1->appendChild(node("a11", "a1", 1));
    a->appendChild(a1);
    a->appendChild(node("a2", "a", 5));
    root->appendChild(a);
    root->appendChild(node("b", "", 1));
    return root;
}

// root > a > (a1 > a11, a2, a3 = {{a1}} * 2), b = {{a3}} + 1
std::unique_ptr<FinaStatDetailTemplateTreeItem> withFormulas()
{
    auto root = threeLevels();
    FinaStatDetailTemplateTreeItem *a = root->child(0);
    FinaStatDetailTemplateTreeItem *b = root->child(1);
    auto *a3 = node("a3", "a", FinaStatDetailTemplateTreeItem::ByFormula);
    a3->formula = "{{a1}} * 2";
    a->appendChild(a3);
    b->compute_mode = FinaStatDetailTemplateTreeItem::ByFormula;
    b->formula = "{{a3}} + 1";
    // compute_mode and formula are written straight into b's fields, so changed() is called
    // afterwards to let the item take them in. a3 gets its formula before it is appended.
    b->changed();
    return root;
}

// Maps each item's address to its code, walking the tree in pre-order. Removed items are missing
// from a map built after a change, so a missing address marks a row that went.
void collectNodes(FinaStatDetailTemplateTreeItem *item, std::map<const void *, std::string> &codes)
{
    codes[item] = item->code;
    for (int i = 0; i < item->childCount(); ++i)
        collectNodes(item->child(i), codes);
}

using RowsChange = bool (*)(FinaStatDetailTemplateTreeModel &model, const QModelIndex &a);

} // namespace

// Registering the function-pointer type lets a QTest data column hold a row change.
Q_DECLARE_METATYPE(RowsChange)

class TestFinaStatDetailTemplateTreeModel : public QObject
{
    Q_OBJECT

private slots:
    void withoutRootEverythingIsEmpty();
    void passesTheModelTester();
    void childrenHangOnlyUnderColumnZero();
    void headersFlagsAndRoles();
    void setDataWritesOnlyTheEditRole();
    void rowsChangedByAnInsertOrRemovalAreSignalledAfterIt_data();
    void rowsChangedByAnInsertOrRemovalAreSignalledAfterIt();
};

// Without a root the model has no rows or valid indexes, and inserts, removals and setData all
// fail. Its column count stays at eight.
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
    // The tester is attached before setRootItem, so it also checks the reset that installs the
    // root.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRootItem(root.get());
    QCOMPARE(model.rowCount(), 2);
    const QModelIndex a = model.index(0, 0);
    QCOMPARE(model.rowCount(a), 2);
    const QModelIndex a1 = model.index(0, 0, a);
    // The parent of a row is the column-0 index of its parent row, whatever column the child index
    // is in.
    QCOMPARE(model.parent(model.index(0, Item::ComputeModeColumn, a1)), a1);
    QCOMPARE(model.parent(a1), a);
    QVERIFY(!model.parent(a).isValid());
    QVERIFY(model.insertRows(1, 2, a));
    // Newly inserted rows show "temp_name" as their name.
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
    // CodeColumn and SignColumn cells have no children. Only a column-0 index can be a parent.
    QVERIFY(!model.index(0, Item::ComputeModeColumn, model.index(0, Item::CodeColumn)).isValid());
    QCOMPARE(model.rowCount(model.index(0, Item::SignColumn)), 0);
    QVERIFY(!model.index(5, 0).isValid());
}

void TestFinaStatDetailTemplateTreeModel::headersFlagsAndRoles()
{
    auto root = threeLevels();
    FinaStatDetailTemplateTreeModel model;
    model.setRootItem(root.get());
    // Column 2 is the amount column. Vertical headers and section 8, past the last of the eight
    // columns, give an invalid variant.
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("数值金额"));
    QVERIFY(!model.headerData(2, Qt::Vertical).isValid());
    QVERIFY(!model.headerData(8, Qt::Horizontal).isValid());
    const QModelIndex b = model.index(1, 0);
    QVERIFY(model.flags(b.siblingAtColumn(Item::AmountColumn)) & Qt::ItemIsEditable);
    QVERIFY(!(model.flags(b.siblingAtColumn(Item::CodeColumn)) & Qt::ItemIsEditable));
    // Only an amount entered by hand is typed: a sum and an unknown mode are computed.
    const QModelIndex a = model.index(0, 0);
    QVERIFY(!(model.flags(a.siblingAtColumn(Item::AmountColumn)) & Qt::ItemIsEditable));
    QVERIFY(!(model.flags(model.index(1, Item::AmountColumn, a)) & Qt::ItemIsEditable));
    QCOMPARE(model.data(b, Qt::FontRole).value<QFont>().pixelSize(), 18);
    QVERIFY(!model.data(b, Qt::ToolTipRole).isValid());
    // The amount is shown with two decimals, so a stored 10 becomes "10.00".
    QCOMPARE(model.data(b.siblingAtColumn(Item::AmountColumn), Qt::EditRole).toString(),
             QStringLiteral("10.00"));
    // a2's unknown mode 5 is shown as hand input, yet its amount is not editable, as checked
    // above.
    QCOMPARE(model.index(1, Item::ComputeModeColumn, model.index(0, 0)).data().toString(),
             QStringLiteral("手工输入"));
    // A leaf says it has no children until it has some.
    QVERIFY(model.flags(b) & Qt::ItemNeverHasChildren);
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemNeverHasChildren));
    // ItemNeverHasChildren follows the current child count. Once b gets a row it loses the flag,
    // and the new row, a leaf, has it.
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
    // A DisplayRole write is refused and changes nothing. Only EditRole writes, and it emits
    // exactly one dataChanged.
    QVERIFY(!model.setData(name, "新名称", Qt::DisplayRole));
    QCOMPARE(name.data().toString(), QStringLiteral("项目b"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(model.setData(name, "新名称", Qt::EditRole));
    QCOMPARE(name.data().toString(), QStringLiteral("新名称"));
    QCOMPARE(changed.count(), 1);

    // A computed amount takes nothing, also when written past the view.
    const QModelIndex sum = model.index(0, Item::AmountColumn);
    // setData refuses a write to a's computed amount even without a view. stored_value stays 10,
    // and no signal is emitted.
    QVERIFY(!model.setData(sum, "9999", Qt::EditRole));
    QCOMPARE(sum.data().toString(), QStringLiteral("10.00"));
    QCOMPARE(root->child(0)->stored_value, 10.0);
    QCOMPARE(changed.count(), 1);
}

void TestFinaStatDetailTemplateTreeModel::rowsChangedByAnInsertOrRemovalAreSignalledAfterIt_data()
{
    // Each data row holds a change applied under row a, the codes that must be among the signalled
    // rows, and the codes that must be gone from the tree and never signalled.
    QTest::addColumn<RowsChange>("change");
    QTest::addColumn<QStringList>("signalled"); // rows whose amounts changed
    QTest::addColumn<QStringList>("gone");

    QTest::newRow("two rows inserted under a sum")
        << RowsChange([](FinaStatDetailTemplateTreeModel &model, const QModelIndex &a) {
               // The two new rows change the amount of the sum a.
               return model.insertRows(1, 2, a);
           })
        << QStringList{"a"} << QStringList();
    QTest::newRow("rows removed that a formula names")
        << RowsChange([](FinaStatDetailTemplateTreeModel &model, const QModelIndex &a) {
               // Removing rows 0 and 1 takes out a1 with its child a11, and a2. a3's formula names
               // a1, so a3 changes, and b changes in turn because its formula names a3.
               return model.removeRows(0, 2, a);
           })
        << QStringList{"a", "a3", "b"} << QStringList{"a1", "a11", "a2"};
    QTest::newRow("rows removed with the formula that names them")
        << RowsChange([](FinaStatDetailTemplateTreeModel &model, const QModelIndex &a) {
               // Removing rows 0 to 2 also takes out a3. b's formula named a3, so b is signalled.
               return model.removeRows(0, 3, a);
           })
        << QStringList{"a", "b"} << QStringList{"a1", "a11", "a2", "a3"};
}

// An insert or removal changes amounts that rows show (a sum, a formula naming a code that went);
// their rows are signalled once the rows have come or gone, never in between, and a row removed
// is never signalled.
void TestFinaStatDetailTemplateTreeModel::rowsChangedByAnInsertOrRemovalAreSignalledAfterIt()
{
    QFETCH(RowsChange, change);
    QFETCH(QStringList, signalled);
    QFETCH(QStringList, gone);
    auto root = withFormulas();
    FinaStatDetailTemplateTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRootItem(root.get());
    const QModelIndex a = model.index(0, 0);
    // As a view showing every row reads them.
    std::map<const void *, std::string> before;
    // Every item's amount is read once so that values are in place before the change.
    collectNodes(root.get(), before);
    for (const auto &entry : before)
        static_cast<const FinaStatDetailTemplateTreeItem *>(entry.first)->data(Item::AmountColumn);
    // a11 gives a1 = 10, then a3 = {{a1}} * 2 = 20, and b = {{a3}} + 1 = 21.
    QCOMPARE(model.index(1, Item::AmountColumn).data().toString(), QStringLiteral("21.00"));

    // changingRows is set by the about-to-insert and about-to-remove signals and cleared by the
    // matching done signals. Any dataChanged that arrives while it is set marks
    // signalledMeanwhile.
    bool changingRows = false;
    bool signalledMeanwhile = false;
    std::vector<const void *> changed;
    for (auto begin :
         {&QAbstractItemModel::rowsAboutToBeInserted, &QAbstractItemModel::rowsAboutToBeRemoved})
        connect(&model, begin, this, [&] { changingRows = true; });
    for (auto end : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&model, end, this, [&] { changingRows = false; });
    connect(&model, &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex &from, const QModelIndex &to) {
                signalledMeanwhile |= changingRows;
                QCOMPARE(from.row(), to.row());
                // Each dataChanged must cover one row. Its internal pointer is compared against
                // the addresses that collectNodes records.
                changed.push_back(from.internalPointer());
            });
    QVERIFY(change(model, a));
    QVERIFY(!signalledMeanwhile);

    std::map<const void *, std::string> after;
    collectNodes(root.get(), after);
    QStringList signalledCodes;
    for (const void *item : changed) {
        // The after map holds only items still in the tree, so a signalled address that is missing
        // from it belongs to a removed row.
        QVERIFY2(after.count(item), "a removed row was signalled");
        signalledCodes << QString::fromStdString(after[item]);
    }
    for (const QString &code : signalled)
        QVERIFY2(signalledCodes.contains(code), qPrintable(code));
    for (const QString &code : gone) {
        QVERIFY(!signalledCodes.contains(code));
        QVERIFY(!root->findItemByCode(code.toStdString()));
    }
    // The root is detached before the unique_ptr frees the tree that the tester still watches.
    model.setRootItem(nullptr);
}

QTEST_MAIN(TestFinaStatDetailTemplateTreeModel)
#include "tst_finastatdetailtemplatetreemodel.moc"
