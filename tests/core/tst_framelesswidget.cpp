/*
 * Drives FramelessWidget through synthetic mouse and hover events sent straight to a shown
 * frameless window and checks the window's cursor shape and geometry afterwards. Each test gets a
 * fresh 400×300 window at (100,100) from init, and cleanup drops it. Edge zones are set up on
 * resize events, so tests that need them nudge the width one pixel and back after attaching. Tests
 * that skip this show a press on an edge acting as a move. Data rows give positions in window
 * coordinates.
 */
#include "framelesswidget.h"

#include <QHoverEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QWidget>
#include <QtTest>

namespace {

// Every row and expected geometry below is measured against this rectangle; init checks the window
// really takes it.
const QRect startGeometry(100, 100, 400, 300);

// sendEvent delivers synchronously, so the filter has acted by the time the helper returns.
void press(QWidget *window, const QPoint &pos)
{
    QMouseEvent event(QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(window, &event);
}

void release(QWidget *window, const QPoint &pos)
{
    // After a release no button is held, so the buttons argument is NoButton.
    QMouseEvent event(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(window, &event);
}

void hover(QWidget *window, const QPoint &pos)
{
    // Stands in for motion: attaching turns on hover events, and the tests drive both zone lookup
    // and drags through HoverMove rather than MouseMove.
    QHoverEvent event(QEvent::HoverMove, pos, pos);
    QApplication::sendEvent(window, &event);
}

} // namespace

class TestFramelessWidget : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        window.reset(new QWidget(nullptr, Qt::FramelessWindowHint));
        // This is the minimum the dragging rows clamp against, unless a row sets its own.
        window->setMinimumSize(200, 150);
        window->setGeometry(startGeometry);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->geometry(), startGeometry);
    }

    void cleanup() { window.reset(); }

    void attachesToParentWidget()
    {
        auto *frameless = new FramelessWidget(window.get());
        QVERIFY(window->hasMouseTracking());
        QVERIFY(window->testAttribute(Qt::WA_Hover));
        QWidget other;
        // A second widget is refused once one is attached; the unchanged tracking flag on other
        // shows nothing was done to it.
        frameless->setWidget(&other); // already attached: ignored
        QVERIFY(!other.hasMouseTracking());
    }

    void cursorFollowsZones_data()
    {
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<int>("shape");
        QTest::newRow("left edge") << QPoint(0, 150) << int(Qt::SizeHorCursor);
        // The default zone is 20 pixels deep: x 19 is inside it, x 20 is not.
        QTest::newRow("left edge, inner pixel") << QPoint(19, 150) << int(Qt::SizeHorCursor);
        QTest::newRow("just inside the left edge zone") << QPoint(20, 150) << int(Qt::ArrowCursor);
        QTest::newRow("right edge") << QPoint(399, 150) << int(Qt::SizeHorCursor);
        QTest::newRow("top edge") << QPoint(200, 0) << int(Qt::SizeVerCursor);
        QTest::newRow("bottom edge") << QPoint(200, 299) << int(Qt::SizeVerCursor);
        QTest::newRow("top-left corner") << QPoint(0, 0) << int(Qt::SizeFDiagCursor);
        QTest::newRow("bottom-right corner") << QPoint(399, 299) << int(Qt::SizeFDiagCursor);
        QTest::newRow("top-right corner") << QPoint(399, 0) << int(Qt::SizeBDiagCursor);
        QTest::newRow("bottom-left corner") << QPoint(0, 299) << int(Qt::SizeBDiagCursor);
        // (19,19) is the last pixel in both the left and top zones, so it still counts as the
        // corner.
        QTest::newRow("corner zone ends at the padding")
            << QPoint(19, 19) << int(Qt::SizeFDiagCursor);
        QTest::newRow("centre") << QPoint(200, 150) << int(Qt::ArrowCursor);
    }

    void cursorFollowsZones()
    {
        QFETCH(QPoint, pos);
        QFETCH(int, shape);
        new FramelessWidget(window.get());
        // The window is already 400×300, so this call alone sends no resize event; going to 401
        // and back gives the resize events that set up the zones for the final size.
        window->resize(400, 300);
        window->resize(401, 300);
        window->resize(400, 300);
        hover(window.get(), pos);
        QCOMPARE(int(window->cursor().shape()), shape);
        QCOMPARE(window->geometry(), startGeometry);
    }

    void dragging_data()
    {
        QTest::addColumn<QPoint>("pressAt");
        QTest::addColumn<QPoint>("moveTo");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<bool>("moveEnable");
        QTest::addColumn<QRect>("expected");
        const QSize minimum(200, 150);
        // Right edge pressed at x 395 and dragged to 445: dx is 50, so the width grows from 400 to
        // 450 with the origin fixed.
        QTest::newRow("right edge outward") << QPoint(395, 150) << QPoint(445, 150) << minimum
                                            << false << QRect(100, 100, 450, 300);
        // Dragging to x 5 asks for width 10; the right edge clamps at the minimum 200.
        QTest::newRow("right edge inward stops at the minimum width")
            << QPoint(395, 150) << QPoint(5, 150) << minimum << false << QRect(100, 100, 200, 300);
        QTest::newRow("bottom edge outward") << QPoint(200, 295) << QPoint(200, 335) << minimum
                                             << false << QRect(100, 100, 400, 340);
        // Left edge from 5 to -45: dx is -50, so x goes from 100 to 50 and the width from 400 to
        // 450, keeping the right edge at 500.
        QTest::newRow("left edge outward moves the origin")
            << QPoint(5, 150) << QPoint(-45, 150) << minimum << false << QRect(50, 100, 450, 300);
        // The left edge dragged to 300 would leave width 105, under the minimum; unlike the right
        // edge it is not clamped but left where it was.
        QTest::newRow("left edge inward past the minimum width changes nothing")
            << QPoint(5, 150) << QPoint(300, 150) << minimum << false << startGeometry;
        QTest::newRow("top edge outward moves the origin")
            << QPoint(200, 5) << QPoint(200, -25) << minimum << false << QRect(100, 70, 400, 330);
        QTest::newRow("top edge inward past the minimum height changes nothing")
            << QPoint(200, 5) << QPoint(200, 250) << minimum << false << startGeometry;
        QTest::newRow("bottom-right corner") << QPoint(395, 295) << QPoint(425, 315) << minimum
                                             << false << QRect(100, 100, 430, 320);
        QTest::newRow("top-right corner")
            << QPoint(395, 5) << QPoint(425, -15) << minimum << false << QRect(100, 80, 430, 320);
        QTest::newRow("top-left corner")
            << QPoint(5, 5) << QPoint(-15, -20) << minimum << false << QRect(80, 75, 420, 325);
        // With minimum width 400, dx +10 would give width 390 and is dropped, while dy -25 still
        // moves the top to y 75 with height 325.
        QTest::newRow("top-left corner at the minimum width still moves the top edge")
            << QPoint(5, 5) << QPoint(15, -20) << QSize(400, 150) << false
            << QRect(100, 75, 400, 325);
        QTest::newRow("bottom-left corner")
            << QPoint(5, 295) << QPoint(-15, 315) << minimum << false << QRect(80, 100, 420, 320);
        QTest::newRow("inside, move off by default")
            << QPoint(200, 150) << QPoint(250, 180) << minimum << false << startGeometry;
        // With move on, a press outside the zones carries the whole window by the drag, (50, 30),
        // keeping its size.
        QTest::newRow("inside, move on")
            << QPoint(200, 150) << QPoint(250, 180) << minimum << true << QRect(150, 130, 400, 300);
        QTest::newRow("edge with move on resizes, not moves")
            << QPoint(395, 150) << QPoint(445, 180) << minimum << true << QRect(100, 100, 450, 300);
    }

    void dragging()
    {
        QFETCH(QPoint, pressAt);
        QFETCH(QPoint, moveTo);
        QFETCH(QSize, minimum);
        QFETCH(bool, moveEnable);
        QFETCH(QRect, expected);
        window->setMinimumSize(minimum);
        auto *frameless = new FramelessWidget(window.get());
        frameless->setMoveEnable(moveEnable);
        // setGeometry to the current geometry sends no resize event, so the size is first bumped
        // one pixel wider to make it raise one after attaching.
        window->resize(startGeometry.size() + QSize(1, 0));
        window->setGeometry(startGeometry);
        press(window.get(), pressAt);
        hover(window.get(), moveTo);
        QCOMPARE(window->geometry(), expected);
        release(window.get(), moveTo);
        QCOMPARE(window->cursor().shape(), Qt::ArrowCursor);
        // After the release the grab is gone: motion alone changes nothing.
        hover(window.get(), moveTo + QPoint(30, 30));
        QCOMPARE(window->geometry(), expected);
    }

    void zoneGrabbedEvenWithResizeOff()
    {
        auto *frameless = new FramelessWidget(window.get());
        frameless->setMoveEnable(true);
        // A press in the left zone is still taken as that zone: the drag neither resizes nor falls
        // back to moving, and the cursor stays the arrow.
        frameless->setResizeEnable(false);
        window->resize(401, 300);
        window->resize(400, 300);
        press(window.get(), QPoint(5, 150));
        hover(window.get(), QPoint(55, 150));
        QCOMPARE(window->geometry(), startGeometry);
        QCOMPARE(window->cursor().shape(), Qt::ArrowCursor);
    }

    void everyPressMovesBeforeFirstResize()
    {
        // No resize event reaches the window after attaching, so no zones exist yet and a press on
        // the left edge moves the window by the drag, (20, 10).
        auto *frameless = new FramelessWidget(window.get());
        frameless->setMoveEnable(true);
        press(window.get(), QPoint(5, 150));
        hover(window.get(), QPoint(25, 160));
        QCOMPARE(window->geometry(), QRect(120, 110, 400, 300));
    }

    void paddingTakesEffectAtNextResize()
    {
        auto *frameless = new FramelessWidget(window.get());
        window->resize(401, 300);
        window->resize(400, 300);
        // The 40-pixel padding is only stored; x 30 stays outside the old 20-pixel zone until the
        // next resize event.
        frameless->setPadding(40);
        hover(window.get(), QPoint(30, 150));
        QCOMPARE(window->cursor().shape(), Qt::ArrowCursor);
        // One resize to 401 now widens the zone, and x 30 lies within 40 pixels of the left edge.
        window->resize(401, 300);
        hover(window.get(), QPoint(30, 150));
        QCOMPARE(window->cursor().shape(), Qt::SizeHorCursor);
    }

    void otherObjectsIgnored()
    {
        auto *frameless = new FramelessWidget(window.get());
        // Move is on and no resize has happened, so any press the filter took for the window would
        // move it; an unchanged geometry shows this press was skipped.
        frameless->setMoveEnable(true);
        // A button takes its own presses, so only the filter on it could see this one.
        QPushButton child(window.get());
        child.installEventFilter(frameless);
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&child, &event);
        // Had the press at (5,5) been taken, this hover would move the window by (45, 45).
        hover(window.get(), QPoint(50, 50));
        QCOMPARE(window->geometry(), startGeometry);
    }

private:
    // Owns the window under test; reset in cleanup so each test starts from a new one.
    std::unique_ptr<QWidget> window;
};

QTEST_MAIN(TestFramelessWidget)
#include "tst_framelesswidget.moc"
