#pragma once

#include "framedwidget.h"
#include "resendcounter.h"

#include <QJsonArray>
#include <QProcess>
#include <QString>

#include <functional>

class QNetworkReply;
class QTimer;

namespace Ui {
class UpdateForm;
}

// Tells the user of a newer client release and fetches its installer through the download tool
// or the browser. Offers the newer release application-modal and refuses to be closed meanwhile.
class UpdateForm : public vorn::FramedWidget
{
    Q_OBJECT

public:
    explicit UpdateForm(QWidget *parent = nullptr);
    ~UpdateForm() override;

    // A download is running, a message box is open (one of its slots may wait in it) or the quit is
    // pending: deleting the form now would pull the ground from under it.
    bool isBusy() const;

    // Progress-bar step and the delay before quitting after a finished download or a handed-over
    // address. Tests shorten them.
    static constexpr int progressStepMs = 1000;
    static constexpr int quitDelayMs = 5000;
    static void setTimingsForTesting(int progressStep, int quitDelay);

    // Ends the application; tests record the call instead.
    using QuitHandler = std::function<void()>;
    static QuitHandler setQuitHandlerForTesting(QuitHandler handler);

    // Which of `count` download mirrors is offered, from 0; unset, one at random.
    using MirrorPick = std::function<int(int count)>;
    void setMirrorPick(MirrorPick pick);

signals:
    void signalCloseForm();

public slots:
    void gotResponseSlot(QNetworkReply *reply);
    void downloadSoftFile();
    void updateProgressBar();
    void errorOccurredSlot(QProcess::ProcessError error);
    void finishedSlot(int exitCode, QProcess::ExitStatus exitStatus);
    void openInBrowser();
    void quitApp();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void requestSoftwareInfo();
    void showLatestVersionPage();
    void showNewVersionPage(const QJsonArray &results);
    void showDownloadFailure();
    void scheduleQuit();

    Ui::UpdateForm *ui;
    QProcess *process = nullptr; // child of the form
    bool hasNewVersion = false;
    int progress = 0;
    QString installerPath;
    vorn::ResendCounter infoResends;
    QTimer *progressTimer = nullptr; // child of the form
    bool quitPending = false;
    MirrorPick mirrorPick;
};
