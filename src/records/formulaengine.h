#pragma once

#include <QString>

#include <optional>

class QScriptEngine;

namespace vorn::formulaengine {

// The longest formula text, placeholders replaced, that is run at all.
constexpr int maxFormulaLength = 20000;
// The deepest bracket nesting and the longest run of signs in front of one operand.
constexpr int maxNesting = 64;

// True when the text is an expression of numbers, arithmetic, comparison and conditional
// operators, brackets and calls of listed Math functions: such a text cannot assign, loop,
// allocate or reach any other object, so one evaluation cannot change the next.
bool isRunnable(const QString &program);

// The native path of evaluate: the value of a text of decimal numbers, brackets, signs and
// + - * / %, the same double the script path gives, or nothing for any other text.
std::optional<double> evaluateArithmetic(const QString &program);

// The script path of evaluate for a runnable text without U+FEFF: run by engine, each remainder
// computed natively (the script's own stops the program on the smallest integer's remainder by
// -1, and gives +0 for some remainders of -0). 0 when the script throws.
double evaluateByScript(QScriptEngine &engine, const QString &program);

// Runs a line-item formula, plain arithmetic natively and the rest with QtScript, and returns its
// value as a number (NaN when the value is no number). A formula that is not runnable, or that
// throws, gives 0.
double evaluate(const QString &program);

// Forgets the results kept by text, so that the next evaluation of each text runs the script
// again: benchmarks time the script's own cost with it.
void forgetResults();

} // namespace vorn::formulaengine
