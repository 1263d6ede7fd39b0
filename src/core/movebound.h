#pragma once

#include <QPoint>
#include <QRect>

namespace vorn {

// How much of a title bar's width stays on the screen however far its window is dragged.
constexpr int reachableTitleWidth = 120;

// The window position nearest to `windowPos` at which the title bar (`titleRect`, in the
// window's coordinates) lies within `available` from top to bottom and shows at least
// reachableTitleWidth pixels of its width there, so that it can always be grabbed again.
QPoint reachablePosition(const QPoint &windowPos, const QRect &titleRect, const QRect &available);

} // namespace vorn
