#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kservice {

class Database;

// The longest formula the client evaluates, in its characters (UTF-16 units); the service refuses
// a longer one.
constexpr std::size_t maxFormulaLength = 20000;

// Brackets and signs nest at most this deep in a formula the service reads, so that reading one
// never runs out of stack.
constexpr int maxFormulaNesting = 200;

// The length of a UTF-8 text in UTF-16 units, the way the client counts a formula.
std::size_t formulaLength(const std::string &formula);

// Evaluates + - * / with parentheses over numbers and "{{" code "}}" placeholders (codes of
// letters, digits, "_" and "-"). Codes match regardless of ASCII case: the resolver gets them in
// small letters. A placeholder the resolver does not know gives NaN; a syntax error gives
// nullopt. Division by zero follows IEEE (an infinity or NaN), never a number.
std::optional<double>
evaluateFormula(const std::string &formula,
                const std::function<std::optional<double>(const std::string &)> &resolve);

enum class FormulaSyntax { Readable, Unreadable, TooDeep };
// Whether a formula reads, whatever its placeholders name.
FormulaSyntax formulaSyntax(const std::string &formula);

// A code as formulas and the client's lookup match it: trimmed, ASCII capitals made small.
std::string codeKey(const std::string &code);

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
// place in the tree are left out; an amount caught in a cycle is NaN. The checkpoint, if any, is
// called now and then and may throw to end a computation that takes too long.
std::map<std::string, double> statementAmounts(const std::vector<StatementItem> &items,
                                               const std::function<void()> &checkpoint = {});

} // namespace kservice
