/*
 * Tests the detail tree of a financial statement template: building it from a flat JSON list,
 * computing each item's amount, running formulas, reading service pages and writing items back as
 * JSON. Each test makes a fresh root through makeRoot, fills it with makeItem and appendChild or
 * with vorn::buildFinaStatDetailTree, then checks value(), data() columns, findItemByCode results
 * or the pre-order shape. Amounts are kept between calls, so every edit of an item's fields is
 * followed by changed() before the next read; listeners added through tree().changes() hear which
 * items an edit dropped. Appended items are never deleted by hand and go with their root, while
 * items parsed into a pending list are deleted by the test.
 */
#include "constants.h"
#include "finastatdetailtemplatetreeitem.h"
#include "formulaengine.h"
#include "lineitemjson.h"
#include "lineitemtree.h"
#include "logrecorder.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QtTest>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <random>

using Item = FinaStatDetailTemplateTreeItem;
using TreeChange = void (*)(Item &root);
// Lets QTest columns and QFETCH carry TreeChange values.
Q_DECLARE_METATYPE(TreeChange)

namespace {

// The root uses compute mode 0, so its own amount is the sum of its top-level items; deepChain
// checks this when the root shows 2.5.
std::unique_ptr<Item> makeRoot()
{
    return std::make_unique<Item>("999999999999999", "rootItem(invisible)", "", 0, "", true,
                                  "temp_formula", 0, true, "temp_desc", 100, "s1", "", 0);
}

// The code is the third constructor argument, the amount the fourth, the sign the sixth, the
// formula the seventh and the mode the eighth; the id and name are made from the code so that each
// item is told apart in JSON output.
Item *makeItem(const std::string &code, int mode, double amount = 0, bool plus = true,
               const std::string &formula = std::string())
{
    return new Item("id-" + code, "name " + code, code, amount, "", plus, formula, mode, false, "",
                    0, "s1", "", 0);
}

// A flat list as the service sends it: "code:parent_code:mode:value[:formula[:minus]]".
QJsonArray listOf(const QStringList &items)
{
    // Every line needs at least four fields, since f[3] is read without a check.
    QJsonArray array;
    for (const QString &line : items) {
        const QStringList f = line.split(QLatin1Char(':'));
        // The value goes out as text, as the service sends it; any sixth field, not only "minus",
        // makes plus_sign false, and an empty fifth field leaves the formula empty, as in
        // "b:s:1:30::minus".
        QJsonObject obj{{"id", "id-" + f[0]},
                        {"name", "name " + f[0]},
                        {"code", f[0]},
                        {"parent_code", f[1]},
                        {"compute_mode", f[2].toInt()},
                        {"value", f[3]},
                        {"plus_sign", f.size() < 6},
                        {"formula", f.size() > 4 ? f[4] : QString()}};
        array.append(obj);
    }
    return array;
}

// Pre-order shape of the tree below root: "A(D,B),C".
QString shape(const Item *node)
{
    // The root itself is left out of the text; only items with children get brackets, so "A(B)"
    // means A has one child B and B has none.
    QStringList parts;
    for (int i = 0; i < node->childCount(); ++i) {
        const Item *c = node->child(i);
        QString part = QString::fromStdString(c->code);
        if (c->childCount() > 0)
            part += QLatin1Char('(') + shape(c) + QLatin1Char(')');
        parts << part;
    }
    return parts.join(QLatin1Char(','));
}

// Compares computed amounts with table values that may be NaN or infinite.
bool sameAmount(double actual, double expected)
{
    // NaN never equals itself, so a NaN expectation is met only by a NaN result.
    if (std::isnan(expected))
        return std::isnan(actual);
    if (std::isinf(expected))
        return actual == expected;
    // Shifting both by 1 lets results near zero compare: qFuzzyCompare alone fails for 0 against
    // 1e-15, while 1.0 against 1.000000000000001 passes.
    return qFuzzyCompare(1.0 + actual, 1.0 + expected);
}

} // namespace

// Every data-driven slot has a matching _data slot that fills the table QTest runs it over, one
// row at a time.
class TestFinaStatDetailTree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void amounts_data();
    void amounts();
    void formulas_data();
    void formulas();
    void runawayFormulaIsCutShort_data();
    void runawayFormulaIsCutShort();
    void builtInChangeDoesNotReachTheNextFormula();
    void manyLoopingFormulas();
    void runnableFormulas_data();
    void runnableFormulas();
    void longestFormulasEvaluate_data();
    void longestFormulasEvaluate();
    void longCycleEnds();
    void deepChain();
    void longFormulaChain();
    void sharedAmountsAreComputedOnce();
    void treeBuilding_data();
    void treeBuilding();
    void amountTextReading_data();
    void amountTextReading();
    void pageReadInPartsAsWhole_data();
    void pageReadInPartsAsWhole();
    void itemWriterSendsStoredAmount();
    void displayColumns_data();
    void displayColumns();
    void cycleShowsNoAmount_data();
    void cycleShowsNoAmount();
    void placeholderAmountsAsPrintfWritesThem();
    void shownAmounts_data();
    void shownAmounts();
    void setDataColumns();
    void structureEdges();
    void codeLookup();
    void codeWrittenStraightIntoAnItemIsFound();
    void changesDropWhatDependsOnThem_data();
    void changesDropWhatDependsOnThem();
    void twoTreesKeepTheirChangesApart_data();
    void twoTreesKeepTheirChangesApart();
};

// Run once before every other slot; with the variable unset the check is skipped and the run stays
// under the ordinary locale.
void TestFinaStatDetailTree::initTestCase()
{
    // The second CTest run of this program runs under a locale with a decimal comma.
    if (qEnvironmentVariableIsSet("KAVRELO_EXPECT_DECIMAL_COMMA"))
        QCOMPARE(QString::fromLatin1(std::localeconv()->decimal_point), QStringLiteral(","));
}

void TestFinaStatDetailTree::amounts_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("code");
    QTest::addColumn<double>("expected");

    // A sum without children shows 0 and ignores its own stored 9.
    QTest::newRow("sum without children") << QStringList{"s::0:9"} << "s" << 0.0;
    // The minus sign subtracts b: 100 - 30 = 70.
    QTest::newRow("minus child is subtracted")
        << QStringList{"s::0:0", "a:s:1:100", "b:s:1:30::minus"} << "s" << 70.0;
    // t sums to 10 + 2.5 = 12.5 and is subtracted from s, so s = -12.5 + 100 = 87.5.
    QTest::newRow("nested sums") << QStringList{"s::0:0", "t:s:0:0::minus", "a:t:1:10", "b:t:1:2.5",
                                                "c:s:1:100"}
                                 << "s" << 87.5;
    QTest::newRow("manual amount ignores children")
        << QStringList{"m::1:42", "a:m:1:100"} << "m" << 42.0;
    // Only modes 0, 1 and 2 have a meaning here; mode 7 gives 0 even with a stored 42.
    QTest::newRow("unknown compute mode gives 0") << QStringList{"x::7:42"} << "x" << 0.0;
    // f gives 5 * 3 = 15, and the sum adds a: 15 + 5 = 20.
    QTest::newRow("sum holds a formula child")
        << QStringList{"s::0:0", "a:s:1:5", "f:s:2:0:{{a}} * 3"} << "s" << 20.0;
    // The item met again while its amount is computed has no amount, nor has anything computed
    // from it: each item of a cycle, and what depends on one, shows none.
    QTest::newRow("formula names itself") << QStringList{"f::2:0:{{f}} + 1"} << "f" << double(NAN);
    QTest::newRow("formulas name each other")
        << QStringList{"f::2:0:{{g}} + 1", "g::2:0:{{f}} + 1", "h::2:0:{{g}} * 2 + 3"} << "h"
        << double(NAN);
    QTest::newRow("formula names its own sum")
        << QStringList{"s::0:0", "a:s:1:10", "f:s:2:0:{{s}} * 0.1"} << "s" << double(NAN);
    QTest::newRow("formula inside the sum it names")
        << QStringList{"s::0:0", "a:s:1:10", "f:s:2:0:{{s}} * 0.1"} << "f" << double(NAN);
    // circ names itself, so it has no amount even though zczj has one (5).
    QTest::newRow("a cycle beside an amount")
        << QStringList{"circ::2:0:{{circ}} + {{zczj}}", "zczj::1:5"} << "circ" << double(NAN);
    // One cyclic child is enough to leave the whole sum without an amount, even beside a plain
    // child of 10.
    QTest::newRow("a sum beside a cycle")
        << QStringList{"s::0:0", "a:s:1:10", "circ:s:2:0:{{circ}} * 2"} << "s" << double(NAN);
    // clang-format on
}

