// The window frame: the shadow border around every form and the title-bar buttons.
#include "picture.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// An opaque white panel inside a 12-pixel black shadow whose alpha rises from 0 at the outer edge
// to 27 next to the panel; the corners fade round.
QImage border()
{
    const int width = 698;
    const int height = 584;
    const int shadow = 12;
    const int innerAlpha = 27;
    QImage image = style::canvas(width, height);
    // The panel is 698 − 24 = 674 by 584 − 24 = 560, which leaves exactly the 12-pixel shadow band
    // on every side.
    const QRect panel(shadow, shadow, width - 2 * shadow, height - 2 * shadow);
    for (int y = 0; y < height; ++y) {
        // Writing QRgb words straight into the scan line relies on style::canvas making
        // Format_ARGB32 images, whose pixels are unpremultiplied qRgba values.
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (panel.contains(x, y)) {
                line[x] = qRgba(255, 255, 255, 255);
                continue;
            }
            // dx and dy are the distances outside the panel, and zero within its span.
            // QRect::right() is the last panel pixel, so the first shadow column to the right gets
            // dx = 1.
            const int dx = std::max({panel.left() - x, x - panel.right(), 0});
            const int dy = std::max({panel.top() - y, y - panel.bottom(), 0});
            const double distance = std::sqrt(double(dx * dx + dy * dy));
            // Distance 1 gives ramp 11 / 11 = 1 and alpha 27; distance 6 gives 6 / 11 × 27 ≈ 15;
            // distance 12 gives 0. In a corner, dx = dy = 9 gives a distance of about 12.7, which
            // clamps to 0, so the corners fade round.
            const double ramp = (shadow - distance) / (shadow - 1);
            const int alpha = int(std::lround(std::clamp(ramp, 0.0, 1.0) * innerAlpha));
            line[x] = qRgba(0, 0, 0, alpha);
        }
    }
    return image;
}

enum class Glyph { Close, Max, Min, Restore };

QImage button(Glyph glyph, bool hover)
{
    QImage image = style::canvas(40, 40);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (hover) {
        p.setPen(Qt::NoPen);
        // A hovered close button gets a brandDark square; the other buttons get a white wash at
        // alpha 56.
        p.setBrush(glyph == Glyph::Close ? style::brandDark : QColor(255, 255, 255, 56));
        p.drawRect(QRectF(0, 0, 40, 40));
    }
    QPen pen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::Close:
        p.drawLine(QPointF(14.5, 14.5), QPointF(25.5, 25.5));
        p.drawLine(QPointF(25.5, 14.5), QPointF(14.5, 25.5));
        break;
    case Glyph::Max:
        p.drawRect(QRectF(14.5, 14.5, 11, 11));
        break;
    case Glyph::Min:
        p.drawLine(QPointF(14.5, 20.5), QPointF(25.5, 20.5));
        break;
    case Glyph::Restore: {
        // The front square ends at 22.5 on both axes. The back path draws only the part of the
        // rear square it does not cover, from the front's top edge round to its right edge.
        p.drawRect(QRectF(13.5, 16.5, 9, 9));
        QPainterPath back;
        back.moveTo(16.5, 16.5);
        back.lineTo(16.5, 13.5);
        back.lineTo(25.5, 13.5);
        back.lineTo(25.5, 22.5);
        back.lineTo(22.5, 22.5);
        p.drawPath(back);
        break;
    }
    }
    return image;
}

const RegisterPictures registered({
    {QStringLiteral("bg.png"), border},
    {QStringLiteral("close.png"), [] { return button(Glyph::Close, false); }},
    {QStringLiteral("close-hover.png"), [] { return button(Glyph::Close, true); }},
    {QStringLiteral("max.png"), [] { return button(Glyph::Max, false); }},
    {QStringLiteral("max-hover.png"), [] { return button(Glyph::Max, true); }},
    {QStringLiteral("min.png"), [] { return button(Glyph::Min, false); }},
    {QStringLiteral("min-hover.png"), [] { return button(Glyph::Min, true); }},
    {QStringLiteral("restore.png"), [] { return button(Glyph::Restore, false); }},
    {QStringLiteral("restore-hover.png"), [] { return button(Glyph::Restore, true); }},
});

} // namespace
