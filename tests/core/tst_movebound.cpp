#include "movebound.h"

#include <QtTest>

namespace {

// A 1024 x 740 work area below a 28-pixel panel, a 600-pixel window whose title bar is 48
// high and sits 12 pixels in, under the frame's border.
const QRect available(0, 28, 1024, 740);
const QRect title(12, 12, 576, 48);

} // namespace

class TestMoveBound : public QObject
{
    Q_OBJECT

private slots:
    void reachablePosition_data();
    void reachablePosition();
    void titleBarWiderAndTallerThanTheScreen();
};

void TestMoveBound::reachablePosition_data()
{
    QTest::addColumn<QPoint>("dropped");
    QTest::addColumn<QPoint>("kept");
    const int reach = vorn::reachableTitleWidth;
    QTest::newRow("inside: stays") << QPoint(200, 100) << QPoint(200, 100);
    QTest::newRow("partly past the right edge: stays") << QPoint(700, 100) << QPoint(700, 100);
    QTest::newRow("far past the right edge") << QPoint(5000, 100) << QPoint(1024 - reach - 12, 100);
    QTest::newRow("far past the left edge") << QPoint(-5000, 100) << QPoint(reach - 576 - 12, 100);
    QTest::newRow("title bar under the panel") << QPoint(200, 0) << QPoint(200, 28 - 12);
    QTest::newRow("below the bottom") << QPoint(200, 2000) << QPoint(200, 28 + 740 - 48 - 12);
    QTest::newRow("off a corner") << QPoint(-5000, -5000) << QPoint(reach - 576 - 12, 28 - 12);
}

void TestMoveBound::reachablePosition()
{
    QFETCH(QPoint, dropped);
    QFETCH(QPoint, kept);
    QCOMPARE(vorn::reachablePosition(dropped, title, available), kept);
}

void TestMoveBound::titleBarWiderAndTallerThanTheScreen()
{
    const QRect small(0, 0, 100, 30);
    // The bar's top and at least the screen's width of it stay on the screen.
    QCOMPARE(vorn::reachablePosition(QPoint(500, 500), title, small), QPoint(-12, -12));
}

QTEST_MAIN(TestMoveBound)
#include "tst_movebound.moc"
