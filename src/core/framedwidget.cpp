#include "framedwidget.h"

#include "customtitlebar.h"

#include <QLayout>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <qdrawutil.h>

namespace vorn {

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

void FramedWidget::paintEvent(QPaintEvent *)
{
    paintWindowFrame(this);
}

} // namespace vorn
