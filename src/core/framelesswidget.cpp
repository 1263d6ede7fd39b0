/*
 * Watches one widget through an event filter and turns its mouse events into edge and corner
 * resizes and drags. A Resize event recomputes eight border zones, each padding pixels deep. A
 * press records the widget's geometry and the pointer and marks one grab by the zone it hit. Each
 * later hover move applies that grab to the geometry, and a release clears the grabs. The filter
 * never consumes an event, so the widget still receives all of them. Zones are set only on a
 * Resize event, so a new padding takes effect at the next resize.
 */
#include "framelesswidget.h"

#include <QEvent>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QWidget>

FramelessWidget::FramelessWidget(QObject *parent)
    : QObject(parent)
{
    // A widget parent is watched at once; with any other parent, nothing is watched until
    // setWidget is called.
    if (auto *parentWidget = qobject_cast<QWidget *>(parent))
        attachWidget(parentWidget);
}

void FramelessWidget::setPadding(int value)
{
    padding = value;
}

void FramelessWidget::setMoveEnable(bool value)
{
    moveEnable = value;
}

void FramelessWidget::setResizeEnable(bool value)
{
    resizeEnable = value;
}

void FramelessWidget::setWidget(QWidget *value)
{
    // Only the first widget is taken; later calls, and a null argument, change nothing.
    if (!widget && value)
        attachWidget(value);
}

void FramelessWidget::attachWidget(QWidget *value)
{
    widget = value;
    // With mouse tracking and WA_Hover on, the widget sends HoverMove events whether or not a
    // button is held, and hovered() is driven by those.
    widget->setMouseTracking(true);
    widget->setAttribute(Qt::WA_Hover, true);
    widget->installEventFilter(this);
}