void TestFinaStatDetailTree::amounts()
{
    QFETCH(QStringList, items);
    QFETCH(QString, code);
    QFETCH(double, expected);

    auto root = makeRoot();
    // The list is taken from the strings by listOf, so these rows use the same field rules.
    vorn::buildFinaStatDetailTree(listOf(items), root.get());
    // Lookup goes by code over the whole tree, so a nested item such as t is found from the root.
    const Item *item = root->findItemByCode(code.toStdString());
    QVERIFY(item);
    const double actual = item->value();
    // On failure the actual amount is printed beside the row name.
    QVERIFY2(sameAmount(actual, expected), qPrintable(QString::number(actual)));
}

void TestFinaStatDetailTree::formulas_data()
{
    // clang-format off
    QTest::addColumn<QString>("formula");
    QTest::addColumn<double>("expected");

    // a1 is 100 and b2 is 3.5, and the blanks inside the second placeholder are ignored: 100 + 3.5
    // * 2 = 107.
    QTest::newRow("placeholders with and without blanks") << "{{a1}} + {{ b2 }} * 2" << 107.0;
    QTest::newRow("unknown code counts 0") << "{{nosuch}} + 5" << 5.0;
    // The inner placeholder becomes 0 first, leaving "{{ 0 }}"; item "0" holds 9, so 9 + 1 = 10.
    QTest::newRow("the 0 of an unknown code completes an outer placeholder") << "{{ {{nosuch}} }} + 1" << 10.0;
    QTest::newRow("the same without blanks") << "{{{{nosuch}}}}" << 9.0;
    // The inner placeholder becomes 100, and the outer "{{ 100 }}" gives 0 rather than looking up
    // a code.
    QTest::newRow("an amount completes no outer placeholder") << "{{ {{a1}} }}" << 0.0;
    QTest::newRow("capitals in a placeholder name the code") << "{{A1}}" << 100.0;
    // Placeholders match codes without regard to case, so A1 finds a1 (100) and up finds UP (7).
    QTest::newRow("capital code in a formula") << "{{LDZC1}}*2" << 42.0;
    QTest::newRow("capital code beside Math") << "Math.max({{LDZC1}}, {{Up}})" << 21.0;
    QTest::newRow("lookup ignores case of the stored code") << "{{up}} * 2" << 14.0;
    // The stored code " sp\t" is matched after trimming on both sides, so each placeholder gives
    // 2: 2 + 2 = 4.
    QTest::newRow("stored code with blanks around it") << "{{sp}} + {{ sp }}" << 4.0;
    QTest::newRow("line breaks inside the braces") << "{{\na1\t}}" << 100.0;
    QTest::newRow("blanks around the formula") << "  {{a1}}  " << 100.0;
    // The substituted -5 must not run into the minus before it as "--", which isRunnable refuses;
    // each spelling still gives 100 - (-5) = 105.
    QTest::newRow("negative amount without blanks") << "{{a1}}-{{neg}}" << 105.0;
    QTest::newRow("negative amount after signs") << "{{a1}}+-{{neg}}" << 105.0;
    QTest::newRow("negative amount before a minus") << "{{neg}}-{{a1}}" << -105.0;
    QTest::newRow("negative amount with blanks") << "{{a1}} - {{neg}}" << 105.0;
    // tiny is 0.000001, the last digit six decimals keep: 0.000001 * 1000000 = 1.
    QTest::newRow("fractions keep six decimals") << "{{tiny}} * 1000000" << 1.0;
    // quarter is itself a formula: 100 / 4 = 25, times 2 is 50.
    QTest::newRow("formula of a formula") << "{{quarter}} * 2" << 50.0;
    // An empty formula gives NaN, while text that is refused or fails gives 0, as the next rows
    // show.
    QTest::newRow("empty formula is no number") << "" << double(NAN);
    QTest::newRow("text is not run") << "'abc'" << 0.0;
    QTest::newRow("script functions") << "Math.max({{a1}}, {{b2}})" << 100.0;
    QTest::newRow("syntax error gives 0") << "{{a1}} +" << 0.0;
    QTest::newRow("undefined name gives 0") << "foo + 1" << 0.0;
    // Both this row and the next expect 0, as the assignment is refused before it runs and no x is
    // left for the next formula.
    QTest::newRow("an assignment is not run") << "x = 5; x" << 0.0;
    QTest::newRow("so x is undefined again") << "x" << 0.0;
    // 1 / 0 is infinite in the script, and adding 1 keeps it infinite; the NaN of an empty formula
    // likewise carries through + 5.
    QTest::newRow("infinite amount carries on") << "{{inf}} + 1" << double(INFINITY);
    QTest::newRow("amount that is no number carries on") << "{{empty}} + 5" << double(NAN);
    // -2147483648 % -1 is taken as a double remainder, which is 0 (negative zero, hence Math.abs),
    // not an integer overflow.
    QTest::newRow("remainder of the smallest integer by -1") << "Math.abs({{min}} % {{m1}})" << 0.0;
    QTest::newRow("that remainder twice") << "{{min}} % {{m1}} % 7" << 0.0;
    // In the script 1<<31 is -2147483648, so the remainder is again 0 and the result is 3.
    QTest::newRow("that remainder of a shift") << "(1<<31) % {{m1}} + 3" << 3.0;
    // 100 > 3.5 holds, so the result is 100 % 7 = 2.
    QTest::newRow("comparison and condition") << "{{a1}} > {{b2}} ? {{a1}} % 7 : -1" << 2.0;
    // The true condition counts as 1 when added: 1 + 1 = 2.
    QTest::newRow("logical operators") << "({{a1}} >= 100 && !({{b2}} == 0)) + 1" << 2.0;
    // PI * 3.5^2 is about 38.48, which rounds to 38.
    QTest::newRow("Math functions and constants") << "Math.round(Math.PI * Math.pow({{b2}}, 2))" << 38.0;
    QTest::newRow("exponent in a number") << "2.5e2 + .5 - 1E-1" << 250.4;
    // U+3000 counts as a blank between the placeholder and the plus: 100 + 1 = 101.
    QTest::newRow("full-width blank") << "{{a1}}\u3000+ 1" << 101.0;
    QTest::newRow("an unlisted Math function is not run") << "Math.random() + 1" << 0.0;
    QTest::newRow("changing a built-in is not run") << "Math.max = function() { return -7 }" << 0.0;
    // clang-format on
}

void TestFinaStatDetailTree::formulas()
{
    QFETCH(QString, formula);
    QFETCH(double, expected);

    // The items below are the ones the formula rows name; each appended item is owned by the root.
    auto root = makeRoot();
    root->appendChild(makeItem("a1", 1, 100));
    root->appendChild(makeItem("b2", 1, 3.5));
    root->appendChild(makeItem("neg", 1, -5));
    root->appendChild(makeItem("UP", 1, 7));
    root->appendChild(makeItem("LDZC1", 1, 21));
    root->appendChild(makeItem(" sp\t", 1, 2));
    root->appendChild(makeItem("tiny", 1, 0.000001));
    // Item "0" exists only for the rows whose inner placeholder turns into "0".
    root->appendChild(makeItem("0", 1, 9));
    root->appendChild(makeItem("quarter", 2, 0, true, "{{a1}} / 4"));
    root->appendChild(makeItem("inf", 2, 0, true, "1 / 0"));
    root->appendChild(makeItem("empty", 2, 0, true, ""));
    root->appendChild(makeItem("min", 1, -2147483648.0));
    root->appendChild(makeItem("m1", 1, -1));
    // f is kept as a raw pointer after appendChild hands it to the root, which outlives it.
    Item *f = makeItem("f", 2, 0, true, formula.toStdString());
    root->appendChild(f);
    const double actual = f->value();
    QVERIFY2(sameAmount(actual, expected), qPrintable(QString::number(actual)));
    // Placeholders are replaced while computing, but the stored formula text stays as written.
    QCOMPARE(QString::fromStdString(f->formula), formula);
}

void TestFinaStatDetailTree::runawayFormulaIsCutShort_data()
{
    // clang-format off
    QTest::addColumn<QString>("formula");
    // Each row needs no amount from any other item; whether refused up front or stopped while
    // running, its result is 0.
    QTest::newRow("endless loop") << "while (true) {}";
    QTest::newRow("endless loop with a body") << "var i = 0; for (;;) { i++; }";
    QTest::newRow("endless recursion") << "function f() { return f(); } f()";
    QTest::newRow("runaway native call") << "Array(300000000).join('ab').length";
    // clang-format on
}

