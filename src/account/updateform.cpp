/*
 * Asks the service for the release list as soon as the form is built and compares the first
 * entry's version with the running one. It then shows either the new-version page, offering one
 * chosen download mirror, or the up-to-date page. The installer is fetched by an external download
 * tool run as a QProcess, while a timer drives a timed progress bar; clicking the address hands it
 * to a browser instead. Each success path schedules a delayed application quit. The file-scope
 * timings and quit handler are shared by every form and replaced by the test hooks.
 */
#include "updateform.h"
#include "ui_updateform.h"

#include "checkedreply.h"
#include "constants.h"
#include "desktop.h"
#include "helpers.h"
#include "messagebox.h"
#include "request.h"
#include "session.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include <utility>

namespace {

// These start at the class defaults and are read each time a timer starts, so setTimingsForTesting
// affects every later download and quit.
int currentProgressStepMs = UpdateForm::progressStepMs;
int currentQuitDelayMs = UpdateForm::quitDelayMs;
// The handler is empty by default, which makes quitApp end the application.
UpdateForm::QuitHandler quitHandler;

bool launchBrowser(const QString &url)
{
#ifdef Q_OS_WIN
    // The explorer hands an address to the default browser.
    return QProcess::startDetached(QStringLiteral("explorer"), {url});
#else
    return vorn::openWithDesktop(QUrl(url));
#endif
}

// The address comes from the service: only web addresses go to the browser or the download tool.
QString webAddress(const QString &text)
{
    const QString address = text.trimmed();
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return address;
}

// The installer's name in "downloads" as the download tool takes it: the text after the last
// "/", which must be a plain file name.
QString installerName(const QString &address)
{
    const QString name = address.mid(address.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    for (const QChar c : name) {
        // A backslash or a colon could turn the name into a path or a drive rather than a plain
        // file name. Either one, or any control character, refuses the name.
        if (c == QLatin1Char('\\') || c == QLatin1Char(':') || c.category() == QChar::Other_Control)
            return {};
    }
    return name;
}

int randomMirror(int count)
{
    // The generator is seeded with the milliseconds since midnight. bounded gives a value from 0
    // to count-1, and count is at least 1 because chooseMirror calls this only with a non-empty
    // list.
    QRandomGenerator random(static_cast<quint32>(QTime::currentTime().msecsSinceStartOfDay()));
    return static_cast<int>(random.bounded(static_cast<quint32>(count)));
}

// One mirror of a ";;;"-joined list, the one `pick` names; an empty entry is never chosen.
QString chooseMirror(const QString &addresses, const UpdateForm::MirrorPick &pick)
{
    const QString separator = QStringLiteral(";;;");
    // Text without the separator, whether a single address or nothing, is returned as it stands.
    if (!addresses.contains(separator))
        return addresses;
    QStringList mirrors;
    // Example: "a ;;; ;;;b" splits into "a ", " " and "b". The blank part is dropped and trimming
    // leaves ["a", "b"], so pick(2) chooses between the two.
    for (const QString &part : addresses.split(separator)) {
        if (!part.trimmed().isEmpty())
            mirrors.append(part.trimmed());
    }
    if (mirrors.isEmpty())
        return {};
    return mirrors.at(pick(mirrors.size()));
}

} // namespace

void UpdateForm::setTimingsForTesting(int progressStep, int quitDelay)
{
    currentProgressStepMs = progressStep;
    currentQuitDelayMs = quitDelay;
}

UpdateForm::QuitHandler UpdateForm::setQuitHandlerForTesting(QuitHandler handler)
{
    QuitHandler previous = std::move(quitHandler);
    quitHandler = std::move(handler);
    return previous;
}

void UpdateForm::setMirrorPick(MirrorPick pick)
{
    mirrorPick = std::move(pick);
}

UpdateForm::UpdateForm(QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::UpdateForm)
{
    ui->setupUi(this);
    // Page 1 is the up-to-date page. It stays shown until a reply reports a newer release.
    ui->stackedWidget->setCurrentIndex(1);
    vorn::makeFramelessWindow(this);
    vorn::setFormTitle(this, ui->customTitleBar, titleUpdate);
    ui->labelVersion_2->setText(QStringLiteral("Kavrelo 已是最新版本\n版本 V") +
                                QString::fromStdString(softwareVersion));
    ui->progressBar->hide();
    connect(ui->btnDownload, &QPushButton::clicked, this, &UpdateForm::downloadSoftFile);
    connect(ui->btnOK, &QPushButton::clicked, this, &QWidget::close);
    // The filter on the address view's viewport turns a left click on the address into
    // openInBrowser.
    ui->textBrowserDownloadUrl->viewport()->installEventFilter(this);
    // The check starts at construction, so building the form is what triggers an update check.
    requestSoftwareInfo();
}

UpdateForm::~UpdateForm()
{
    // The running tool is killed with the form; its last signals must not reach a half-gone form.
    if (process)
        process->disconnect(this);
    delete ui;
}

bool UpdateForm::isBusy() const
{
    return (process && process->state() != QProcess::NotRunning) || vorn::messageBoxOpen() ||
           quitPending;
}

void UpdateForm::requestSoftwareInfo()
{
    vorn::sendGetRequest(apiRootUrl + pathSoftwareInfoList, this, this,
                         &UpdateForm::gotResponseSlot, false);
}

void UpdateForm::gotResponseSlot(QNetworkReply *reply)
{
    // Failures are counted in infoResends, and the resend callback sends the same request again.
    // The last callback clears hasNewVersion and shows the up-to-date page, so closeEvent will let
    // the form close.
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(
        this, reply, infoResends, vorn::reportThenResend, [this] { requestSoftwareInfo(); },
        [this] {
            hasNewVersion = false;
            showLatestVersionPage();
        });
    if (!checked.ok())
        return;
    const QJsonDocument document = QJsonDocument::fromJson(checked.body());
    const QJsonArray results = document.object().value(QStringLiteral("results")).toArray();
    // The first result is taken as the newest release. A body that is not an object, or that has
    // no results, leaves both the page and hasNewVersion as they were.
    if (document.isObject() && !results.isEmpty()) {
        const QString version =
            results.at(0).toObject().value(QStringLiteral("version")).toString();
        // Both versions are compared as numbers from versionToNumber. An equal or older release
        // counts as up to date.
        if (vorn::versionToNumber(QString::fromStdString(softwareVersion)) <
            vorn::versionToNumber(version)) {
            showNewVersionPage(results);
            // The flag is set before the form is shown, so closing is refused from the moment the
            // offer appears.
            hasNewVersion = true;
            vorn::showCentered(this, true);
        } else {
            hasNewVersion = false;
            showLatestVersionPage();
        }
    }
}

void UpdateForm::showLatestVersionPage()
{
    setFixedSize(434, 298);
    ui->customTitleBar_2->setStyleSheet(QStringLiteral("#btnClose{border:none;}"));
    ui->labelTitle->setStyleSheet(QStringLiteral("color:white; font-size:20px;"));
    ui->stackedWidget->setCurrentIndex(1);
}

void UpdateForm::showNewVersionPage(const QJsonArray &results)
{
    ui->stackedWidget->setCurrentIndex(0);
    const QJsonObject release = results.at(0).toObject();
    const QString version = release.value(QStringLiteral("version")).toString();
    const QString intro = release.value(QStringLiteral("intro")).toString();
    const QString published = release.value(QStringLiteral("publish_time")).toString();
    const QString addresses = release.value(QStringLiteral("download_url")).toString();

    // A missing or unparsable publish time leaves the label empty instead of showing an invalid
    // date.
    const QDateTime publishTime = QDateTime::fromString(published, Qt::ISODateWithMs);
    ui->labelVersion->setText(version);
    ui->labelPublishTime->setText(publishTime.isValid()
                                      ? publishTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss "))
                                      : QString());
    ui->textBrowserDownloadUrl->setPlainText(
        chooseMirror(addresses, mirrorPick ? mirrorPick : randomMirror));
    ui->textBrowser->setText(intro);
}

void UpdateForm::downloadSoftFile()
{
    if (process && process->state() != QProcess::NotRunning)
        return; // one download at a time

    // The address must pass both the web-address check and the file-name check. If either fails,
    // the attempt is logged and reported, and no process is started.
    const QString address = webAddress(ui->textBrowserDownloadUrl->toPlainText());
    const QString name = address.isEmpty() ? QString() : installerName(address);
    if (name.isEmpty()) {
        qWarning() << "refused to download the installer from"
                   << ui->textBrowserDownloadUrl->toPlainText();
        showDownloadFailure();
        return;
    }

    // Progress restarts from 0 for each download.
    progress = 0;
    ui->progressBar->setValue(0);
    ui->progressBar->show();

    const QString folder = vorn::programFolder();
    const QString downloads = folder + QLatin1Char('/') + QString::fromStdString(dirDownloads);
    // installerPath is kept for finishedSlot, which shows this file after a successful run. The
    // tool itself receives only the address and the folder.
    installerPath = downloads + QLatin1Char('/') + name;
    vorn::ensureDirExists(downloads);

    // The guard above ensures any previous process has stopped, so it is released with deleteLater
    // before the pointer is replaced.
    if (process)
        process->deleteLater();
    process = new QProcess(this);
    connect(process, &QProcess::errorOccurred, this, &UpdateForm::errorOccurredSlot);
    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &UpdateForm::finishedSlot);

