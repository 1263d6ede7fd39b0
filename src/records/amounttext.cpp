/*
 * Converts amounts to and from text. It reads a typed amount (sign, thousands commas in ASCII or
 * full width, fraction, exponent) into a double. It writes amounts with two decimals for display,
 * and with six decimals, or as an expression when not finite, for substitution into formulas.
 * writeFixed builds digits from the right end of a buffer with a table of digit pairs. It gives up
 * on large amounts and on possible exact halves, which QString::number or std::to_chars then
 * write.
 */
#include "amounttext.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace vorn {

namespace {

// "00" to "99".
constexpr std::array<char, 200> digitPairs = [] {
    // Entry 2i holds the tens digit and entry 2i+1 the units digit: for i = 47, pairs[94] is '4'
    // and pairs[95] is '7'.
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[std::size_t(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[std::size_t(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Writes the last two digits of n ending at begin.
void writePair(std::uint64_t n, char *&begin)
{
    begin -= 2;
    // Only n % 100 is written; the caller divides n by 100 between calls.
    std::memcpy(begin, &digitPairs[std::size_t(2 * (n % 100))], 2);
}

// Writes amount with places decimals (2 or 6), correctly rounded, so that it ends at end; false
// for amounts of 10^(15 - places) or more, what is not finite, and an amount that may lie on a
// half (a whole number of 2^-(places+1), whole amounts too), which the callers leave to the
// library. Below 2^50 every half is a double, so the product is on a half only if the exact one
// is there (excluded) or its rounding error, which fma gives exactly, decides the side.
template<int places> bool writeFixed(double amount, char *end, char *&begin)
{
    static_assert(places == 2 || places == 6);
    const double unit = places == 2 ? 100.0 : 1e6;
    // Written negated so that NaN fails the test too; for 2 places the bound is 1e13, for 6 places
    // 1e9.
    if (!(std::fabs(amount) < 1e15 / unit))
        return false;
    // The factor is 2^(places+1), 8 or 128. An amount of 0.125 gives 1.0 halves, a whole number,
    // so it goes to the library.
    const double halves = amount * (places == 2 ? 8.0 : 128.0);
    if (halves == static_cast<double>(static_cast<std::int64_t>(halves)))
        return false;
    const double scaled = amount * unit;
    const auto whole = static_cast<std::int64_t>(scaled);
    const double fraction = std::fabs(scaled - static_cast<double>(whole));
    auto digits = static_cast<std::uint64_t>(whole < 0 ? -whole : whole);
    // The magnitude is rounded up above a half. At a half, the exact error of amount * unit, given
    // by fma, decides: an error on the same side as the amount means the true product lies beyond
    // the half.
    if (fraction > 0.5 ||
        (fraction == 0.5 && (std::fma(amount, unit, -scaled) > 0) == (amount > 0)))
        ++digits;
    constexpr std::uint64_t scale = places == 2 ? 100 : 1000000;
    std::uint64_t wholePart = digits / scale;
    std::uint64_t fractionPart = digits % scale;
    begin = end;
    // For 2 places, one pair is written; for 6 places, three. Digits 12345 at 2 places give whole
    // part 123 and fraction 45, so "123.45".
    for (int place = 0; place < places; place += 2) {
        writePair(fractionPart, begin);
        fractionPart /= 100;
    }
    *--begin = '.';
    // Pairs are written from the low end; a lone leading digit goes in by itself so that no
    // leading zero appears.
    for (; wholePart >= 100; wholePart /= 100)
        writePair(wholePart, begin);
    if (wholePart >= 10)
        writePair(wholePart, begin);
    else
        *--begin = static_cast<char>('0' + wholePart);
    if (amount < 0)
        *--begin = '-';
    return true;
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isGroupComma(QChar c)
{
    // U+FF0C is the full-width comma.
    return c == QLatin1Char(',') || c == QChar(0xFF0C);
}

} // namespace

bool readAmountText(const QString &text, double &amount)
{
    const QString whole = text.trimmed();
    const int size = whole.size();
    std::string plain; // what from_chars reads: no plus sign, no commas
    int at = 0;
    auto takeDigits = [&] {
        const int from = at;
        for (; at < size && isDigit(whole[at]); ++at)
            plain += static_cast<char>(whole[at].unicode());
        return at - from;
    };
    // A '+' is skipped because from_chars does not accept one; a '-' is passed on.
    if (at < size && (whole[at] == QLatin1Char('+') || whole[at] == QLatin1Char('-'))) {
        if (whole[at] == QLatin1Char('-'))
            plain += '-';
        ++at;
    }
    int digits = takeDigits();
    if (at < size && isGroupComma(whole[at])) {
        // The first group needs 1 to 3 digits and each later group exactly 3. In "1,5" the group
        // after the comma has 1 digit, and in "12,3456" it has 4, so both are rejected.
        if (digits < 1 || digits > 3)
            return false;
        while (at < size && isGroupComma(whole[at])) {
            ++at;
            if (takeDigits() != 3)
                return false;
            digits += 3;
        }
    }
    if (at < size && whole[at] == QLatin1Char('.')) {
        plain += '.';
        ++at;
        digits += takeDigits();
    }
    // Integer and fraction digits are counted together, so ".5" and "5." pass while "-" or "."
    // alone fail.
    if (digits == 0)
        return false;
    if (at < size && (whole[at] == QLatin1Char('e') || whole[at] == QLatin1Char('E'))) {
        plain += 'e';
        ++at;
        if (at < size && (whole[at] == QLatin1Char('+') || whole[at] == QLatin1Char('-')))
            plain += static_cast<char>(whole[at++].unicode());
        // An exponent needs at least one digit: "1e" and "1e+" are rejected.
        if (takeDigits() == 0)
            return false;
    }
    if (at != size)
        return false;
    double number = 0;
    const char *end = plain.data() + plain.size();
    const auto parsed = std::from_chars(plain.data(), end, number);
    // An out-of-range text such as "1e400" makes from_chars report result_out_of_range.
    if (parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(number))
        return false;
    amount = number;
    return true;
}

QString shownAmountText(double amount)
{
    char buffer[32];
    char *const end = buffer + sizeof buffer;
    char *begin = nullptr;
    // Large amounts, non-finite ones and possible halves are left to QString::number.
    if (!writeFixed<2>(amount, end, begin))
        return QString::number(amount, 'f', 2);
    return QString::fromLatin1(begin, static_cast<int>(end - begin));
}

std::size_t formulaAmountText(double amount, char *buffer, std::size_t capacity)
{
    const char *special = nullptr;
    if (std::isnan(amount))
        special = std::signbit(amount) ? "-nan" : "nan";
    else if (std::isinf(amount))
        special = amount > 0 ? "inf" : "-inf";
    if (special) {
        const std::size_t size = std::strlen(special);
        std::memcpy(buffer, special, size);
        return size;
    }
    char digits[32];
    char *const end = digits + sizeof digits;
    char *begin = nullptr;
    if (writeFixed<6>(amount, end, begin)) {
        const auto size = static_cast<std::size_t>(end - begin);
        std::memcpy(buffer, begin, size);
        return size;
    }
    // With 6 fixed decimals, even the largest double needs 309 integer digits plus 7 more
    // characters, which formulaAmountCapacity covers.
    const auto result =
        std::to_chars(buffer, buffer + capacity, amount, std::chars_format::fixed, 6);
    return static_cast<std::size_t>(result.ptr - buffer);
}

std::size_t formulaOperandText(double amount, char *buffer, std::size_t capacity)
{
    const char *special = nullptr;
    if (std::isnan(amount))
        special = "(0/0)";
    else if (std::isinf(amount))
        special = amount > 0 ? "(1/0)" : "(-1/0)";
    if (special) {
        const std::size_t size = std::strlen(special);
        std::memcpy(buffer, special, size);
        return size;
    }
    // signbit is also true for -0.0, which is written as "-0.000000" and so gets brackets.
    if (!std::signbit(amount))
        return formulaAmountText(amount, buffer, capacity);
    buffer[0] = '(';
    // Two bytes of capacity are kept back for the brackets.
    const std::size_t size = formulaAmountText(amount, buffer + 1, capacity - 2);
    buffer[size + 1] = ')';
    return size + 2;
}

} // namespace vorn
