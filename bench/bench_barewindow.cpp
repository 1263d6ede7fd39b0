// A bare Qt main window, the yardstick for the client's start-up time and idle memory:
// bench_barewindow TITLE WIDTH HEIGHT
#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    QMainWindow window;
    window.setWindowTitle(args.value(1, QStringLiteral("bare")));
    window.resize(args.value(2, QStringLiteral("1424")).toInt(),
                  args.value(3, QStringLiteral("824")).toInt());
    window.show();
    return app.exec();
}
