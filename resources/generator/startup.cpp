// The splash picture.
#include "picture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

namespace {

QImage splash()
{
    QImage image = style::canvas(600, 360, Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient spans the full 600 × 360 diagonal but fills only the top 240 rows, so the band
    // never quite reaches brandDark at its bottom-right.
    QLinearGradient band(0, 0, 600, 360);
    band.setColorAt(0, style::brand);
    band.setColorAt(1, style::brandDark);
    p.fillRect(QRect(0, 0, 600, 240), band);
    // A rising bar chart as the product mark.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Bars stand on y = 190 at x = 60, 94, 128 and 162, each 24 wide, so the last ends at 186,
    // left of the title at 220.
    const int heights[4] = {40, 70, 55, 100};
    for (int i = 0; i < 4; ++i)
        p.drawRoundedRect(QRectF(60 + i * 34, 190 - heights[i], 24, heights[i]), 4, 4);
    p.setPen(Qt::white);
    QFont title(QStringLiteral("DejaVu Sans"), 40, QFont::Bold);
    p.setFont(title);
    p.drawText(QRect(220, 80, 360, 70), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Kavrelo"));
    QFont sub(QStringLiteral("DejaVu Sans"), 14);
    p.setFont(sub);
    p.drawText(QRect(222, 145, 360, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Financial statement analysis"));
    // The footer sits on the white area below the band, so it is drawn in ink rather than white.
    p.setPen(style::ink);
    p.drawText(QRect(0, 270, 600, 40), Qt::AlignCenter, QStringLiteral("v 3.1.7 · loading…"));
    return image;
}

const RegisterPictures registered({{QStringLiteral("start.png"), splash}});

} // namespace
