/*
 * Checks that the formula engine's native arithmetic path gives, to the bit, the number the Qt
 * script engine gives for the same text, and that texts it refuses still get the script's value
 * through evaluate. Helpers compare doubles by their bytes, print a mismatch with each value's bit
 * pattern, and run the script directly with 0 for a throw. A seeded generator builds nested
 * expressions for a bulk comparison, and a digit routine writes exact decimals that fall half way
 * between the smallest doubles. Further tests pin down remainders that must come out as negative
 * zero, and check that rewriting remainders keeps the script's value.
 */
#include "formulaengine.h"
#include "formularewrite.h"
#include "formulascan.h"

#include <QScriptEngine>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// The same double to the bit; any NaN matches any NaN, as the script keeps no NaN's sign.
bool sameBits(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // Comparing bytes rather than using == tells 0 from -0, which the negative-zero rows depend
    // on.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Prints the value with 17 significant digits, enough to tell any two doubles apart, and its bits
// as 16 zero-padded hex digits; 1.0 prints as "1 (3ff0000000000000)".
QString bitsText(double value)
{
    quint64 bits = 0;
    // memcpy reads the double's bytes as an integer without a pointer cast.
    std::memcpy(&bits, &value, sizeof bits);
    return QStringLiteral("%1 (%2)").arg(value, 0, 'g', 17).arg(bits, 16, 16, QLatin1Char('0'));
}

// Why actual is not the script's value of program, or nothing when it is.
QString mismatch(const QString &program, double actual, double script)
{
    if (sameBits(actual, script))
        return QString();
    return QStringLiteral("%1: %2, the script %3").arg(program, bitsText(actual), bitsText(script));
}

// What the script itself makes of a text, as the formula engine runs it: 0 when it throws.
double scriptValue(QScriptEngine &engine, const QString &text)
{
    const QScriptValue value = engine.evaluate(text);
    if (engine.hasUncaughtException()) {
        // Clearing the exception lets the same engine run the next text.
        engine.clearExceptions();
        return 0;
    }
    return value.toNumber();
}

// Random texts of the native path's language: literals of every accepted form, signs, brackets and
// the five operators, with the script's blanks between tokens.
class ExpressionMaker
{
public:
    // A fixed seed gives the same sequence of texts on every run, so a failing text comes back.
    explicit ExpressionMaker(unsigned seed)
        : random(seed)
    {}

    // depth bounds the nesting; at 0, or one time in four before that, a signed literal ends the
    // branch, otherwise one in four is a bracket and three in four a binary operator.
    QString expression(int depth)
    {
        if (depth == 0 || chance(4))
            return signs() + literal();
        switch (pick(4)) {
        case 0:
            return signs() + QLatin1Char('(') + blank() + expression(depth - 1) + blank() +
                   QLatin1Char(')');
        default: {
            const QString right = expression(depth - 1);
            // "1--2" would be a decrement: a sign after a like operator needs a blank.
            return expression(depth - 1) + blank() + QLatin1Char("+-*/%"[pick(5)]) + ' ' + blank() +
                   right;
        }
        }
    }

private:
    // Uniform over 0 to n - 1, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
    // True with a chance of one in inN; chance(2) is a coin toss.
    bool chance(int inN) { return pick(inN) == 0; }

    // Half the time nothing, otherwise one of ten blanks the script accepts, including U+FEFF,
    // which later tests show the script drops.
    QString blank()
    {
        static const QString blanks = QStringLiteral(" \t\n\r\v\f\u00a0\u2028\u3000\ufeff");
        return chance(2) ? QString() : QString(blanks[pick(int(blanks.size()))]);
    }

    // One time in three adds 0 to 3 signs; each carries its own space so two signs never join into
    // "--" or "++".
    QString signs()
    {
        QString text;
        for (int n = chance(3) ? pick(4) : 0; n > 0; --n)
            text += QLatin1String(chance(2) ? "- " : "+ ");
        return text;
    }

    // Unless leadingZero, the first digit is 1 to 9, so no literal starts like "010", which the
    // refused rows show is read as octal.
    QString digits(int count, bool leadingZero)
    {
        QString text;
        for (int k = 0; k < count; ++k)
            text += QLatin1Char(char('0' + (k == 0 && !leadingZero ? 1 + pick(9) : pick(10))));
        return text;
    }

    // One time in three a literal comes from the fixed list, which covers each accepted form: a
    // bare point at either end, exponents in either case and with either sign, and long mantissas.
    QString literal()
    {
        static const char *const fixed[] = {"0",
                                            "0.0",
                                            ".0",
                                            "0.",
                                            "0e5",
                                            "0e-999",
                                            "1",
                                            "2",
                                            "3",
                                            "7",
                                            "10",
                                            "0.1",
                                            "0.5",
                                            ".5",
                                            "5.",
                                            "1.e5",
                                            "1.5",
                                            "123.45",
                                            "2.5E-3",
                                            "1e5",
                                            "1E+5",
                                            "1e22",
                                            "1e23",
                                            "9007199254740993",
                                            "0.30000000000000004",
                                            "123456789012345678901234567890",
                                            "0.000000000000000000000000000001234567890123456789",
                                            "1.7976931348623157e308",
                                            "1.7976931348623158e308",
                                            "2.2250738585072014e-308",
                                            "1e300",
                                            "1e-300"};
        if (chance(3))
            return QLatin1String(fixed[pick(int(std::size(fixed)))]);
        // A mantissa of 1 to 30 digits, the point anywhere or nowhere, perhaps an exponent that
        // keeps it within the double's range.
        const int count = 1 + pick(30);
        // point runs from -1 to count: for count 3, -1 gives "123", 0 gives ".123" and 3 gives
        // "123.".
        const int point = pick(count + 2) - 1; // -1: none
        QString text = digits(count, false);
        if (point >= 0)
            text.insert(point, QLatin1Char('.'));
        // Only a text starting with a point can take a leading zero here, giving "0.123"; this
        // zero never starts an octal-looking literal.
        if (text.startsWith(QLatin1Char('.')) && chance(2))
            text.prepend(QLatin1Char('0'));
        if (chance(2))
            text += QStringLiteral("%1%2").arg(chance(2) ? "e" : "E").arg(pick(541) - 270);
        return text;
    }

    std::mt19937 random;
};

// The exact decimal of (2k + 1) halves of the smallest double: half way between two doubles.
QString halfWayBetweenSmallest(int k)
{
    // (2k + 1) * 5^1075 * 10^-1075, in decimal digits, least significant first.
    std::vector<int> digits{2 * k + 1};
    // Multiplies the little-endian digit list by 5 once per pass; the first element may exceed 9
    // (k = 5 starts it at 11), and the first pass splits it into single digits.
    for (int n = 0; n < 1075; ++n) {
        int carry = 0;
        for (int &d : digits) {
            const int product = d * 5 + carry;
            d = product % 10;
            carry = product / 10;
        }
        // A carry left over past the top digit is appended one decimal digit at a time.
        for (; carry > 0; carry /= 10)
            digits.push_back(carry % 10);
    }
    QString text;
    // The digits are held least significant first, so they are read back in reverse.
    for (auto d = digits.rbegin(); d != digits.rend(); ++d)
        text += QLatin1Char(char('0' + *d));
    // The suffix scales 5^1075 times (2k + 1) down by 10^1075; for k = 0 this is 2^-1075, half the
    // smallest double.
    return text + QStringLiteral("e-1075");
}

} // namespace

