// A statement's figures from start to end through the windows only: a company added in the
// company list, a statement made from the seeded balance-sheet template, three amounts typed in
// the line-item editor, then the sums and the formula on the tree and on the service.
#include "companyaddform.h"
#include "companyform.h"
#include "finastatchangeform.h"
#include "finastatdetailtemplateform.h"
#include "finastatdetailtemplateitemform.h"
#include "finastatdetailtemplatetreeitem.h"
#include "finastatdetailtemplatetreemodel.h"
#include "finastatform.h"
#include "finastattemplateselectform.h"
#include "messagerecorder.h"
#include "session.h"
#include "signedinsession.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <map>

namespace {

constexpr int waitMs = 20000;

template<typename T> T *child(QWidget *window, const char *name)
{
    T *found = window->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

template<typename Form> Form *onlyVisible()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *form = qobject_cast<Form *>(w); form && form->isVisible())
            return form;
    }
    return nullptr;
}

// The row whose column shows the text, or -1.
int rowShowing(QTableView *table, int column, const QString &text)
{
    for (int row = 0; row < table->model()->rowCount(); ++row)
        if (table->model()->index(row, column).data().toString() == text)
            return row;
    return -1;
}

QModelIndex indexOf(FinaStatDetailTemplateForm *editor, FinaStatDetailTemplateTreeItem *node,
                    int column)
{
    std::vector<int> rows;
    for (FinaStatDetailTemplateTreeItem *up = node; up && up != editor->rootItem();
         up = up->parentItem())
        rows.insert(rows.begin(), up->row());
    QModelIndex index;
    for (int row : rows)
        index = editor->treeModel()->index(row, 0, index);
    return index.siblingAtColumn(column);
}

} // namespace

class TestStatementRoad : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void typedAmountsSumUpOnTreeAndService();
};

void TestStatementRoad::cleanup()
{
    currentCompanyId.clear();
    currentCompanyName.clear();
}