void TestFinaStatDetailTree::runawayFormulaIsCutShort()
{
    QFETCH(QString, formula);
    auto root = makeRoot();
    Item *f = makeItem("f", 2, 0, true, formula.toStdString());
    root->appendChild(f);
    // g is appended before a, the item it names, since placeholders are looked up when evaluated,
    // not when appended.
    root->appendChild(makeItem("g", 2, 0, true, "{{a}} + 1"));
    root->appendChild(makeItem("a", 1, 2));
    QCOMPARE(f->value(), 0.0);
    // The engine is still usable after the runaway formula: 2 + 1 = 3.
    QCOMPARE(root->child(1)->value(), 3.0); // the next formula evaluates normally
    // A second read must give 0 again instead of running the text anew and hanging.
    QCOMPARE(f->value(), 0.0);
}

void TestFinaStatDetailTree::builtInChangeDoesNotReachTheNextFormula()
{
    auto root = makeRoot();
    // The comma expression would end in 1, but the assignment in it makes the whole text refused,
    // so the item shows 0.
    Item *change = makeItem("c", 2, 0, true, "Math.max = function() { return -7 }, 1");
    Item *use = makeItem("u", 2, 0, true, "Math.max(1, 2)");
    root->appendChild(change);
    root->appendChild(use);
    QCOMPARE(change->value(), 0.0);
    // Math.max still returns 2, so the refused text changed no built-in that the next formula
    // uses.
    QCOMPARE(use->value(), 2.0);
    // evaluate can also be called with no tree at all; the assignment to this.Math is refused and
    // Math.max still works afterwards.
    QCOMPARE(vorn::formulaengine::evaluate(QStringLiteral("this.Math = 0")), 0.0);
    QCOMPARE(vorn::formulaengine::evaluate(QStringLiteral("Math.max(1, 2)")), 2.0);
}

void TestFinaStatDetailTree::manyLoopingFormulas()
{
    // A template full of loops: each display pass refuses them at once, again and again.
    auto root = makeRoot();
    // Every text holds its own number i, so no two items share a formula text.
    const int n = 300;
    for (int i = 0; i < n; ++i) {
        root->appendChild(makeItem("l" + std::to_string(i), 2, 0, true,
                                   "for (var i = " + std::to_string(i) + ";;) {}"));
    }
    // The recorder must exist before the first read to count every message logged while the passes
    // run.
    testing::LogRecorder log;
    QElapsedTimer timer;
    timer.start();
    // Three passes make 900 reads in all.
    for (int pass = 0; pass < 3; ++pass) {
        for (int i = 0; i < n; ++i)
            QCOMPARE(root->child(i)->value(), 0.0);
    }
    // The 5-second bound shows that no pass runs a loop until a time limit.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    // n messages after three passes means the second and third passes logged nothing new for texts
    // already refused.
    QCOMPARE(log.count(QStringLiteral("formula is not a plain expression")), n); // once per text
}

void TestFinaStatDetailTree::runnableFormulas_data()
{
    // clang-format off
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("runnable");

    // An empty text passes this check; its NaN comes from evaluation, as formulas shows.
    QTest::newRow("empty") << "" << true;
    QTest::newRow("arithmetic") << "(1 + 2) * 3 / 4 % 5 - -6" << true;
    QTest::newRow("comparisons") << "1 < 2 == 3 >= 4 != 5 === 6 !== 7 <= 8 > 9" << true;
    QTest::newRow("conditions") << "1 ? !0 && 2 || 3 : ~4 & 5 | 6 ^ 7 << 1 >> 2 >>> 3" << true;
    QTest::newRow("Math call with blanks") << "Math . max ( 1 , Math.min(2, 3) )" << true;
    QTest::newRow("Math constant") << "Math.E * 2" << true;
    QTest::newRow("assignment") << "x = 1" << false;
    QTest::newRow("assignment after a bracket") << "(1) = 2" << false;
    QTest::newRow("compound assignment") << "1 += 2" << false;
    QTest::newRow("shift assignment") << "1 >>>= 2" << false;
    QTest::newRow("increment") << "1 ++ 2" << false;
    // "1--2" reads as a decrement and is refused, while "1- -2" with a blank is subtraction of a
    // negative.
    QTest::newRow("decrement") << "1--2" << false;
    QTest::newRow("subtracting a negative") << "1- -2" << true;
    // Two equals signs compare and are allowed; one after a bracket, as in "(1) = 2", is an
    // assignment.
    QTest::newRow("equality is no assignment") << "(1)==1" << true;
    QTest::newRow("unlisted name") << "foo + 1" << false;
    // Math is allowed only as a listed function that is called or a listed constant that is not.
    QTest::newRow("Math alone") << "Math" << false;
    QTest::newRow("Math function not called") << "Math.max" << false;
    QTest::newRow("Math constant called") << "Math.PI()" << false;
    QTest::newRow("unlisted Math member") << "Math.random()" << false;
    QTest::newRow("member of a Math function") << "Math.max.apply(0, 0)" << false;
    QTest::newRow("constructor reached through a member") << "Math.max.constructor" << false;
    QTest::newRow("string") << "'1'" << false;
    QTest::newRow("square brackets") << "[1][0]" << false;
    QTest::newRow("statement list") << "1; 2" << false;
    QTest::newRow("block") << "{}" << false;
    QTest::newRow("regular expression") << "1 + /1/" << false;
    QTest::newRow("line comment") << "1 // 2" << false;
    QTest::newRow("block comment") << "1 /* 2 */" << false;
    // Numbers are decimal only, with an optional fraction and exponent, as
    // longestFormulasEvaluate_data uses them.
    QTest::newRow("hexadecimal") << "0x10" << false;
    QTest::newRow("member of a number") << "1.5.toFixed" << false;
    QTest::newRow("number run into a name") << "1in 2" << false;
    QTest::newRow("unbalanced bracket") << "(1" << false;
    QTest::newRow("closing bracket first") << ")(" << false;
    QTest::newRow("escape") << "\\u0078" << false;
    // 64 nested brackets is the deepest allowed; 65 brackets or 65 unary signs are refused.
    QTest::newRow("nesting at the cap") << QString(64, '(') + "1" + QString(64, ')') << true;
    QTest::newRow("nesting past the cap") << QString(65, '(') + "1" + QString(65, ')') << false;
    QTest::newRow("signs past the cap") << QString("- ").repeated(65) + "1" << false;
    // A text exactly maxFormulaLength characters long is allowed; one character more is refused.
    QTest::newRow("at the length cap") << "1" + QString(vorn::formulaengine::maxFormulaLength - 1, ' ') << true;
    QTest::newRow("past the length cap") << "1" + QString(vorn::formulaengine::maxFormulaLength, ' ') << false;
    // clang-format on
}

void TestFinaStatDetailTree::runnableFormulas()
{
    QFETCH(QString, program);
    QFETCH(bool, runnable);
    QCOMPARE(vorn::formulaengine::isRunnable(program), runnable);
}

void TestFinaStatDetailTree::longestFormulasEvaluate_data()
{
    // Texts as long as may run, shaped to make the script's parser go deep.
    const int cap = vorn::formulaengine::maxFormulaLength;
    // "1+" repeated terms times plus the final "1" has 2 * terms + 1 characters, at most cap.
    const int terms = (cap - 1) / 2;
    // Each nested condition adds "1?" and ":0", four characters, plus the middle "1": 4 *
    // conditions + 1 fits the cap.
    const int conditions = (cap - 1) / 4;
    // "Math.max(" and "2)" take 11 characters together, leaving room for (cap - 11) / 2 copies of
    // "1,".
    const int arguments = (cap - 11) / 2;
    // clang-format off
    QTest::addColumn<QString>("program");
    QTest::addColumn<double>("expected");

    // Each term is 1, so the sum is terms + 1.
    QTest::newRow("long sum") << QString("1+").repeated(terms) + "1" << double(terms + 1);
    QTest::newRow("conditions nested a hundred deep") << QString("1?").repeated(100) + "1" + QString(":0").repeated(100) << 1.0;
    // The text passes isRunnable but nests deeper than the script's parser takes, so evaluation
    // gives 0.
    QTest::newRow("conditions nested deeper than the script takes") << QString("1?").repeated(conditions) + "1" + QString(":0").repeated(conditions) << 0.0;
    QTest::newRow("many Math arguments") << "Math.max(" + QString("1,").repeated(arguments) + "2)" << 2.0;
    // clang-format on
}