    const QString program = vorn::toolPath(toolDownloadFile);
    const QStringList arguments{QStringLiteral("--url=") + address,
                                QStringLiteral("--folder=") + downloads};
    qDebug() << "start download tool:" << program << arguments;
    process->start(program, arguments);

    // The timer is created once and reused; start restarts it for each download.
    if (!progressTimer) {
        progressTimer = new QTimer(this);
        connect(progressTimer, &QTimer::timeout, this, &UpdateForm::updateProgressBar);
    }
    progressTimer->start(currentProgressStepMs);
}

void UpdateForm::updateProgressBar()
{
    ui->progressBar->setValue(progress);
    ui->progressBar->repaint();
    // The bar follows time, not the real download. From 0 it shows 0, 10, ..., 80 and then stays
    // at 90, because 80 still adds 10 and 90 does not, until the tool finishes.
    if (progress <= 80)
        progress += 10;
}

void UpdateForm::errorOccurredSlot(QProcess::ProcessError error)
{
    qDebug() << "download tool error:"
             << QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(error);
    // The timer stops here only when the tool is no longer running, for example after a failed
    // start. An error raised while the tool runs leaves the timer ticking until finishedSlot stops
    // it.
    if (progressTimer && (!process || process->state() == QProcess::NotRunning))
        progressTimer->stop();
    showDownloadFailure();
}

