#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kservice {

class Database;

// Evaluates + - * / with parentheses over numbers and "{{" code "}}" placeholders (lower-case
// codes of a-z, 0-9, "_" and "-"). A placeholder the resolver does not know gives NaN; a syntax
// error gives nullopt. Division by zero follows IEEE (an infinity or NaN), never a number.
std::optional<double>
evaluateFormula(const std::string &formula,
                const std::function<std::optional<double>(const std::string &)> &resolve);

// The codes named by the placeholders of a formula, lower-cased and trimmed.
std::vector<std::string> formulaCodes(const std::string &formula);

struct StatementItem
{
    std::string code;
    std::string parentCode;
    double value = 0;
    bool plusSign = true;
    std::string formula;
    int computeMode = 1;
};

// Amounts of a statement's items by code (trimmed, lower-case), computed the way the client's tree
// computes them: sums of the children by sign, amounts entered by hand, formulas. Items without a
// place in the tree are left out; an amount caught in a cycle is NaN.
std::map<std::string, double> statementAmounts(const std::vector<StatementItem> &items);

} // namespace kservice
