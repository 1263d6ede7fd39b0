// Starts the stand-in tool on a worker thread, lets the thread go with an after-end step that
// writes a marker file, and returns from main at once: the end of the application's owner must
// stop the tool and run that step. usage: kavrelo-release-at-exit PROGRAM_FOLDER PID_FILE
// MARKER_FILE
#include "applicationowner.h"
#include "constants.h"
#include "desktop.h"
#include "toolrun.h"
#include "toolthreads.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    vorn::ApplicationOwner lasting; // as the client makes it
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4)
        return 2;
    vorn::setProgramFolder(args.at(1));
    const QString pidFile = args.at(2);
    const QString markerFile = args.at(3);

    auto *thread = new QThread;
    auto *worker = new QObject;
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    thread->start();
    QMetaObject::invokeMethod(worker, [] {
        vorn::ToolRun run;
        run.toolName = toolImportFromExcel;
        run.firstOutputWaitMs = 0;
        run.run();
    });
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(pidFile) && clock.elapsed() < 60000)
        QThread::msleep(10);

    vorn::releaseToolThreads({thread}, [markerFile] {
        QFile marker(markerFile);
        marker.open(QIODevice::WriteOnly);
    });
    return 0;
}
