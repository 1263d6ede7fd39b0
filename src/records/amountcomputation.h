#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

class FinaStatDetailTemplateTreeItem;

namespace vorn {

class LineItemTree;

// Computes the amount of one item and keeps what it computed on the way. Sums and formulas are
// worked through on a stack of our own: a reply can nest items, or chain formulas, as deep as it
// likes. An item met again while its own amount is being computed closes a cycle and has no
// amount (NaN), nor has what is computed from it. An amount whose computation met no item below it
// on the stack is the same wherever it is asked for, and is kept until a change drops it; one that
// met only itself is kept for being asked for at the top; the rest are computed again on the next
// call.
class AmountComputation
{
public:
    explicit AmountComputation(const FinaStatDetailTemplateTreeItem &item);
    ~AmountComputation();
    AmountComputation(const AmountComputation &) = delete;
    AmountComputation &operator=(const AmountComputation &) = delete;

    double run();

private:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    struct Frame
    {
        const FinaStatDetailTemplateTreeItem *item = nullptr;
        std::size_t nextChild = 0;
        double sum = 0;
        std::string text;
        std::size_t low = none; // the lowest stack place its computation met
        const FinaStatDetailTemplateTreeItem *awaited = nullptr;
        double delivered = 0;
        bool hasDelivered = false;
    };

    // The amount at once, or false when a frame was pushed to compute it.
    bool amountOf(const FinaStatDetailTemplateTreeItem *item, double &amount);
    // One step of the frame on top, given the amount of the frame just finished when delivering:
    // true with its amount once complete, false when a frame was pushed first. Frames are reached
    // by index, never held by reference: amountOf() may grow the stack.
    bool sumStep(std::size_t top, double &amount, bool delivering);
    bool formulaStep(std::size_t top, double &amount, bool delivering);
    void finish(std::size_t top, double amount);

    const FinaStatDetailTemplateTreeItem &start;
    LineItemTree &tree;
    std::vector<Frame> stack;
};

} // namespace vorn