void TestStatementRoad::typedAmountsSumUpOnTreeAndService()
{
    servicetest::SignedInSession session;
    testing::MessageRecorder messages;
    const QString companyName = QStringLiteral("临江新材料有限公司");

    // The company list, then a new company through its add form.
    CompanyForm companies;
    companies.show();
    auto *companyTable = child<QTableView>(&companies, "tableView");
    QTRY_VERIFY_WITH_TIMEOUT(companyTable->model()->rowCount() > 0, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(&companies, "buttonAdd")->isEnabled(), waitMs);
    child<QPushButton>(&companies, "buttonAdd")->click();
    auto *addCompany = onlyVisible<CompanyAddForm>();
    QVERIFY(addCompany);
    child<QLineEdit>(addCompany, "nameEdit")->setText(companyName);
    child<QPushButton>(addCompany, "addButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(rowShowing(companyTable, 1, companyName) >= 0, waitMs);
    QVERIFY(!addCompany->isVisible());

    // Its statement list, still empty.
    companyTable->selectRow(rowShowing(companyTable, 1, companyName));
    child<QPushButton>(&companies, "buttonSelect")->click();
    FinaStatForm *statements = companies.statementList();
    QVERIFY(statements);
    QTRY_VERIFY(statements->isVisible());
    auto *statementTable = child<QTableView>(statements, "tableView");
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(statements, "buttonAdd")->isEnabled(), waitMs);
    QCOMPARE(statementTable->model()->rowCount(), 0);

    // New statement: the seeded balance-sheet template, then the summary with its defaults.
    child<QPushButton>(statements, "buttonAdd")->click();
    FinaStatTemplateSelectForm *picker = statements->templatePicker();
    QVERIFY(picker);
    auto *templateTable = child<QTableView>(picker, "tableView");
    const QString templateName = QStringLiteral("一般企业资产负债表");
    QTRY_VERIFY_WITH_TIMEOUT(rowShowing(templateTable, 1, templateName) >= 0, waitMs);
    templateTable->selectRow(rowShowing(templateTable, 1, templateName));
    child<QPushButton>(picker, "buttonNextStep")->click();
    FinaStatChangeForm *summary = statements->createForm();
    QVERIFY(summary);
    QVERIFY(summary->isVisible());
    child<QPushButton>(summary, "buttonUpdate")->click();
    QTRY_COMPARE_WITH_TIMEOUT(statementTable->model()->rowCount(), 1, waitMs);
    QVERIFY(messages.texts().isEmpty());
    const std::string statementId =
        statementTable->model()->index(0, 0).data().toString().toStdString();
    QVERIFY(!statementId.empty());

    // The line-item editor on it, the amounts typed into the amount column.
    statementTable->selectRow(0);
    child<QPushButton>(statements, "buttonEnter")->click();
    FinaStatDetailTemplateForm *editor = statements->lineItemEditor();
    QVERIFY(editor);
    QTRY_VERIFY_WITH_TIMEOUT(findTemplateItemByCode("hbzj", editor->rootItem()) != nullptr, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(editor->cursor().shape() != Qt::BusyCursor, waitMs);

    // clang-format off
    const std::map<std::string, double> typed = {
        {"hbzj", 1250000.5}, // 货币资金
        {"yszk", 480000.25}, // 应收账款
        {"dqjk", 900000},    // 短期借款
    };
    const std::map<std::string, QString> typedTexts = {
        {"hbzj", QStringLiteral("1,250,000.50")},
        {"yszk", QStringLiteral("480000.25")},
        {"dqjk", QStringLiteral("900000")},
    };
    // clang-format on
    for (const auto &[code, text] : typedTexts) {
        FinaStatDetailTemplateTreeItem *item = findTemplateItemByCode(code, editor->rootItem());
        QVERIFY2(item, code.c_str());
        const QModelIndex amount =
            indexOf(editor, item, FinaStatDetailTemplateTreeModel::amountColumn);
        QVERIFY(editor->treeModel()->flags(amount) & Qt::ItemIsEditable);
        QVERIFY(editor->treeModel()->setData(amount, text, Qt::EditRole));
    }

    const double currentAssets = typed.at("hbzj") + typed.at("yszk");
    const double currentLiabilities = typed.at("dqjk");
    // clang-format off
    const std::map<std::string, double> expected = {
        {"ldzc", currentAssets},                       // 流动资产合计
        {"zczj", currentAssets},                       // 资产总计
        {"ldfz", currentLiabilities},                  // 流动负债合计
        {"fzhj", currentLiabilities},                  // 负债合计
        {"fzhqyzj", currentLiabilities},               // 负债和所有者权益总计
        {"yyzj", currentAssets - currentLiabilities},  // 营运资金 = {{ldzc}} - {{ldfz}}
    };
    // clang-format on
    for (const auto &[code, value] : expected) {
        FinaStatDetailTemplateTreeItem *item = findTemplateItemByCode(code, editor->rootItem());
        QVERIFY2(item, code.c_str());
        QCOMPARE(item->value(), value);
        const QModelIndex amount =
            indexOf(editor, item, FinaStatDetailTemplateTreeModel::amountColumn);
        QCOMPARE(amount.data().toString(), QString::number(value, 'f', 2));
    }

    // The service holds the typed amounts; its items add up to the same sums and formula.
    std::map<std::string, servicetest::json> stored;
    int storedCount = -1;
    const auto storedAmount = [&](const std::string &code) {
        if (!stored.count(code))
            return -1.0;
        // Amounts travel as decimal text.
        const servicetest::json &value = stored[code]["value"];
        return value.is_string() ? std::stod(value.get<std::string>()) : value.get<double>();
    };
    const auto loadStored = [&] {
        stored.clear();
        const auto reply = session.service().get(
            "/api/fina-stat-detail-list/?fina_stat=" + statementId, session.token());
        const servicetest::json page = reply.value();
        storedCount = page.value("count", -1);
        for (const servicetest::json &item : page["results"])
            stored[item["code"].get<std::string>()] = item;
        for (const auto &[code, value] : typed)
            if (storedAmount(code) != value)
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(loadStored(), waitMs);
    QVERIFY2(messages.texts().isEmpty(), qPrintable(messages.texts().join('|')));
    QCOMPARE(static_cast<int>(stored.size()), storedCount);
    const auto childSum = [&](const std::string &parent) {
        double sum = 0;
        for (const auto &[code, item] : stored)
            if (item["parent_code"] == parent)
                sum += (item["plus_sign"].get<bool>() ? 1 : -1) * storedAmount(code);
        return sum;
    };
    QCOMPARE(childSum("ldzc"), expected.at("ldzc"));
    QCOMPARE(childSum("ldfz"), expected.at("ldfz"));
    QCOMPARE(childSum("fldzc"), 0.0);
    QCOMPARE(stored["yyzj"]["formula"].get<std::string>(), std::string("{{ldzc}} - {{ldfz}}"));
    QCOMPARE(childSum("ldzc") - childSum("ldfz"), expected.at("yyzj"));
    QCOMPARE(stored["hbzj"]["fina_stat"].get<std::string>(), statementId);
    QVERIFY(messages.texts().isEmpty());
}

QTEST_MAIN(TestStatementRoad)
#include "tst_statementroad.moc"
