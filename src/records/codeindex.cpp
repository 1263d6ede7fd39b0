/*
 * Matches item codes regardless of surrounding blanks and ASCII case, and indexes a tree's items
 * by code. build() visits the tree breadth first and puts each item into an open-addressing table
 * unless an equal key is already there. find() probes linearly from the key's hash until it
 * reaches an empty slot.
 */
#include "codeindex.h"

#include "finastatdetailtemplatetreeitem.h"
#include "helpers.h"

#include <algorithm>
#include <cstdint>

namespace vorn {

std::string codeKey(std::string_view code)
{
    std::string key(trimmedView(code));
    for (char &c : key)
        c = lowerAscii(c);
    return key;
}

std::size_t keyHash(std::string_view code)
{
    // This is the 64-bit FNV-1a offset basis and prime, fed the trimmed bytes in lower case, so
    // keyHash(code) equals keyHash(codeKey(code)).
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : trimmedView(code)) {
        hash ^= static_cast<unsigned char>(lowerAscii(c));
        hash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}

bool sameKey(std::string_view a, std::string_view b)
{
    a = trimmedView(a);
    b = trimmedView(b);
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

void CodeIndex::build(FinaStatDetailTemplateTreeItem *root)
{
    // Breadth first, so that of two equal codes the one nearer the root wins.
    std::vector<FinaStatDetailTemplateTreeItem *> order{root};
    for (std::size_t i = 0; i < order.size(); ++i) {
        FinaStatDetailTemplateTreeItem *item = order[i];
        for (int c = 0; c < item->childCount(); ++c)
            order.push_back(item->child(c));
    }
    std::size_t size = 16;
    // The table has at least twice as many slots as items and at least 16: 20 items give 64 slots.
    // With the table at most half full, an empty slot always ends a probe.
    while (size < 2 * order.size())
        size *= 2;
    entries.assign(size, {});
    for (FinaStatDetailTemplateTreeItem *item : order) {
        const std::size_t hash = keyHash(item->code);
        for (std::size_t s = hash & (size - 1);; s = (s + 1) & (size - 1)) {
            Entry &entry = entries[s];
            if (!entry.item) {
                entry = {hash, item};
                break;
            }
            // A later item with an equal key, which lies farther from the root, is not added.
            if (entry.hash == hash && sameKey(entry.item->code, item->code))
                break;
        }
    }
}

FinaStatDetailTemplateTreeItem *CodeIndex::find(const std::string &key, std::size_t hash) const
{
    if (entries.empty())
        return nullptr;
    // The probe stops at the first empty slot, which the sizing in build() guarantees exists.
    for (std::size_t s = hash & (entries.size() - 1); entries[s].item;
         s = (s + 1) & (entries.size() - 1)) {
        // Codes mostly stand as written in formulas: equal bytes need no second look.
        if (entries[s].hash == hash &&
            (entries[s].item->code == key || sameKey(entries[s].item->code, key)))
            return entries[s].item;
    }
    return nullptr;
}

} // namespace vorn
