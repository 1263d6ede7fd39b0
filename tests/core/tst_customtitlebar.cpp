/*
 * Drives the custom title bar through its properties, its buttons, mouse presses and double
 * clicks, both inside Designer forms and in bare framed windows. Window moves go through a
 * replaceable handler. init installs one that records each window it is asked to move and reports
 * success, and cleanup puts back the handler it replaced, so every test starts with an empty move
 * list. The tests of window state show their window and wait until it is exposed before clicking.
 */
#include "customtitlebar.h"
#include "framedwidget.h"
#include "movebound.h"
#include "request.h"

#include "ui_titledform.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// A form built the way every window of the client is: a Designer form with the promoted bar,
// standing in the shared frame.
class TitledForm : public vorn::FramedWidget
{
public:
    // setupUi builds the bar with the property values the form file gives it, which
    // promotedInDesignerForm reads back.
    TitledForm() { ui.setupUi(this); }
    Ui::TitledForm ui;
};

// A bare window whose layout holds a bar with every button offered.
class PlainWindow : public vorn::FramedWidget
{
public:
    // The bar keeps its defaults, so minimise, maximise and close are all present.
    PlainWindow()
        : bar(new CustomTitleBar(this))
    {
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(bar);
        layout->addStretch();
        resize(480, 320);
    }
    CustomTitleBar *bar;
};

// Finds a bar button by object name among the bar's children; findChild gives null when no child
// has that name.
QPushButton *button(CustomTitleBar *bar, const char *name)
{
    return bar->findChild<QPushButton *>(QLatin1String(name));
}

} // namespace

