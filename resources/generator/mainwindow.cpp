// Pictures of the main window (menus, navigation, page tiles) and the update window.
#include "picture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// Line glyphs drawn on a 24-unit grid with round 2-unit strokes, like an icon font.
enum class Glyph {
    SignIn,
    SignOut,
    Register,
    History,
    Company,
    Template,
    FullReport,
    Profitability,
    Solvency,
    AssetStructure,
    Profit,
    CashFlow,
    OperatingCapacity,
    Cost,
    DuPont,
    Settings,
    Formula,
    Headset,
    Manual,
    Update,
    About,
    Flag,
    Database,
    Chart,
    Chevron
};

// The 24-unit design grid is mapped onto box by translating to its corner and scaling each axis by
// box size / 24, so the 2-unit pen scales too. In a 32-pixel icon the box is 26.88 wide, the scale
// is 1.12 and strokes are about 2.24 pixels. save and restore keep the transform, pen and brush
// from reaching the caller.
void drawGlyph(QPainter &p, Glyph glyph, const QRectF &box, const QColor &color)
{
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 24.0, box.height() / 24.0);
    p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // Draws an open polyline through the points in the order given; a shape closes only when its
    // first point is repeated.
    auto line = [&p](std::initializer_list<QPointF> points) {
        p.drawPolyline(std::vector<QPointF>(points).data(), static_cast<int>(points.size()));
    };
    // A head of radius 4 at (cx, 8) sits over a shoulder curve that runs from cx − 7 to cx + 7
    // along row 21.
    auto person = [&p](qreal cx) {
        p.drawEllipse(QPointF(cx, 8), 4, 4);
        QPainterPath shoulders;
        shoulders.moveTo(cx - 7, 21);
        shoulders.cubicTo(cx - 7, 14, cx + 7, 14, cx + 7, 21);
        p.drawPath(shoulders);
    };
    // The page outline has a folded top-right corner. It returns to (15, 3), then draws the fold
    // down to (15, 7) and across to (19, 7).
    auto document = [&line]() {
        line({{15, 3}, {6, 3}, {6, 21}, {19, 21}, {19, 7}, {15, 3}, {15, 7}, {19, 7}});
    };
    switch (glyph) {
    case Glyph::SignIn:
        line({{13, 3}, {20, 3}, {20, 21}, {13, 21}});
        line({{3, 12}, {14, 12}});
        line({{10, 8}, {14, 12}, {10, 16}});
        break;
    case Glyph::SignOut:
        line({{11, 3}, {4, 3}, {4, 21}, {11, 21}});
        line({{10, 12}, {21, 12}});
        line({{17, 8}, {21, 12}, {17, 16}});
        break;
    case Glyph::Register:
        // The person is shifted left to x = 9 to leave room for the plus sign centred at (19, 8).
        person(9);
        line({{19, 5}, {19, 11}});
        line({{16, 8}, {22, 8}});
        break;
    case Glyph::History:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        line({{12, 7}, {12, 12}, {16, 14}});
        break;
    case Glyph::Company:
        line({{2, 21}, {22, 21}});
        line({{5, 21}, {5, 3}, {15, 3}, {15, 21}});
        line({{15, 9}, {20, 9}, {20, 21}});
        line({{8, 7}, {12, 7}});
        line({{8, 11}, {12, 11}});
        line({{8, 15}, {12, 15}});
        break;
    case Glyph::Template:
        document();
        line({{9, 11}, {16, 11}});
        line({{9, 14}, {16, 14}});
        line({{9, 17}, {13, 17}});
        break;
    case Glyph::FullReport:
        document();
        line({{9, 18}, {9, 15}});
        line({{12.5, 18}, {12.5, 11}});
        line({{16, 18}, {16, 13}});
        break;
    case Glyph::Profitability:
        line({{3, 3}, {3, 21}, {21, 21}});
        // A rising line inside the axes, with its arrowhead at the end point (19, 7).
        line({{6, 17}, {10, 12}, {13, 14}, {19, 7}});
        line({{15, 7}, {19, 7}, {19, 11}});
        break;
    case Glyph::Solvency: {
        QPainterPath shield;
        shield.moveTo(12, 2.5);
        shield.lineTo(20, 5.5);
        shield.lineTo(20, 11);
        // The two curves bring the sides down from y = 11 to the point at (12, 21.5).
        shield.cubicTo(20, 16, 16.5, 19.5, 12, 21.5);
        shield.cubicTo(7.5, 19.5, 4, 16, 4, 11);
        shield.lineTo(4, 5.5);
        shield.closeSubpath();
        p.drawPath(shield);
        line({{8.5, 12}, {11, 14.5}, {15.5, 9.5}});
        break;
    }
    case Glyph::AssetStructure:
        p.drawEllipse(QPointF(11, 13), 8, 8);
        line({{11, 5}, {11, 13}, {19, 13}});
        // Pie angles count sixteenths of a degree anticlockwise from three o'clock, so 0 to 90 ×
        // 16 is the top-right quarter. Its rectangle is centred at (13, 9), 2 right of and 4 above
        // the circle's centre, so the slice stands out.
        p.drawPie(QRectF(5, 1, 16, 16), 0, 90 * 16);
        break;
    case Glyph::Profit:
    // Profit and Chart share the same bar chart.
    case Glyph::Chart:
        line({{2, 21}, {22, 21}});
        line({{5, 18}, {5, 13}});
        line({{10, 18}, {10, 8}});
        line({{15, 18}, {15, 11}});
        line({{20, 18}, {20, 4}});
        break;
    case Glyph::CashFlow:
        // The two 150-degree arcs start at 30 and 210 degrees, leaving 30-degree gaps at the right
        // and left. The polylines put arrowheads on the arc starts at (18.9, 8) and (5.1, 16).
        p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 150 * 16);
        p.drawArc(QRectF(4, 4, 16, 16), 210 * 16, 150 * 16);
        line({{17.5, 1.5}, {18.9, 8}, {12.5, 7}});
        line({{6.5, 22.5}, {5.1, 16}, {11.5, 17}});
        break;
    case Glyph::OperatingCapacity:
        p.drawEllipse(QPointF(12, 12), 3, 3);
        p.drawEllipse(QPointF(12, 12), 7, 7);
        // There are eight teeth, one every 45 degrees. Each is drawn in a frame translated to the
        // centre and rotated, running from radius 7 out to 10.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(12, 12);
            p.rotate(i * 45);
            p.drawLine(QPointF(0, -7), QPointF(0, -10));
            p.restore();
        }
        break;
    case Glyph::Cost: {
        QPainterPath tag;
        tag.moveTo(3, 12);
        tag.lineTo(12, 3);
        tag.lineTo(21, 3);
        tag.lineTo(21, 12);
        tag.lineTo(12, 21);
        tag.closeSubpath();
        p.drawPath(tag);
        p.drawEllipse(QPointF(16.5, 7.5), 1.5, 1.5);
        break;
    }
    case Glyph::DuPont:
        // Connectors run from the top box at (9, 2) to two boxes on row 13, and the left one
        // branches again down to row 19.
        line({{12, 6}, {12, 9}, {6, 9}, {6, 13}});
        line({{12, 9}, {18, 9}, {18, 13}});
        line({{6, 15}, {6, 17}, {3, 17}, {3, 19}});
        line({{6, 17}, {9, 17}, {9, 19}});
        p.drawRect(QRectF(9, 2, 6, 4));
        p.drawRect(QRectF(4, 13, 4, 2));
        p.drawRect(QRectF(16, 13, 4, 3));
        break;
    case Glyph::Settings:
        line({{3, 6}, {21, 6}});
        line({{3, 12}, {21, 12}});
        line({{3, 18}, {21, 18}});
        // The knobs are filled white whatever the glyph colour, which hides the lines behind them;
        // the brush change ends with the restore at the end of drawGlyph.
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(8, 6), 2.2, 2.2);
        p.drawEllipse(QPointF(16, 12), 2.2, 2.2);
        p.drawEllipse(QPointF(10, 18), 2.2, 2.2);
        break;
    case Glyph::Formula:
        // A single stroke forms a sigma shape with short end ticks at x = 18.
        line({{18, 5}, {18, 3}, {6, 3}, {12, 12}, {6, 21}, {18, 21}, {18, 19}});
        break;
    case Glyph::Headset:
        // The arc from 0 to 180 degrees is the upper half of the circle, the band over the two ear
        // pads.
        p.drawArc(QRectF(4, 4, 16, 16), 0, 180 * 16);
        p.drawRoundedRect(QRectF(3, 12, 4, 6), 1, 1);
        p.drawRoundedRect(QRectF(17, 12, 4, 6), 1, 1);
        line({{19, 18}, {19, 20}, {14, 21}});
        break;
    case Glyph::Manual:
        // One path traces both pages of an open book and ends down the spine at x = 12.
        line({{12, 6}, {3, 4}, {3, 19}, {12, 21}, {21, 19}, {21, 4}, {12, 6}, {12, 21}});
        break;
    case Glyph::Update:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        line({{12, 17}, {12, 7}});
        line({{8, 11}, {12, 7}, {16, 11}});
        break;
    case Glyph::About:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        line({{12, 11}, {12, 17}});
        // The point is drawn with the 2-unit round pen, so it shows as a dot above the upright
        // stroke.
        p.drawPoint(QPointF(12, 7.5));
        break;
    case Glyph::Flag:
        line({{6, 21}, {6, 3}});
        line({{6, 4}, {18, 4}, {15, 8}, {18, 12}, {6, 12}});
        break;
    case Glyph::Database:
        // The top ellipse is the lid. The sides start at its middle row, 3 + 5 / 2 = 5.5, and end
        // at 18.5, the middle of the lowest arc's rectangle. The arcs from 180 to 360 degrees draw
        // only lower halves.
        p.drawEllipse(QRectF(5, 3, 14, 5));
        line({{5, 5.5}, {5, 18.5}});
        line({{19, 5.5}, {19, 18.5}});
        p.drawArc(QRectF(5, 9.5, 14, 5), 180 * 16, 180 * 16);
        p.drawArc(QRectF(5, 16, 14, 5), 180 * 16, 180 * 16);
        break;
    case Glyph::Chevron:
        line({{6, 9}, {12, 15}, {18, 9}});
        break;
    }
    p.restore();
}

