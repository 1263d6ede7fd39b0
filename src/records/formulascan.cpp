/*
 * Scans formula text as the script's scanner reads it. Each reader takes the text and an index,
 * which it moves past what it reads, so callers chain the readers along one position. Blanks, word
 * characters and digits are classified by the script's own rules, and U+FEFF is removed before
 * scanning.
 */
#include "formulascan.h"

namespace vorn::formulaengine {

bool isBlank(QChar c)
{
    // U+0085 is neither white space nor a line end to the script.
    return c.isSpace() && c.unicode() != 0x85;
}

// Only ASCII counts, so a non-ASCII letter is neither a word character nor an operator, and any
// scanner that meets one refuses the text.
bool isWordChar(char16_t u)
{
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
           u == '$';
}

bool isDigit(char16_t u)
{
    return u >= '0' && u <= '9';
}

void skipBlanks(const QString &text, int &i)
{
    while (i < text.size() && isBlank(text[i]))
        ++i;
}

bool skipNumber(const QString &text, int &i)
{
    const int n = text.size();
    bool digits = false;
    // "1.5e+3" is read whole. "1e" and "1e+" give false. ".5" and "5." are accepted.
    while (i < n && isDigit(text[i].unicode())) {
        ++i;
        digits = true;
    }
    if (i < n && text[i] == QLatin1Char('.')) {
        ++i;
        while (i < n && isDigit(text[i].unicode())) {
            ++i;
            digits = true;
        }
    }
    // A "." with no digit on either side is no number.
    if (!digits)
        return false;
    if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        ++i;
        if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
            ++i;
        if (i >= n || !isDigit(text[i].unicode()))
            return false;
        while (i < n && isDigit(text[i].unicode()))
            ++i;
    }
    // "1x", "2.5.3": the scanner would not end the number here.
    return i >= n || (!isWordChar(text[i].unicode()) && text[i] != QLatin1Char('.'));
}

QString readWord(const QString &text, int &i)
{
    const int start = i;
    while (i < text.size() && isWordChar(text[i].unicode()))
        ++i;
    return text.mid(start, i - start);
}

bool startsWith(const QString &text, int i, std::string_view op)
{
    // Character by character: the operators are ASCII, and this runs for every formula shown.
    if (text.size() - i < int(op.size()))
        return false;
    // The length check above keeps this loop's indexes inside the text.
    for (std::size_t k = 0; k < op.size(); ++k) {
        if (text[i + int(k)].unicode() != char16_t(op[k]))
            return false;
    }
    return true;
}

QString withoutByteOrderMarks(const QString &text)
{
    constexpr QChar mark(0xfeff);
    if (!text.contains(mark))
        return text;
    return QString(text).remove(mark);
}

} // namespace vorn::formulaengine
