/*
 * Checks two text routines on formulas: replacePlaceholders, which swaps each {{code}} in a
 * string, in place, for the text a callback writes into a buffer, and placeholderCode, which pulls
 * the trimmed, lower-case code out of one placeholder. The callback can answer false for a code
 * not yet ready, and the rows show that replacing then stops there and reports the formula
 * incomplete.
 */
#include "placeholders.h"

#include <QtTest>

#include <cstring>
#include <map>
#include <string>

// Lets the data columns below hold std::string values for QFETCH.
Q_DECLARE_METATYPE(std::string)

class TestPlaceholders : public QObject
{
    Q_OBJECT

private slots:
    void replacement_data();
    void replacement();
    void placeholderCode_data();
    void placeholderCode();
};

void TestPlaceholders::replacement_data()
{
    QTest::addColumn<std::string>("formula");
    QTest::addColumn<std::string>("expected");
    QTest::addColumn<bool>("complete");
    // The codes known below: a1 stands for "100", b for "-2.5", "late" is not ready; any other
    // code stands for "0".
    // clang-format off
    QTest::newRow("no placeholder") << std::string("1 + 2") << std::string("1 + 2") << true;
    QTest::newRow("blanks inside the braces") << std::string("{{a1}}+{{ b }}") << std::string("100+-2.5") << true;
    QTest::newRow("tabs and line breaks") << std::string("{{\ta1\n}}") << std::string("100") << true;
    QTest::newRow("capitals name the small code") << std::string("{{A1}}") << std::string("100") << true;
    QTest::newRow("underscore and hyphen in a code") << std::string("{{x_y-z}}") << std::string("0") << true;
    QTest::newRow("single braces") << std::string("{a1} {{a1}") << std::string("{a1} {{a1}") << true;
    QTest::newRow("empty braces") << std::string("{{}} {{ }}") << std::string("{{}} {{ }}") << true;
    QTest::newRow("other characters in a code") << std::string("{{a.1}} {{a 1}}") << std::string("{{a.1}} {{a 1}}") << true;
    QTest::newRow("a brace before a placeholder") << std::string("{{{a1}}") << std::string("{100") << true;
    // Traced: the inner {{nosuch}} becomes 0, which leaves {{ 0 }}; 0 is a valid code, so that
    // outer placeholder is replaced too, also with 0.
    QTest::newRow("a 0 completes an outer placeholder") << std::string("{{ {{nosuch}} }}") << std::string("0") << true;
    QTest::newRow("the same without blanks") << std::string("{{{{nosuch}}}}") << std::string("0") << true;
    // The point in -2.5 is not allowed in a code, so the outer braces stay as plain text.
    QTest::newRow("an amount with a point completes none") << std::string("{{ {{b}} }}") << std::string("{{ -2.5 }}") << true;
    QTest::newRow("digits of an amount complete one") << std::string("{{ {{a1}} }}") << std::string("0") << true;
    // Replacement runs left to right and stops at late: a1 before it is replaced, late and b after
    // it stay, and the call returns false.
    QTest::newRow("stops at a code not ready") << std::string("{{a1}} + {{late}} + {{b}}") << std::string("100 + {{late}} + {{b}}") << false;
    QTest::newRow("full-width blank is no blank") << std::string("{{\u3000a1}}") << std::string("{{\u3000a1}}") << true;
    // clang-format on
}

void TestPlaceholders::replacement()
{
    QFETCH(std::string, formula);
    QFETCH(std::string, expected);
    QFETCH(bool, complete);
    const std::map<std::string, std::string> known{{"a1", "100"}, {"b", "-2.5"}};
    std::string text = formula;
    const bool done = vorn::replacePlaceholders<32>(
        text, [&](const std::string &key, char *buffer, std::size_t &size) {
            if (key == "late")
                return false;
            const auto found = known.find(key);
            const std::string amount = found == known.end() ? "0" : found->second;
            std::memcpy(buffer, amount.data(), amount.size());
            size = amount.size();
            return true;
        });
    QCOMPARE(text, expected);
    QCOMPARE(done, complete);
}

void TestPlaceholders::placeholderCode_data()
{
    QTest::addColumn<std::string>("placeholder");
    QTest::addColumn<std::string>("code");
    // clang-format off
    QTest::newRow("plain") << std::string("{{a1}}") << std::string("a1");
    // Blanks outside and inside the braces are dropped and capitals lowered, so LDZC gives ldzc.
    QTest::newRow("blanks and capitals") << std::string(" {{ LDZC }}\t") << std::string("ldzc");
    QTest::newRow("a bare code") << std::string("  Up ") << std::string("up");
    // clang-format on
}

void TestPlaceholders::placeholderCode()
{
    QFETCH(std::string, placeholder);
    QFETCH(std::string, code);
    QCOMPARE(vorn::placeholderCode(placeholder), code);
}

QTEST_MAIN(TestPlaceholders)
#include "tst_placeholders.moc"
