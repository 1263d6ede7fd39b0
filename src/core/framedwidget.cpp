#include "framedwidget.h"

#include "customtitlebar.h"
#include "request.h"

#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QVariant>
#include <qdrawutil.h>

namespace vorn {

namespace {

// Set by markLockedLook; the rules below name it.
const char *const lockedLookProperty = "vornLockedLook";

} // namespace

// A combo box draws its drop-down entries as menu items filled with the highlight colour, which a
// form's background rule for QComboBox makes white: the highlighted entry vanished. A save under
// way shows: disabled buttons and combos and the fields it made read-only are drawn pale. The
// forms' rules follow these, so each rule here outweighs the forms' type rules it must beat.
const char *const sharedFormStyle =
    "QComboBox { selection-background-color: #FFEBE7; selection-color: black; }\n"
    "QComboBox:disabled { background-color: #F0F0F0; color: #A0A0A0; }\n"
    "QPushButton:flat:disabled { background-color: #F9A08E; }\n"
    "QPushButton[secondary=\"true\"] { background-color: white; color: #F6421D;"
    " border: 1px solid #F6421D; border-radius: 4px; }\n"
    "QPushButton[secondary=\"true\"]:disabled { color: #F9A08E; border-color: #F9A08E; }\n"
    "QLineEdit[vornLockedLook=\"true\"]:read-only,"
    " QTextEdit[vornLockedLook=\"true\"]:read-only,"
    " QPlainTextEdit[vornLockedLook=\"true\"]:read-only"
    " { background-color: #F0F0F0; color: #A0A0A0; }\n";

namespace {

QLayout *frameLayout(QWidget *window)
{
    if (auto *mainWindow = qobject_cast<QMainWindow *>(window)) {
        QWidget *central = mainWindow->centralWidget();
        return central ? central->layout() : nullptr;
    }
    return window->layout();
}

} // namespace

void makeFramelessWindow(QWidget *window)
{
    window->setWindowFlags(Qt::FramelessWindowHint);
    window->setAttribute(Qt::WA_TranslucentBackground);
}

void paintWindowFrame(QWidget *window)
{
    const int m = window->isMaximized() ? 0 : frameMargin;
    if (QLayout *layout = frameLayout(window))
        layout->setContentsMargins(m, m, m, m);

    // QPixmap keeps loaded files in the pixmap cache, so this reads the picture once.
    const QPixmap border(QStringLiteral(":/images/bg.png"));
    const QMargins margins(m, m, m, m);
    QPainter painter(window);
    qDrawBorderPixmap(&painter, window->rect(), margins, border, border.rect(), margins,
                      QTileRules(Qt::StretchTile, Qt::StretchTile),
                      QDrawBorderPixmap::DrawingHints());
    painter.fillRect(window->rect().adjusted(m, m, -m, -m), Qt::white);
}

void markLockedLook(QWidget *field, bool locked)
{
    field->setProperty(lockedLookProperty, locked ? QVariant(true) : QVariant());
    // A property selector is matched when the widget is polished, not when it paints.
    field->style()->unpolish(field);
    field->style()->polish(field);
    field->update();
}

void setFormTitle(QWidget *form, CustomTitleBar *titleBar, const std::string &utf8Title)
{
    const QString title = QString::fromStdString(utf8Title);
    titleBar->setTitle(title);
    form->setWindowTitle(title);
}

FramedWidget::FramedWidget(QWidget *parent)
    : QWidget(parent)
{
    makeFramelessWindow(this);
}

bool FramedWidget::event(QEvent *event)
{
    // Polished once, before the first show and after the form has set its own style sheet.
    if (event->type() == QEvent::Polish)
        setStyleSheet(QLatin1String(sharedFormStyle) + styleSheet());
    // Its reply is still to be shown: the window stays until it has come.
    if (event->type() == QEvent::Close && writeOut(this)) {
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void FramedWidget::paintEvent(QPaintEvent *)
{
    paintWindowFrame(this);
}

} // namespace vorn
