/*
 * Checks vorn's amount text against the libraries: shownAmountText must equal Qt's two-decimal
 * output, and formulaAmountText must equal C's "%f". Fixed rows cover ties, tiny and huge values
 * and non-finite values, and a seeded random sweep covers many binary scales. readAmountText is
 * checked over the shared typed-amount rows, and formulaOperandText over the forms an amount takes
 * as a formula operand.
 */
#include "amounttext.h"
#include "typedamounts.h"

#include <QtTest>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace {

std::string formulaText(double amount)
{
    // formulaAmountText returns the number of characters it wrote, so the string is built from
    // that length and no terminator is needed.
    char buffer[vorn::formulaAmountCapacity];
    return std::string(buffer, vorn::formulaAmountText(amount, buffer, sizeof buffer));
}

std::string printfText(double amount)
{
    char buffer[vorn::formulaAmountCapacity];
    // The same capacity as formulaText, so equal texts also show that vorn's output fits there.
    std::snprintf(buffer, sizeof buffer, "%f", amount);
    return buffer;
}

} // namespace

class TestAmountText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void againstTheLibraries_data();
    void againstTheLibraries();
    void randomAmountsNearEachScale_data();
    void randomAmountsNearEachScale();
    void typedAmounts_data();
    void typedAmounts();
    void formulaOperands_data();
    void formulaOperands();
};

void TestAmountText::initTestCase()
{
    // What the script reads is "%f" in the C locale, whatever the user's.
    std::setlocale(LC_NUMERIC, "C");
}

void TestAmountText::againstTheLibraries_data()
{
    QTest::addColumn<double>("amount");
    const double inf = std::numeric_limits<double>::infinity();
    // clang-format off
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative zero") << -0.0;
    QTest::newRow("cents") << 1234567.89;
    QTest::newRow("whole") << 100.0;
    // 2.675 is stored slightly below 2.675, so correct two-decimal rounding gives "2.67", not
    // "2.68".
    QTest::newRow("below a tie in binary") << 2.675;
    // 0.125 is exact in binary: a true tie, on which both implementations must agree.
    QTest::newRow("exact tie of cents") << 0.125;
    QTest::newRow("negative exact tie of cents") << -0.375;
    QTest::newRow("just below a half cent") << 1.005;
    QTest::newRow("six decimals, tie below") << 2.0000005;
    QTest::newRow("six decimals, negative tie") << -2.0000005;
    QTest::newRow("below a millionth") << 1e-7;
    QTest::newRow("a millionth and a half") << 0.0000015;
    QTest::newRow("nine digits and a tie") << 999999999.9999995;
    QTest::newRow("exact quarter") << 1e9 + 0.25;
    QTest::newRow("fourteen digits") << 12345678901234.567;
    QTest::newRow("largest with exact cents") << 999999999999999.9;
    QTest::newRow("past the fast path") << 1e15;
    QTest::newRow("huge") << 1e20;
    // "%f" writes every integer digit of the largest double, so this row tests the full length of
    // the output.
    QTest::newRow("largest double") << std::numeric_limits<double>::max();
    QTest::newRow("smallest denormal") << std::numeric_limits<double>::denorm_min();
    QTest::newRow("infinity") << inf;
    QTest::newRow("negative infinity") << -inf;
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
    // clang-format on
}

// The two texts an amount is written as: in the tree as Qt writes two decimals, in a formula as
// "%f" writes it.
void TestAmountText::againstTheLibraries()
{
    QFETCH(double, amount);
    // The text shown in the tree must match QString::number with 'f' and 2 decimals character for
    // character.
    QCOMPARE(vorn::shownAmountText(amount), QString::number(amount, 'f', 2));
    QCOMPARE(formulaText(amount), printfText(amount));
}

void TestAmountText::randomAmountsNearEachScale_data()
{
    QTest::addColumn<int>("binaryScale");
    for (const int scale : {-40, -20, -8, -1, 0, 8, 20, 30, 40, 50, 60})
        QTest::addRow("mantissas times 2^%d", scale) << scale;
}

// Mantissas of up to 37 bits: halves and near-halves of the last decimal place come up often.
void TestAmountText::randomAmountsNearEachScale()
{
    QFETCH(int, binaryScale);
    // Seeded from the scale, so every row draws the same amounts on every run.
    std::mt19937_64 random(static_cast<unsigned>(binaryScale + 1000));
    for (int i = 0; i < 5000; ++i) {
        // Mantissas below 2^37.
        const double mantissa = static_cast<double>(random() % (1ull << 37));
        // Up to 19 more binary places are taken off; with scale 0 and 3 taken off, each amount is
        // a multiple of 1/8, so exact cent ties such as x.125 come up.
        const double amount = std::ldexp(mantissa, binaryScale - static_cast<int>(random() % 20)) *
                              (random() % 2 ? 1 : -1);
        QCOMPARE(vorn::shownAmountText(amount), QString::number(amount, 'f', 2));
        QCOMPARE(formulaText(amount), printfText(amount));
    }
}

void TestAmountText::typedAmounts_data()
{
    testing::addTypedAmountRows();
}

// An amount typed into the tree or a form is one number as a whole, or nothing.
void TestAmountText::typedAmounts()
{
    QFETCH(QString, typed);
    QFETCH(bool, read);
    QFETCH(double, amount);
    // Starts at 7.0, so a row that expects 7.0 shows the call left its target as it was.
    double result = 7.0;
    QCOMPARE(vorn::readAmountText(typed, result), read);
    QCOMPARE(result, amount);
}

void TestAmountText::formulaOperands_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("expected");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("positive") << 2.5 << "2.500000";
    QTest::newRow("zero") << 0.0 << "0.000000";
    // Negative amounts, -0.0 included, are wrapped in brackets around the "%f" text.
    QTest::newRow("negative in brackets") << -5.0 << "(-5.000000)";
    QTest::newRow("negative zero in brackets") << -0.0 << "(-0.000000)";
    QTest::newRow("largest negative")
        << -std::numeric_limits<double>::max()
        << QString::fromStdString("(" + printfText(-std::numeric_limits<double>::max()) + ")");
    // Non-finite amounts become bracketed divisions: NaN is "(0/0)", +inf "(1/0)" and -inf
    // "(-1/0)".
    QTest::newRow("no number") << std::numeric_limits<double>::quiet_NaN() << "(0/0)";
    QTest::newRow("infinity") << inf << "(1/0)";
    QTest::newRow("negative infinity") << -inf << "(-1/0)";
}

void TestAmountText::formulaOperands()
{
    QFETCH(double, amount);
    QFETCH(QString, expected);
    char buffer[vorn::formulaAmountCapacity];
    const std::size_t size = vorn::formulaOperandText(amount, buffer, sizeof buffer);
    // Read with the returned size, because the buffer is not required to end with a terminator.
    QCOMPARE(QString::fromLatin1(buffer, int(size)), expected);
}

QTEST_MAIN(TestAmountText)
#include "tst_amounttext.moc"
