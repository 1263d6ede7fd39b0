#pragma once

#include <QString>

#include <cstddef>

namespace vorn {

// Room enough for any amount as formulaAmountText() and formulaOperandText() write it.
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

// The amount a formula reads in place of a placeholder, so that the formula computes with it
// whatever stands around it: as formulaAmountText() writes it, in brackets when negative (a minus
// before "-5" would make a decrement), and what is no finite number as an expression that gives
// it ("(0/0)", "(1/0)", "(-1/0)"), so that a cycle or an amount without a number carries on.
std::size_t formulaOperandText(double amount, char *buffer, std::size_t capacity);

} // namespace vorn
