#pragma once

#include "codeindex.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class FinaStatDetailTemplateTreeItem;

namespace vorn {

// Called with the items whose shown amount (or other field) changed, after the change.
using LineItemsChangedListener =
    std::function<void(const std::vector<FinaStatDetailTemplateTreeItem *> &items)>;

// Who is told of the changes of one tree's items. Listeners hold it weakly: a tree may go first.
class LineItemsChannel
{
public:
    int add(LineItemsChangedListener listener);
    void remove(int id);
    void notify(const std::vector<FinaStatDetailTemplateTreeItem *> &items) const;

private:
    struct Listener
    {
        int id;
        LineItemsChangedListener call;
    };
    std::vector<Listener> listeners;
    int lastId = 0;
};

// What one line-item tree keeps beside its items: its change channel, its code lookup and which
// formulas named which codes. Its root holds it; nothing in it is seen by another tree.
class LineItemTree
{
public:
    explicit LineItemTree(FinaStatDetailTemplateTreeItem *root);

    const std::shared_ptr<LineItemsChannel> &changes() const { return channel; }

    // The item of that key (see codeKey()) and its hash nearest the root, or null.
    FinaStatDetailTemplateTreeItem *find(const std::string &key, std::size_t hash);
    // Some code may stand elsewhere now: the lookup is built again when next asked.
    void codesMoved() { ++codeEpoch; }
    void indexCodes();

    // A formula being computed named the code of that hash.
    void nameUsed(const FinaStatDetailTemplateTreeItem *formula, std::size_t hash);
    // What a formula named is no longer known.
    void forgetNames(const FinaStatDetailTemplateTreeItem *formula);
    // Drops the kept amounts of the seeds, of the formulas naming the codes, and of everything
    // that used them; appends the items dropped to shown.
    void dropAmounts(std::vector<const FinaStatDetailTemplateTreeItem *> queue,
                     const std::vector<std::string> &codeKeys,
                     std::vector<FinaStatDetailTemplateTreeItem *> &shown);
    bool namesKnown();

private:
    void listNames();

    FinaStatDetailTemplateTreeItem *root;
    std::shared_ptr<LineItemsChannel> channel = std::make_shared<LineItemsChannel>();
    CodeIndex index;
    unsigned long long codeEpoch = 1; // bumped by every change that can move a code
    unsigned long long indexedAt = 0;
    // Which formulas named which code when they were last computed, by the key's hash: two codes
    // of one hash only make a change drop a little more.
    std::unordered_multimap<std::size_t, const FinaStatDetailTemplateTreeItem *> namesInUse;
    // Formulas computed since namesInUse was last read, whose names are not in it yet: only a
    // change reads it, so a load need not build it. A formula forgotten meanwhile leaves a null.
    std::vector<const FinaStatDetailTemplateTreeItem *> namesToList;
};

} // namespace vorn
