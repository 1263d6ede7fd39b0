// Pictures of the analysis wizard, the common settings and the problem list.
#include "picture.h"

#include <QPainter>

namespace {

using style::Painter;
using style::roundPen;

// Title-bar icon: a magnifier over a warning mark, white on the brand bar.
QImage problemsIcon()
{
    // Lens of radius 6 centred at 8.5 spans 2.5 to 14.5. The handle carries its diagonal on from
    // 13 to 18. The stroke from 5.5 to 9 and the dot at 11.6 sit inside the lens.
    QImage image = style::canvas(20, 20);
    Painter p(&image);
    p.setPen(roundPen(Qt::white, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(8.5, 8.5), 6, 6);
    p.drawLine(QPointF(13, 13), QPointF(18, 18));
    p.drawLine(QPointF(8.5, 5.5), QPointF(8.5, 9));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8.5, 11.6), 1.0, 1.0);
    return image;
}

// plus picks a brand-coloured disc with both bars; otherwise the disc is grey with only the
// horizontal bar. Each bar spans 18 to 42, centred on 30 in the 60-pixel canvas.
QImage roundButton(bool plus)
{
    QImage image = style::canvas(60, 60);
    Painter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(plus ? style::brand : QColor(0x9A, 0x9A, 0x9A));
    p.drawEllipse(QRectF(3, 3, 54, 54));
    p.setPen(roundPen(Qt::white, 6));
    p.drawLine(QPointF(18, 30), QPointF(42, 30));
    if (plus)
        p.drawLine(QPointF(30, 18), QPointF(30, 42));
    return image;
}

QImage radio(bool on)
{
    QImage image = style::canvas(36, 36);
    Painter p(&image);
    // The 3-wide pen is centred on the ellipse edge, so the ring's outside reaches 2.5 − 1.5 = 1
    // pixel from the canvas border.
    p.setPen(QPen(on ? style::brand : QColor(0xB4, 0xB4, 0xB4), 3));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(2.5, 2.5, 31, 31));
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(style::brand);
        p.drawEllipse(QRectF(10, 10, 16, 16));
    }
    return image;
}

const RegisterPictures registered({
    {QStringLiteral("faxianwenti.png"), problemsIcon},
    {QStringLiteral("add.png"), [] { return roundButton(true); }},
    {QStringLiteral("shanchu.png"), [] { return roundButton(false); }},
    {QStringLiteral("xuanze2.png"), [] { return radio(true); }},
    {QStringLiteral("weixuan2.png"), [] { return radio(false); }},
});

} // namespace
