#include "apirootspeecher.h"
#include "applicationowner.h"
#include "constants.h"
#include "lineitemtreeworker.h"
#include "logging.h"
#include "mainwindow.h"
#include "qttranslations.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QSplashScreen>

#include <clocale>
#include <memory>

int main(int argc, char *argv[])
{
    // The embedded pictures registered themselves during static initialisation.
    qInstallMessageHandler(vorn::logMessageHandler);
    vorn::mapLargeBlocksApart();
    QApplication app(argc, argv);
    // QCoreApplication switched the C library to the user's locale; amounts, formulas and JSON
    // numbers must not follow a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    vorn::installQtTranslations();

    vorn::resolveApiRoot();

    // On the heap: its picture and window are of no use once the main window is up.
    auto splash = std::make_unique<QSplashScreen>(QPixmap(QStringLiteral(":/images/start.png")));
    splash->show();
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() <= 999)
        app.processEvents(QEventLoop::AllEvents);

    QApplication::setOrganizationName(QStringLiteral("Jelmora科技"));
    QApplication::setApplicationName(
        QString::fromStdString(productTitle + " v " + softwareVersion));
    QApplication::setApplicationVersion(QStringLiteral("5.15.2"));

    // Made before the main window and gone before the application object: what outlives a
    // window (a tool still ending, an amount update) ends while Qt is still whole.
    vorn::ApplicationOwner lasting;
    MainWindow window;
    // Shown first: finish() waits until the window it is given appears on screen.
    window.show();
    splash->finish(&window);
    splash.reset();
    return app.exec();
}
