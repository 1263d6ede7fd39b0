/*
 * Follows one analysis task from polling to a finished Word report. startPolling sends a GET at
 * once and then on each tick of pollTimer; gotResponseSlot parses the task, and a problems state
 * opens the problem list and closes the form, a ready state stops polling and starts the pipeline,
 * and any other state counts toward replyLimit. The pipeline runs through three worker threads by
 * signals: download, then handleAfterDownloadFile asks for the unpacking, then handleAfterUnzip
 * asks for the export, and handleAfterExportToWord shows page2. finalStateHandled and
 * pipelineRunning are shared by these slots and by endWork, which runs on close and on
 * destruction.
 */
#include "pollingreportform.h"
#include "ui_pollingreportform.h"

#include "analyzeproblemform.h"
#include "constants.h"
#include "desktop.h"
#include "helpers.h"
#include "messagebox.h"
#include "reportworkers.h"
#include "request.h"
#include "respchecker.h"
#include "session.h"
#include "toolthreads.h"
#include "urlid.h"

#include <QCloseEvent>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

using vorn::text;

namespace {

// The interval startPolling gives the timer; it is file-wide, so setPollIntervalForTesting changes
// it for every form that starts polling afterwards, not for a timer already running.
int currentPollIntervalMs = PollingReportForm::pollIntervalMs;

} // namespace

namespace vorn {

void showAnalyzeProblems(const AnalyzeAction &action)
{
    if (action.problems.empty())
        return;
    auto *form = new AnalyzeProblemForm(&action);
    // The form has no parent, so only this attribute deletes it: Qt deletes it once the user
    // closes it.
    form->setAttribute(Qt::WA_DeleteOnClose);
    vorn::showCentered(form, true);
}

} // namespace vorn

void PollingReportForm::setPollIntervalForTesting(int ms)
{
    currentPollIntervalMs = ms;
}

PollingReportForm::PollingReportForm(QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::PollingReportForm)
    , pollTimer(new QTimer(this))
    , downloadThread(new QThread)
    , unzipThread(new QThread)
    , exportThread(new QThread)
{
    ui->setupUi(this);
    ui->stackedWidget->setCurrentWidget(ui->page1);
    vorn::setFormTitle(this, ui->customTitleBar, titlePollingReport);
    connect(ui->btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->btnOpen, &QPushButton::clicked, this, &PollingReportForm::slotOpenFolder);
    connect(pollTimer, &QTimer::timeout, this, &PollingReportForm::pollOnce);

    // Each worker lives on its own thread, so these connections are queued: doWork runs on that
    // thread and resultReady comes back to the form's thread.
    auto *downloader = new vorn::DownloadFileWorker;
    startWorkerThread(downloadThread, downloader);
    connect(this, &PollingReportForm::signalDownloadFile, downloader,
            &vorn::DownloadFileWorker::doWork);
    connect(downloader, &vorn::DownloadFileWorker::resultReady, this,
            &PollingReportForm::handleAfterDownloadFile);

    auto *unzipper = new vorn::UnzipWorker;
    startWorkerThread(unzipThread, unzipper);
    connect(this, &PollingReportForm::signalUnzipFile, unzipper, &vorn::UnzipWorker::doWork);
    connect(unzipper, &vorn::UnzipWorker::resultReady, this, &PollingReportForm::handleAfterUnzip);

    auto *exporter = new vorn::ExportToWordWorker;
    startWorkerThread(exportThread, exporter);
    connect(this, &PollingReportForm::signalExportToWord, exporter,
            &vorn::ExportToWordWorker::doWork);
    connect(exporter, &vorn::ExportToWordWorker::resultReady, this,
            &PollingReportForm::handleAfterExportToWord);
}

PollingReportForm::~PollingReportForm()
{
    // When close already ran endWork, downloadThread is null and this second call only stops the
    // timer again.
    endWork();
    delete ui;
}

// Polling stops and a step still running is stopped, not waited for; what the unfinished report
// left goes once its tool has ended, so that the tool cannot write into a folder already removed.
// Nothing of the ended work reaches the form afterwards.
void PollingReportForm::endWork()
{
    pollTimer->stop();
    // Set here too, so a poll reply still in flight is dropped by gotResponseSlot instead of
    // starting work on a closing form.
    finalStateHandled = true;
    if (!downloadThread)
        return; // ended before
    std::function<void()> removePartialOutput;
    if (pipelineRunning) {
        // The folder names are captured by value: the callback runs when the tools have ended,
        // possibly after the form is gone. An empty reportFolder (export not yet asked for) is
        // skipped.
        removePartialOutput = [folders = QStringList{rawFolder, reportFolder}] {
            qInfo() << "report form ended while its report was being made; partial output removed";
            for (const QString &folder : folders) {
                if (!folder.isEmpty())
                    QDir(folder).removeRecursively();
            }
        };
    }
    // Cleared before the threads are released, so a resultReady already queued finds it false and
    // its handler returns at once.
    pipelineRunning = false;
    vorn::releaseToolThreads({downloadThread, unzipThread, exportThread}, removePartialOutput);
    downloadThread = nullptr;
    unzipThread = nullptr;
    exportThread = nullptr;
}

