// Pictures of the sign-in, registration, password-reset and contact windows.
#include "picture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

namespace {

using style::Painter;
using style::roundPen;

const QColor iconGrey(0x8E, 0x8E, 0x8E);

// The banner behind the sign-in title bar and avatar.
QImage loginBanner()
{
    QImage image = style::canvas(416, 190);
    Painter p(&image);
    QLinearGradient band(0, 0, 416, 190);
    band.setColorAt(0, style::brand);
    band.setColorAt(1, style::brandDark);
    p.fillRect(image.rect(), band);
    p.setPen(Qt::NoPen);
    // White at alpha 28 of 255, about 11% opaque, so the circles only lighten the gradient; both
    // overhang the edges and are cut off there.
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawEllipse(QPointF(360, 40), 90, 90);
    p.drawEllipse(QPointF(40, 180), 70, 70);
    // A faint rising line chart across the banner.
    p.setPen(roundPen(QColor(255, 255, 255, 60), 3));
    const QPointF points[] = {{0, 160},   {70, 140}, {140, 150}, {210, 110},
                              {280, 120}, {350, 80}, {416, 60}};
    p.drawPolyline(points, 7);
    return image;
}

QImage closeCross()
{
    QImage image = style::canvas(40, 40);
    Painter p(&image);
    p.setPen(roundPen(Qt::white, 2));
    // The diagonals cross at the centre 20,20 and leave a 14-pixel margin.
    p.drawLine(QPointF(14, 14), QPointF(26, 26));
    p.drawLine(QPointF(26, 14), QPointF(14, 26));
    return image;
}

// Sizes every part from the box width alone, so the figure scales with the box; the head is a
// circle of radius 0.18w centred 0.36w down.
void drawPerson(QPainter &p, const QRectF &box, const QColor &colour)
{
    const qreal w = box.width();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(box.center().x(), box.top() + w * 0.36), w * 0.18, w * 0.18);
    QPainterPath body;
    const QRectF shoulders(box.left() + w * 0.2, box.top() + w * 0.6, w * 0.6, w * 0.5);
    body.moveTo(shoulders.left(), box.top() + w * 0.85);
    // Starting at the pen's point, the arc sweeps clockwise over the top of the shoulders
    // rectangle; closing the path draws the base, giving a dome from y 60 to 85 in a 100-pixel
    // box.
    body.arcTo(shoulders, 180, -180);
    body.closeSubpath();
    p.drawPath(body);
}

QImage avatar()
{
    QImage image = style::canvas(100, 100);
    Painter p(&image);
    p.setPen(QPen(QColor(255, 255, 255, 200), 3));
    p.setBrush(style::soft);
    p.drawEllipse(QRectF(2, 2, 96, 96));
    QPainterPath clip;
    clip.addEllipse(QRectF(3.5, 3.5, 93, 93));
    // The clip follows the inner edge of the 3-pixel ring (2 + 1.5), so the figure is cut to the
    // circle without painting over the ring.
    p.setClipPath(clip);
    drawPerson(p, QRectF(0, 0, 100, 100), style::brand);
    return image;
}

QImage userIcon()
{
    QImage image = style::canvas(24, 24);
    Painter p(&image);
    p.setPen(roundPen(iconGrey, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 8), 4, 4);
    // Angles count sixteenths of a degree: 180 * 16 is the top half of the 16 by 14 box, shoulders
    // from y 14 down to its middle at 21.
    p.drawArc(QRectF(4, 14, 16, 14), 0, 180 * 16);
    return image;
}

void drawLock(QPainter &p, const QColor &colour)
{
    p.setPen(roundPen(colour, 1.6));
    p.setBrush(Qt::NoBrush);
    // The shackle is the top half of a 10 by 12 ellipse, ending at y 9, where two short lines
    // carry its legs down to the body at y 11.
    p.drawArc(QRectF(7, 3, 10, 12), 0, 180 * 16);
    p.drawLine(QPointF(7, 9), QPointF(7, 11));
    p.drawLine(QPointF(17, 9), QPointF(17, 11));
    p.drawRoundedRect(QRectF(4.5, 11, 15, 10), 2, 2);
}

QImage lockIcon()
{
    QImage image = style::canvas(24, 24);
    Painter p(&image);
    drawLock(p, iconGrey);
    p.setPen(Qt::NoPen);
    p.setBrush(iconGrey);
    p.drawEllipse(QPointF(12, 16), 1.6, 1.6);
    return image;
}

QImage confirmLockIcon()
{
    QImage image = style::canvas(24, 24);
    Painter p(&image);
    drawLock(p, iconGrey);
    p.setPen(roundPen(iconGrey, 1.6));
    p.drawPolyline(QPolygonF({QPointF(9, 16), QPointF(11.2, 18), QPointF(15, 14)}));
    return image;
}