class TestCustomTitleBar : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        moves.clear();
        // Keeps the handler being replaced in previousMove. The new one appends each window it is
        // asked to move to moves and returns true.
        previousMove = vorn::setSystemMoveHandler([this](QWidget *window) {
            moves.append(window);
            return true;
        });
    }
    // This also undoes the handler dragKeepsTheTitleBarOnTheScreen installs, since previousMove
    // still holds the one from before init.
    void cleanup() { vorn::setSystemMoveHandler(previousMove); }

    void defaults()
    {
        CustomTitleBar bar;
        QCOMPARE(bar.objectName(), QStringLiteral("CustomTitleBar"));
        QCOMPARE(bar.property("hasMax").toBool(), true);
        QCOMPARE(bar.property("hasMin").toBool(), true);
        QCOMPARE(bar.property("hasClose").toBool(), true);
        QCOMPARE(bar.property("title").toString(), QString());
        QCOMPARE(bar.property("icon").toString(), QString());
        QCOMPARE(bar.property("fontTitle").value<QFont>(), QFont(QStringLiteral("Times"), 10));
        QCOMPARE(bar.property("titleAlignment").toInt(), int(Qt::AlignLeft));
        QVERIFY(bar.testAttribute(Qt::WA_StyledBackground));
        // The icon label stays hidden until an icon path is set.
        QVERIFY(bar.findChild<QLabel *>(QStringLiteral("lbIcon"))->isHidden());
        for (const char *name : {"btnMin", "btnMax", "btnClose"}) {
            QPushButton *b = button(&bar, name);
            QVERIFY(!b->isHidden());
            // Each button is fixed at 40x40 and takes no keyboard focus.
            QCOMPARE(b->size(), QSize(40, 40));
            QCOMPARE(b->focusPolicy(), Qt::NoFocus);
        }
    }

    void buttonProperties_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QString>("buttonName");
        QTest::newRow("hasMin hides the minimise button") << QByteArray("hasMin") << "btnMin";
        QTest::newRow("hasMax hides the maximise button") << QByteArray("hasMax") << "btnMax";
        QTest::newRow("hasClose hides the close button") << QByteArray("hasClose") << "btnClose";
    }

    void buttonProperties()
    {
        QFETCH(QByteArray, property);
        QFETCH(QString, buttonName);
        CustomTitleBar bar;
        QPushButton *b = bar.findChild<QPushButton *>(buttonName);
        // setProperty returns true only for a declared property, so this also proves hasMin,
        // hasMax and hasClose are Q_PROPERTYs rather than dynamic ones.
        QVERIFY(bar.setProperty(property, false));
        QCOMPARE(bar.property(property).toBool(), false);
        QVERIFY(b->isHidden());
        // Counts the visible buttons: with one turned off, the other two must stay shown. For
        // example, hasMax false gives 1 + 0 + 1 = 2.
        const int othersShown = int(!button(&bar, "btnMin")->isHidden()) +
                                int(!button(&bar, "btnMax")->isHidden()) +
                                int(!button(&bar, "btnClose")->isHidden());
        QCOMPARE(othersShown, 2);
        // Turning the property back on must show the same button again.
        QVERIFY(bar.setProperty(property, true));
        QVERIFY(!b->isHidden());
    }

    void titleAndAlignment()
    {
        CustomTitleBar bar;
        auto *label = bar.findChild<QLabel *>(QStringLiteral("lbTitle"));
        bar.setTitle(QStringLiteral("公司列表"));
        QCOMPARE(bar.title(), QStringLiteral("公司列表"));
        QCOMPARE(label->text(), QStringLiteral("公司列表"));
        // Designer writes flags of a promoted widget as a plain int.
        QVERIFY(
            bar.setProperty("titleAlignment", QVariant(int(Qt::AlignHCenter | Qt::AlignVCenter))));
        // The int reaches the bar as flags, with AlignHCenter and AlignVCenter both set, on the
        // bar and on its title label.
        QCOMPARE(bar.titleAlignment(), Qt::AlignHCenter | Qt::AlignVCenter);
        QCOMPARE(label->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
        const QFont font(QStringLiteral("Microsoft YaHei"), 16);
        const QFont labelFont = label->font();
        QVERIFY(bar.setProperty("fontTitle", font));
        QCOMPARE(bar.fontTitle(), font);
        // fontTitle is stored and read back, yet the title label keeps the font it had before.
        QCOMPARE(label->font(), labelFont);
    }

    // Titles carry names users typed (companies, statements); they show as typed.
    void titleShowsNamesAsTyped_data()
    {
        QTest::addColumn<QString>("title");
        // clang-format off
        QTest::newRow("bold tag and entities") << QStringLiteral("财务报表  (<b>华东</b>&lt;精密&gt;)");
        QTest::newRow("heading tag")           << QStringLiteral("财务报表  (<h1>大</h1>字公司)");
        // clang-format on
    }

    void titleShowsNamesAsTyped()
    {
        QFETCH(QString, title);
        CustomTitleBar bar;
        auto *label = bar.findChild<QLabel *>(QStringLiteral("lbTitle"));
        bar.setTitle(title);
        // Measured in the label's font, the raw string's advance is the width needed to draw every
        // character, tags and entities included. The check fails if the size hint is narrower, as
        // when markup is interpreted and its characters are dropped.
        QVERIFY(label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(title));
    }

    void icon_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("pictureShown");
        QTest::newRow("embedded picture") << ":/images/close.png" << true;
        // A path with no resource behind it still shows the label, only without a picture.
        QTest::newRow("path that names no resource") << ":/images/no-such-picture.png" << false;
    }

    void icon()
    {
        QFETCH(QString, path);
        QFETCH(bool, pictureShown);
        CustomTitleBar bar;
        auto *label = bar.findChild<QLabel *>(QStringLiteral("lbIcon"));
        QVERIFY(bar.setProperty("icon", path));
        QCOMPARE(bar.icon(), path);
        QVERIFY(!label->isHidden());
        // The label is fixed at 45x20 whatever the path, and the picture is kept within its
        // 20-pixel height.
        QCOMPARE(label->minimumSize(), QSize(45, 20));
        QCOMPARE(label->maximumSize(), QSize(45, 20));
        QCOMPARE(label->styleSheet(),
                 QStringLiteral(" padding-left: 20px; background-color:#F6421D;"));
        QCOMPARE(!label->pixmap(Qt::ReturnByValue).isNull(), pictureShown);
        QVERIFY(label->pixmap(Qt::ReturnByValue).height() <= 20); // whole, not cut off
    }

    void promotedInDesignerForm()
    {
        TitledForm form;
        auto *bar = form.findChild<CustomTitleBar *>(QStringLiteral("customTitleBar"));
        QVERIFY(bar);
        // These values come from the titled form file: no maximise or minimise button, close kept,
        // a centred title and the close picture as icon.
        QVERIFY(!bar->hasMax());
        QVERIFY(!bar->hasMin());
        QVERIFY(bar->hasClose());
        QCOMPARE(bar->titleAlignment(), Qt::Alignment(Qt::AlignCenter));
        QCOMPARE(bar->icon(), QStringLiteral(":/images/close.png"));
        // Turning a property off in the form must hide the button itself, not only make the getter
        // report false.
        QVERIFY(button(bar, "btnMax")->isHidden());
        QVERIFY(button(bar, "btnMin")->isHidden());
    }

    void maxButtonSwapsPictureAndToolTip()
    {
        PlainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPushButton *btnMax = button(window.bar, "btnMax");
        QCOMPARE(btnMax->toolTip(), QStringLiteral("最大化"));

        // The click maximises at once and swaps the button's style sheet within the same call. The
        // tooltip may follow later, hence QTRY_COMPARE.
        QTest::mouseClick(btnMax, Qt::LeftButton);
        QVERIFY(window.isMaximized());
        QCOMPARE(btnMax->styleSheet(),
                 QStringLiteral("#btnMax{image: url(:/images/restore.png);}#btnMax:hover{image: "
                                "url(:/images/restore-hover.png);}"));
        QTRY_COMPARE(btnMax->toolTip(), QStringLiteral("恢复"));

        // A second click restores the window and brings back the max pictures.
        QTest::mouseClick(btnMax, Qt::LeftButton);
        QVERIFY(!window.isMaximized());
        QCOMPARE(btnMax->styleSheet(),
                 QStringLiteral("#btnMax{image: url(:/images/max.png);}#btnMax:hover{image: "
                                "url(:/images/max-hover.png);}"));
        QTRY_COMPARE(btnMax->toolTip(), QStringLiteral("最大化"));
    }

    void maximisedByWindowSystemKeepsPicture()
    {
        PlainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Maximised outside the button, the tooltip still follows the window state, but the style
        // sheet stays empty: only a click on the button sets the restore picture.
        window.showMaximized();
        QPushButton *btnMax = button(window.bar, "btnMax");
        QTRY_COMPARE(btnMax->toolTip(), QStringLiteral("恢复"));
        QCOMPARE(btnMax->styleSheet(), QString());
    }

    void toolTipOnlyWhenParentIsWindow()
    {
        PlainWindow window;
        auto *holder = new QWidget(&window);
        auto *nested = new CustomTitleBar(holder);
        window.layout()->addWidget(holder);
        window.showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        nested->resize(300, 40);
        QTRY_COMPARE(button(window.bar, "btnMax")->toolTip(), QStringLiteral("恢复"));
        // The nested bar sits in a plain child widget rather than in a window, so it gets no
        // tooltip even while the outer bar shows its restore text.
        QCOMPARE(button(nested, "btnMax")->toolTip(), QString());
    }

    void minimiseAndClose()
    {
        PlainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(button(window.bar, "btnMin"), Qt::LeftButton);
        QVERIFY(window.isMinimized());
        // Brings the window back before the close click, which then hides it.
        window.showNormal();
        QTest::mouseClick(button(window.bar, "btnClose"), Qt::LeftButton);
        QVERIFY(!window.isVisible());
    }

    void modalWindowMinimisesTheClient_data()
    {
        QTest::addColumn<bool>("mainComesBack"); // false: the modal window comes back
        QTest::newRow("the main window brings the modal window back") << true;
        QTest::newRow("the modal window brings the main window back") << false;
    }

    // A minimised modal window left the window it blocks on screen, deaf to every click.
    void modalWindowMinimisesTheClient()
    {
        QFETCH(bool, mainComesBack);
        PlainWindow main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        PlainWindow other;
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        PlainWindow modal;
        modal.setWindowModality(Qt::ApplicationModal);
        modal.show();
        QVERIFY(QTest::qWaitForWindowExposed(&modal));

        // Minimising an application-modal window minimises every shown window with it, the
        // unrelated one included.
        QTest::mouseClick(button(modal.bar, "btnMin"), Qt::LeftButton);
        for (QWidget *window : std::initializer_list<QWidget *>{&modal, &main, &other})
            QVERIFY(window->isMinimized());

        // As the window system does when the user picks the window again.
        (mainComesBack ? static_cast<QWidget &>(main) : modal).showNormal();
        // Whichever window comes back, all three return, and the modal window is still the active
        // modal widget.
        for (QWidget *window : std::initializer_list<QWidget *>{&modal, &main, &other}) {
            QVERIFY(!window->isMinimized());
            QVERIFY(window->isVisible());
        }
        QCOMPARE(QApplication::activeModalWidget(), &modal);

        // Once back, each minimise is a new one.
        QTest::mouseClick(button(modal.bar, "btnMin"), Qt::LeftButton);
        // Restoring only the main window here must also leave the modal window not minimised.
        QVERIFY(main.isMinimized());
        main.showNormal();
        QVERIFY(!modal.isMinimized());
    }

    void windowWithoutModalityMinimisesAlone()
    {
        PlainWindow main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        PlainWindow child;
        child.show();
        QVERIFY(QTest::qWaitForWindowExposed(&child));
        // Without modality only the clicked window minimises, and restoring the main window
        // afterwards leaves the child minimised.
        QTest::mouseClick(button(child.bar, "btnMin"), Qt::LeftButton);
        QVERIFY(child.isMinimized());
        QVERIFY(!main.isMinimized());
        main.showMinimized();
        main.showNormal();
        QVERIFY(child.isMinimized());
    }

    void pressAsksForMove_data()
    {
        QTest::addColumn<int>("mouseButton");
        QTest::newRow("left") << int(Qt::LeftButton);
        QTest::newRow("right") << int(Qt::RightButton);
        QTest::newRow("middle") << int(Qt::MiddleButton);
    }

    void pressAsksForMove()
    {
        QFETCH(int, mouseButton);
        PlainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The title label ignores the press, so it reaches the bar as on screen.
        QTest::mousePress(window.bar->findChild<QLabel *>(QStringLiteral("lbTitle")),
                          Qt::MouseButton(mouseButton));
        // Every mouse button counts. The handler is asked exactly once, with the bar's top-level
        // window rather than the bar.
        QCOMPARE(moves, QList<QWidget *>{&window});
    }

    void dragKeepsTheTitleBarOnTheScreen_data()
    {
        QTest::addColumn<QPoint>("overshoot");
        QTest::newRow("past the bottom right") << QPoint(5000, 5000);
        QTest::newRow("past the top left") << QPoint(-5000, -5000);
    }

    void dragKeepsTheTitleBarOnTheScreen()
    {
        QFETCH(QPoint, overshoot);
        PlainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect available = window.screen()->availableGeometry();
        // The window system drops the window where the pointer let go.
        vorn::setSystemMoveHandler([&](QWidget *dragged) {
            // Moves the window by the row's overshoot, 5000 pixels along each axis, far past any
            // edge of the screen.
            dragged->move(dragged->pos() + overshoot);
            return true;
        });
        QTest::mousePress(window.bar->findChild<QLabel *>(QStringLiteral("lbTitle")),
                          Qt::LeftButton);
        const auto barOnScreen = [&] {
            return QRect(window.bar->mapToGlobal(QPoint(0, 0)), window.bar->size());
        };
        // The bar must be pulled back so that at least reachableTitleWidth of it lies on the
        // available area, and it must lie wholly within that area vertically. QTRY_VERIFY lets the
        // correction arrive after the press returns.
        QTRY_VERIFY(available.intersected(barOnScreen()).width() >= vorn::reachableTitleWidth);
        QVERIFY(barOnScreen().top() >= available.top());
        QVERIFY(barOnScreen().bottom() <= available.bottom());
    }

    void pressOnButtonIsNoMove()
    {
        PlainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mousePress(button(window.bar, "btnClose"), Qt::LeftButton);
        // A press on a bar button is left to the button, so the move handler is never called.
        QVERIFY(moves.isEmpty());
    }

    void doubleClick_data()
    {
        QTest::addColumn<int>("mouseButton");
        QTest::addColumn<bool>("hasMin");
        QTest::addColumn<bool>("hasMax");
        QTest::addColumn<bool>("toggles");
        // Only a left double click with both minimise and maximise offered toggles maximising.
        QTest::newRow("left, both offered") << int(Qt::LeftButton) << true << true << true;
        QTest::newRow("right button") << int(Qt::RightButton) << true << true << false;
        QTest::newRow("no minimise button") << int(Qt::LeftButton) << false << true << false;
        QTest::newRow("no maximise button") << int(Qt::LeftButton) << true << false << false;
    }

    void doubleClick()
    {
        QFETCH(int, mouseButton);
        QFETCH(bool, hasMin);
        QFETCH(bool, hasMax);
        QFETCH(bool, toggles);
        PlainWindow window;
        window.bar->setHasMin(hasMin);
        window.bar->setHasMax(hasMax);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Sent straight to the bar with sendEvent, so the bar's own handler receives it.
        QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(5, 5), Qt::MouseButton(mouseButton),
                          Qt::MouseButtons(mouseButton), Qt::NoModifier);
        QApplication::sendEvent(window.bar, &event);
        QCOMPARE(window.isMaximized(), toggles);
        QCOMPARE(button(window.bar, "btnMax")->styleSheet().contains(QLatin1String("restore.png")),
                 toggles);
        // The same event again restores a toggled window; where nothing toggled, the window stays
        // normal.
        QApplication::sendEvent(window.bar, &event);
        QVERIFY(!window.isMaximized());
    }

    void busyMarkingDisablesBarButtons()
    {
        TitledForm form;
        auto *bar = form.findChild<CustomTitleBar *>(QStringLiteral("customTitleBar"));
        const QList<QPushButton *> buttons{button(bar, "btnMin"), button(bar, "btnMax"),
                                           button(bar, "btnClose")};
        // Busy marking disables all three bar buttons, including the minimise and maximise buttons
        // the form hides, and idle marking enables them again.
        vorn::setWidgetBusy(&form);
        for (QPushButton *b : buttons)
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        vorn::setWidgetIdle(&form);
        for (QPushButton *b : buttons)
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
    }

private:
    // Windows the recording handler was asked to move, in call order; init clears it.
    QList<QWidget *> moves;
    // The handler installed before init, which cleanup restores.
    vorn::SystemMoveHandler previousMove;
};

QTEST_MAIN(TestCustomTitleBar)
#include "tst_customtitlebar.moc"
