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

const RegisterPictures registered({
    {QStringLiteral("caiwubaobiao.png"), statementIcon},
    {QStringLiteral("mubanbiaoti.png"), templateIcon},
});

} // namespace