void TestFinaStatDetailTree::longestFormulasEvaluate()
{
    QFETCH(QString, program);
    QFETCH(double, expected);
    // Guards the row construction, so each text stays within the length cap.
    QVERIFY(program.size() <= vorn::formulaengine::maxFormulaLength);
    // Every row passes the check, so any 0 result comes from evaluation itself.
    QVERIFY(vorn::formulaengine::isRunnable(program));
    const double actual = vorn::formulaengine::evaluate(program);
    QVERIFY2(sameAmount(actual, expected), qPrintable(QString::number(actual)));
}

void TestFinaStatDetailTree::deepChain()
{
    // Each item the only child of the one before: built, summed and deleted without recursion.
    QLoggingCategory::setFilterRules(QStringLiteral("kavrelo.lineitem.debug=false"));
    const int depth = 60000;
    QJsonArray list;
    for (int i = 0; i < depth; ++i) {
        // Only the last item is manual with 2.5; every other item sums its single child.
        const bool last = i + 1 == depth;
        list.append(QJsonObject{{"code", QStringLiteral("c%1").arg(i)},
                                {"parent_code", i ? QStringLiteral("c%1").arg(i - 1) : QString()},
                                {"compute_mode", last ? 1 : 0},
                                {"value", QStringLiteral("2.5")},
                                {"plus_sign", true}});
    }
    auto root = makeRoot();
    vorn::buildFinaStatDetailTree(list, root.get());
    // The last code of the 60000-item chain.
    const Item *deepest = root->findItemByCode("c59999");
    QVERIFY(deepest);
    QCOMPARE(deepest->childCount(), 0);
    // The single amount passes up unchanged through all 59999 sums to the root.
    QCOMPARE(root->value(), 2.5);
    // The walk stops at the deepest item, whose child(0) is nullptr, as structureEdges shows for
    // an index out of range.
    for (const Item *item = root->child(0); item; item = item->child(0))
        QCOMPARE(item->value(), 2.5);
    // The deepest amount changes: every sum above it shows the new one.
    const_cast<Item *>(deepest)->stored_value = 4;
    // Without changed() every sum above would keep its kept amount of 2.5.
    const_cast<Item *>(deepest)->changed();
    for (const Item *item = root->child(0); item; item = item->child(0))
        QCOMPARE(item->value(), 4.0);
    // Destroys the whole chain while the category is still off.
    root.reset();
    // Restores the default logging rules for the tests that follow.
    QLoggingCategory::setFilterRules(QString());
}

void TestFinaStatDetailTree::longFormulaChain()
{
    // Item i's formula names item i + 1; the last has an amount.
    QLoggingCategory::setFilterRules(QStringLiteral("kavrelo.lineitem.debug=false"));
    const int length = 50000;
    auto root = makeRoot();
    // Item i's formula names item i + 1; the last one is manual with 1.
    for (int i = 0; i < length; ++i) {
        const std::string code = "f" + std::to_string(i);
        if (i + 1 == length)
            root->appendChild(makeItem(code, 1, 1));
        else
            root->appendChild(makeItem(code, 2, 0, true, "{{f" + std::to_string(i + 1) + "}} + 1"));
    }
    // Each formula adds 1 along the chain, so f0 = 1 + 49999 = 50000.
    QCOMPARE(root->child(0)->value(), double(length));
    for (int i = 0; i < length; ++i)
        QCOMPARE(root->child(i)->value(), double(length - i));
    // Closing the ring: no item of it has an amount, wherever the computation starts.
    root->child(length - 1)->compute_mode = 2;
    // "F0" in capitals still finds f0, since the lookup ignores case, so this closes the ring.
    root->child(length - 1)->formula = "{{F0}} + 1";
    // Drops the amounts kept from the first pass, which would otherwise stay in place.
    root->child(length - 1)->changed();
    QVERIFY(std::isnan(root->child(0)->value()));
    QVERIFY(std::isnan(root->child(length / 2)->value()));
    QLoggingCategory::setFilterRules(QString());
}

void TestFinaStatDetailTree::sharedAmountsAreComputedOnce()
{
    // Each formula names the one before twice: without reuse the work doubles per item.
    auto root = makeRoot();
    root->appendChild(makeItem("d0", 1, 1));
    const int n = 60;
    for (int i = 1; i <= n; ++i) {
        // The text names the item before three times, with d - d cancelling, so each d_i equals
        // d_(i-1) and all are 1.
        const std::string before = "{{d" + std::to_string(i - 1) + "}}";
        root->appendChild(makeItem("d" + std::to_string(i), 2, 0, true,
                                   before + " + " + before + " - " + before));
    }
    // Without reuse of kept amounts the top item would look up d0 3^60 times; the test finishes
    // only because each amount is computed once.
    QCOMPARE(root->child(n)->value(), 1.0);
}

void TestFinaStatDetailTree::longCycleEnds()
{
    auto root = makeRoot();
    const int n = 300;
    for (int i = 0; i < n; ++i) {
        // The modulo sends c299 back to c0, so the 300 formulas form one ring.
        const std::string next = "c" + std::to_string((i + 1) % n);
        root->appendChild(makeItem("c" + std::to_string(i), 2, 0, true, "{{" + next + "}} + 1"));
    }
    // Whichever item is asked, the ring ends, and no item of it has an amount.
    QVERIFY(std::isnan(root->child(0)->value()));
    QVERIFY(std::isnan(root->child(n / 2)->value()));
}

void TestFinaStatDetailTree::treeBuilding_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("expected");

    // An empty list leaves the root with no children and an empty shape.
    QTest::newRow("empty list") << QStringList{} << "";
    // A child may come before its parent in the list.
    QTest::newRow("child before its parent") << QStringList{"B:A:1:0", "A::0:0"} << "A(B)";
    // A parent code of blanks is trimmed to empty, which means top level.
    QTest::newRow("blank parent code is top level") << QStringList{"A: \t:1:0"} << "A";
    // Only x, whose parent " A01 " matches A01 once trimmed, is attached; y differs in case and z
    // carries a full-width blank, and both are dropped.
    QTest::newRow("parent code trimmed, case kept")
        << QStringList{"A01::0:0", "x: A01 :1:0", "y:a01:1:0", "z:\u3000A01:1:0"} << "A01(x)";
    QTest::newRow("children keep the list order, not sorting")
        << QStringList{"A::0:0", "D:A:1:0", "B:A:1:0"} << "A(D,B)";
    // c names X, and the X met first in pre-order, the one under P, takes it, leaving the
    // top-level X empty.
    QTest::newRow("duplicate codes: the first served in pre-order takes all")
        << QStringList{"P::0:0", "X:P:0:0", "X::0:0", "c:X:1:0"} << "P(X(c)),X";
    QTest::newRow("duplicate siblings: the earlier wins")
        << QStringList{"X::0:0", "X::0:0", "c:X:1:0"} << "X(c),X";
    // An item naming its own code as parent goes below an earlier item with that code; with none,
    // as in the next row, it is dropped.
    QTest::newRow("own code as parent goes below an earlier namesake")
        << QStringList{"X::0:0", "X:X:1:0"} << "X(X)";
    QTest::newRow("own code as parent alone is dropped") << QStringList{"X:X:1:0", "Y::1:0"} << "Y";
    // A and B name each other and o names no code, so none of them reaches the root.
    QTest::newRow("mutual parents and orphans are dropped")
        << QStringList{"A:B:1:0", "B:A:1:0", "o:nosuch:1:0", "T::0:0", "t:T:1:0"} << "T(t)";
    // Both g and c come before their parents and still end up nested.
    QTest::newRow("grandchildren before children in the list")
        << QStringList{"g:c:1:0", "c:p:0:0", "p::0:0"} << "p(c(g))";
    // clang-format on
}

void TestFinaStatDetailTree::treeBuilding()
{
    QFETCH(QStringList, items);
    QFETCH(QString, expected);

    auto root = makeRoot();
    vorn::buildFinaStatDetailTree(listOf(items), root.get());
    QCOMPARE(shape(root.get()), expected);
}

