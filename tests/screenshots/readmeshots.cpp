// Pictures the client's windows for the README, against the stand-in service in process, and
// leaves the Word report of a demo analysis beside them.
// usage: readmeshots OUTPUT_FOLDER  (writes *.png and report.docx there)
#include "customtitlebar.h"
#include "desktop.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "pollingreportform.h"
#include "seededtask.h"
#include "signedinsession.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

QString outputFolder;

// The window laid over a light backdrop, as a compositing desktop shows its translucent frame.
bool save(QWidget *window, const QString &name)
{
    const QPixmap grabbed = window->grab();
    QImage shot(grabbed.size() + QSize(32, 32), QImage::Format_RGB32);
    shot.fill(QColor(0xD8, 0xDC, 0xE0));
    QPainter painter(&shot);
    painter.drawPixmap(16, 16, grabbed);
    painter.end();
    const QString path = QDir(outputFolder).filePath(name + QStringLiteral(".png"));
    const bool ok = shot.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Runs the event loop until the condition holds or the time is up.
bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return condition();
}

void settle(QWidget *window)
{
    window->show();
    waitFor([] { return false; }, 400);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: readmeshots OUTPUT_FOLDER\n");
        return 2;
    }
    outputFolder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outputFolder);
    // Message boxes would wait for a hand: they are printed instead.
    vorn::setMessageHandler([](const vorn::MessageRequest &request) {
        std::printf("message: %s\n", qPrintable(request.text));
        return QMessageBox::Ok;
    });
    vorn::setDesktopOpener([](const QUrl &) { return true; });

    QTemporaryDir programFolder;
    QDir().mkpath(programFolder.filePath(QStringLiteral("tools")));
    for (const char *tool : {"download_file.exe", "my_unzip.exe", "export_to_word.exe"})
        QFile::link(QStringLiteral(KAVRELO_BUILD_BIN_DIR "/tools/") + QLatin1String(tool),
                    programFolder.filePath(QStringLiteral("tools/")) + QLatin1String(tool));
    vorn::setProgramFolder(programFolder.path());

    servicetest::SignedInSession session;
    bool ok = true;

    MainWindow mainWindow;
    settle(&mainWindow);
    ok &= save(&mainWindow, QStringLiteral("mainwindow"));

    kservice::AnalysisScenario scenario;
    scenario.readyAfterPolls = 3;
    const std::string taskId = testing::seededTask(session.service(), session.token(), scenario);
    PollingReportForm::setPollIntervalForTesting(1500);
    PollingReportForm polling;
    polling.setAnalyzeActionId(QString::fromStdString(taskId));
    polling.startPolling();
    settle(&polling);
    ok &= save(&polling, QStringLiteral("polling-waiting"));
    auto *pages = polling.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    ok &= waitFor([&] { return pages->currentIndex() == 1; }, 120000);
    settle(&polling);
    ok &= save(&polling, QStringLiteral("polling-done"));

    const QString document = polling.reportFolderPath() + QStringLiteral("/分析报告.docx");
    const QString copy = QDir(outputFolder).filePath(QStringLiteral("report.docx"));
    QFile::remove(copy);
    ok &= QFile::copy(document, copy);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(copy));
    return ok ? 0 : 1;
}
