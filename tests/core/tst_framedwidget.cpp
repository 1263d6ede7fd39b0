/*
 * Checks the frameless frame shared by forms and the main window. It covers the window flags and
 * translucency, layout margins of 12 pixels around the panel that drop to zero when maximised, and
 * the shadow painted around a white panel. It also checks the :/images/bg.png picture, with its
 * transparent ramp and white centre, and a combo drop-down under a form style sheet. Forms derive
 * from FramedWidget, while MainFrame calls the free functions from its constructor and paintEvent,
 * and the data-driven tests build either kind through makeWindow.
 */
#include "framedwidget.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>
#include <QtTest>

namespace {

class Form : public vorn::FramedWidget
{
public:
    Form()
    {
        auto *layout = new QVBoxLayout(this);
        // These 3-pixel margins do not last: once the window is shown, marginFollowsMaximised
        // expects 12.
        layout->setContentsMargins(3, 3, 3, 3);
        layout->addWidget(new QLabel(QStringLiteral("内容")));
        resize(400, 300);
    }
};

// The main window cannot derive from FramedWidget; it calls the free functions.
class MainFrame : public QMainWindow
{
public:
    MainFrame()
    {
        vorn::makeFramelessWindow(this);
        auto *central = new QWidget(this);
        auto *layout = new QVBoxLayout(central);
        layout->setContentsMargins(3, 3, 3, 3);
        layout->addWidget(new QLabel(QStringLiteral("内容")));
        setCentralWidget(central);
        resize(400, 300);
    }

protected:
    // Paints the shadow and white panel that the main window rows check.
    void paintEvent(QPaintEvent *) override { vorn::paintWindowFrame(this); }
};

QMargins frameMargins(QWidget *window)
{
    // A main window's margins are read from its central widget's layout, not from the window's
    // own.
    if (auto *mainWindow = qobject_cast<QMainWindow *>(window))
        return mainWindow->centralWidget()->layout()->contentsMargins();
    return window->layout()->contentsMargins();
}

std::unique_ptr<QWidget> makeWindow(bool mainWindow)
{
    if (mainWindow)
        return std::make_unique<MainFrame>();
    return std::make_unique<Form>();
}

} // namespace

class TestFramedWidget : public QObject
{
    Q_OBJECT

private slots:
    void windowFlags_data()
    {
        QTest::addColumn<bool>("mainWindow");
        QTest::newRow("form") << false;
        QTest::newRow("main window") << true;
    }

    void windowFlags()
    {
        QFETCH(bool, mainWindow);
        auto window = makeWindow(mainWindow);
        // Masking off the window type leaves only the hint flags, which must be exactly
        // FramelessWindowHint.
        QCOMPARE(window->windowFlags() & ~Qt::WindowType_Mask,
                 Qt::WindowFlags(Qt::FramelessWindowHint));
        QVERIFY(window->isWindow());
        QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
    }

    void marginFollowsMaximised_data() { windowFlags_data(); }

    void marginFollowsMaximised()
    {
        QFETCH(bool, mainWindow);
        auto window = makeWindow(mainWindow);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The margins follow state changes that may arrive after show returns: 12 when normal, 0
        // when maximised, and 12 again after restoring.
        QTRY_COMPARE(frameMargins(window.get()), QMargins(12, 12, 12, 12));
        window->showMaximized();
        QTRY_COMPARE(frameMargins(window.get()), QMargins(0, 0, 0, 0));
        window->showNormal();
        QTRY_COMPARE(frameMargins(window.get()), QMargins(12, 12, 12, 12));
    }

    void paintsShadowAroundWhitePanel_data()
    {
        QTest::addColumn<bool>("mainWindow");
        QTest::addColumn<bool>("maximised");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<int>("alpha");
        // For the 400x300 form the panel covers x 12..387 and y 12..287. So (11, 150) and (200,
        // 288) are the first shadow pixels outside it, and (388, 150) is the first pixel right of
        // the main window's panel.
        QTest::newRow("outer edge") << false << false << QPoint(0, 150) << 0;
        QTest::newRow("outer corner") << false << false << QPoint(0, 0) << 0;
        QTest::newRow("shadow next to the panel, left") << false << false << QPoint(11, 150) << 27;
        QTest::newRow("shadow next to the panel, bottom")
            << false << false << QPoint(200, 288) << 27;
        QTest::newRow("panel starts at the margin") << false << false << QPoint(12, 150) << 255;
        QTest::newRow("main window shadow") << true << false << QPoint(388, 150) << 27;
        QTest::newRow("maximised: white to the edge") << false << true << QPoint(0, 0) << 255;
        QTest::newRow("maximised main window: white to the edge")
            << true << true << QPoint(0, 5) << 255;
    }