QImage icon(Glyph glyph, const QColor &color, int size = 32)
{
    // The glyph box is inset 8% on each side. At the default 32 pixels it starts at 2.56 and is
    // 26.88 wide; at 16 it is 13.44 wide, with strokes of about 1.12 pixels.
    QImage image = style::canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawGlyph(p, glyph, QRectF(size * 0.08, size * 0.08, size * 0.84, size * 0.84), color);
    return image;
}

// The menu's item is white until hovered, then brand red: the glyph follows the text colour.
Picture menuIcon(const QString &name, Glyph glyph)
{
    // Gives name.png drawn in the brand colour; menuIconHover gives name1.png in white for the
    // same base name.
    return {name + QStringLiteral(".png"), [glyph] { return icon(glyph, style::brand); }};
}

Picture menuIconHover(const QString &name, Glyph glyph)
{
    return {name + QStringLiteral("1.png"), [glyph] { return icon(glyph, Qt::white); }};
}

Picture whiteIcon(const QString &fileName, Glyph glyph, int size = 32)
{
    // Unlike the menu helpers, the file name is used as given, and size passes through to icon.
    return {fileName, [glyph, size] { return icon(glyph, Qt::white, size); }};
}

// A page tile: a rounded brand card with the glyph large and white; the text button below names it.
QImage tile(Glyph glyph, int width, int height, const QColor &from, const QColor &to, bool opaque)
{
    // The opaque white fill is for pictures saved without alpha; otherwise the rounded corners
    // stay transparent.
    QImage image =
        style::canvas(width, height, opaque ? QColor(Qt::white) : QColor(Qt::transparent));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The card is inset 2 pixels, and the gradient runs diagonally from its top-left to its
    // bottom-right corner.
    const QRectF card(2, 2, width - 4, height - 4);
    QLinearGradient gradient(card.topLeft(), card.bottomRight());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    QPainterPath shape;
    shape.addRoundedRect(card, 14, 14);
    p.fillPath(shape, gradient);
    // Clipping to the rounded card keeps the two translucent circles (alpha 28) inside its
    // corners. Clipping is switched off again before the glyph is drawn.
    p.setClipPath(shape);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawEllipse(QPointF(card.right() - width * 0.12, card.top() + height * 0.1), width * 0.34,
                  width * 0.34);
    p.drawEllipse(QPointF(card.left() + width * 0.1, card.bottom()), width * 0.28, width * 0.28);
    p.setClipping(false);
    // The glyph takes half the shorter side, centred. For 236 × 236 that is a 118 box at (59, 59);
    // for 190 × 180 it is a 90 box at (50, 45).
    const qreal side = std::min(width, height) * 0.5;
    drawGlyph(p, glyph, QRectF((width - side) / 2, (height - side) / 2, side, side), Qt::white);
    return image;
}

