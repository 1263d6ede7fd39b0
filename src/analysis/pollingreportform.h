#pragma once

#include "analyze.h"
#include "framedwidget.h"

#include <QString>

#include <memory>

class QNetworkReply;
class QThread;
class QTimer;

namespace Ui {
class PollingReportForm;
}

namespace vorn {
// Opens the problem list of a task that found problems (nothing for an empty list). The window
// is parentless, keeps its own copy of the problems and deletes itself when closed.
void showAnalyzeProblems(const AnalyzeAction &action);
} // namespace vorn

// Waits for an analysis task on the service, then turns its package into a Word document:
// download, unpack and export, each on a worker thread of its own, and offers to open it.
class PollingReportForm : public vorn::FramedWidget
{
    Q_OBJECT

public:
    // A poll goes out at once and then at this interval; after this many replies without a
    // final state the form gives up.
    static constexpr int pollIntervalMs = 10000;
    static constexpr int replyLimit = 180;
    static void setPollIntervalForTesting(int ms);

    explicit PollingReportForm(QWidget *parent = nullptr);
    ~PollingReportForm() override;

    void setAnalyzeActionId(const QString &id);
    void startPolling();

    // The id without its trailing "/", or an empty text when it would not name one folder
    // inside "raw_reports" and "reports".
    QString folderSafeTaskId() const;
    QString rawFolderPath() const { return rawFolder; }
    QString reportFolderPath() const { return reportFolder; }
    int replyCounter() const { return replyCount; }

signals:
    void signalDownloadFile(QString url, QString targetFile);
    void signalUnzipFile(QString zipFileFullPath, QString password, QString outputFolder);
    void signalExportToWord(QString raw_report_folder, QString outputFolder);

public slots:
    void gotResponseSlot(QNetworkReply *reply);
    void handleAfterDownloadFile(int errCode, QString errMsg);
    void handleAfterUnzip(int errCode, QString errMsg);
    void handleAfterExportToWord(int errCode, QString errMsg);
    void slotOpenFolder();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void pollOnce();
    void requestAnalyzeAction();
    void updateWaitingText();
    void startPipeline();
    void endWork();
    void refuseUnsafeTaskId();
    // Inside the raw folder: what the package unpacked to, its task folder alone.
    QString unpackFolder() const;
    template<typename Worker> void startWorkerThread(QThread *thread, Worker *worker);

    Ui::PollingReportForm *ui;
    std::unique_ptr<vorn::AnalyzeAction> analyzeAction;
    QString analyzeActionId; // always ends in "/"
    QTimer *pollTimer;       // child of the form
    int replyCount = 0;
    // Polls overlap: once a reply with a final state (or the reply limit) was handled, later
    // replies must neither start a second pipeline nor open a second problem list.
    bool finalStateHandled = false;
    // A step was asked for and the report is not finished: closing or destroying the form now
    // stops the step and removes the task's folders.
    bool pipelineRunning = false;
    // Let go when the form is closed or destroyed (then null); each then deletes itself once
    // ended.
    QThread *downloadThread;
    QThread *unzipThread;
    QThread *exportThread;
    QString rawFolder;
    QString zipFileName;
    QString reportFolder;
};