void TestFinaStatDetailTree::amountTextReading_data()
{
    // clang-format off
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<double>("expected");

    QTest::newRow("decimal text") << QJsonValue("1234.50") << 1234.5;
    QTest::newRow("blanks around") << QJsonValue("  \t12 ") << 12.0;
    QTest::newRow("groups of thousands") << QJsonValue("1,000.00") << 1000.0;
    QTest::newRow("negative exponent") << QJsonValue("-5e3") << -5000.0;
    QTest::newRow("JSON number") << QJsonValue(1234.5) << 1234.5;
    QTest::newRow("JSON whole number") << QJsonValue(-7) << -7.0;
    // Read as no number: shown as unreadable, never written back.
    QTest::newRow("trailing letters") << QJsonValue("12abc") << double(NAN);
    QTest::newRow("a comma not between thousands") << QJsonValue("1,5") << double(NAN);
    QTest::newRow("no number") << QJsonValue("abc") << double(NAN);
    QTest::newRow("nan") << QJsonValue("nan") << double(NAN);
    QTest::newRow("out of range") << QJsonValue("1e999") << double(NAN);
    QTest::newRow("empty text") << QJsonValue("") << double(NAN);
    QTest::newRow("null") << QJsonValue() << double(NAN);
    QTest::newRow("true") << QJsonValue(true) << double(NAN);
    // clang-format on
}

void TestFinaStatDetailTree::amountTextReading()
{
    QFETCH(QJsonValue, value);
    QFETCH(double, expected);

    vorn::FinaStatDetailPendingList pending;
    // The second element is a bare number, not an object; it still yields a pending item, checked
    // below.
    vorn::parseFinaStatDetails(QJsonArray{QJsonObject{{"code", "a"}, {"value", value}}, 5},
                               pending);
    // One pending item for each element of the array, object or not.
    QCOMPARE(pending.size(), std::size_t(2));
    const double read = pending[0]->stored_value;
    // NaN cannot compare equal, so the two cases are checked apart.
    QVERIFY2(std::isnan(expected) ? std::isnan(read) : read == expected,
             qPrintable(QString::number(read)));
    QJsonObject body{{"value", 1}};
    // The writer reports whether it wrote an amount; an unreadable one is never sent back.
    QCOMPARE(vorn::finaStatDetailToJson(*pending[0], body), !std::isnan(expected));
    // body starts with "value": 1, so this shows that an unreadable amount removes the key rather
    // than leaving the old value.
    QCOMPARE(body.contains("value"), !std::isnan(expected));
    // An element that is no object gives an item with amount 0, empty code and plus_sign false.
    QCOMPARE(pending[1]->stored_value, 0.0); // no "value" at all
    QCOMPARE(pending[1]->code, std::string());
    QCOMPARE(pending[1]->plus_sign, false);
    // Parsed items belong to the pending list's user, not to a tree, so they are deleted here.
    for (Item *item : pending)
        delete item;
}

void TestFinaStatDetailTree::pageReadInPartsAsWhole_data()
{
    QTest::addColumn<QByteArray>("page");
    // The number of items Qt's whole-page parse finds, used as the expected count.
    QTest::addColumn<int>("items"); // read from the whole page
    // Whether the page is expected to be split and read in parts.
    QTest::addColumn<bool>("inParts");

    // Builds one item object as raw JSON bytes; more is pasted in before the closing brace to add
    // fields.
    const auto item = [](const QByteArray &code, const QByteArray &more = {}) {
        return R"({"id":"i-)" + code + R"(","code":")" + code + R"(","name":"n )" + code +
               R"(","compute_mode":1,"value":"1.5")" + more + "}";
    };
    const QByteArray five =
        item("a") + "," + item("b") + "," + item("c") + "," + item("d") + "," + item("e");
    // clang-format off
    QTest::newRow("members around the list")
        << R"({"count": 5, "next": null, "results": [)" + five + R"(], "previous": "x"})" << 5 << true;
    QTest::newRow("blanks everywhere")
        << "\r\n { \"results\" :\t[ " + QByteArray(five).replace(",{", " ,\n {") + " ] } \n" << 5 << true;
    // Brackets, commas and quotes inside strings must not be taken as the edges of elements.
    QTest::newRow("texts holding brackets, commas and quotes")
        << "{\"results\":[" + item("a", R"(,"desc":"],[{\"x\": 1},\\")") + "," +
               item("b", R"(,"formula":"{{ a }} , \\\\")") + "," + item("c\\u4e2d") + "]}" << 3 << true;
    QTest::newRow("nested values in unknown fields")
        << "{\"results\":[" + item("a", R"(,"extra":[1,{"y":[2,[3]]},"]"])") + "," +
               item("b", R"(,"more":{"z":{"w":[]}})") + "," + item("c") + "]}" << 3 << true;
    // Elements that are no objects still count: a, 5, "text", null, [1,2] and b make 6.
    QTest::newRow("elements that are no objects")
        << "{\"results\":[" + item("a") + R"(,5,"text",null,[1,2],)" + item("b") + "]}" << 6 << true;
    // Where results is no list, or the list is empty, the page is not split.
    QTest::newRow("results no list") << QByteArray(R"({"results": {"a": [1, 2, 3]}})") << 0 << false;
    QTest::newRow("empty list") << QByteArray(R"({"results": [  ]})") << 0 << false;
    QTest::newRow("no object") << "[" + five + "]" << 0 << false;
    // Where the page is no JSON, the whole parse gives no items and reading in parts must also
    // give none.
    QTest::newRow("an element not JSON") << "{\"results\":[" + item("a") + ",{\"code\":1,}," +
                                                item("b") + "]}" << 0 << false;
    QTest::newRow("a comma too many") << "{\"results\":[" + five + ",]}" << 0 << false;
    QTest::newRow("no JSON around the list")
        << "{\"count\": 5x, \"results\":[" + five + "]}" << 0 << false;
    QTest::newRow("no JSON after the object") << "{\"results\":[" + five + "]} x" << 0 << false;
    QTest::newRow("brackets that do not pair") << "{\"results\":[" + five + "}}" << 0 << false;
    QTest::newRow("cut short") << "{\"results\":[" + five.left(200) << 0 << false;
    // clang-format on
#if !defined(__SANITIZE_ADDRESS__) // Qt's parser loses the value a repeated name replaces
    QTest::newRow("a name after the list also read as results")
        << "{\"results\":[" + five + R"(],"\u0072esults":[])" + "}" << 0 << false;
    // With results repeated, the whole parse keeps the later list, so one item.
    QTest::newRow("the list twice")
        << "{\"results\":[" + five + "],\"results\":[" + item("z") + "]}" << 1 << false;
#endif
    // Nested about as deep as the parser takes: each element must parse as deep as in the page.
    for (int depth = 1018; depth <= 1026; ++depth) {
        const QByteArray nested = QByteArray(depth, '[') + QByteArray(depth, ']');
        const QByteArray page = "{\"results\":[" + item("a") + "," + item("b", ",\"x\":" + nested) +
                                "," + item("c") + "]}";
        // The expected count comes from Qt's own parse at each depth instead of a fixed number, so
        // the rows follow whatever depth the parser takes.
        const int whole = static_cast<int>(
            QJsonDocument::fromJson(page).object().value("results").toArray().size());
        // Reading in parts is expected only when the whole page parsed to some items.
        QTest::addRow("nested %d deep", depth) << page << whole << (whole > 0);
    }
    QByteArray many = "{\"results\":[";
    // Every item names parent "p", so all 9000 are read with the same fields.
    for (int i = 0; i < 9000; ++i)
        many += (i ? "," : "") + item(QByteArray::number(i), ",\"parent_code\":\"p\"");
    // 9000 is above the 4096 items at which an automatic split is expected.
    QTest::newRow("long enough for threads") << many + "]}" << 9000 << true;
}

// A page read in parts gives what its whole parse gives, item for item and in order; where the
// page is no JSON, nothing.
void TestFinaStatDetailTree::pageReadInPartsAsWhole()
{
    QFETCH(QByteArray, page);
    QFETCH(int, items);
    QFETCH(bool, inParts);

    // Turns each item into compact JSON text with its id added, so two lists can be compared line
    // for line.
    const auto describe = [](const vorn::FinaStatDetailPendingList &pending) {
        QStringList lines;
        for (const Item *item : pending) {
            QJsonObject obj;
            vorn::finaStatDetailToJson(item, obj);
            obj.insert("id", QString::fromStdString(item->id));
            lines << QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
        }
        return lines;
    };
    vorn::FinaStatDetailPendingList whole;
    // The reference result: Qt parses the whole page and parseFinaStatDetails reads its results
    // array.
    vorn::parseFinaStatDetails(QJsonDocument::fromJson(page).object().value("results").toArray(),
                               whole);
    QCOMPARE(int(whole.size()), items);
    // 0 leaves the number of parts to the reader; 2, 3 and 64 ask for that many.
    for (const int parts : {0, 2, 3, 64}) {
        vorn::FinaStatDetailPendingList read;
        // Returns whether the page was in fact split.
        const bool split = vorn::parseFinaStatDetailPage(page, read, parts);
        const QStringList got = describe(read), expected = describe(whole);
        // Deleted before the checks, since a failing QCOMPARE returns from the slot.
        qDeleteAll(read);
        // With 9000 items and parts 0 on a machine with more than one thread, a split is expected;
        // with 5 items and parts 0, never.
        QCOMPARE(split, inParts && (parts > 1 || (parts == 0 && items >= 4096 &&
                                                  QThread::idealThreadCount() > 1)));
        // On failure the message gives the number of parts and both item counts.
        QVERIFY2(got == expected, qPrintable(QStringLiteral("%1 parts: %2 items, not %3")
                                                 .arg(parts)
                                                 .arg(got.size())
                                                 .arg(expected.size())));
    }
    qDeleteAll(whole);
}