Picture bigTile(const QString &fileName, Glyph glyph, const QColor &to = style::brandDark)
{
    // Only a .jpg name makes the tile opaque. Every big tile starts from the brand colour and ends
    // at to.
    const bool jpeg = fileName.endsWith(QStringLiteral(".jpg"));
    return {fileName, [glyph, to, jpeg] { return tile(glyph, 236, 236, style::brand, to, jpeg); }};
}

Picture analysisTile(const QString &fileName, Glyph glyph)
{
    return {fileName, [glyph] {
                // Analysis tiles share one size and run from an orange to the brand colour.
                return tile(glyph, 190, 180, QColor(0xFF, 0x6A, 0x3D), style::brand, false);
            }};
}

QImage logo()
{
    QImage image = style::canvas(61, 61);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(1, 1, 59, 59), 14, 14);
    p.setBrush(style::brand);
    // Four bars stand on the baseline y = 47 at x = 11, 21.5, 32 and 42.5, each 7 wide, so their
    // tops fall at 33, 23, 28 and 13.
    const int heights[4] = {14, 24, 19, 34};
    for (int i = 0; i < 4; ++i)
        p.drawRoundedRect(QRectF(11 + i * 10.5, 47 - heights[i], 7, heights[i]), 2, 2);
    return image;
}

