/*
 * Keeps, for one line-item tree, a listener channel, a code lookup rebuilt lazily when an epoch
 * counter moves, and a record of which formulas named which code hashes. Formulas report names
 * through nameUsed as they compute, and these wait in namesToList until listNames moves them into
 * namesInUse. dropAmounts reads that map and walks from the seeds and the named codes through the
 * formulas and SumOfChildren parents that depend on them. forgetNames undoes one formula's record,
 * whether it is still pending or already listed.
 */
#include "lineitemtree.h"

#include "finastatdetailtemplatetreeitem.h"

#include <algorithm>

namespace vorn {

int LineItemsChannel::add(LineItemsChangedListener listener)
{
    // Ids start at 1 and only grow, so an id already removed is not handed out again.
    listeners.push_back({++lastId, std::move(listener)});
    return lastId;
}

void LineItemsChannel::remove(int id)
{
    // Removing an id that is not there changes nothing.
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [id](const Listener &l) { return l.id == id; }),
                    listeners.end());
}

void LineItemsChannel::notify(const std::vector<FinaStatDetailTemplateTreeItem *> &items) const
{
    if (items.empty())
        return;
    // A listener may add or remove listeners.
    const std::vector<Listener> current = listeners;
    // A listener removed during this loop is still called this round; one added is not.
    for (const Listener &listener : current)
        listener.call(items);
}

LineItemTree::LineItemTree(FinaStatDetailTemplateTreeItem *root)
    : root(root)
{}

void LineItemTree::indexCodes()
{
    index.build(root);
    // find rebuilds only when codesMoved has bumped codeEpoch since this build.
    indexedAt = codeEpoch;
}

FinaStatDetailTemplateTreeItem *LineItemTree::find(const std::string &key, std::size_t hash)
{
    if (indexedAt != codeEpoch)
        indexCodes();
    if (FinaStatDetailTemplateTreeItem *hit = index.find(key, hash))
        return hit;
    // A code written straight into an item is not seen by the index: look again before missing.
    indexCodes();
    // Each miss costs a full rebuild before null is returned.
    return index.find(key, hash);
}

void LineItemTree::nameUsed(const FinaStatDetailTemplateTreeItem *formula, std::size_t hash)
{
    std::vector<std::size_t> &names = formula->namesUsed;
    // A formula naming the same code twice is recorded once.
    if (std::find(names.begin(), names.end(), hash) != names.end())
        return;
    if (names.capacity() == 0)
        names.reserve(4); // one allocation for most formulas, not three
    names.push_back(hash);
    // A negative namesToListAt means the formula is not pending; otherwise it is the formula's
    // slot in namesToList, which forgetNames nulls.
    if (formula->namesToListAt < 0) {
        // Items computed again and again (on a cycle) leave nulls: bounded.
        if (namesToList.size() >= 65536)
            listNames();
        formula->namesToListAt = static_cast<int>(namesToList.size());
        namesToList.push_back(formula);
    }
}

void LineItemTree::listNames()
{
    for (const FinaStatDetailTemplateTreeItem *item : namesToList) {
        if (!item)
            continue;
        for (const std::size_t hash : item->namesUsed)
            namesInUse.emplace(hash, item);
        // Marks the formula as listed, so forgetNames looks for its names in namesInUse instead.
        item->namesToListAt = -1;
    }
    namesToList.clear();
}

bool LineItemTree::namesKnown()
{
    listNames();
    return !namesInUse.empty();
}

void LineItemTree::forgetNames(const FinaStatDetailTemplateTreeItem *formula)
{
    // A pending formula's names never reached namesInUse, so nulling its slot is enough.
    if (formula->namesToListAt >= 0) {
        namesToList[static_cast<std::size_t>(formula->namesToListAt)] = nullptr;
        formula->namesToListAt = -1;
        formula->namesUsed.clear();
        return;
    }
    for (const std::size_t hash : formula->namesUsed) {
        const auto namers = namesInUse.equal_range(hash);
        for (auto i = namers.first; i != namers.second; ++i) {
            if (i->second == formula) {
                namesInUse.erase(i);
                break;
            }
        }
    }
    formula->namesUsed.clear();
}

void LineItemTree::dropAmounts(std::vector<const FinaStatDetailTemplateTreeItem *> queue,
                               const std::vector<std::string> &codeKeys,
                               std::vector<FinaStatDetailTemplateTreeItem *> &shown)
{
    listNames();
    auto addNamers = [this, &queue](const std::string &key) {
        const auto namers = namesInUse.equal_range(keyHash(key));
        for (auto i = namers.first; i != namers.second; ++i)
            queue.push_back(i->second);
    };
    for (const std::string &key : codeKeys)
        addNamers(key);
    // An item whose amount no computation used since its last drop has nothing kept, and nothing
    // kept depends on it: the walk stops there.
    while (!queue.empty()) {
        const FinaStatDetailTemplateTreeItem *item = queue.back();
        queue.pop_back();
        // used is cleared before the item's dependents are queued, so each item is dropped at most
        // once and a cycle of formulas ends the walk.
        if (!item->used)
            continue;
        item->used = false;
        item->kept = FinaStatDetailTemplateTreeItem::Kept::nothing;
        shown.push_back(const_cast<FinaStatDetailTemplateTreeItem *>(item));
        // A parent that sums its children depends on this child's amount.
        if (item->parent &&
            item->parent->compute_mode == FinaStatDetailTemplateTreeItem::SumOfChildren)
            queue.push_back(item->parent);
        if (!namesInUse.empty()) {
            const std::string key = codeKey(item->code);
            addNamers(key);
            // When a code was renamed from A to B, formulas naming A and formulas naming B are
            // both dropped.
            if (item->notifiedCode != item->code) {
                const std::string before = codeKey(item->notifiedCode);
                if (before != key)
                    addNamers(before);
            }
        }
    }
}

} // namespace vorn
