// The parent lookup of the line-item add and edit forms: surrounding white space ignored, case
// kept, and the first match in pre-order from the invisible root.
#include "finastatdetailtemplateitemform.h"
#include "finastatdetailtemplatetreeitem.h"

#include <QtTest>

#include <memory>

namespace {

FinaStatDetailTemplateTreeItem *node(const std::string &id, const std::string &code)
{
    return new FinaStatDetailTemplateTreeItem(id, "项目" + id, code, 0, "", true, "", 1, false, "",
                                              0, "s1", "", 1);
}

// root > (x > deep "dup"), " ldzc\t", "HBZJ", later "dup"
std::unique_ptr<FinaStatDetailTemplateTreeItem> tree()
{
    auto root = std::make_unique<FinaStatDetailTemplateTreeItem>(
        "root", "rootItem(invisible)", "", 0, "", true, "", 0, true, "", 100, "s1", "", 1);
    auto *x = node("x", "x");
    x->appendChild(node("deep", "dup"));
    root->appendChild(x);
    root->appendChild(node("blanks", " ldzc\t"));
    root->appendChild(node("upper", "HBZJ"));
    root->appendChild(node("later", "dup"));
    return root;
}

} // namespace

class TestFinaStatDetailTemplateItemForm : public QObject
{
    Q_OBJECT

private slots:
    void parentLookup_data();
    void parentLookup();
};

void TestFinaStatDetailTemplateItemForm::parentLookup_data()
{
    // clang-format off
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("found"); // the item's id, empty for none
    QTest::newRow("exact code") << "x" << "x";
    QTest::newRow("blanks around the key") << " \tx \n" << "x";
    QTest::newRow("blanks around the stored code") << "ldzc" << "blanks";
    QTest::newRow("same case") << "HBZJ" << "upper";
    QTest::newRow("other case finds nothing") << "hbzj" << "";
    QTest::newRow("duplicate codes give the first in pre-order") << "dup" << "deep";
    QTest::newRow("blank key finds the invisible root") << "  " << "root";
    QTest::newRow("unknown code") << "ch" << "";
    // clang-format on
}

void TestFinaStatDetailTemplateItemForm::parentLookup()
{
    QFETCH(QString, key);
    QFETCH(QString, found);
    const auto root = tree();
    FinaStatDetailTemplateTreeItem *item = findTemplateItemByCode(key.toStdString(), root.get());
    QCOMPARE(item ? QString::fromStdString(item->id) : QString(), found);
}

QTEST_MAIN(TestFinaStatDetailTemplateItemForm)
#include "tst_finastatdetailtemplateitemform.moc"