// These entries are appended in this order when the static is initialised. The file names of each
// menuIcon and menuIconHover pair differ only by the 1 before the suffix.
const RegisterPictures registered({
    menuIcon(QStringLiteral("denglu"), Glyph::SignIn),
    menuIcon(QStringLiteral("dengchu"), Glyph::SignOut),
    menuIconHover(QStringLiteral("dengchu"), Glyph::SignOut),
    menuIcon(QStringLiteral("zhuce"), Glyph::Register),
    menuIconHover(QStringLiteral("zhuce"), Glyph::Register),
    menuIcon(QStringLiteral("chaxundenglulishi"), Glyph::History),
    menuIconHover(QStringLiteral("chaxundenglulishi"), Glyph::History),
    menuIcon(QStringLiteral("sjgongsi"), Glyph::Company),
    menuIconHover(QStringLiteral("sjgongsi"), Glyph::Company),
    menuIcon(QStringLiteral("sjmuban"), Glyph::Template),
    menuIconHover(QStringLiteral("sjmuban"), Glyph::Template),
    menuIcon(QStringLiteral("fxshengchengwanzhengbaogao"), Glyph::FullReport),
    menuIconHover(QStringLiteral("fxshengchengwanzhengbaogao"), Glyph::FullReport),
    menuIcon(QStringLiteral("fxyinglinengli"), Glyph::Profitability),
    menuIconHover(QStringLiteral("fxyinglinengli"), Glyph::Profitability),
    menuIcon(QStringLiteral("fxchangzhainengli"), Glyph::Solvency),
    menuIconHover(QStringLiteral("fxchangzhainengli"), Glyph::Solvency),
    menuIcon(QStringLiteral("fxzichanjiegou"), Glyph::AssetStructure),
    menuIconHover(QStringLiteral("fxzichanjiegou"), Glyph::AssetStructure),
    menuIcon(QStringLiteral("fxfuzhainengli"), Glyph::Profit),
    menuIconHover(QStringLiteral("fxfuzhainengli"), Glyph::Profit),
    menuIcon(QStringLiteral("fxxianjinliu"), Glyph::CashFlow),
    menuIconHover(QStringLiteral("fxxianjinliu"), Glyph::CashFlow),
    menuIcon(QStringLiteral("fxyingyunnengli"), Glyph::OperatingCapacity),
    menuIconHover(QStringLiteral("fxyingyunnengli"), Glyph::OperatingCapacity),
    menuIcon(QStringLiteral("fxchengbenfeiyong"), Glyph::Cost),
    menuIconHover(QStringLiteral("fxchengbenfeiyong"), Glyph::Cost),
    menuIcon(QStringLiteral("fxdubang"), Glyph::DuPont),
    menuIconHover(QStringLiteral("fxdubang"), Glyph::DuPont),
    menuIcon(QStringLiteral("szjich"), Glyph::Settings),
    menuIconHover(QStringLiteral("szjich"), Glyph::Settings),
    menuIcon(QStringLiteral("szcaiwuzhibiaogongshibao"), Glyph::Formula),
    menuIconHover(QStringLiteral("szcaiwuzhibiaogongshibao"), Glyph::Formula),
    whiteIcon(QStringLiteral("caiwuzhibiao.png"), Glyph::Formula, 20),
    menuIcon(QStringLiteral("kefucaidan"), Glyph::Headset),
    menuIcon(QStringLiteral("bzyonghushouce"), Glyph::Manual),
    menuIconHover(QStringLiteral("bzyonghushouce"), Glyph::Manual),
    menuIcon(QStringLiteral("bashengji"), Glyph::Update),
    menuIconHover(QStringLiteral("bashengji"), Glyph::Update),
    menuIcon(QStringLiteral("bzguanyuwomen"), Glyph::About),
    menuIconHover(QStringLiteral("bzguanyuwomen"), Glyph::About),
    whiteIcon(QStringLiteral("gongsiliebiao.png"), Glyph::Company),
    whiteIcon(QStringLiteral("xiala.png"), Glyph::Chevron, 16),
    whiteIcon(QStringLiteral("rumen.png"), Glyph::Flag),
    whiteIcon(QStringLiteral("shuju.png"), Glyph::Database),
    whiteIcon(QStringLiteral("fenxi.png"), Glyph::Chart),
    whiteIcon(QStringLiteral("lefuce.png"), Glyph::Headset),
    whiteIcon(QStringLiteral("update.png"), Glyph::Update, 20),
    bigTile(QStringLiteral("company_big.jpg"), Glyph::Company),
    bigTile(QStringLiteral("full_analysis.png"), Glyph::Profitability, QColor(0xE8, 0x39, 0x0D)),
    bigTile(QStringLiteral("aa.jpg"), Glyph::FullReport, QColor(0xB8, 0x24, 0x00)),
    bigTile(QStringLiteral("templates.png"), Glyph::Template, QColor(0xE8, 0x39, 0x0D)),
    analysisTile(QStringLiteral("profitability.png"), Glyph::Profitability),
    analysisTile(QStringLiteral("solvency.png"), Glyph::Solvency),
    analysisTile(QStringLiteral("asset_structure.png"), Glyph::AssetStructure),
    analysisTile(QStringLiteral("liability_and_equity_structure.png"), Glyph::Profit),
    analysisTile(QStringLiteral("cash_flow.png"), Glyph::CashFlow),
    analysisTile(QStringLiteral("operating_capacity.png"), Glyph::OperatingCapacity),
    // The cost tile carries this file name, the DuPont tile the next one.
    analysisTile(QStringLiteral("dupont.png"), Glyph::Cost),
    analysisTile(QStringLiteral("business_coordination.png"), Glyph::DuPont),
    {QStringLiteral("logo.ico"), logo},
});

} // namespace
