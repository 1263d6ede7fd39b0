#pragma once

#include <QString>

#include <cstddef>

namespace vorn {

// Room enough for any amount as formulaAmountText() writes it.
constexpr std::size_t formulaAmountCapacity = 400;

// As QString::number(amount, 'f', 2) writes it: the amount shown in the tree.
QString shownAmountText(double amount);

// As "%f" writes it, in the C locale whatever the user's locale: the amount a formula reads in
// place of a placeholder. A non-finite amount comes out as "%f" spells it ("nan", "-inf"), which
// the script rejects. Writes at most capacity bytes, no terminating zero; gives the size.
std::size_t formulaAmountText(double amount, char *buffer, std::size_t capacity);

} // namespace vorn
