/*
 * Checks the service's formula evaluator and its computation of statement item amounts with
 * data-driven QtTest rows. formulas runs evaluateFormula over texts whose {{code}} placeholders
 * are answered by a fixed lookup. Each row expects either no value or a number, where NaN in the
 * table stands for any non-finite result. treeAmounts gives lists of StatementItem, linked by
 * parent codes and built as manual values, sums or formulas, to statementAmounts, then looks up
 * one code's amount. The last two rows are long chains that must be computed without deep
 * recursion or repeated work.
 */
#include "formula.h"

#include <QtTest>

#include <cmath>

using kservice::StatementItem;

// Registered so that a vector of items can be a test column.
Q_DECLARE_METATYPE(std::vector<StatementItem>)

class TestServiceFormula : public QObject
{
    Q_OBJECT

private slots:
    void formulas_data();
    void formulas();
    void treeAmounts_data();
    void treeAmounts();
};

void TestServiceFormula::formulas_data()
{
    // clang-format off
    QTest::addColumn<QString>("formula");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<double>("expected"); // NaN: no number
    const double nan = std::nan("");
    QTest::newRow("precedence") << "1 + 2 * 3" << true << 7.0;
    QTest::newRow("parentheses and unary minus") << "-(1 + 2) * -2" << true << 6.0;
    QTest::newRow("placeholders with spaces") << "{{ a }} / {{b}}" << true << 4.0;
    // 8 - (-5) = 13: a negative amount stays one operand, not a second minus sign pasted into the
    // text.
    QTest::newRow("negative amount without brackets") << "{{a}}-{{neg}}" << true << 13.0;
    QTest::newRow("decimals") << "0.5 * {{b}}" << true << 1.0;
    QTest::newRow("division by zero") << "{{a}} / {{zero}}" << true << nan;
    QTest::newRow("zero by zero") << "{{zero}} / {{zero}}" << true << nan;
    QTest::newRow("unknown code") << "{{nosuch}} + 1" << true << nan;
    // The lookup answers only lowercase a and b, so codes are trimmed and lowercased before it
    // sees them: 8 + 2 = 10.
    QTest::newRow("capitals in a placeholder") << "{{A}} + {{ B }}" << true << 10.0;
    // 1e2 reads as 100 and 0x10 as 16, giving 116.
    QTest::newRow("exponent and hex as the script reads them") << "1e2 + 0x10" << true << 116.0;
    // An out-of-range number is refused rather than read as infinity.
    QTest::newRow("number out of range") << "1e999" << false << 0.0;
    QTest::newRow("dangling operator") << "{{a}} +" << false << 0.0;
    QTest::newRow("unbalanced parenthesis") << "(1 + 2" << false << 0.0;
    QTest::newRow("a name") << "Math.max(1, 2)" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    // clang-format on
}

void TestServiceFormula::formulas()
{
    QFETCH(QString, formula);
    QFETCH(bool, reads);
    QFETCH(double, expected);
    const auto value =
        kservice::evaluateFormula(formula.toStdString(), [](const std::string &code) {
            if (code == "a")
                return std::optional<double>(8);
            if (code == "b")
                return std::optional<double>(2);
            if (code == "neg")
                return std::optional<double>(-5);
            if (code == "zero")
                return std::optional<double>(0);
            return std::optional<double>();
        });
    QCOMPARE(value.has_value(), reads);
    if (!reads)
        return;
    // Division by zero and unknown codes only need a non-finite result, infinity or NaN.
    if (std::isnan(expected))
        QVERIFY(!std::isfinite(*value)); // never a number that looks right
    else
        QCOMPARE(*value, expected);
}