void UpdateForm::finishedSlot(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (progressTimer)
        progressTimer->stop();
    // A crash was already reported by errorOccurredSlot; its exit code means nothing.
    if (exitStatus != QProcess::NormalExit)
        return;
    // A normal exit with a non-zero code counts as a failed download.
    if (exitCode != 0) {
        qWarning() << "download tool ended with exit code" << exitCode;
        showDownloadFailure();
        return;
    }
    // On success the installer is shown in the file browser, and the application quits after the
    // quit delay.
    vorn::showInExplorer(installerPath);
    scheduleQuit();
}

void UpdateForm::showDownloadFailure()
{
    vorn::showPlainMessage(msgUpdateDownloadFailed);
}

void UpdateForm::openInBrowser()
{
    const QString address = webAddress(ui->textBrowserDownloadUrl->toPlainText());
    if (address.isEmpty()) {
        qWarning() << "refused to open" << ui->textBrowserDownloadUrl->toPlainText();
        showDownloadFailure();
        return;
    }
    // If no browser accepts the address, the attempt is only logged and the form stays open; no
    // quit is scheduled.
    if (!launchBrowser(address)) {
        qWarning() << "no browser took" << address;
        return;
    }
    scheduleQuit();
}

void UpdateForm::scheduleQuit()
{
    // Repeated successes schedule only one quit. quitPending also keeps isBusy true until the
    // application ends.
    if (quitPending)
        return;
    quitPending = true;
    QTimer::singleShot(currentQuitDelayMs, this, &UpdateForm::quitApp);
}

void UpdateForm::quitApp()
{
    if (quitHandler)
        quitHandler();
    else
        QCoreApplication::exit(0);
}

bool UpdateForm::eventFilter(QObject *watched, QEvent *event)
{
    // Only a left press on the address viewport triggers the browser. The event is still passed
    // on, so the view also handles it as usual.
    if (watched == ui->textBrowserDownloadUrl->viewport() &&
        event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
        openInBrowser();
    return vorn::FramedWidget::eventFilter(watched, event);
}

void UpdateForm::closeEvent(QCloseEvent *event)
{
    // While a newer release is offered, every close is refused, including the OK button's.
    // signalCloseForm is emitted only when a close is accepted.
    if (hasNewVersion) {
        event->ignore();
        return;
    }
    emit signalCloseForm();
    event->accept();
}