template<typename Worker> void PollingReportForm::startWorkerThread(QThread *thread, Worker *worker)
{
    worker->moveToThread(thread);
    // The worker is deleted through its thread's own finished signal, so it goes only after that
    // thread has stopped, not together with the form.
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    thread->start();
}

void PollingReportForm::setAnalyzeActionId(const QString &id)
{
    analyzeActionId = id;
    // The slash is added once: "t1" and "t1/" both become "t1/".
    if (!analyzeActionId.endsWith(QLatin1Char('/')))
        analyzeActionId += QLatin1Char('/');
}

QString PollingReportForm::folderSafeTaskId() const
{
    // Drops the last character, the "/" setAnalyzeActionId appended: "t1/" gives "t1", while
    // "a/b/" gives "a/b" and is refused for its "/". With no id set, the text is empty and is
    // refused too.
    const QString id = analyzeActionId.left(analyzeActionId.size() - 1);
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..") ||
        id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('\\')))
        return QString();
    return id;
}

void PollingReportForm::startPolling()
{
    if (folderSafeTaskId().isEmpty()) {
        // Shown once the opener has shown the form.
        QTimer::singleShot(0, this, &PollingReportForm::refuseUnsafeTaskId);
        return;
    }
    // Polled once directly so the first answer does not wait a whole interval.
    pollOnce();
    pollTimer->start(currentPollIntervalMs);
}

void PollingReportForm::pollOnce()
{
    setCursor(Qt::BusyCursor);
    updateWaitingText();
    requestAnalyzeAction();
}

void PollingReportForm::requestAnalyzeAction()
{
    // One path segment, whatever characters it holds.
    const QString id = folderSafeTaskId();
    const std::string url =
        apiRootUrl + pathAnalyzeActionList + vorn::urlId(id.toStdString()) + "/";
    vorn::sendGetRequest(url, nullptr, this, &PollingReportForm::gotResponseSlot, true);
}

void PollingReportForm::updateWaitingText()
{
    // The dots cycle with the reply count: 0 replies give one dot, 4 give five, 5 give one again.
    ui->label->setText(text(msgGeneratingReport) + QString(replyCount % 5 + 1, QLatin1Char('.')));
}

void PollingReportForm::gotResponseSlot(QNetworkReply *reply)
{
    // Counted before the error check, so failed replies count toward replyLimit as well.
    ++replyCount;
    // Checked by hand: a failed poll is only logged, and the poll timer's next tick is the re-send.
    vorn::GetRespChecker<vorn::SilentRespErrHdl> checker(nullptr, reply);
    reply->deleteLater();
    if (checker.hasError()) {
        checker.handleError();
        return;
    }
    checker.handleNormal();
    if (finalStateHandled) {
        qInfo() << "poll reply after the task's final state ignored";
        return;
    }
    // Each reply replaces the task of the one before; only the latest state decides.
    analyzeAction = std::make_unique<vorn::AnalyzeAction>();
    vorn::parseAnalyzeAction(QJsonDocument::fromJson(checker.response.body).object(),
                             *analyzeAction);

    if (analyzeAction->state == vorn::analyzeStateProblems) {
        finalStateHandled = true;
        setCursor(Qt::ArrowCursor);
        vorn::showAnalyzeProblems(*analyzeAction);
        // The timer is not stopped here: close runs endWork, which stops it.
        close();
    } else if (analyzeAction->state == vorn::analyzeStateReady) {
        finalStateHandled = true;
        setCursor(Qt::ArrowCursor);
        pollTimer->stop();
        ui->label->setText(text(msgReportStageComputed));
        // The timer was stopped above, so the replies counted so far no longer matter.
        startPipeline();
    } else {
        updateWaitingText();
        // "Or more": a failed reply may have stepped over the limit.
        if (replyCount >= replyLimit) {
            finalStateHandled = true;
            // Reset so the counter reads zero once the form has given up.
            replyCount = 0;
            pollTimer->stop();
            vorn::showPlainMessage(msgAnalysisTimeout);
            close();
        }
    }
}

QString PollingReportForm::unpackFolder() const
{
    // Inside rawFolder, so removing rawFolder in endWork removes the unpacked files too.
    return rawFolder + QStringLiteral("/unpacked");
}