void TestFinaStatDetailTree::itemWriterSendsStoredAmount()
{
    auto root = makeRoot();
    // The sum stores 1234.5 while its only child holds 1, so its computed amount (1) differs from
    // the stored one.
    Item *sum = makeItem("s", 0, 1234.5);
    root->appendChild(sum);
    sum->appendChild(makeItem("a", 1, 1));
    sum->create_time = "t";
    sum->create_user = 3;
    sum->name = "营业收入";
    // obj starts with a stale id, which is removed after writing so only the written keys are
    // checked.
    QJsonObject obj{{"id", "stale"}};
    vorn::finaStatDetailToJson(sum, obj);
    obj.remove("id");
    QStringList keys = obj.keys();
    // QJsonObject keeps keys sorted; create_time and create_user, though set above, are not among
    // them.
    QCOMPARE(keys, (QStringList{"code", "compute_mode", "desc", "fina_stat", "formula", "immutable",
                                "name", "parent_code", "plus_sign", "sorting_factor", "value"}));
    // The writer sends the stored 1234.5, not the computed sum of 1.
    QCOMPARE(obj.value("value"), QJsonValue(1234.5));
    // A name in non-ASCII text comes back unchanged.
    QCOMPARE(obj.value("name").toString(), QStringLiteral("营业收入"));
    QCOMPARE(obj.value("compute_mode"), QJsonValue(0));
    QCOMPARE(obj.value("plus_sign"), QJsonValue(true));
}

void TestFinaStatDetailTree::displayColumns_data()
{
    // clang-format off
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("column");
    QTest::addColumn<QVariant>("expected");

    // Every row but the formula rows uses "1 +", which only column 5 shows.
    QTest::newRow("name") << 1 << "1 +" << 0 << QVariant("name c");
    QTest::newRow("code") << 1 << "1 +" << 1 << QVariant("c");
    // -1234.567 is shown rounded to two decimals.
    QTest::newRow("amount, two decimals") << 1 << "1 +" << 2 << QVariant("-1234.57");
    QTest::newRow("sum mode") << 0 << "1 +" << 3 << QVariant("子项目汇总");
    QTest::newRow("manual mode") << 1 << "1 +" << 3 << QVariant("手工输入");
    QTest::newRow("formula mode") << 2 << "1 +" << 3 << QVariant("根据公式进行计算");
    // Any mode other than 0 and 2 shows the same text as manual mode 1.
    QTest::newRow("other mode") << 7 << "1 +" << 3 << QVariant("手工输入");
    QTest::newRow("sign") << 1 << "1 +" << 4 << QVariant("负");
    QTest::newRow("formula") << 1 << "1 +" << 5 << QVariant("1 +");
    QTest::newRow("immutable") << 1 << "1 +" << 6 << QVariant("是");
    QTest::newRow("description") << 1 << "1 +" << 7 << QVariant("说明");
    // Columns run from 0 to 7; column 8 gives an invalid QVariant.
    QTest::newRow("no ninth column") << 1 << "1 +" << 8 << QVariant();
    // A formula result that is NaN or infinite shows as empty text, while 2 * 3 shows "6.00".
    QTest::newRow("formula without a number shows no amount") << 2 << "0 / 0" << 2 << QVariant("");
    QTest::newRow("empty formula shows no amount") << 2 << "" << 2 << QVariant("");
    QTest::newRow("infinite formula result shows no amount") << 2 << "-1 / 0" << 2 << QVariant("");
    QTest::newRow("formula with a number") << 2 << "2 * 3" << 2 << QVariant("6.00");
    // A manual item with a NaN amount shows textAmountUnreadable.
    QTest::newRow("unreadable amount") << 1 << "nan" << 2 << QVariant(QString::fromStdString(textAmountUnreadable));
    // A sum shows the sum of its children, here none, so its NaN stored amount is never shown.
    QTest::newRow("unreadable amount of a sum") << 0 << "nan" << 2 << QVariant("0.00");
    // clang-format on
}

void TestFinaStatDetailTree::displayColumns()
{
    QFETCH(int, mode);
    QFETCH(QString, formula);
    QFETCH(int, column);
    QFETCH(QVariant, expected);

    // "nan" stands for an amount the service sent unreadable.
    const double amount = formula == "nan" ? double(NAN) : -1234.567;
    // The item stands alone with no parent or children, and plus_sign false gives the minus text
    // in column 4.
    Item item("i", "name c", "c", amount, "", false, formula.toStdString(), mode, true, "说明", 0,
              "s", "", 0);
    QCOMPARE(item.data(column), expected);
}

void TestFinaStatDetailTree::cycleShowsNoAmount_data()
{
    QTest::addColumn<QString>("formula");
    QTest::newRow("names itself") << "{{circ}} * 2";
    QTest::newRow("names itself beside another item") << "{{circ}} + {{zczj}}";
    QTest::newRow("names itself through another formula") << "{{loop}} - 1";
}

// As the tree shows it, and again once the statement is read anew.
void TestFinaStatDetailTree::cycleShowsNoAmount()
{
    QFETCH(QString, formula);
    const QJsonArray list = listOf({"s::0:0", "zczj:s:1:5", "circ:s:2:0:" + formula,
                                    "loop:s:2:0:{{circ}} + 1", "plain:s:2:0:{{zczj}} * 2"});
    // Pass 0 builds from the JSON array, pass 1 from the compact bytes of a page holding it under
    // "results".
    for (int open = 0; open < 2; ++open) {
        auto root = makeRoot();
        if (open == 0)
            vorn::buildFinaStatDetailTree(list, root.get());
        else
            vorn::buildFinaStatDetailTree(
                QJsonDocument(QJsonObject{{"results", list}}).toJson(QJsonDocument::Compact),
                root.get());
        for (const char *code : {"circ", "s"}) {
            const Item *item = root->findItemByCode(code);
            QVERIFY(item);
            // Both the cyclic item and the sum holding it show empty text instead of an amount.
            QCOMPARE(item->data(Item::AmountColumn), QVariant(QString()));
        }
        // An item outside the cycle still shows its amount even though it sits beside one.
        QCOMPARE(root->findItemByCode("plain")->data(Item::AmountColumn), QVariant("10.00"));
    }
}

// A formula reads the amounts it names with six decimals, as "%f" writes them.
void TestFinaStatDetailTree::placeholderAmountsAsPrintfWritesThem()
{
    auto root = makeRoot();
    Item *named = makeItem("x", 1);
    Item *formula = makeItem("f", 2, 0, true, "{{x}}");
    root->appendChild(named);
    root->appendChild(formula);
    // A fixed seed gives the same amounts on every run.
    std::mt19937_64 random(20261215);
    // The first eight amounts are fixed cases near the sixth decimal and near one billion; the
    // rest are random.
    const double samples[] = {2.0000005,  -2.0000005, 0.0000015,      999999999.9999995,
                              1e9 + 0.25, 1e-7,       123456.7890125, 0.5};
    for (int i = 0; i < 1500; ++i) {
        double amount = i < int(std::size(samples)) ? samples[i] : 0;
        if (i >= int(std::size(samples))) {
            // A random whole number below 1e11 is scaled by a power of two from 2^0 to 2^-59 and
            // given a random sign.
            const double mantissa = static_cast<double>(random() % 100000000000ull);
            amount =
                std::ldexp(mantissa, -static_cast<int>(random() % 60)) * (random() % 2 ? 1 : -1);
        }
        named->stored_value = amount;
        // Without changed() the formula would return the amount kept from the last pass.
        named->changed();
        char written[400];
        // The "%f" text with six decimals, read back by strtod, is the value the formula must
        // give; 1e-7, for one, is written 0.000000 and so counts as 0.
        std::snprintf(written, sizeof written, "%f", amount);
        // Exactly: QCOMPARE would forgive a last digit wrong in a large amount.
        QVERIFY2(formula->value() == std::strtod(written, nullptr), written);
    }
}