// QtTest runs each slot once per row that its _data slot adds, fetching the row's columns with
// QFETCH.
class TestFormulaEngine : public QObject
{
    Q_OBJECT

private slots:
    void arithmeticIsTheScripts_data();
    void arithmeticIsTheScripts();
    void arithmeticOnGeneratedTexts();
    void refusedTextsGoToTheScript_data();
    void refusedTextsGoToTheScript();
    void nativeTakesOnlyWhatTheScriptReadsAlike_data();
    void nativeTakesOnlyWhatTheScriptReadsAlike();
    void remainderThatStopsTheScript_data();
    void remainderThatStopsTheScript();
    void remaindersRewrittenKeepTheirValue_data();
    void remaindersRewrittenKeepTheirValue();
};

void TestFormulaEngine::arithmeticIsTheScripts_data()
{
    // clang-format off
    QTest::addColumn<QString>("program");

    QTest::newRow("amounts summed and halved") << "(123.45 + 67 - 8.5) * 0.5";
    QTest::newRow("subtracting a negative") << "12 - -3";
    QTest::newRow("amount as placeholders write it") << "12 - -3.000000";
    // The byte comparison makes the sign of the zero count, not just its value.
    QTest::newRow("negative zero") << "-0";
    QTest::newRow("negated negative zero") << "- -0";
    QTest::newRow("zero times a negative") << "0 * -1";
    QTest::newRow("remainder of a negative fraction") << "-5.5 % 2";
    // A remainder by either zero is NaN in the script; sameBits lets any NaN match.
    QTest::newRow("remainder by negative zero") << "5 % -0";
    QTest::newRow("remainder by zero") << "5 % 0";
    QTest::newRow("division by zero") << "1 / 0";
    QTest::newRow("negative by zero") << "-1 / 0";
    QTest::newRow("division by negative zero") << "1 / -0";
    QTest::newRow("zero by zero") << "0 / 0";
    QTest::newRow("overflow") << "1e308 * 10";
    // Infinity's remainder is NaN, so this row checks that NaN passes through an operator.
    QTest::newRow("remainder of infinity") << "1e308 * 10 % 2";
    QTest::newRow("inexact sum") << "0.1 + 0.2";
    QTest::newRow("subtraction is left-associative") << "1 - 2 - 3";
    QTest::newRow("division is left-associative") << "12 / 4 / 3";
    QTest::newRow("product and remainder left to right") << "2 * 3 % 4";
    QTest::newRow("signs before a bracket") << "- - + - (2)";
    QTest::newRow("the script's blanks") << QStringLiteral("1.5\u00a0*\t(2 +\n3)\u2028");
    QTest::newRow("every literal form") << "1e5 + 2.5E-3 + .5 + 5. + 1.e2 + 0.25";
    // clang-format on
}

