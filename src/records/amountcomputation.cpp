/*
 * Computes one tree item's amount on an explicit stack of frames instead of by recursion. run()
 * asks amountOf() for the start item. While frames remain, it steps the top frame either as a sum
 * of signed children or as a formula whose placeholders are replaced by the named items' amounts.
 * A step that needs an amount not yet known pushes a frame and returns; when that frame finishes,
 * its amount is delivered to the frame below on the next pass. Each frame tracks the lowest stack
 * place it met, and finish() uses this to decide whether an amount is kept everywhere, kept at
 * top, or not kept.
 */
#include "amountcomputation.h"

#include "amounttext.h"
#include "finastatdetailtemplatetreeitem.h"
#include "formulaengine.h"
#include "lineitemtree.h"
#include "placeholders.h"

#include <algorithm>

namespace vorn {

using Item = FinaStatDetailTemplateTreeItem;

AmountComputation::AmountComputation(const Item &item)
    : start(item)
    , tree(item.tree())
{
    stack.reserve(16);
}

AmountComputation::~AmountComputation()
{
    // If run() is left before the stack empties, items still on it would keep a stackDepth of 0 or
    // more, and a later computation would take each of them for a cycle.
    for (const Frame &f : stack)
        f.item->stackDepth = -1;
}

double AmountComputation::run()
{
    double amount = 0;
    // Leaves and amounts kept everywhere come back at once, without a frame.
    if (amountOf(&start, amount))
        return amount;
    bool delivering = false; // amount holds the result of the frame just finished
    while (!stack.empty()) {
        const std::size_t top = stack.size() - 1;
        const bool complete = stack[top].item->compute_mode == Item::SumOfChildren
                                  ? sumStep(top, amount, delivering)
                                  : formulaStep(top, amount, delivering);
        // On the next pass, delivering tells the new top frame that amount holds the result of the
        // child or named item it pushed.
        delivering = complete;
        if (complete)
            finish(top, amount);
    }
    return amount;
}

bool AmountComputation::amountOf(const Item *item, double &amount)
{
    if (item->kept == Item::Kept::everywhere) {
        amount = item->keptAmount;
        return true;
    }
    // Any mode other than a sum or a formula is a leaf: ManualInput gives stored_value, every
    // other mode gives 0, and either result is kept everywhere straight away.
    if (item->compute_mode != Item::SumOfChildren && item->compute_mode != Item::ByFormula) {
        amount = item->compute_mode == Item::ManualInput ? item->stored_value : 0;
        item->keptAmount = amount;
        item->kept = Item::Kept::everywhere;
        item->used = true;
        return true;
    }
    // The item is already on the stack, so its amount depends on itself. The asking frame records
    // that depth, so nothing computed from it is kept everywhere, and NaN spreads through sums
    // and, as (0/0), through formulas.
    if (item->stackDepth >= 0) {
        stack.back().low = std::min(stack.back().low, std::size_t(item->stackDepth));
        amount = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    item->stackDepth = static_cast<int>(stack.size());
    stack.emplace_back();
    stack.back().item = item;
    if (item->compute_mode == Item::ByFormula) {
        tree.forgetNames(item);
        // Amounts are mostly longer than the placeholders they replace.
        stack.back().text.reserve(item->formula.size() + 64);
        stack.back().text = item->formula;
    }
    return false;
}

bool AmountComputation::sumStep(std::size_t top, double &amount, bool delivering)
{
    const Item *item = stack[top].item;
    auto add = [&](const Item *child) {
        // A child with plus_sign adds and any other child subtracts: children +5 and -3 give a sum
        // of 2.
        stack[top].sum = child->plus_sign ? amount + stack[top].sum : stack[top].sum - amount;
    };
    // nextChild was advanced before the child's frame was pushed, so the child that was just
    // delivered is the one at nextChild - 1.
    if (delivering)
        add(item->children[stack[top].nextChild - 1]);
    while (stack[top].nextChild < item->children.size()) {
        const Item *child = item->children[stack[top].nextChild++];
        if (!amountOf(child, amount))
            return false;
        add(child);
    }
    amount = stack[top].sum;
    return true;
}

bool AmountComputation::formulaStep(std::size_t top, double &amount, bool delivering)
{
    if (delivering) {
        // The delivered amount belongs to awaited, the item whose frame this formula pushed; the
        // replacement callback uses it once.
        stack[top].delivered = amount;
        stack[top].hasDelivered = true;
    }
    const Item *item = stack[top].item;
    // The text is moved out for replacement and moved back only when the formula must wait, so
    // that its partly replaced state carries over to the next step.
    std::string text = std::move(stack[top].text);
    const bool complete = replacePlaceholders<formulaAmountCapacity>(
        text, [&](const std::string &key, char *buffer, std::size_t &size) {
            const std::size_t hash = keyHash(key);
            const Item *found = tree.find(key, hash);
            // Every name is reported to the tree, including codes that no item bears.
            tree.nameUsed(item, hash);
            if (!found) {
                // A code that no item bears counts as 0.
                buffer[0] = '0';
                size = 1;
                return true;
            }
            double named = 0;
            if (stack[top].hasDelivered && stack[top].awaited == found) {
                stack[top].hasDelivered = false;
                named = stack[top].delivered;
            } else if (!amountOf(found, named)) {
                stack[top].awaited = found;
                // Stops the replacement; the formula resumes once the awaited item's frame
                // finishes and delivers its amount.
                return false;
            }
            size = formulaOperandText(named, buffer, formulaAmountCapacity);
            return true;
        });
    if (!complete) {
        stack[top].text = std::move(text);
        return false;
    }
    amount = formulaengine::evaluate(QString::fromStdString(text));
    return true;
}

void AmountComputation::finish(std::size_t top, double amount)
{
    const Item *item = stack[top].item;
    const std::size_t low = stack[top].low;
    item->stackDepth = -1;
    item->used = true;
    // The frame met no stack place at or below its own, so its amount holds wherever it is asked
    // for. If the lowest place it met is its own (a formula naming itself at depth 2 has low 2),
    // the amount is kept only for the top. If it met a place below (low 0 at depth 2), nothing is
    // kept.
    if (low == none || low > top) {
        item->keptAmount = amount;
        item->kept = Item::Kept::everywhere;
    } else if (low == top) {
        item->keptAmount = amount;
        item->kept = Item::Kept::atTop;
    }
    stack.pop_back();
    // The parent inherits the lowest place, so a cycle through a lower frame also stops the
    // parent's amount from being kept.
    if (!stack.empty())
        stack.back().low = std::min(stack.back().low, low);
}

} // namespace vorn
