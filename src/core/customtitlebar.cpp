/*
 * Provides a frameless window's own title bar with minimise, maximise and close buttons. A press
 * on the bar hands the drag to the window system, and the window is kept placed so the bar stays
 * reachable after each move. A press binds the bar to its host window as an event filter, and each
 * Move event of that window queues a check that may move it back. The first title bar built also
 * installs one application-wide filter that minimises all client windows together when a modal one
 * is minimised. The system move itself can be replaced through a process-wide handler.
 */
#include "customtitlebar.h"

#include "movebound.h"
#include "ui_customtitlebar.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace vorn {

namespace {

// On Windows the mouse capture is released and a caption-move system command is sent, which
// SendMessageW handles before it returns. Elsewhere Qt's startSystemMove is asked; this fails when
// there is no native window yet or the platform cannot do it.
bool nativeSystemMove(QWidget *window)
{
#ifdef Q_OS_WIN
    if (!ReleaseCapture())
        return false;
    SendMessageW(reinterpret_cast<HWND>(window->winId()), WM_SYSCOMMAND, SC_MOVE + HTCAPTION, 0);
    return true;
#else
    QWindow *handle = window->windowHandle();
    return handle && handle->startSystemMove();
#endif
}

SystemMoveHandler &moveHandler()
{
    static SystemMoveHandler handler;
    return handler;
}

} // namespace

// Returns false when there is no window. Otherwise a set handler decides alone, and the native
// move is skipped.
bool startSystemMove(QWidget *window)
{
    if (!window)
        return false;
    const SystemMoveHandler &handler = moveHandler();
    return handler ? handler(window) : nativeSystemMove(window);
}

// Hands back the handler it replaces so a caller can put it back later. An empty handler brings
// back the native move.
SystemMoveHandler setSystemMoveHandler(SystemMoveHandler handler)
{
    SystemMoveHandler previous = std::move(moveHandler());
    moveHandler() = std::move(handler);
    return previous;
}

} // namespace vorn

namespace {

constexpr int iconHeight = 20;

// Only top-level windows other than popups, tool tips, splash screens and the desktop count, so
// transient windows never join a group minimise.
bool isClientWindow(const QWidget *widget)
{
    if (!widget->isWindow())
        return false;
    switch (widget->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
        return false;
    default:
        return true;
    }
}

// A minimised modal window would leave the windows it blocks on screen, deaf to every click, with
// nothing to bring it back where the desktop shows no task bar. So the client is minimised as one:
// a modal window taking the minimised state takes every other window along, and any of them that
// comes back brings all back, the modal window on top.
class MinimiseTogether : public QObject
{
public:
    explicit MinimiseTogether(QObject *parent)
        : QObject(parent)
    {}

    // Installed at most once and parented to the application, so it is deleted with it. With no
    // application yet it does nothing, and a later call tries again.
    static void install()
    {
        static QPointer<MinimiseTogether> installed;
        if (installed || !qApp)
            return;
        installed = new MinimiseTogether(qApp);
        qApp->installEventFilter(installed);
    }

protected:
    // Every event is passed on. The changing flag makes the filter ignore the state changes that
    // minimiseAll and restoreAll cause themselves, which setWindowState sends while those calls
    // are still running.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::WindowStateChange || changing || !watched->isWidgetType())
            return false;
        auto *window = static_cast<QWidget *>(watched);
        if (!isClientWindow(window))
            return false;
        const bool wasMinimised =
            static_cast<QWindowStateChangeEvent *>(event)->oldState() & Qt::WindowMinimized;
        const bool minimised = window->isMinimized();
        if (minimised && !wasMinimised && window->isModal())
            minimiseAll(window);
        else if (!minimised && wasMinimised && inGroup(window))
            restoreAll();
        return false;
    }

private:
    bool inGroup(const QWidget *window) const
    {
        for (const QPointer<QWidget> &member : group)
            if (member == window)
                return true;
        return false;
    }

