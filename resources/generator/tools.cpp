// Pictures of the Excel import window.
#include "picture.h"

#include <QPainter>
#include <QPainterPath>

namespace {

using style::Painter;
using style::roundPen;

// Title-bar icon, white on the brand colour: a sheet with an arrow into it.
QImage importDataIcon()
{
    QImage image = style::canvas(20, 20);
    Painter p(&image);
    p.setPen(roundPen(Qt::white, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(3, 2.5, 14, 15), 1.5, 1.5);
    p.drawLine(QPointF(3, 7.5), QPointF(17, 7.5));
    p.drawLine(QPointF(8.5, 7.5), QPointF(8.5, 17.5));
    p.setPen(roundPen(Qt::white, 1.8));
    p.drawLine(QPointF(13, 9.5), QPointF(13, 15));
    p.drawPolyline(QPolygonF({QPointF(10.8, 12.8), QPointF(13, 15), QPointF(15.2, 12.8)}));
    return image;
}

// The strip behind the three step marks: a thin rounded track drawn as a border picture (margins
// 10, 16, 10, 16), so only its middle stretches.
QImage navigationBar()
{
    QImage image = style::canvas(64, 44);
    Painter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(style::soft);
    p.drawRoundedRect(QRectF(0, 0, 64, 44), 10, 10);
    p.setBrush(QColor(0xF9, 0xB4, 0xA5));
    p.drawRoundedRect(QRectF(12, 20, 40, 4), 2, 2);
    return image;
}

// One step mark.
QImage stepCircle()
{
    QImage image = style::canvas(24, 24);
    Painter p(&image);
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(style::brand);
    p.drawEllipse(QRectF(2, 2, 20, 20));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(12, 12), 3.5, 3.5);
    return image;
}

// The workbook picker's button: an opened folder in the brand colour.
QImage folderIcon()
{
    QImage image = style::canvas(32, 32);
    Painter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(style::brandDark);
    QPainterPath back;
    back.moveTo(4, 9);
    back.lineTo(12, 9);
    back.lineTo(14.5, 11.5);
    back.lineTo(26, 11.5);
    back.lineTo(26, 25);
    back.lineTo(4, 25);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(style::brand);
    QPainterPath front;
    front.moveTo(4, 25);
    front.lineTo(8, 15);
    front.lineTo(29, 15);
    front.lineTo(25.5, 25);
    front.closeSubpath();
    p.drawPath(front);
    return image;
}

// The drop-down arrow of the worksheet list, dark on white.
QImage dropDownArrow()
{
    QImage image = style::canvas(12, 8);
    Painter p(&image);
    p.setPen(roundPen(style::ink, 1.6));
    p.drawPolyline(QPolygonF({QPointF(1.5, 2), QPointF(6, 6), QPointF(10.5, 2)}));
    return image;
}

const RegisterPictures registered({
    {QStringLiteral("import_data.png"), importDataIcon},
    {QStringLiteral("navigation_bars.png"), navigationBar},
    {QStringLiteral("circle.png"), stepCircle},
    {QStringLiteral("jiedian.png"), folderIcon},
    {QStringLiteral("xialahei.png"), dropDownArrow},
});

} // namespace
