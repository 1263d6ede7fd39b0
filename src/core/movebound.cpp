#include "movebound.h"

#include <algorithm>

namespace vorn {

namespace {

// lo when the range is empty: a title bar taller than the screen keeps its top on it.
int clampTo(int value, int lo, int hi)
{
    return std::max(lo, std::min(value, hi));
}

} // namespace

QPoint reachablePosition(const QPoint &windowPos, const QRect &titleRect, const QRect &available)
{
    const int reach = std::min({reachableTitleWidth, titleRect.width(), available.width()});
    const int titleLeft = windowPos.x() + titleRect.x();
    const int titleTop = windowPos.y() + titleRect.y();
    const int left = clampTo(titleLeft, available.x() + reach - titleRect.width(),
                             available.x() + available.width() - reach);
    const int top =
        clampTo(titleTop, available.y(), available.y() + available.height() - titleRect.height());
    return windowPos + QPoint(left - titleLeft, top - titleTop);
}

} // namespace vorn
