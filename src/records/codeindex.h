#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class FinaStatDetailTemplateTreeItem;

namespace vorn {

// Codes are matched regardless of ASCII case and of blanks around them, in formulas as in the
// lookup: a code's key is the code trimmed and in small letters.
inline char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string codeKey(std::string_view code);
// The hash of a code's key (FNV-1a).
std::size_t keyHash(std::string_view code);
// Whether two codes have the same key.
bool sameKey(std::string_view a, std::string_view b);

// The first item of each code in a tree, breadth first. Open addressing over a power of two
// entries, each with the hash of the item's code's key.
class CodeIndex
{
public:
    void build(FinaStatDetailTemplateTreeItem *root);
    // The item of that key (a code trimmed and in small letters) and its hash, or null.
    FinaStatDetailTemplateTreeItem *find(const std::string &key, std::size_t hash) const;
    bool built() const { return !entries.empty(); }

private:
    struct Entry
    {
        std::size_t hash = 0;
        FinaStatDetailTemplateTreeItem *item = nullptr;
    };
    std::vector<Entry> entries;
};

} // namespace vorn