bool FramelessWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (widget && watched == widget) {
        switch (event->type()) {
        case QEvent::Resize:
            updateZones();
            break;
        case QEvent::MouseButtonPress:
            pressed(static_cast<QMouseEvent *>(event)->localPos().toPoint());
            break;
        case QEvent::MouseButtonRelease:
            released();
            break;
        case QEvent::HoverMove:
            hovered(static_cast<QHoverEvent *>(event)->posF().toPoint());
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void FramelessWidget::updateZones()
{
    const int w = widget->width();
    const int h = widget->height();
    const int p = padding;
    // For a 400x300 widget with padding 20: left is (0,20,20,260), right is (380,20,20,260), top
    // is (20,0,360,20), and each corner is a 20x20 square, so edges and corners never overlap.
    zoneLeft = QRect(0, p, p, h - 2 * p);
    zoneRight = QRect(w - p, p, p, h - 2 * p);
    zoneTop = QRect(p, 0, w - 2 * p, p);
    zoneBottom = QRect(p, h - p, w - 2 * p, p);
    zoneLeftTop = QRect(0, 0, p, p);
    zoneRightTop = QRect(w - p, 0, p, p);
    zoneLeftBottom = QRect(0, h - p, p, p);
    zoneRightBottom = QRect(w - p, h - p, p, p);
}

void FramelessWidget::pressed(const QPoint &pos)
{
    startX = widget->x();
    startY = widget->y();
    startWidth = widget->width();
    startHeight = widget->height();
    // The start geometry is what the right and bottom grabs add the pointer's travel to, and
    // pressPos is the point every dx and dy is measured from.
    pressPos = pos;
    // QRect::contains() is false for an empty zone, so before the first resize every press moves.
    if (zoneLeft.contains(pos))
        grabLeft = true;
    else if (zoneRight.contains(pos))
        grabRight = true;
    else if (zoneTop.contains(pos))
        grabTop = true;
    else if (zoneBottom.contains(pos))
        grabBottom = true;
    else if (zoneLeftTop.contains(pos))
        grabLeftTop = true;
    else if (zoneRightTop.contains(pos))
        grabRightTop = true;
    else if (zoneLeftBottom.contains(pos))
        grabLeftBottom = true;
    else if (zoneRightBottom.contains(pos))
        grabRightBottom = true;
    else
        grabMove = true;
}

void FramelessWidget::clearGrabs()
{
    grabMove = grabLeft = grabRight = grabTop = grabBottom = false;
    grabLeftTop = grabRightTop = grabLeftBottom = grabRightBottom = false;
}

void FramelessWidget::released()
{
    // Every grab ends on release, and the cursor goes back to the arrow.
    clearGrabs();
    widget->setCursor(Qt::ArrowCursor);
}

void FramelessWidget::hovered(const QPoint &pos)
{
    // The cursor shape follows the zone under the pointer even while no button is held.
    if (resizeEnable) {
        if (zoneLeft.contains(pos) || zoneRight.contains(pos))
            widget->setCursor(Qt::SizeHorCursor);
        else if (zoneTop.contains(pos) || zoneBottom.contains(pos))
            widget->setCursor(Qt::SizeVerCursor);
        else if (zoneLeftTop.contains(pos) || zoneRightBottom.contains(pos))
            widget->setCursor(Qt::SizeFDiagCursor);
        else if (zoneRightTop.contains(pos) || zoneLeftBottom.contains(pos))
            widget->setCursor(Qt::SizeBDiagCursor);
        else
            widget->setCursor(Qt::ArrowCursor);
    } else if (!moveEnable) {
        return;
    }

    const int dx = pos.x() - pressPos.x();
    const int dy = pos.y() - pressPos.y();

    // A drag shifts the widget by how far the pointer has left pressPos, which keeps the grabbed
    // point under the pointer.
    if (moveEnable && grabMove)
        widget->move(widget->x() + dx, widget->y() + dy);

    if (!resizeEnable)
        return;

    const int x = widget->x();
    const int y = widget->y();
    const int width = widget->width();
    const int height = widget->height();
    const int minWidth = widget->minimumWidth();
    const int minHeight = widget->minimumHeight();

    // The left and top edges move the window's origin with the pointer, so dx and dy there are
    // steps since the last motion; the right and bottom edges keep the origin, so they are totals.
    if (grabLeft) {
        // The left edge moves only while the new width stays at or above minimumWidth; the top
        // edge below obeys the same rule for height.
        if (width - dx >= minWidth)
            widget->setGeometry(x + dx, startY, width - dx, startHeight);
    } else if (grabRight) {
        // With a width of 400 at the press and the pointer now 30 pixels right of pressPos, the
        // width becomes 430.
        widget->setGeometry(startX, startY, startWidth + dx, startHeight);
    } else if (grabTop) {
        if (height - dy >= minHeight)
            widget->setGeometry(startX, y + dy, startWidth, height - dy);
    } else if (grabBottom) {
        widget->setGeometry(startX, startY, startWidth, startHeight + dy);
    } else if (grabLeftTop) {
        // The width and height steps are tested separately; each one that passes sets the geometry
        // again, and the second starts from where the first left the widget.
        const int w = width - dx;
        const int h = height - dy;
        if (w >= minWidth)
            widget->setGeometry(x + dx, y, w, h);
        if (h >= minHeight)
            widget->setGeometry(widget->x(), widget->y() + dy, w, h);
    } else if (grabRightTop) {
        if (height - dy >= minHeight)
            widget->setGeometry(x, y + dy, startWidth + dx, height - dy);
    } else if (grabLeftBottom) {
        const int w = width - dx;
        const int h = startHeight + dy;
        if (w >= minWidth)
            widget->setGeometry(x + dx, y, w, h);
        if (h >= minHeight)
            widget->setGeometry(widget->x(), widget->y(), w, h);
    } else if (grabRightBottom) {
        // The origin stays put and the total travel is added to the start size: a 400x300 widget
        // pressed at (390,290), with the pointer now at (410,300), becomes 420x310.
        widget->setGeometry(x, y, startWidth + dx, startHeight + dy);
    }
}
