#pragma once

#include "codeindex.h"

#include <cstddef>
#include <string>

namespace vorn {

// Where one placeholder \{\{\s*[A-Za-z0-9_-]+\s*\}\} stands in a formula: the whole of it and
// its code.
struct Placeholder
{
    std::size_t pos = 0;
    std::size_t length = 0;
    std::size_t codeStart = 0;
    std::size_t codeEnd = 0;
};

// The first placeholder in text from `from`, where none starts before.
bool findPlaceholder(const std::string &text, std::size_t from, Placeholder &found);

// Where the next placeholder is looked for once a text of size characters holding no brace
// replaced one at pos.
std::size_t searchAgainFrom(const std::string &text, std::size_t pos, std::size_t size);

// The code's key named by a placeholder such as "{{ A1 }}".
std::string placeholderCode(std::string placeholder);

// Replaces the placeholders of text from its start, one after the other: replacement(key, buffer,
// size) is given the code's key and writes what stands for it into buffer (capacity bytes, no
// brace), or gives false, and the text is kept as it is from that placeholder on.
template<std::size_t capacity, typename Replacement>
bool replacePlaceholders(std::string &text, Replacement &&replacement)
{
    Placeholder found;
    std::size_t from = 0;
    std::string key;
    char buffer[capacity];
    while (findPlaceholder(text, from, found)) {
        key.assign(text, found.codeStart, found.codeEnd - found.codeStart);
        for (char &c : key)
            c = lowerAscii(c);
        std::size_t size = 0;
        if (!replacement(key, buffer, size))
            return false;
        text.replace(found.pos, found.length, buffer, size);
        from = searchAgainFrom(text, found.pos, size);
    }
    return true;
}

} // namespace vorn