// An id that would not name one folder inside "raw_reports" and "reports" is neither polled nor
// used for a path: the report cannot be fetched.
void PollingReportForm::refuseUnsafeTaskId()
{
    qWarning() << "analysis task id does not name a report folder; not polled";
    finalStateHandled = true;
    vorn::showPlainMessage(msgReportDataDownloadFailed);
    close();
}

void PollingReportForm::startPipeline()
{
    const QString id = folderSafeTaskId();
    rawFolder =
        vorn::programFolder() + QLatin1Char('/') + text(dirRawReports) + QLatin1Char('/') + id;
    zipFileName = id + text(zipSuffix);
    // Set before the folder is cleared and the download asked for, so a close from here on removes
    // rawFolder.
    pipelineRunning = true;
    // What an earlier run left here (its package above all) is never taken for this one's.
    QDir(rawFolder).removeRecursively();
    emit signalDownloadFile(text(analyzeAction->result_attachment),
                            rawFolder + QLatin1Char('/') + zipFileName);
}

void PollingReportForm::handleAfterDownloadFile(int errCode, QString errMsg)
{
    if (!pipelineRunning)
        return; // the form ended the run
    if (errCode != 0) {
        qWarning() << "report package download failed:" << errCode << errMsg;
        pipelineRunning = false;
        vorn::showPlainMessage(msgReportDataDownloadFailed);
        return;
    }
    ui->label->setText(text(msgReportStageUnzip));
    // Into a folder of the task's own, empty at first: an entry of the package can neither reach
    // another task's files nor hide among what was there before.
    const QString unpacked = unpackFolder();
    QDir(unpacked).removeRecursively();
    emit signalUnzipFile(rawFolder + QLatin1Char('/') + zipFileName,
                         text(analyzeAction->attachment_password), unpacked);
}

void PollingReportForm::handleAfterUnzip(int errCode, QString errMsg)
{
    if (!pipelineRunning)
        return; // the form ended the run
    const QString id = folderSafeTaskId();
    if (errCode == 0) {
        // For task "t1", an unpacked folder holding the folder "t1" and a file "x" gives ["x"];
        // the run then fails like an unpacking error and the unpacked files are removed.
        const QStringList stray = vorn::UnzipWorker::entriesBeside(unpackFolder(), id);
        if (!stray.isEmpty()) {
            errCode = -1;
            errMsg = QStringLiteral("entries outside the task folder: ") +
                     stray.join(QLatin1String(", "));
            QDir(unpackFolder()).removeRecursively();
        }
    }
    if (errCode != 0) {
        qWarning() << "report package unpacking failed:" << errCode << errMsg;
        pipelineRunning = false;
        vorn::showPlainMessage(msgReportDataUnzipFailed);
        return;
    }
    ui->label->setText(text(msgReportStageExport));
    // Set only once unpacking succeeded, so a close during download or unpacking leaves any
    // earlier reportFolder alone.
    reportFolder =
        vorn::programFolder() + QLatin1Char('/') + text(dirReports) + QLatin1Char('/') + id;
    // The export reads only the task's own folder inside the unpacked output.
    emit signalExportToWord(unpackFolder() + QLatin1Char('/') + id, reportFolder);
}

void PollingReportForm::handleAfterExportToWord(int errCode, QString errMsg)
{
    if (!pipelineRunning)
        return; // the form ended the run
    if (errCode != 0) {
        qWarning() << "report export failed:" << errCode << errMsg;
        pipelineRunning = false;
        vorn::showPlainMessage(msgExportToWordFailed);
        return;
    }
    // Cleared on success, so closing the form afterwards keeps both folders.
    pipelineRunning = false;
    ui->customTitleBar->setTitle(text(titleReportReady));
    ui->label->clear();
    ui->stackedWidget->setCurrentWidget(ui->page2);
}

void PollingReportForm::slotOpenFolder()
{
    if (ui->radioBtnWeb->isChecked()) {
        // Only the document choice opens anything; the web choice answers with a message.
        vorn::showPlainMessage(msgWebReportUnavailable);
        return;
    }
    // The document path is shown in the file manager; when that fails, the folder is named in
    // native separators.
    if (!vorn::showInExplorer(reportFolder + QLatin1Char('/') + text(reportDocName)))
        vorn::showPlainMessage(QStringLiteral("无法打开分析报告所在的文件夹 %1")
                                   .arg(QDir::toNativeSeparators(reportFolder)));
}

void PollingReportForm::closeEvent(QCloseEvent *event)
{
    // Ended before the base handler, so polling and any running step stop whatever becomes of the
    // event.
    endWork();
    vorn::FramedWidget::closeEvent(event);
}