    // Example: a modal dialog over a main window, beside a tool window already minimised. The
    // dialog and the main window join the group and the main window is minimised; the tool window
    // stays out and is not brought back later.
    void minimiseAll(QWidget *modal)
    {
        const QScopedValueRollback<bool> guard(changing, true);
        if (!inGroup(modal))
            group.emplace_back(modal);
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget == modal || !isClientWindow(widget) || !widget->isVisible() ||
                widget->isMinimized())
                continue;
            group.emplace_back(widget);
            widget->setWindowState(widget->windowState() | Qt::WindowMinimized);
        }
    }

    // The group is taken out and emptied first, so windows restored later on their own are no
    // longer tied to it. Members deleted in the meantime read as null and are skipped.
    void restoreAll()
    {
        const QScopedValueRollback<bool> guard(changing, true);
        std::vector<QPointer<QWidget>> members;
        members.swap(group);
        // The blocked windows first, so that the modal ones end up above them.
        for (bool modal : {false, true}) {
            for (const QPointer<QWidget> &member : members) {
                if (member && member->isVisible() && member->isModal() == modal &&
                    member->isMinimized())
                    member->setWindowState(member->windowState() & ~Qt::WindowMinimized);
            }
        }
        // The active modal window is also brought back, raised and activated, even when it never
        // joined the group.
        if (QWidget *top = QApplication::activeModalWidget()) {
            if (top->isMinimized())
                top->setWindowState(top->windowState() & ~Qt::WindowMinimized);
            top->raise();
            top->activateWindow();
        }
    }

    std::vector<QPointer<QWidget>> group;
    bool changing = false;
};

const char *const maxSheet =
    "#btnMax{image: url(:/images/max.png);}#btnMax:hover{image: url(:/images/max-hover.png);}";
const char *const restoreSheet = "#btnMax{image: url(:/images/restore.png);}#btnMax:hover{image: "
                                 "url(:/images/restore-hover.png);}";

} // namespace

// A styled background lets style sheets paint this plain widget. The icon stays hidden until
// setIcon, and all three buttons feed one slot that tells them apart by sender.
CustomTitleBar::CustomTitleBar(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::CustomTitleBar)
    , m_fontTitle(QStringLiteral("Times"), 10)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setHasClose(true);
    setTitleAlignment(Qt::AlignLeft);
    setHasMin(true);
    setHasMax(true);
    ui->lbIcon->hide();
    connect(ui->btnClose, &QPushButton::clicked, this, &CustomTitleBar::on_ButtonClicked);
    connect(ui->btnMax, &QPushButton::clicked, this, &CustomTitleBar::on_ButtonClicked);
    connect(ui->btnMin, &QPushButton::clicked, this, &CustomTitleBar::on_ButtonClicked);
    setCursor(Qt::ArrowCursor);
    MinimiseTogether::install();
}

CustomTitleBar::~CustomTitleBar()
{
    delete ui;
}

void CustomTitleBar::setHasMax(bool value)
{
    m_hasMax = value;
    ui->btnMax->setVisible(value);
}

void CustomTitleBar::setHasMin(bool value)
{
    m_hasMin = value;
    ui->btnMin->setVisible(value);
}

void CustomTitleBar::setHasClose(bool value)
{
    m_hasClose = value;
    ui->btnClose->setVisible(value);
}

void CustomTitleBar::setTitle(const QString &text)
{
    m_title = text;
    ui->lbTitle->setText(text);
}

void CustomTitleBar::setFontTitle(const QFont &font)
{
    m_fontTitle = font;
}

void CustomTitleBar::setIcon(const QString &path)
{
    m_icon = path;
    ui->lbIcon->show();
    // Example: a 64-pixel-high picture is scaled smoothly to 20, while a 16-pixel one is shown as
    // it is.
    ui->lbIcon->setFixedSize(45, iconHeight);
    ui->lbIcon->setStyleSheet(QStringLiteral(" padding-left: 20px; background-color:#F6421D;"));
    // The label shows 20 pixels in height beside its padding: a taller picture would be cut off.
    const QPixmap picture(path);
    ui->lbIcon->setPixmap(picture.height() > iconHeight
                              ? picture.scaledToHeight(iconHeight, Qt::SmoothTransformation)
                              : picture);
}