    void paintsShadowAroundWhitePanel()
    {
        QFETCH(bool, mainWindow);
        QFETCH(bool, maximised);
        QFETCH(QPoint, pos);
        QFETCH(int, alpha);
        auto window = makeWindow(mainWindow);
        // The label would paint over the panel; the frame is what is checked here.
        for (QLabel *label : window->findChildren<QLabel *>())
            label->hide();
        if (maximised)
            window->showMaximized();
        else
            window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Converted to ARGB32 so that qAlpha reads plain alpha, whatever format the grab came in.
        const QImage image = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QRgb pixel = image.pixel(pos);
        QCOMPARE(qAlpha(pixel), alpha);
        // Panel pixels must be opaque white; every other pixel is black, with only its alpha
        // varying.
        if (alpha == 255)
            QCOMPARE(pixel, qRgb(255, 255, 255));
        else
            QCOMPARE(qRed(pixel) | qGreen(pixel) | qBlue(pixel), 0);
    }

    void borderPicture_data()
    {
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<int>("alpha");
        QTest::newRow("left outer edge") << QPoint(0, 292) << 0;
        QTest::newRow("top outer edge") << QPoint(349, 0) << 0;
        QTest::newRow("right outer edge") << QPoint(697, 292) << 0;
        QTest::newRow("bottom outer edge") << QPoint(349, 583) << 0;
        QTest::newRow("outer corner") << QPoint(0, 0) << 0;
        QTest::newRow("next to the panel, left") << QPoint(11, 292) << 27;
        QTest::newRow("next to the panel, top") << QPoint(349, 11) << 27;
        QTest::newRow("next to the panel, right") << QPoint(686, 292) << 27;
        QTest::newRow("next to the panel, bottom") << QPoint(349, 572) << 27;
        QTest::newRow("panel's first pixel") << QPoint(12, 12) << 255;
        QTest::newRow("panel's last pixel") << QPoint(685, 571) << 255;
        QTest::newRow("centre") << QPoint(349, 292) << 255;
    }

    void borderPicture()
    {
        QFETCH(QPoint, pos);
        QFETCH(int, alpha);
        const QImage image =
            QImage(QStringLiteral(":/images/bg.png")).convertToFormat(QImage::Format_ARGB32);
        // At 698x584 the centre is (349, 292). With a 12-pixel ramp the panel spans x 12..685 and
        // y 12..571, so 686 and 572 are the first ramp pixels beyond it, and 697 and 583 are the
        // outer edges.
        QCOMPARE(image.size(), QSize(698, 584));
        const QRgb pixel = image.pixel(pos);
        QCOMPARE(qAlpha(pixel), alpha);
        // Ramp pixels are black and panel pixels have full red, so the red channel is 0 or 255
        // depending on alpha.
        QCOMPARE(qRed(pixel), alpha == 255 ? 255 : 0);
    }

    // A form's white background for combo boxes reached the drop-down's highlight as well.
    void dropDownShowsItsHighlightedEntry()
    {
        Form form;
        form.setStyleSheet(QStringLiteral("QComboBox { border: 1px solid lightgray; "
                                          "background-color: white; padding-left: 10px; }"));
        auto *combo = new QComboBox(&form);
        combo->addItems({QStringLiteral("年报"), QStringLiteral("半年报"), QStringLiteral("季报")});
        form.layout()->addWidget(combo);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The form's style sheet must still end with the text set here, so the frame adds nothing
        // after it.
        QVERIFY(form.styleSheet().endsWith(QLatin1String("padding-left: 10px; }")));

        combo->showPopup();
        QAbstractItemView *view = combo->view();
        QTRY_VERIFY(view->isVisible());
        const QModelIndex highlighted = view->model()->index(1, 0);
        // Makes row 1 current and selected; row 2 stays plain for comparison.
        view->selectionModel()->setCurrentIndex(highlighted, QItemSelectionModel::ClearAndSelect);
        const QImage shot = view->viewport()->grab().toImage();
        // Right of the texts, inside the view.
        const int x = shot.width() - 10;
        const QColor highlight(0xFF, 0xEB, 0xE7);
        // The highlighted row must show 0xFFEBE7 at x. The row below must differ, which rules out
        // the whole list being painted that colour.
        QCOMPARE(QColor(shot.pixel(x, view->visualRect(highlighted).center().y())), highlight);
        const QRect other = view->visualRect(view->model()->index(2, 0));
        QVERIFY(QColor(shot.pixel(x, other.center().y())) != highlight);
        combo->hidePopup();
    }

    void borderPictureRampRises()
    {
        const QImage image =
            QImage(QStringLiteral(":/images/bg.png")).convertToFormat(QImage::Format_ARGB32);
        // Walks the 12-pixel ramp along the middle row: alpha never falls moving inward, the right
        // edge mirrors the left, and the top edge in the middle column matches too.
        for (int x = 1; x < 12; ++x) {
            QVERIFY(qAlpha(image.pixel(x, 292)) >= qAlpha(image.pixel(x - 1, 292)));
            QCOMPARE(qAlpha(image.pixel(697 - x, 292)), qAlpha(image.pixel(x, 292)));
            QCOMPARE(qAlpha(image.pixel(349, x)), qAlpha(image.pixel(x, 292)));
        }
    }
};

QTEST_MAIN(TestFramedWidget)
#include "tst_framedwidget.moc"
