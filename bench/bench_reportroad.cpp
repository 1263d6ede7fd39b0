// From the wizard's start button to the polling form's result page, on the demo data of the
// stand-in service in process, with the real poll interval and the built helper programs.
// usage: bench_reportroad [RUNS]   (prints each run, the median, and the share of it that is
// waiting for the next poll)
#include "analyzesettingform.h"
#include "desktop.h"
#include "messagerecorder.h"
#include "pollingreportform.h"
#include "reporttools.h"
#include "signedinsession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

namespace {

PollingReportForm *visiblePollingForm()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *form = qobject_cast<PollingReportForm *>(w); form && form->isVisible())
            return form;
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    qputenv("KAVRELO_BIN_DIR", KAVRELO_BUILD_BIN_DIR);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir programFolder;
    if (!testing::linkReportTools(programFolder.path())) {
        std::fprintf(stderr, "the helper programs are not built\n");
        return 1;
    }
    vorn::setProgramFolder(programFolder.path());
    servicetest::SignedInSession session;
    // The advice box before the posts is answered at once: its reading time is the user's.
    testing::MessageRecorder messages;
    const servicetest::json first =
        session.service().get("/api/company-list/?page=1", session.token()).value()["results"][0];
    const QString companyId = QString::fromStdString(first["id"].get<std::string>());
    const QString companyName = QString::fromStdString(first["name"].get<std::string>());

    std::vector<double> totals;
    double waited = 0;
    for (int run = 0; run < runs; ++run) {
        // The demo company and the simple mode's periods, which the demo data holds.
        auto wizard = std::make_unique<AnalyzeSettingForm>();
        wizard->show();
        QMetaObject::invokeMethod(wizard.get(), "setSelectComanyID", Q_ARG(QString, companyId),
                                  Q_ARG(QString, companyName));
        wizard->findChild<QPushButton *>(QStringLiteral("buttonNext"))->click();
        QElapsedTimer clock;
        clock.start();
        wizard->findChild<QPushButton *>(QStringLiteral("buttonConfirm"))->click();
        PollingReportForm *form = nullptr;
        QStackedWidget *pages = nullptr;
        while ((!pages || pages->currentIndex() != 1) && clock.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
            if (!form && (form = visiblePollingForm()))
                pages = form->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
        }
        const double seconds = clock.elapsed() / 1000.0;
        if (!form || messages.count() != run + 1) {
            std::fprintf(stderr, "run %d did not reach the result page\n", run + 1);
            return 1;
        }
        const double waits =
            (form->replyCounter() - 1) * PollingReportForm::pollIntervalMs / 1000.0;
        std::printf("run %d: %.2f s, %d poll(s), %.1f s of it waiting for the next poll\n", run + 1,
                    seconds, form->replyCounter(), waits);
        totals.push_back(seconds);
        waited += waits;
    }
    const double sum = std::accumulate(totals.begin(), totals.end(), 0.0);
    std::sort(totals.begin(), totals.end());
    std::printf("median %.2f s; waiting for the next poll %.0f %% of all runs' time\n",
                totals[totals.size() / 2], sum > 0 ? 100.0 * waited / sum : 0.0);
    return 0;
}
