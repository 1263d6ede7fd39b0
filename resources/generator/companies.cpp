// Pictures of the company and statement windows.
#include "picture.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QPainter &pen(QPainter &p, const QColor &color, qreal width)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    return p;
}

// A statement sheet with a small bar chart, white on the title bar's brand colour.
QImage statementIcon()
{
    QImage image = style::canvas(24, 24);
    QPainter p(&image);
    pen(p, Qt::white, 1.8);
    QPainterPath sheet;
    sheet.moveTo(15, 3);
    sheet.lineTo(5, 3);
    sheet.lineTo(5, 21);
    sheet.lineTo(19, 21);
    sheet.lineTo(19, 7);
    sheet.closeSubpath();
    p.drawPath(sheet);
    p.drawLine(QPointF(15, 3), QPointF(15, 7));
    p.drawLine(QPointF(15, 7), QPointF(19, 7));
    p.drawLine(QPointF(9, 17), QPointF(9, 14));
    p.drawLine(QPointF(12, 17), QPointF(12, 11));
    p.drawLine(QPointF(15, 17), QPointF(15, 13));
    return image;
}

// The drop-down arrow of the combo boxes on white forms.
QImage darkChevron()
{
    QImage image = style::canvas(12, 12);
    QPainter p(&image);
    pen(p, style::ink, 1.6);
    p.drawPolyline(std::vector<QPointF>{{2.5, 4.5}, {6, 8}, {9.5, 4.5}}.data(), 3);
    return image;
}

const RegisterPictures registered({
    {QStringLiteral("caiwubaobiao.png"), statementIcon},
    {QStringLiteral("xialahei.png"), darkChevron},
});

} // namespace
