#include "placeholders.h"

#include "helpers.h"

#include <cstring>

namespace vorn {

namespace {

bool isCodeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

} // namespace

bool findPlaceholder(const std::string &text, std::size_t from, Placeholder &found)
{
    const std::size_t n = text.size();
    for (std::size_t p = from; p + 1 < n; ++p) {
        // The search stops one byte short of the end, since a '{' in the last byte cannot begin
        // "{{".
        const void *brace = std::memchr(text.data() + p, '{', n - 1 - p);
        if (!brace)
            break;
        p = static_cast<std::size_t>(static_cast<const char *>(brace) - text.data());
        if (text[p + 1] != '{')
            continue;
        std::size_t i = p + 2;
        while (i < n && isBlankByte(text[i]))
            ++i;
        const std::size_t codeStart = i;
        while (i < n && isCodeChar(text[i]))
            ++i;
        if (i == codeStart)
            continue;
        const std::size_t codeEnd = i;
        while (i < n && isBlankByte(text[i]))
            ++i;
        // Anything else after the code and its blanks fails this position, even a third brace, and
        // the scan moves on by one byte, so a later "{{" can still match.
        if (i + 1 < n && text[i] == '}' && text[i + 1] == '}') {
            // For "{{ A1 }}" at 0: the closing braces are at 6 and 7, so length is 8 and the code
            // runs from 3 to 5.
            found = {p, i + 2 - p, codeStart, codeEnd};
            return true;
        }
    }
    return false;
}

// Only a "{{" whose code and blanks run up to the replacement can read differently now.
std::size_t searchAgainFrom(const std::string &text, std::size_t pos, std::size_t size)
{
    std::size_t start = pos;
    // For "{{ab{{c}}}}", "{{c}}" at 4 is replaced by "xy", giving "{{abxy}}". The walk back stops
    // at 2 behind "ab", "{{" stands before it, and so the search resumes at 0 and finds the whole
    // placeholder.
    while (start > 0 && (isBlankByte(text[start - 1]) || isCodeChar(text[start - 1])))
        --start;
    return start >= 2 && text[start - 1] == '{' && text[start - 2] == '{' ? start - 2 : pos + size;
}

std::string placeholderCode(std::string placeholder)
{
    placeholder = codeKey(placeholder);
    // Only the first "{{" and the first "}}" left by codeKey are removed.
    const std::size_t open = placeholder.find("{{");
    if (open != std::string::npos)
        placeholder.erase(open, 2);
    const std::size_t close = placeholder.find("}}");
    if (close != std::string::npos)
        placeholder.erase(close, 2);
    return std::string(trimmedView(placeholder));
}

} // namespace vorn