QImage mailIcon()
{
    QImage image = style::canvas(24, 24);
    Painter p(&image);
    p.setPen(roundPen(iconGrey, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(3.5, 6, 17, 12), 2, 2);
    p.drawPolyline(QPolygonF({QPointF(4.5, 7.5), QPointF(12, 13), QPointF(19.5, 7.5)}));
    return image;
}

QImage checkBoxOff()
{
    QImage image = style::canvas(18, 18);
    Painter p(&image);
    p.setPen(QPen(QColor(0xC8, 0xC8, 0xC8), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(1.5, 1.5, 15, 15), 3, 3);
    return image;
}

QImage checkBoxOn()
{
    QImage image = style::canvas(18, 18);
    Painter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(style::brand);
    p.drawRoundedRect(QRectF(1, 1, 16, 16), 3, 3);
    p.setPen(roundPen(Qt::white, 2));
    p.drawPolyline(QPolygonF({QPointF(5, 9), QPointF(8, 12), QPointF(13.5, 6)}));
    return image;
}

// Title-bar icons sit on the brand colour, so they are drawn white.
QImage keyIcon()
{
    QImage image = style::canvas(20, 20);
    Painter p(&image);
    p.setPen(roundPen(Qt::white, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(6.5, 10), 3.5, 3.5);
    p.drawLine(QPointF(10, 10), QPointF(18, 10));
    // The drops at x 15 and 17.5 are the teeth, on the shaft that leaves the ring at its right
    // edge, x 10.
    p.drawLine(QPointF(15, 10), QPointF(15, 13.5));
    p.drawLine(QPointF(17.5, 10), QPointF(17.5, 12.5));
    return image;
}

QImage headsetIcon()
{
    QImage image = style::canvas(20, 20);
    Painter p(&image);
    p.setPen(roundPen(Qt::white, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(3, 2.5, 14, 14), 0, 180 * 16);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(2.5, 9.5, 3.5, 6), 1, 1);
    p.drawRoundedRect(QRectF(14, 9.5, 3.5, 6), 1, 1);
    p.setBrush(Qt::NoBrush);
    // A quarter arc from the bottom of its box (270 degrees) anticlockwise to its right side,
    // running up into the right ear cup.
    p.drawArc(QRectF(8, 8, 8, 9.5), 270 * 16, 90 * 16);
    return image;
}

// A code-like placeholder until the deployment supplies the real pictures; it encodes nothing.
QImage codePlaceholder(quint32 seed)
{
    const int modules = 25;
    const int unit = 5;
    // (144 - 25 * 5) / 2 is 9 after integer division: the grid covers 9 to 134, leaving 10 at the
    // right and bottom.
    const int quiet = (144 - modules * unit) / 2;
    QImage image = style::canvas(144, 144, Qt::white);
    Painter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(style::ink);
    QRandomGenerator random(seed);
    auto inFinder = [modules](int x, int y) {
        // Each of the three 8 by 8 corner zones holds a 7-module square and its one-module gap;
        // bottom-right has none, and the random fill skips them all.
        const bool left = x < 8, right = x >= modules - 8, top = y < 8, bottom = y >= modules - 8;
        return (left && top) || (right && top) || (left && bottom);
    };
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (!inFinder(x, y) && random.bounded(2) == 1)
                p.drawRect(quiet + x * unit, quiet + y * unit, unit, unit);
    const QPoint corners[] = {{0, 0}, {modules - 7, 0}, {0, modules - 7}};
    for (const QPoint &corner : corners) {
        const QRect outer(quiet + corner.x() * unit, quiet + corner.y() * unit, 7 * unit, 7 * unit);
        p.setBrush(style::ink);
        p.drawRect(outer);
        p.setBrush(Qt::white);
        // Three nested squares one module apart: 35 pixels of ink, 25 of white, 15 of brand
        // colour.
        p.drawRect(outer.adjusted(unit, unit, -unit, -unit));
        p.setBrush(style::brand);
        p.drawRect(outer.adjusted(2 * unit, 2 * unit, -2 * unit, -2 * unit));
    }
    return image;
}

// Pairs each picture's file name with the function that draws it; the two code pictures differ
// only in their seed.
const RegisterPictures registered({
    {QStringLiteral("denglubeijing.png"), loginBanner},
    {QStringLiteral("dengluguanbi.png"), closeCross},
    {QStringLiteral("denglutouxiang.png"), avatar},
    {QStringLiteral("zhanghao.png"), userIcon},
    {QStringLiteral("mima.png"), lockIcon},
    {QStringLiteral("yanzhengmima.png"), confirmLockIcon},
    {QStringLiteral("youxiang.png"), mailIcon},
    {QStringLiteral("weixuan.png"), checkBoxOff},
    {QStringLiteral("yixuan.png"), checkBoxOn},
    {QStringLiteral("findPasswd.png"), keyIcon},
    {QStringLiteral("kefu.png"), headsetIcon},
    {QStringLiteral("contact-code-1.png"), [] { return codePlaceholder(0x4B41u); }},
    {QStringLiteral("contact-code-2.png"), [] { return codePlaceholder(0x5652u); }},
});

} // namespace