void TestFinaStatDetailTree::shownAmounts_data()
{
    // clang-format off
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("expected");

    QTest::newRow("cents") << 1234567.89 << "1234567.89";
    QTest::newRow("rounded down") << 2.674 << "2.67";
    QTest::newRow("below a tie in binary") << 2.675 << "2.67";
    // 0.125 is exact in binary, so it is a true tie and rounds away from zero; 2.675 is stored
    // just below its tie and goes down.
    QTest::newRow("exact tie rounds away") << 0.125 << "0.13";
    QTest::newRow("cents just below a half") << 1.005 << "1.00";
    QTest::newRow("negative just below a half") << -1.015 << "-1.01";
    QTest::newRow("small cents") << 0.07 << "0.07";
    QTest::newRow("negative exact tie") << -0.375 << "-0.38";
    QTest::newRow("whole") << 100.0 << "100.00";
    QTest::newRow("zero") << 0.0 << "0.00";
    // A negative amount that rounds to zero keeps its minus sign.
    QTest::newRow("negative below a cent") << -0.001 << "-0.00";
    QTest::newRow("fourteen digits") << 12345678901234.567 << "12345678901234.57";
    // Near 1e15 doubles hold only about two binary digits below the decimal point, so
    // 999999999999999.9 is shown as .88.
    QTest::newRow("largest exact cents") << 999999999999999.9 << "999999999999999.88";
    QTest::newRow("huge") << 1e20 << "100000000000000000000.00";
    // clang-format on
}

// Each as Qt's own two-decimal form writes it, which the amounts were always shown in.
void TestFinaStatDetailTree::shownAmounts()
{
    QFETCH(double, amount);
    QFETCH(QString, expected);

    // The table is first checked against QString::number itself, so each row states what Qt
    // writes.
    QCOMPARE(QString::number(amount, 'f', 2), expected);
    Item item("i", "n", "c", amount, "", true, "", 1, false, "", 0, "s", "", 0);
    QCOMPARE(item.data(2).toString(), expected);
    // The seed comes from the row's expected text, so each row gets its own repeatable offsets.
    std::mt19937_64 random(qHash(expected));
    for (int i = 0; i < 2000; ++i) {
        // Offsets run from -1000 to +1000 in steps of 0.001: a draw of 1000000 gives 1000000 /
        // 1000 - 1000 = 0.
        item.stored_value = amount + static_cast<double>(random() % 2000001) / 1000.0 - 1000.0;
        // The shown text is derived from the amount, so changed() must drop the old one before
        // data() is read.
        item.changed();
        QCOMPARE(item.data(2).toString(), QString::number(item.stored_value, 'f', 2));
    }
}

void TestFinaStatDetailTree::setDataColumns()
{
    Item item("i", "n", "c", 0, "", true, "", 1, false, "", 0, "s", "", 0);
    QVERIFY(item.setData(0, QStringLiteral("名称")));
    QVERIFY(item.setData(3, 2));
    QVERIFY(item.setData(4, false));
    QVERIFY(item.setData(5, QStringLiteral("{{a}}")));
    QVERIFY(item.setData(6, true));
    QVERIFY(item.setData(7, QStringLiteral("d")));
    // Column 8 does not exist and is refused; codeWrittenStraightIntoAnItemIsFound shows that
    // column 1 writes the code.
    QVERIFY(!item.setData(8, QStringLiteral("x")));
    QCOMPARE(item.name, std::string("名称"));
    QCOMPARE(item.compute_mode, 2);
    QCOMPARE(item.plus_sign, false);
    QCOMPARE(item.formula, std::string("{{a}}"));
    QCOMPARE(item.immutable, true);
    QCOMPARE(item.desc, std::string("d"));
}

void TestFinaStatDetailTree::structureEdges()
{
    auto root = makeRoot();
    Item *a = makeItem("a", 1);
    Item *b = makeItem("b", 1);
    Item *c = makeItem("c", 1);
    root->appendChild(a);
    root->appendChild(c);
    // Inserting at index 1 puts b between a and c.
    QVERIFY(root->insertChild(1, b));
    QCOMPARE(shape(root.get()), QStringLiteral("a,b,c"));
    QCOMPARE(root->child(-1), nullptr);
    QCOMPARE(root->child(3), nullptr);
    QCOMPARE(c->row(), 2);
    // The root has no parent, so its row is -1.
    QCOMPARE(root->row(), -1);

    // Moving the first item up or the last one down changes nothing.
    a->moveUp();
    c->moveDown();
    QCOMPARE(shape(root.get()), QStringLiteral("a,b,c"));
    // b swaps with a; moving down twice then takes it past a and c to the end.
    b->moveUp();
    QCOMPARE(shape(root.get()), QStringLiteral("b,a,c"));
    b->moveDown();
    b->moveDown();
    QCOMPARE(shape(root.get()), QStringLiteral("a,c,b"));
    // The root has no siblings; the call must leave the tree as it is.
    root->moveUp();

    // Index 3 is out of range for two children and is refused; index 1 removes c.
    QVERIFY(!root->removeChild(3));
    QVERIFY(root->removeChild(1));
    QCOMPARE(shape(root.get()), QStringLiteral("a,b"));

    // The copy keeps the parent pointer of a but takes none of its children.
    Item copy(*a);
    QCOMPARE(copy.parentItem(), root.get());
    QCOMPARE(copy.childCount(), 0);
    QCOMPARE(copy.code, std::string("a"));
    b->appendChild(makeItem("x", 1));
    // copyFieldsFrom takes the fields of copy, code included, while b keeps its own child x.
    b->copyFieldsFrom(copy);
    QCOMPARE(b->code, std::string("a"));
    QCOMPARE(b->childCount(), 1);
}

void TestFinaStatDetailTree::codeLookup()
{
    auto root = makeRoot();
    // The list holds the code dup three times at different places, and one code with blanks around
    // it.
    vorn::buildFinaStatDetailTree(
        listOf({"p::0:0", "dup:p:1:1", "q::0:0", "DUP :q:1:2", "dup::1:3", " A1 ::1:4"}),
        root.get());
    // Codes are stored as sent, with their blanks kept.
    QCOMPARE(shape(root.get()), QStringLiteral("p(dup),q(DUP ),dup, A1 "));
    // Lookup from any item searches the whole tree, ignores case and outer blanks, and takes the
    // match nearest the root: the top-level dup (3), not p's child (1).
    QCOMPARE(root->child(0)->findItemByCode("DUP")->stored_value, 3.0); // nearer the root wins
    QCOMPARE(root->child(1)->child(0)->findItemByCode(" a1")->stored_value, 4.0);
    // Per this row, a code of blanks only finds the root.
    QCOMPARE(root->child(0)->findItemByCode("  "), root.get());
    QCOMPARE(root->findItemByCode("none"), nullptr);

    // Removing the top-level dup leaves two matches one level down.
    root->removeChild(2);
    // At the same depth the item whose parent comes first wins: p's dup with 1.
    QCOMPARE(root->findItemByCode("dup")->stored_value, 1.0); // next level, earlier parent
    // After q moves above p, q's "DUP " with 2 is found.
    root->child(1)->moveUp();
    QCOMPARE(root->findItemByCode("dup")->stored_value, 2.0);
}

void TestFinaStatDetailTree::codeWrittenStraightIntoAnItemIsFound()
{
    auto root = makeRoot();
    root->appendChild(makeItem("a", 1, 10));
    root->appendChild(makeItem("b", 1, 20));
    Item *f = makeItem("f", 2, 0, true, "{{a}} + {{c}}");
    root->appendChild(f);
    // c names no item and counts 0, so f = 10 + 0 = 10.
    QCOMPARE(f->value(), 10.0);
    root->child(1)->code = "c"; // as the edit form writes it
    root->child(1)->changed();
    // Once b, now coded c, calls changed(), the lookup finds it: 10 + 20 = 30.
    QCOMPARE(f->value(), 30.0);
    root->child(0)->code = "z";
    root->child(0)->changed();
    // a is renamed to z, so {{a}} counts 0 and f = 0 + 20 = 20.
    QCOMPARE(f->value(), 20.0);
    // setData on the code column updates the lookup without a separate changed(): the item with 20
    // now answers to a, c names nothing again, and f stays 0 + 20 = 20.
    QVERIFY(root->child(1)->setData(1, QStringLiteral("a")));
    QCOMPARE(f->value(), 20.0);
}

