// Shows an empty framed window the way every form stands in the frame and saves what the screen
// shows: the white panel, the shadow border and the brand-coloured title bar.
// usage: framedemo OUTPUT.png
#include "customtitlebar.h"
#include "framedwidget.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

class EmptyForm : public vorn::FramedWidget
{
public:
    EmptyForm()
    {
        setStyleSheet(QStringLiteral(
            "QWidget{font-family:\"Microsoft YaHei\"; font-size:14px;}"
            "#customTitleBar{background-color:#F6421D;}"
            "#customTitleBar QLabel{color:white; font-size:16px; padding-left:18px;}"));
        auto *layout = new QVBoxLayout(this);
        layout->setSpacing(0);
        auto *bar = new CustomTitleBar(this);
        bar->setObjectName(QStringLiteral("customTitleBar"));
        bar->setFixedHeight(40);
        bar->setTitleAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        bar->setTitle(QStringLiteral("公司列表"));
        layout->addWidget(bar);
        layout->addStretch();
        setWindowTitle(bar->title());
        resize(640, 420);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: framedemo OUTPUT.png\n");
        return 2;
    }
    EmptyForm form;
    form.move(80, 60);
    form.show();

    int status = 1;
    QTimer::singleShot(800, [&] {
        // A desktop without a compositor shows the translucent shadow over black, so the window
        // is also laid over a light backdrop as a compositing desktop would show it.
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        QImage shot(screen.size(), QImage::Format_RGB32);
        shot.fill(QColor(0xD8, 0xDC, 0xE0));
        QPainter painter(&shot);
        painter.drawPixmap(form.geometry().topLeft(), form.grab());
        painter.end();
        const QString out = args.at(1);
        const bool ok =
            shot.save(out) &&
            screen.save(QString(out).replace(QLatin1String(".png"), QLatin1String("-screen.png")));
        status = ok ? 0 : 1;
        app.quit();
    });
    app.exec();
    return status;
}
