#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QString>

#include <functional>
#include <initializer_list>
#include <vector>

// One generated picture: its file name under resources/images and how it is drawn.
struct Picture
{
    QString fileName;
    std::function<QImage()> make;
};

std::vector<Picture> &pictures();

struct RegisterPictures
{
    RegisterPictures(std::initializer_list<Picture> list);
};

// The house style: flat shapes, the brand colour, white strokes, anti-aliased.
namespace style {
const QColor brand(0xF6, 0x42, 0x1D);
const QColor brandDark(0xD3, 0x2A, 0x01);
const QColor ink(0x33, 0x33, 0x33);
const QColor soft(0xFF, 0xEB, 0xE7);
QImage canvas(int width, int height, const QColor &fill = Qt::transparent);

inline QPen roundPen(const QColor &colour, qreal width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// An anti-aliased painter on a picture.
struct Painter : QPainter
{
    explicit Painter(QImage *image)
        : QPainter(image)
    {
        setRenderHint(QPainter::Antialiasing);
    }
};
} // namespace style
