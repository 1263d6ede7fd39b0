#pragma once

#include <cstddef>
#include <vector>

// The shape both line-item benchmarks generate: item 0 is the root and every item has `fanOut`
// children, in order, until `itemCount` items are made.
namespace benchtree {

constexpr int itemCount = 10000;
constexpr int fanOut = 10;
constexpr int rounds = 7;

inline int parentOf(int i)
{
    return i == 0 ? -1 : (i - 1) / fanOut;
}

inline std::vector<bool> itemsWithChildren()
{
    std::vector<bool> hasChildren(itemCount, false);
    for (int i = 1; i < itemCount; ++i)
        hasChildren[static_cast<std::size_t>(parentOf(i))] = true;
    return hasChildren;
}

} // namespace benchtree
