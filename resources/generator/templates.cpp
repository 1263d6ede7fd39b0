// Pictures of the template list, the line-item editor and its forms.
#include "picture.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QPen roundPen(const QColor &colour, qreal width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A sheet with ruled lines: the title-bar icon of the statement windows.
QImage statementIcon()
{
    QImage image = style::canvas(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(roundPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(7, 4, 18, 24), 2, 2);
    for (qreal y : {11.0, 16.0, 21.0})
        p.drawLine(QPointF(11, y), QPointF(21, y));
    return image;
}

// A sheet with a folded corner and a tree: the template summary form's title bar.
QImage templateIcon()
{
    QImage image = style::canvas(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(roundPen(Qt::white, 2));
    QPainterPath sheet;
    sheet.moveTo(7, 4);
    sheet.lineTo(19, 4);
    sheet.lineTo(25, 10);
    sheet.lineTo(25, 28);
    sheet.lineTo(7, 28);
    sheet.closeSubpath();
    p.drawPath(sheet);
    p.drawLine(QPointF(19, 4), QPointF(19, 10));
    p.drawLine(QPointF(19, 10), QPointF(25, 10));
    p.drawLine(QPointF(12, 14), QPointF(12, 23));
    p.drawLine(QPointF(12, 18), QPointF(20, 18));
    p.drawLine(QPointF(12, 23), QPointF(20, 23));
    return image;
}

// Three linked nodes: the button that opens the parent picker.
QImage nodePickerIcon()
{
    QImage image = style::canvas(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(roundPen(style::brand, 2));
    p.drawLine(QPointF(11, 11), QPointF(11, 22));
    p.drawLine(QPointF(11, 22), QPointF(20, 22));
    p.drawLine(QPointF(11, 15), QPointF(20, 15));
    p.setBrush(style::brand);
    p.drawRoundedRect(QRectF(7, 6, 8, 6), 1.5, 1.5);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(20, 12, 7, 6), 1.5, 1.5);
    p.drawRoundedRect(QRectF(20, 19, 7, 6), 1.5, 1.5);
    return image;
}

// The dark drop-down arrow of combo boxes on white.
QImage darkDropDown()
{
    QImage image = style::canvas(12, 12);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(roundPen(style::ink, 1.6));
    p.drawLine(QPointF(2.5, 4.5), QPointF(6, 8));
    p.drawLine(QPointF(6, 8), QPointF(9.5, 4.5));
    return image;
}

const RegisterPictures registered({
    {QStringLiteral("caiwubaobiao.png"), statementIcon},
    {QStringLiteral("mubanbiaoti.png"), templateIcon},
    {QStringLiteral("jiedian.png"), nodePickerIcon},
    {QStringLiteral("xialahei.png"), darkDropDown},
});

} // namespace