void TestFinaStatDetailTree::changesDropWhatDependsOnThem_data()
{
    QTest::addColumn<TreeChange>("change");
    QTest::addColumn<double>("top");
    QTest::addColumn<double>("twice");
    QTest::addColumn<double>("named");
    QTest::addColumn<QStringList>("signalled");

    // clang-format off
    QTest::newRow("amount") << TreeChange([](Item &root) {
        Item *a = root.findItemByCode("a");
        a->stored_value = 20;
        a->changed();
    }) << 126.0 << 52.0 << 52.0 << QStringList{"a", "mid", "top", "twice", "named"};
    QTest::newRow("sign") << TreeChange([](Item &root) {
        QVERIFY(root.findItemByCode("b")->setData(Item::SignColumn, false));
    }) << 106.0 << 12.0 << 12.0 << QStringList{"b", "mid", "top", "twice", "named"};
    QTest::newRow("compute mode") << TreeChange([](Item &root) {
        QVERIFY(root.findItemByCode("x")->setData(Item::ComputeModeColumn, Item::SumOfChildren));
    }) << 115.0 << 30.0 << 30.0 << QStringList{"x", "mid", "top", "twice", "named"};
    QTest::newRow("formula") << TreeChange([](Item &root) {
        Item *x = root.findItemByCode("x");
        x->formula = "{{other}} / 10";
        x->compute_mode = Item::ByFormula;
        x->changed();
    }) << 125.0 << 50.0 << 50.0 << QStringList{"x", "mid", "top", "twice", "named"};
    QTest::newRow("code now named") << TreeChange([](Item &root) {
        Item *a = root.findItemByCode("a");
        a->code = "nosuch";
        a->changed();
    }) << 116.0 << 32.0 << 42.0 << QStringList{"nosuch", "named"};
    QTest::newRow("child added") << TreeChange([](Item &root) {
        root.findItemByCode("mid")->appendChild(makeItem("new", 1, 7));
    }) << 123.0 << 46.0 << 46.0 << QStringList{"mid", "top", "twice", "named"};
    QTest::newRow("child removed") << TreeChange([](Item &root) {
        QVERIFY(root.findItemByCode("mid")->removeChild(0));
    }) << 106.0 << 12.0 << 12.0 << QStringList{"mid", "top", "twice", "named"};
    QTest::newRow("child moved") << TreeChange([](Item &root) {
        root.findItemByCode("b")->moveUp();
    }) << 116.0 << 32.0 << 32.0 << QStringList{"a", "b", "mid"};
    // clang-format on
}

// Amounts are kept between calls; each kind of change drops exactly what depends on it and
// names those items to the listeners.
void TestFinaStatDetailTree::changesDropWhatDependsOnThem()
{
    QFETCH(TreeChange, change);
    QFETCH(double, top);
    QFETCH(double, twice);
    QFETCH(double, named);
    QFETCH(QStringList, signalled);

    auto root = makeRoot();
    // "{{MID}}" finds mid by case; "nosuch" names nothing until the code row gives a that code.
    vorn::buildFinaStatDetailTree(listOf({"top::0:0", "mid:top:0:0", "a:mid:1:10", "b:mid:1:5",
                                          "x:mid:1:1", "other:top:1:100", "twice::2:0:{{MID}} * 2",
                                          "named::2:0:{{twice}} + {{nosuch}}", "lone::1:3"}),
                                  root.get());
    auto item = [&](const char *code) { return root->findItemByCode(code); };
    // These reads fill the kept amounts the change must then drop.
    QCOMPARE(item("top")->value(), 116.0);
    QCOMPARE(item("twice")->value(), 32.0);
    QCOMPARE(item("named")->value(), 32.0);
    QCOMPARE(item("lone")->value(), 3.0);

    QStringList heard;
    // Collects each named code once; items with an empty code are skipped.
    const int listener = root->tree().changes()->add([&](const std::vector<Item *> &items) {
        for (const Item *i : items)
            if (!i->code.empty() && !heard.contains(QString::fromStdString(i->code)))
                heard << QString::fromStdString(i->code);
    });
    // The change runs once with only the listener above attached.
    change(*root);
    // The listener is removed right after the change, so the reads below add nothing to heard.
    root->tree().changes()->remove(listener);
    // A QVERIFY inside the change lambda only returns from the lambda, so its failure is checked
    // here.
    QVERIFY(!QTest::currentTestFailed());
    for (const QString &code : signalled)
        QVERIFY2(heard.contains(code), qPrintable(code + " not in " + heard.join(',')));
    // lone and other depend on nothing that changed in any row, so neither may be heard.
    QVERIFY2(!heard.contains("lone") && !heard.contains("other"), qPrintable(heard.join(',')));
    QCOMPARE(item("top")->value(), top);
    QCOMPARE(item("twice")->value(), twice);
    QCOMPARE(item("named")->value(), named);
}

void TestFinaStatDetailTree::twoTreesKeepTheirChangesApart_data()
{
    QTest::addColumn<TreeChange>("change");
    // clang-format off
    QTest::newRow("amount") << TreeChange([](Item &root) {
        // Each lambda changes only the tree it is given, the changed tree.
        root.findItemByCode("a")->stored_value = 5;
        root.findItemByCode("a")->changed();
    });
    QTest::newRow("code") << TreeChange([](Item &root) {
        // The new code is found by lookup before changed() is called on it.
        root.findItemByCode("a")->code = "a2";
        root.findItemByCode("a2")->changed();
    });
    QTest::newRow("child added") << TreeChange([](Item &root) { root.appendChild(makeItem("a", 1, 7)); });
    // Index 1 is a; in the moved row, index 2 is b moving above a.
    QTest::newRow("child removed") << TreeChange([](Item &root) { QVERIFY(root.removeChild(1)); });
    QTest::newRow("child moved") << TreeChange([](Item &root) { root.child(2)->moveUp(); });
    // clang-format on
}

// Two editors open at once: what changes in one tree is neither signalled to the other nor
// rebuilds the other's code lookup.
void TestFinaStatDetailTree::twoTreesKeepTheirChangesApart()
{
    QFETCH(TreeChange, change);
    // w comes first and a second, with f = a + b = 10 + 20 = 30.
    const QStringList list{"w::1:1", "a::1:10", "b::1:20", "f::2:0:{{a}} + {{b}}"};
    auto changedTree = makeRoot();
    // Both trees are built from the same list but share no items.
    auto quietTree = makeRoot();
    vorn::buildFinaStatDetailTree(listOf(list), changedTree.get());
    vorn::buildFinaStatDetailTree(listOf(list), quietTree.get());
    Item *quietA = quietTree->findItemByCode("a");
    QCOMPARE(quietTree->findItemByCode("f")->value(), 30.0);
    QCOMPARE(changedTree->findItemByCode("f")->value(), 30.0);
    // Written straight into an item, unsaid: only a lookup built afresh sees it, and would
    // take this earlier item for "a".
    quietTree->child(0)->code = "a";

    int heardChanged = 0;
    int heardQuiet = 0;
    // Counts items heard in each tree; only the changed tree's counter may grow.
    const int changedListener = changedTree->tree().changes()->add(
        [&](const std::vector<Item *> &items) { heardChanged += int(items.size()); });
    const int quietListener = quietTree->tree().changes()->add(
        [&](const std::vector<Item *> &items) { heardQuiet += int(items.size()); });
    change(*changedTree);
    changedTree->tree().changes()->remove(changedListener);
    quietTree->tree().changes()->remove(quietListener);
    // Catches a failed QVERIFY from inside the change lambda.
    QVERIFY(!QTest::currentTestFailed());

    QVERIFY(heardChanged > 0);
    QCOMPARE(heardQuiet, 0);
    // The quiet tree's lookup was not rebuilt, so "a" still finds the item it found before, not w.
    QCOMPARE(quietTree->findItemByCode("a"), quietA);
    // A rebuilt lookup would take w (1) for a and give 1 + 20 = 21.
    QCOMPARE(quietTree->findItemByCode("f")->value(), 30.0);
}

// Creates the application object and runs each private slot, each after its _data table is filled.
QTEST_MAIN(TestFinaStatDetailTree)
#include "tst_finastatdetailtree.moc"
