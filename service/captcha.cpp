/*
 * Draws the digits of a captcha answer as a 150 by 50 PNG: pale noise lines under seven-segment
 * digits, each with its own colour, height and slight tilt, then scattered dots over them, every
 * random choice coming from libsodium's uniform generator; characters other than digits are
 * skipped.
 */
#include "captcha.h"

#include <sodium.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPen>

namespace kservice {

namespace {
// Segments a..g of a seven-segment digit, as bits.
const int segmentsOf[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};

int randomBelow(int bound)
{
    return static_cast<int>(randombytes_uniform(static_cast<std::uint32_t>(bound)));
}

void drawDigit(QPainter &painter, int digit, QPointF origin, double width, double height)
{
    const QPointF tl = origin, tr = origin + QPointF(width, 0);
    const QPointF ml = origin + QPointF(0, height / 2), mr = origin + QPointF(width, height / 2);
    const QPointF bl = origin + QPointF(0, height), br = origin + QPointF(width, height);
    const QLineF segments[7] = {{tl, tr}, {tr, mr}, {mr, br}, {bl, br},
                                {ml, bl}, {tl, ml}, {ml, mr}};
    // Bit s of the digit's mask draws segments[s], listed top, upper right, lower right, bottom,
    // lower left, upper left, middle.
    for (int s = 0; s < 7; ++s)
        if (segmentsOf[digit] & (1 << s))
            painter.drawLine(segments[s]);
}
} // namespace

std::string drawCaptcha(const std::string &answer)
{
    const int width = 150, height = 50;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(246, 246, 246));
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 6; ++i) {
            painter.setPen(QPen(
                QColor(150 + randomBelow(80), 150 + randomBelow(80), 150 + randomBelow(80)), 1.5));
            painter.drawLine(randomBelow(width), randomBelow(height), randomBelow(width),
                             randomBelow(height));
        }
        // Digits are 15 wide and 26 apart from x 12, so a fifth ends at 131 within the width; a
        // sixth would end at 157, past it.
        double x = 12;
        for (char c : answer) {
            if (c < '0' || c > '9')
                continue;
            painter.setPen(QPen(QColor(randomBelow(120), randomBelow(90), 60 + randomBelow(120)),
                                3.5, Qt::SolidLine, Qt::RoundCap));
            // Saving and restoring keeps each digit's shift and tilt of -8 to 8 degrees from
            // carrying into the next digit.
            painter.save();
            const QPointF origin(x, 10 + randomBelow(8));
            painter.translate(origin);
            painter.rotate(randomBelow(17) - 8);
            drawDigit(painter, c - '0', QPointF(0, 0), 15, 26);
            painter.restore();
            x += 26;
        }
        for (int i = 0; i < 60; ++i) {
            painter.setPen(QPen(QColor(randomBelow(200), randomBelow(200), randomBelow(200)), 1));
            painter.drawPoint(randomBelow(width), randomBelow(height));
        }
    }
    // The painter's block has ended by here, so the image is finished when it is encoded.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

} // namespace kservice
