#pragma once

#include <QString>

#include <array>
#include <string_view>

namespace vorn::formulaengine {

// The operators and punctuation a runnable formula may hold, longest first, as the script's
// scanner reads them.
constexpr std::array<std::string_view, 28> allowedOperators{
    "===", "!==", ">>>", "==", "!=", "<=", ">=", "&&", "||", "<<", ">>", "+", "-", "*",
    "/",   "%",   "<",   ">",  "!",  "~",  "&",  "|",  "^",  "?",  ":",  "(", ")", ","};

// Whether text holds op at i.
bool startsWith(const QString &text, int i, std::string_view op);

// The script's white space and line ends. U+FEFF is none: the script drops it from the text
// before it reads it (see withoutByteOrderMarks).
bool isBlank(QChar c);
bool isWordChar(char16_t u);
bool isDigit(char16_t u);
void skipBlanks(const QString &text, int &i);
// Reads a number at i (digits, a fraction, an exponent); false when it is malformed.
bool skipNumber(const QString &text, int &i);
QString readWord(const QString &text, int &i);

// The text as the script's scanner reads it: without U+FEFF, wherever it stands.
QString withoutByteOrderMarks(const QString &text);

} // namespace vorn::formulaengine