void TestServiceFormula::treeAmounts_data()
{
    // clang-format off
    QTest::addColumn<std::vector<StatementItem>>("items");
    QTest::addColumn<QString>("code");
    QTest::addColumn<double>("expected");
    // As these helpers build them, the last field picks how an amount comes: 1 for a manual value,
    // 0 for the signed sum of the children, 2 for a formula over other codes.
    const auto manual = [](const char *code, const char *parent, double value, bool plus = true) {
        return StatementItem{code, parent, value, plus, "", 1};
    };
    const auto sum = [](const char *code, const char *parent) {
        return StatementItem{code, parent, 0, true, "", 0};
    };
    const auto formula = [](const char *code, const char *text) {
        return StatementItem{code, "", 0, true, text, 2};
    };

    // 100 is added and 30 is subtracted because its plus flag is false: 70.
    QTest::newRow("sum by sign") << std::vector<StatementItem>{sum("t", ""), manual("a", "t", 100),
                                                               manual("b", "t", 30, false)}
                                 << "t" << 70.0;
    QTest::newRow("child listed before its parent")
        << std::vector<StatementItem>{manual("b", "a", 5), sum("a", "")} << "a" << 5.0;
    // Parent codes are trimmed but matched by case. So A leaves the sum with no children, and a
    // missing entry passes as zero.
    QTest::newRow("parent code with spaces")
        << std::vector<StatementItem>{sum("a", ""), manual("b", " a ", 5)} << "a" << 5.0;
    QTest::newRow("parent code in another case")
        << std::vector<StatementItem>{sum("a", ""), manual("b", "A", 5)} << "a" << 0.0;
    QTest::newRow("formula over a sum")
        << std::vector<StatementItem>{sum("t", ""), manual("a", "t", 10), formula("f", "{{t}} * 3")}
        << "f" << 30.0;
    // Formula lookups ignore case, unlike parent links.
    QTest::newRow("lookup ignores case")
        << std::vector<StatementItem>{manual("AB", "", 4), formula("f", "{{ab}} + 1")} << "f"
        << 5.0;
    // Inside the tree an unknown code counts as zero, unlike the lookup in evaluateFormula's rows
    // above.
    QTest::newRow("unknown code counts as zero")
        << std::vector<StatementItem>{formula("f", "{{nosuch}} + 5")} << "f" << 5.0;
    QTest::newRow("formula names a code in capitals")
        << std::vector<StatementItem>{manual("ldzc1", "", 4), formula("f", "{{LDZC1}}*2")} << "f"
        << 8.0;
    QTest::newRow("formula that does not read")
        << std::vector<StatementItem>{manual("a", "", 4), formula("f", "Math.max({{a}}, 1)")}
        << "f" << 0.0;
    QTest::newRow("orphan is left out")
        << std::vector<StatementItem>{manual("a", "nosuch", 5), formula("f", "{{a}}")} << "f"
        << 0.0;
    // Items that reach themselves, directly or through others, come out as NaN.
    QTest::newRow("formula reaching itself")
        << std::vector<StatementItem>{formula("f", "{{g}} + 1"), formula("g", "{{f}} + 1")} << "f"
        << std::nan("");
    QTest::newRow("two items in a ring and one naming them")
        << std::vector<StatementItem>{formula("a", "{{f}}"), formula("f", "{{g}} + 1"),
                                      formula("g", "{{f}} + 1")} << "a" << std::nan("");
    // clang-format on

    // Chains a client may store: each must be computed without recursion and in linear time.
    std::vector<StatementItem> deep{sum("d0", "")};
    // Each d(i) is the only child of d(i-1). The last item becomes a manual 7, which every sum up
    // the chain passes on to d0.
    for (int i = 1; i < 60000; ++i)
        deep.push_back(
            sum(("d" + std::to_string(i)).c_str(), ("d" + std::to_string(i - 1)).c_str()));
    deep.back() = manual(deep.back().code.c_str(), deep.back().parentCode.c_str(), 7);
    QTest::newRow("sum chain 60,000 deep") << deep << "d0" << 7.0;

    std::vector<StatementItem> doubling;
    // Each c(i) is c(i+1) + c(i+1) - c(i+1), so every item equals 3. Evaluating the next item
    // afresh at each mention would take 3^2000 steps, so each amount must be computed once.
    for (int i = 0; i < 2000; ++i) {
        const std::string next = "{{c" + std::to_string(i + 1) + "}}";
        doubling.push_back(formula(("c" + std::to_string(i)).c_str(),
                                   (next + " + " + next + " - " + next).c_str()));
    }
    doubling.push_back(manual("c2000", "", 3));
    QTest::newRow("formula chain naming the next item three times") << doubling << "c0" << 3.0;
}

void TestServiceFormula::treeAmounts()
{
    QFETCH(std::vector<StatementItem>, items);
    QFETCH(QString, code);
    QFETCH(double, expected);
    const auto amounts = kservice::statementAmounts(items);
    const auto found = amounts.find(code.toLower().toStdString());
    // An expected 0 also accepts an item absent from the result, as with a formula that does not
    // read or an orphan.
    if (expected == 0 && found == amounts.end())
        return; // an item that is not in the tree has no amount at all
    QVERIFY(found != amounts.end());
    if (std::isnan(expected))
        QVERIFY(std::isnan(found->second));
    else
        QCOMPARE(found->second, expected);
}

QTEST_GUILESS_MAIN(TestServiceFormula)
#include "tst_serviceformula.moc"