void CustomTitleBar::setTitleAlignment(Qt::Alignment alignment)
{
    m_titleAlignment = alignment;
    ui->lbTitle->setAlignment(alignment);
}

// Without a parent this is null, and then button clicks and presses do nothing.
QWidget *CustomTitleBar::hostWindow() const
{
    QWidget *parent = parentWidget();
    return parent ? parent->window() : nullptr;
}

void CustomTitleBar::on_ButtonClicked()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    QWidget *window = hostWindow();
    if (!button || !window)
        return;
    if (button == ui->btnMin) {
        window->showMinimized();
    } else if (button == ui->btnMax) {
        if (window->isMaximized())
            window->showNormal();
        else
            window->showMaximized();
        // The picture follows the state the window reports after the call: the restore picture
        // while maximised, the max picture otherwise.
        ui->btnMax->setStyleSheet(QLatin1String(window->isMaximized() ? restoreSheet : maxSheet));
    } else if (button == ui->btnClose) {
        window->close();
    }
}

// Any mouse button starts a move. The window is bound first so the moves that the drag makes are
// watched.
void CustomTitleBar::mousePressEvent(QMouseEvent *)
{
    QWidget *window = hostWindow();
    boundMoves(window);
    vorn::startSystemMove(window);
}

// Only one window is watched at a time; binding a new one removes the filter from the old one.
void CustomTitleBar::boundMoves(QWidget *window)
{
    if (!window || window == boundWindow)
        return;
    if (boundWindow)
        boundWindow->removeEventFilter(this);
    boundWindow = window;
    window->installEventFilter(this);
}

bool CustomTitleBar::eventFilter(QObject *watched, QEvent *event)
{
    // Checked once the move has been handled: the window system may still be placing it.
    if (watched == boundWindow && event->type() == QEvent::Move)
        QMetaObject::invokeMethod(this, &CustomTitleBar::keepReachable, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

// Maximised, full-screen and hidden windows are left alone. The screen is the one under the bar's
// centre, or the window's own when that point lies on none. The window moves only when the
// position differs, so the Move this causes queues one more check, which ends without moving.
void CustomTitleBar::keepReachable()
{
    QWidget *window = hostWindow();
    if (!window || window != boundWindow || !window->isVisible() || window->isMaximized() ||
        window->isFullScreen())
        return;
    const QRect titleRect(mapTo(window, QPoint(0, 0)), size());
    QScreen *screen = QGuiApplication::screenAt(window->pos() + titleRect.center());
    if (!screen)
        screen = window->screen();
    const QPoint reachable =
        vorn::reachablePosition(window->pos(), titleRect, screen->availableGeometry());
    if (reachable != window->pos())
        window->move(reachable);
}

// Emitting the button's own signal makes it the sender, so on_ButtonClicked toggles maximise just
// as a click would. This happens only when both the maximise and minimise buttons are enabled.
void CustomTitleBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_hasMax && m_hasMin && event->button() == Qt::LeftButton)
        emit ui->btnMax->clicked(false);
}

// Acts only when the bar is a direct child of a window. It sets the tooltip to 恢复 (restore) or 最大化
// (maximise), then repolishes the button so its style sheet is applied again.
void CustomTitleBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    QWidget *parent = parentWidget();
    if (!parent || !parent->isWindow())
        return;
    ui->btnMax->setToolTip(parent->isMaximized() ? QStringLiteral("恢复")
                                                 : QStringLiteral("最大化"));
    ui->btnMax->style()->unpolish(ui->btnMax);
    ui->btnMax->style()->polish(ui->btnMax);
}
