// A statement's figures from start to end through the windows only: a company added in the
// company list, a statement made from the seeded balance-sheet template, three amounts typed in
// the line-item editor, then the sums and the formula on the tree and on the service.
#include "companyform.h"
#include "finastatdetailtemplateform.h"
#include "finastatdetailtemplateitemform.h"
#include "finastatdetailtemplatetreeitem.h"
#include "finastatdetailtemplatetreemodel.h"
#include "finastatform.h"
#include "messagerecorder.h"
#include "session.h"
#include "signedinsession.h"
#include "statementdriver.h"
#include "windowdriver.h"

#include <QTableView>
#include <QtTest>

#include <map>

namespace {

constexpr int waitMs = 20000;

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
    auto *companyTable = testing::child<QTableView>(&companies, "tableView");
    QTRY_VERIFY_WITH_TIMEOUT(companyTable->model()->rowCount() > 0, waitMs);
    QVERIFY(statementdriver::addCompany(companies, companyName));

    // Its statement list, still empty.
    FinaStatForm *statements = statementdriver::openStatementList(companies, companyName);
    QVERIFY(statements);
    auto *statementTable = testing::child<QTableView>(statements, "tableView");
    QCOMPARE(statementTable->model()->rowCount(), 0);

    // New statement: the seeded balance-sheet template, then the summary with its defaults.
    const QString statementId =
        statementdriver::addStatement(*statements, QStringLiteral("一般企业资产负债表"));
    QVERIFY(!statementId.isEmpty());
    QCOMPARE(statementTable->model()->rowCount(), 1);
    QVERIFY(messages.texts().isEmpty());

    // The line-item editor on it, the amounts typed into the amount column.
    FinaStatDetailTemplateForm *editor =
        statementdriver::openLineItemEditor(*statements, statementId);
    QVERIFY(editor);
    QVERIFY(findTemplateItemByCode("hbzj", editor->rootItem()) != nullptr);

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
    for (const auto &[code, text] : typedTexts)
        QVERIFY2(statementdriver::typeAmount(*editor, code, text), code.c_str());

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
            statementdriver::indexOf(*editor, item, FinaStatDetailTemplateTreeItem::AmountColumn);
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
            "/api/fina-stat-detail-list/?fina_stat=" + statementId.toStdString(), session.token());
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
    QCOMPARE(stored["hbzj"]["fina_stat"].get<std::string>(), statementId.toStdString());
    QVERIFY(messages.texts().isEmpty());
}

QTEST_MAIN(TestStatementRoad)
#include "tst_statementroad.moc"
