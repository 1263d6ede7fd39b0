#pragma once

#include <QString>

#include <optional>

namespace vorn::formulaengine {

// The function of the script's global object that gives a remainder: the script's own "%" stops
// the program on the smallest integer's remainder by -1. A formula cannot name it, as it names
// nothing but Math.
constexpr char remainderFunction[] = "kavreloRemainder";

// A runnable text (see isRunnable) with each "a % b" written as kavreloRemainder(a, b), the same
// expression otherwise; nothing when the text does not read as one expression, or nests deeper
// than the rewrite goes.
std::optional<QString> rewriteRemainders(const QString &program);

} // namespace vorn::formulaengine
