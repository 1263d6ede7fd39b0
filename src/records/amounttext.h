#pragma once

#include <QString>

#include <cstddef>

namespace vorn {

// Room enough for any amount as formulaAmountText() writes it.
constexpr std::size_t formulaAmountCapacity = 400;

// As QString::number(amount, 'f', 2) writes it: the amount shown in the tree.
QString shownAmountText(double amount);

// Reads a text that is one amount as a whole: blanks around it, an optional sign, digits with ","
// or "，" only between groups of three ("1,234,567.5"), an optional fraction and exponent. False
// for anything else ("12abc", "1,5", "nan", an empty text) and for amounts beyond a double.
bool readAmountText(const QString &text, double &amount);

// As "%f" writes it, in the C locale whatever the user's locale: the amount a formula reads in
// place of a placeholder. A non-finite amount comes out as "%f" spells it ("nan", "-inf"), which
// the script rejects. Writes at most capacity bytes, no terminating zero; gives the size.
std::size_t formulaAmountText(double amount, char *buffer, std::size_t capacity);

} // namespace vorn
