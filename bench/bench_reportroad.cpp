// From a submitted analysis task to the polling form's result page, on the demo data of the
// stand-in service in process, with the real poll interval and the built helper programs.
// usage: bench_reportroad [RUNS]   (prints each run and the median; the share of it that is
// waiting for the next poll)
#include "desktop.h"
#include "pollingreportform.h"
#include "seededtask.h"
#include "signedinsession.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir programFolder;
    QDir().mkpath(programFolder.filePath(QStringLiteral("tools")));
    for (const char *tool : {"download_file.exe", "my_unzip.exe", "export_to_word.exe"})
        QFile::link(QStringLiteral(KAVRELO_BUILD_BIN_DIR "/tools/") + QLatin1String(tool),
                    programFolder.filePath(QStringLiteral("tools/")) + QLatin1String(tool));
    vorn::setProgramFolder(programFolder.path());
    servicetest::SignedInSession session;

    std::vector<double> totals;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        const std::string id = testing::seededTask(session.service(), session.token(), {});
        PollingReportForm form;
        form.setAnalyzeActionId(QString::fromStdString(id));
        form.startPolling();
        auto *pages = form.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
        while (pages->currentIndex() != 1 && clock.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        const double seconds = clock.elapsed() / 1000.0;
        const int waits = form.replyCounter() - 1;
        std::printf("run %d: %.2f s, %d poll(s), %.1f s of it waiting for the next poll\n", run + 1,
                    seconds, form.replyCounter(),
                    waits * PollingReportForm::pollIntervalMs / 1000.0);
        totals.push_back(seconds);
    }
    std::sort(totals.begin(), totals.end());
    std::printf("median %.2f s\n", totals[totals.size() / 2]);
    return 0;
}
