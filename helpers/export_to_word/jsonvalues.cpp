/*
 * Counts a JSON text's values by scanning its bytes once, tracking only whether it is inside a
 * string, just after a backslash, or inside a number or literal. Opening quotes, brackets and
 * braces each count one; a scalar counts once at its first character. Separators and whitespace
 * count nothing, so malformed text is counted as well and left for the parser to reject.
 */
#include "jsonvalues.h"

namespace vorn::tool {

qint64 countJsonValues(const QByteArray &json, qint64 stopAfter)
{
    qint64 count = 0;
    bool inString = false;
    bool escaped = false;
    bool inScalar = false;
    for (const char c : json) {
        if (inString) {
            // A backslash escapes the next byte, so \" does not end the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
        case '[':
        case '{':
            inString = c == '"';
            ++count;
            break;
        case ']':
        case '}':
        case ',':
        case ':':
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            break;
        default: // a number or a literal, counted at its first character
            if (!inScalar)
                ++count;
            inScalar = true;
            continue;
        }
        // Any separator or bracket ends a scalar, so "1,2" counts two values and "true" one.
        inScalar = false;
        if (count > stopAfter)
            break;
    }
    return count;
}

} // namespace vorn::tool
