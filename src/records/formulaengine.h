#pragma once

#include <QString>

namespace vorn::formulaengine {

// Runs a line-item formula program with QtScript and returns its value as a number (NaN when the
// value is no number). A program that throws, or runs longer than the time limit, gives 0.
double evaluate(const QString &program);

// The time limit of one evaluation; tests may change it.
int timeLimitMs();
void setTimeLimitMs(int ms);

} // namespace vorn::formulaengine