// Requires the native path to accept the text, to match the script to the bit, and evaluate to
// give the same bits.
void TestFormulaEngine::arithmeticIsTheScripts()
{
    QFETCH(QString, program);
    const std::optional<double> native = vorn::formulaengine::evaluateArithmetic(program);
    QVERIFY(native);
    QScriptEngine engine;
    const double script = scriptValue(engine, program);
    const QString why = mismatch(program, *native, script);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(sameBits(vorn::formulaengine::evaluate(program), script));
}

void TestFormulaEngine::arithmeticOnGeneratedTexts()
{
    // 20000 texts of depth 6 from a fixed seed, the same set on every run.
    ExpressionMaker maker(20261216);
    QScriptEngine engine;
    const int count = 20000;
    int refused = 0;
    for (int n = 0; n < count; ++n) {
        // U+FEFF from blank() is stripped before either side sees the text, so both read the same
        // characters.
        const QString program = vorn::formulaengine::withoutByteOrderMarks(maker.expression(6));
        const std::optional<double> native = vorn::formulaengine::evaluateArithmetic(program);
        const double script = vorn::formulaengine::evaluateByScript(engine, program);
        // A refused text must still get the script's value through evaluate.
        if (!native) {
            // Only for a literal among the smallest doubles, which the list below holds.
            QVERIFY(sameBits(vorn::formulaengine::evaluate(program), script));
            ++refused;
            continue;
        }
        const QString why = mismatch(program, *native, script);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    // At most a tenth of the texts, under 2000, may be refused; the message prints the count.
    QVERIFY2(refused < count / 10, qPrintable(QString::number(refused)));
}

void TestFormulaEngine::refusedTextsGoToTheScript_data()
{
    // clang-format off
    QTest::addColumn<QString>("program");

    // The script reads "010" as octal, so the native path must refuse it.
    QTest::newRow("octal") << "010";
    QTest::newRow("octal after an operator") << "1 + 017";
    QTest::newRow("octal-looking with a fraction") << "00.5";
    QTest::newRow("leading zero before a non-octal digit") << "09.5";
    // A literal beyond the double's range is refused rather than read as infinity natively.
    QTest::newRow("huge literal") << "1e400";
    QTest::newRow("tiny literal") << "-1e-400";
    QTest::newRow("huge literals subtracted") << "1e400 - 1e400";
    QTest::newRow("just past the largest double") << "1.7976931348623159e308";
    QTest::newRow("under half the smallest double") << "2.4703282292062327e-324";
    QTest::newRow("smallest double halved") << "4.9e-324 / 2";
    QTest::newRow("Math call") << "Math.abs(1)";
    QTest::newRow("Math constant") << "Math.PI * 2";
    QTest::newRow("comparison") << "1 < 2";
    QTest::newRow("equality") << "1 == 1";
    QTest::newRow("negation") << "!1";
    QTest::newRow("bit negation") << "~1";
    QTest::newRow("bit operator") << "6 & 3";
    QTest::newRow("shift") << "1 << 3";
    QTest::newRow("condition") << "1 ? 2 : 3";
    QTest::newRow("comma") << "1,2";
    QTest::newRow("empty") << "";
    QTest::newRow("blanks only") << " \t";
    QTest::newRow("bracket left open") << "(1";
    QTest::newRow("empty brackets") << "()";
    QTest::newRow("call of a number") << "2(3)";
    QTest::newRow("decrement") << "1--2";
    QTest::newRow("increment") << "1 ++2";
    QTest::newRow("assignment") << "1 += 2";
    QTest::newRow("number run into a name") << "1x";
    QTest::newRow("signs past the cap") << QString("- ").repeated(65) + "1";
    QTest::newRow("nesting past the cap") << QString(65, '(') + "1" + QString(65, ')');
    // clang-format on
}

// Each row must be refused natively; only texts that isRunnable accepts are then compared with the
// script, so "(1" or "" are checked for refusal alone.
void TestFormulaEngine::refusedTextsGoToTheScript()
{
    QFETCH(QString, program);
    QVERIFY(!vorn::formulaengine::evaluateArithmetic(program));
    // isRunnable sees the text with U+FEFF removed, as the script would read it.
    if (vorn::formulaengine::isRunnable(vorn::formulaengine::withoutByteOrderMarks(program))) {
        QScriptEngine engine;
        const double script = scriptValue(engine, program);
        const QString why = mismatch(program, vorn::formulaengine::evaluate(program), script);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
}

void TestFormulaEngine::nativeTakesOnlyWhatTheScriptReadsAlike_data()
{
    QTest::addColumn<QString>("program");
    // The script drops U+FEFF before it reads the text: "2--3" is a decrement.
    QTest::newRow("U+FEFF between two minus signs") << QStringLiteral("2-\ufeff-3");
    QTest::newRow("U+FEFF inside a number") << QStringLiteral("1\ufeff2 * 2");
    QTest::newRow("U+FEFF around a text") << QStringLiteral("\ufeff1 + 2\ufeff");
    QTest::newRow("U+FEFF between two plus signs") << QStringLiteral("1 +\ufeff+ 2");
    QTest::newRow("U+FEFF before a minus sign") << QStringLiteral("7 -\ufeff -1");
    // k of 0, 1, 2, 3 and 5 gives 1, 3, 5, 7 and 11 halves; 11 exercises the multi-digit first
    // element in halfWayBetweenSmallest.
    for (int k : {0, 1, 2, 3, 5})
        QTest::newRow(qPrintable(QStringLiteral("%1 halves of the smallest double").arg(2 * k + 1)))
            << halfWayBetweenSmallest(k);
    QTest::newRow("one and a half of the smallest, negated and doubled")
        << QStringLiteral("-%1 * 2").arg(halfWayBetweenSmallest(1));
    QTest::newRow("the smallest normal double") << "2.2250738585072014e-308";
    QTest::newRow("just below the smallest normal double") << "2.2250738585072011e-308";
    QTest::newRow("the smallest double") << "4.9e-324 * 3";
    QTest::newRow("among the smallest doubles") << "1e-320 / 7";
}

// The engine gives what the script gives the text as typed; the native path takes a text only
// where it gives that too.
void TestFormulaEngine::nativeTakesOnlyWhatTheScriptReadsAlike()
{
    // The script's value is taken on the text as typed, U+FEFF and all.
    QFETCH(QString, program);
    QScriptEngine engine;
    const double script = scriptValue(engine, program);
    const std::optional<double> native = vorn::formulaengine::evaluateArithmetic(program);
    // The native value is checked only when given; evaluate is checked on every row.
    if (native) {
        const QString why = mismatch(program, *native, script);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    const QString why = mismatch(program, vorn::formulaengine::evaluate(program), script);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void TestFormulaEngine::remainderThatStopsTheScript_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<double>("expected");
    // A named -0.0 keeps its sign bit when stored in the row.
    const double negativeZero = -0.0;
    // clang-format off
    QTest::newRow("as typed") << "-2147483648 % -1" << negativeZero;
    QTest::newRow("as placeholders write it") << "-2147483648.000000 % -1.000000" << negativeZero;
    QTest::newRow("computed first") << "(0 - 2147483648) % (1 - 2)" << negativeZero;
    // Math.abs turns the -0 into +0, so the expected value differs from the rows above.
    QTest::newRow("inside a Math call") << "Math.abs(-2147483648.000000 % -1.000000)" << 0.0;
    QTest::newRow("followed by another remainder") << "-2147483648 % -1 % 7" << negativeZero;
    QTest::newRow("of a shift") << "(1<<31) % -1" << negativeZero;
    QTest::newRow("of a shift inside a Math call") << "Math.abs((1<<31) % -1)" << 0.0;
    QTest::newRow("in a condition") << "1 < 2 ? (1 << 31) % -1 : 5" << negativeZero;
    QTest::newRow("after a comma") << "(1, (1 << 31) % -1)" << negativeZero;
    QTest::newRow("by a computed divisor") << "(1 << 31) % (~0)" << negativeZero;
    QTest::newRow("of a negative whole number") << "-4 % 2" << negativeZero;
    // 100 nested conditions around the remainder, each taking its true branch.
    QTest::newRow("nested in conditions") << QString("1?").repeated(100) + "(1<<31) % -1" + QString(":0").repeated(100) << negativeZero;
    // clang-format on
}

// Held as integers by the script, this remainder stops the program; each remainder the script
// computes is computed natively, with the sign the language gives it.
void TestFormulaEngine::remainderThatStopsTheScript()
{
    // Every row must come out at its expected value, sign included.
    QFETCH(QString, program);
    QFETCH(double, expected);
    const double value = vorn::formulaengine::evaluate(program);
    QCOMPARE(value, expected);
    // QCOMPARE treats 0 and -0 as equal, so the sign bit is compared on its own.
    QCOMPARE(std::signbit(value), std::signbit(expected));
}

void TestFormulaEngine::remaindersRewrittenKeepTheirValue_data()
{
    QTest::addColumn<QString>("program");
    // clang-format off
    QTest::newRow("product then remainder") << "2 * 7.5 % 4";
    QTest::newRow("remainder then product") << "7.5 % 4 * 3";
    QTest::newRow("division between remainders") << "17.5 % 5 / 2 % 0.75";
    QTest::newRow("sum of remainders") << "1.5 + 7.5 % 4 - 9.25 % 2";
    QTest::newRow("signs bind tighter") << "-7.5 % 4 + - - 9.5 % -2";
    QTest::newRow("negation and bit negation") << "!7.5 % 2 + ~7 % 2.5";
    QTest::newRow("shift and comparison") << "1 << 7.5 % 4 > 7.5 % 4 == 1";
    QTest::newRow("bit operators and logic") << "5.5 % 4 | 2 && 7.5 % 3 ^ 1 || 0 & 1";
    QTest::newRow("condition") << "7.5 % 2 > 1 ? 9.5 % 4 : 2.5 % 2";
    QTest::newRow("nested conditions") << "0 ? 1 : 7.5 % 3 ? 2.5 % 2 ? 8.5 % 5 : 1 : 2";
    QTest::newRow("comma") << "7.5 % 2, 9.5 % 4";
    QTest::newRow("brackets") << "(7.5 % (2 + 1.5)) % ((9.25))";
    QTest::newRow("Math calls") << "Math.max(7.5 % 4, Math.min(9.5 % 4, 8), 1) % Math.PI";
    QTest::newRow("Math call without arguments") << "Math.max() % 2";
    QTest::newRow("infinity and zero") << "1e308 * 10 % 2 + 5 % 0";
    QTest::newRow("by infinity") << "7.5 % (1e308 * 10)";
    QTest::newRow("blanks and line ends") << "7.5\n%\t4\u3000*\u2028 2";
    QTest::newRow("exponents") << "1e5 % 7.5e2 % .3";
    QTest::newRow("condition left open") << "1 ? 7 % 2";
    QTest::newRow("comma inside a condition") << "1 ? 7 % 2, 3 : 4";
    // clang-format on
}

// Remainders the script computes right, holding its numbers as other than integers.
void TestFormulaEngine::remaindersRewrittenKeepTheirValue()
{
    QFETCH(QString, program);
    // Every row, even "1 ? 7 % 2", must be one that isRunnable accepts.
    QVERIFY(vorn::formulaengine::isRunnable(program));
    // rewriteRemainders may give nothing; when it gives a text, no '%' may remain in it.
    const std::optional<QString> rewritten = vorn::formulaengine::rewriteRemainders(program);
    if (rewritten)
        QVERIFY2(!rewritten->contains(QLatin1Char('%')), qPrintable(*rewritten));
    QScriptEngine engine;
    const double script = scriptValue(engine, program);
    // A second, fresh engine runs the text through evaluateByScript, whose value must match the
    // plain script's bit for bit.
    QScriptEngine own;
    const QString why =
        mismatch(program, vorn::formulaengine::evaluateByScript(own, program), script);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

// QTEST_MAIN supplies main; the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestFormulaEngine)
#include "tst_formulaengine.moc"
