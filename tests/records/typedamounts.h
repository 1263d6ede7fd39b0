/*
 * Supplies one shared table of typed amounts so that every reader of amounts is tested against the
 * same cases. A test calls addTypedAmountRows from its data function, then fetches typed, read and
 * amount for each row.
 */
#pragma once

#include <QtTest>

namespace testing {

// Texts typed or written as an amount, for every reader of them: "typed", whether it is "read"
// as an amount, and the "amount" read (7 where nothing is, the value a failed read leaves).
inline void addTypedAmountRows()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("read");
    QTest::addColumn<double>("amount");
    // clang-format off
    QTest::newRow("whole number") << "12" << true << 12.0;
    QTest::newRow("signs and fraction") << "-12.5" << true << -12.5;
    QTest::newRow("plus sign") << "+3" << true << 3.0;
    // Blanks at both ends are trimmed. Commas count as group marks only when each is followed by
    // exactly three digits and no more than three digits lead, as the refused rows further down
    // show.
    QTest::newRow("blanks around it") << " \t1,234,567.5 " << true << 1234567.5;
    // The full-width comma counts as a group mark, yet full-width digits, in the last row, are
    // refused.
    QTest::newRow("full-width comma") << "1，234" << true << 1234.0;
    QTest::newRow("one digit before the groups") << "-0,123" << true << -123.0;
    QTest::newRow("fraction alone") << ".5" << true << 0.5;
    QTest::newRow("point at the end") << "12." << true << 12.0;
    QTest::newRow("point at the end, then an exponent") << "1.e5" << true << 100000.0;
    QTest::newRow("groups, then a point at the end") << "1,234." << true << 1234.0;
    QTest::newRow("exponent") << "-5e3" << true << -5000.0;
    QTest::newRow("letters after the number") << "12abc" << false << 7.0;
    // A comma before fewer than three digits is refused rather than read as a decimal comma, so
    // 1,5 never becomes 1.5.
    QTest::newRow("comma between two digits") << "1,5" << false << 7.0;
    QTest::newRow("four digits before a comma") << "1234,567" << false << 7.0;
    QTest::newRow("group of four") << "1,2345" << false << 7.0;
    QTest::newRow("two commas") << "1,,234" << false << 7.0;
    QTest::newRow("comma first") << ",123" << false << 7.0;
    QTest::newRow("comma in the fraction") << "1,234.5,678" << false << 7.0;
    QTest::newRow("blank inside") << "12 345" << false << 7.0;
    QTest::newRow("two points") << "1.2.3" << false << 7.0;
    QTest::newRow("two signs") << "+-1" << false << 7.0;
    QTest::newRow("sign alone") << "-" << false << 7.0;
    QTest::newRow("point alone") << "." << false << 7.0;
    QTest::newRow("exponent without digits") << "1e" << false << 7.0;
    QTest::newRow("empty") << "" << false << 7.0;
    QTest::newRow("blanks only") << "  " << false << 7.0;
    QTest::newRow("letters") << "abc" << false << 7.0;
    // Text a double parser accepts but that is not finite is refused, and so is 1e999, which
    // overflows.
    QTest::newRow("not a number") << "nan" << false << 7.0;
    QTest::newRow("infinity") << "-inf" << false << 7.0;
    QTest::newRow("beyond a double") << "1e999" << false << 7.0;
    QTest::newRow("full-width digits") << "１２" << false << 7.0;
    // clang-format on
}

} // namespace testing
