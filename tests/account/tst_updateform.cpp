/*
 * Tests the update form, which fetches the release list from a scripted server, decides by version
 * whether to offer an update, and on download runs a script placed in the program folder's "tools"
 * folder, then shows the downloads folder and quits. init gives every test function a fresh
 * temporary folder and session, sends desktop opens into explorerPaths or browserUrls, and turns
 * the quit into a counter. cleanup undoes each of those hooks. offeringForm serves one release and
 * waits for the form to show itself. writeTool writes the download tool as a script that records
 * its arguments in args.txt before running the given body.
 */
#include "constants.h"
#include "desktop.h"
#include "helpers.h"
#include "request.h"
#include "scriptedsession.h"
#include "session.h"
#include "tempworkdir.h"
#include "updateform.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <utility>

namespace {

// Builds the compact JSON of one page with exactly one release, in the shape the form reads from
// "/software-info-list/". The publish time has a fixed default so that the label it produces can
// be compared exactly.
std::string releaseList(const QString &version, const QString &downloadUrl,
                        const QString &publishTime = QStringLiteral("2026-03-01T08:30:00Z"))
{
    const QJsonObject release{{QStringLiteral("id"), 7},
                              {QStringLiteral("version"), version},
                              {QStringLiteral("intro"), QStringLiteral("修复若干问题")},
                              {QStringLiteral("publish_time"), publishTime},
                              {QStringLiteral("expire_time"), QString()},
                              {QStringLiteral("download_url"), downloadUrl}};
    // The page reports a count of 1 and a results array holding that single release.
    const QJsonObject page{{QStringLiteral("count"), 1},
                           {QStringLiteral("results"), QJsonArray{release}}};
    return QJsonDocument(page).toJson(QJsonDocument::Compact).toStdString();
}

// The tests read index 0 as the offer page and index 1 as the up-to-date page.
int stackPage(UpdateForm &form)
{
    return form.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))->currentIndex();
}

// The download address as the form shows it, taken as plain text from the text browser.
QString address(UpdateForm &form)
{
    return form.findChild<QTextBrowser *>(QStringLiteral("textBrowserDownloadUrl"))->toPlainText();
}

} // namespace

class TestUpdateForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void versionComparison_data();
    void versionComparison();
    void askedWithoutToken();
    void newReleaseRefusesToClose();
    void upToDatePageClosesAndSignals();
    void failedCheckReportsEachAttemptThenUpToDate();
    void replyWithoutReleasesChangesNothing();
    void mirrorNeverEmpty_data();
    void mirrorNeverEmpty();
    void downloadSucceeds();
    void downloadFails_data();
    void downloadFails();
    void unsafeAddressIsRefused_data();
    void unsafeAddressIsRefused();
    void progressStepsAndRestarts();
    void addressClickOpensBrowser_data();
    void addressClickOpensBrowser();
    void busyWhileDownloadingOrInMessageBox();

private:
    std::unique_ptr<UpdateForm> offeringForm(const QString &downloadUrl,
                                             UpdateForm::MirrorPick pick = {});
    void writeTool(const QByteArray &body);

    // work owns the temporary folder and session owns the scripted server and message recorder.
    // server and messages point into session, so they are valid only while session lives.
    std::unique_ptr<testing::TempWorkDir> work;
    std::unique_ptr<testing::ScriptedSession> session;
    testing::TestServer *server = nullptr;
    testing::MessageRecorder *messages = nullptr;
    QString programFolder;
    QStringList explorerPaths;
    int quits = 0;
    QStringList browserUrls;
    // The value the desktop opener returns for addresses that are not local files, that is,
    // whether the browser counts as started.
    bool browserStarts = true;
};

void TestUpdateForm::init()
{
    work = std::make_unique<testing::TempWorkDir>();
    // The session holds a token, yet askedWithoutToken expects the release list request to carry
    // no authorization header.
    session = std::make_unique<testing::ScriptedSession>("secret-token");
    server = &session->server;
    messages = &session->messages;
    // Bounds each request to three seconds, so a request that fails ends within the test's waits.
    vorn::setRequestTransferTimeoutMs(3000);
    // A blank in the program's folder must not split an argument.
    programFolder = work->filePath(QStringLiteral("Kavrelo Client"));
    QDir().mkpath(programFolder + QStringLiteral("/tools"));
    vorn::setProgramFolder(programFolder);
    // The argument order follows cleanup's restore: the progress step first, then the quit delay.
    // A one-hour step keeps the progress timer from ticking by itself, so progressStepsAndRestarts
    // drives it by hand. The quit follows 50 ms after a finished download.
    UpdateForm::setTimingsForTesting(3600000, 50);
    explorerPaths.clear();
    quits = 0;
    // Counts quits instead of ending the test program.
    UpdateForm::setQuitHandlerForTesting([this] { ++quits; });
    browserUrls.clear();
    browserStarts = true;
    // Folders shown in the file manager and addresses handed to the browser.
    vorn::setDesktopOpener([this](const QUrl &url) {
        // A local file address stands for the file manager opening a folder and always succeeds.
        // Any other address is recorded as a browser launch and returns browserStarts.
        if (url.isLocalFile()) {
            explorerPaths << url.toLocalFile();
            return true;
        }
        browserUrls << url.toString();
        return browserStarts;
    });
}

void TestUpdateForm::cleanup()
{
    // Every hook set in init is undone here, so the next test function starts from the defaults.
    UpdateForm::setQuitHandlerForTesting({});
    vorn::setProgramFolder({});
    UpdateForm::setTimingsForTesting(UpdateForm::progressStepMs, UpdateForm::quitDelayMs);
    vorn::setDesktopOpener({});
    session.reset();
    work.reset();
}

std::unique_ptr<UpdateForm> TestUpdateForm::offeringForm(const QString &downloadUrl,
                                                         UpdateForm::MirrorPick pick)
{
    // Serves the three-part version 9.0.0, which every caller expects the form to offer.
    server->reply("GET", "/software-info-list/",
                  {200, releaseList(QStringLiteral("9.0.0"), downloadUrl)});
    auto form = std::make_unique<UpdateForm>();
    // An empty pick leaves the form's own choice of mirror in place.
    if (pick)
        form->setMirrorPick(std::move(pick));
    // The form only shows itself once it has a release to offer. Returning nullptr after 5 s lets
    // callers fail cleanly on QVERIFY(form).
    if (!QTest::qWaitFor([&] { return form->isVisible(); }, 5000))
        return nullptr;
    return form;
}

void TestUpdateForm::writeTool(const QByteArray &body)
{
    QFile tool(programFolder + QStringLiteral("/tools/download_file.exe"));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    // "$(dirname "$0")" is the tools folder. Each argument is written there on its own line in
    // args.txt, and only then does the given body run.
    tool.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n" + body);
    tool.close();
    // The owner's execute bit is set so the script can be started as a process.
    tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// "3.1.10" counts as newer only if each dot-separated part is compared as a number, since as text
// "10" sorts before "2". Versions with two or four parts are never offered, even when they are
// numerically higher.
void TestUpdateForm::versionComparison_data()
{
    // clang-format off
    QTest::addColumn<QString>("release");
    QTest::addColumn<bool>("offered");
    QTest::newRow("same version") << QString::fromStdString(softwareVersion) << false;
    QTest::newRow("each part counts as a number") << QStringLiteral("3.1.10") << true;
    QTest::newRow("newer minor") << QStringLiteral("3.2.0") << true;
    QTest::newRow("older") << QStringLiteral("3.0.99") << false;
    QTest::newRow("two parts never newer") << QStringLiteral("4.0") << false;
    QTest::newRow("four parts never newer") << QStringLiteral("4.0.0.1") << false;
    // clang-format on
}

// Each row serves that release and checks that the form asks exactly once before settling on the
// offer page or the up-to-date page.
void TestUpdateForm::versionComparison()
{
    QFETCH(QString, release);
    QFETCH(bool, offered);
    server->reply(
        "GET", "/software-info-list/",
        {200, releaseList(release, QStringLiteral("https://dl.example/KavreloSetup.exe"))});
    UpdateForm form;
    QTRY_COMPARE(server->requestCount(), std::size_t(1));
    if (offered) {
        QTRY_VERIFY(form.isVisible());
        QCOMPARE(stackPage(form), 0);
        // While an update is offered, the form blocks the whole application.
        QCOMPARE(form.windowModality(), Qt::ApplicationModal);
        QCOMPARE(form.findChild<QLabel *>(QStringLiteral("labelVersion"))->text(), release);
        QCOMPARE(form.findChild<QLabel *>(QStringLiteral("labelPublishTime"))->text(),
                 QStringLiteral("2026-03-01 08:30:00 "));
        QCOMPARE(address(form), QStringLiteral("https://dl.example/KavreloSetup.exe"));
    } else {
        // A form made by the timer that finds the client up to date is never shown.
        QTRY_COMPARE(form.size(), QSize(434, 298));
        QCOMPARE(stackPage(form), 1);
        QVERIFY(!form.isVisible());
    }
    // Neither outcome shows a message.
    QCOMPARE(messages->count(), 0);
}

// The release list is requested without an authorization header.
void TestUpdateForm::askedWithoutToken()
{
    server->reply("GET", "/software-info-list/", {200, releaseList("3.1.7", "")});
    UpdateForm form;
    QTRY_COMPARE(server->requestCount(), std::size_t(1));
    QCOMPARE(server->requests().front().header("authorization"), std::string());
}

void TestUpdateForm::newReleaseRefusesToClose()
{
    auto form = offeringForm(QStringLiteral("https://dl.example/KavreloSetup.exe"));
    QVERIFY(form);
    QSignalSpy closed(form.get(), &UpdateForm::signalCloseForm);
    // While an update is offered, close() is refused: the form stays visible and signalCloseForm
    // is not emitted.
    QVERIFY(!form->close());
    QVERIFY(form->isVisible());
    QCOMPARE(closed.count(), 0);
}

void TestUpdateForm::upToDatePageClosesAndSignals()
{
    server->reply("GET", "/software-info-list/", {200, releaseList("3.1.7", "")});
    UpdateForm form;
    // The form is shown first, so that the OK button visibly hides it.
    vorn::showCentered(&form, true);
    QTRY_COMPARE(form.size(), QSize(434, 298));
    QSignalSpy closed(&form, &UpdateForm::signalCloseForm);
    // OK hides the form and emits signalCloseForm exactly once.
    form.findChild<QPushButton *>(QStringLiteral("btnOK"))->click();
    QVERIFY(!form.isVisible());
    QCOMPARE(closed.count(), 1);
}

void TestUpdateForm::failedCheckReportsEachAttemptThenUpToDate()
{
    // On a 500 reply the form makes three attempts in all and shows one message per attempt. It
    // then settles on the up-to-date page, still hidden.
    server->reply("GET", "/software-info-list/", {500, "{}"});
    UpdateForm form;
    QTRY_COMPARE(messages->count(), 3);
    QTRY_COMPARE(form.size(), QSize(434, 298));
    QCOMPARE(server->requestCount(), std::size_t(3));
    QCOMPARE(messages->texts().first(), QString::fromStdString(msgNetworkError));
    QVERIFY(!form.isVisible());
    // After waiting for any later request, the count is still three, so there is no fourth
    // attempt.
    QVERIFY(server->waitForLaterRequest());
    QCOMPARE(server->requestCount(), std::size_t(3));
}

void TestUpdateForm::replyWithoutReleasesChangesNothing()
{
    // An empty results list leaves the form as it was built: 434x660 on page 1, with no message.
    server->reply("GET", "/software-info-list/", {200, R"({"count":0,"results":[]})"});
    UpdateForm form;
    QTRY_COMPARE(server->requestCount(), std::size_t(1));
    // Gives the reply time to be handled before the unchanged state is checked.
    QVERIFY(server->waitForLaterRequest());
    QCOMPARE(form.size(), QSize(434, 660));
    QCOMPARE(stackPage(form), 1);
    QCOMPARE(messages->count(), 0);
}

// download_url may hold several addresses separated by ";;;". Empty entries and entries that are
// only a blank are dropped, so ";;;b;;; ;;;" yields just b.
void TestUpdateForm::mirrorNeverEmpty_data()
{
    // clang-format off
    QTest::addColumn<QString>("addresses");
    QTest::addColumn<QStringList>("mirrors");
    QTest::newRow("one address") << QStringLiteral("https://a.example/K.exe")
                                 << QStringList{QStringLiteral("https://a.example/K.exe")};
    QTest::newRow("separator after each")
        << QStringLiteral("https://a.example/K.exe;;;https://b.example/K.exe;;;")
        << QStringList{QStringLiteral("https://a.example/K.exe"),
                       QStringLiteral("https://b.example/K.exe")};
    QTest::newRow("empty middle entry") << QStringLiteral(";;;https://b.example/K.exe;;; ;;;")
                                        << QStringList{QStringLiteral("https://b.example/K.exe")};
    // clang-format on
}

void TestUpdateForm::mirrorNeverEmpty()
{
    QFETCH(QString, addresses);
    QFETCH(QStringList, mirrors);
    // Each pick the form may make: every mirror offered, no empty entry among them.
    for (int i = 0; i < mirrors.size(); ++i) {
        int offeredCount = mirrors.size();
        // The pick receives the number of usable mirrors and returns the index of the one to show.
        // Here it returns i and records that count.
        auto form = offeringForm(addresses, [i, &offeredCount](int count) {
            offeredCount = count;
            return i;
        });
        QVERIFY(form);
        QCOMPARE(offeredCount, mirrors.size());
        QCOMPARE(address(*form), mirrors.at(i));
    }
}

void TestUpdateForm::downloadSucceeds()
{
    // Like the real tool: the file is named by the text after the address's last "/".
    writeTool("for a in \"$@\"; do case \"$a\" in --url=*) url=\"${a#--url=}\";; "
              "--folder=*) folder=\"${a#--folder=}\";; esac; done\n"
              "touch \"$folder/${url##*/}\"\nexit 0\n");
    const QString url = QStringLiteral("https://dl.example/files/KavreloSetup-3.2.exe");
    auto form = offeringForm(url);
    QVERIFY(form);
    // Clicking download runs the tool. On success the form opens the downloads folder in the file
    // manager.
    form->findChild<QPushButton *>(QStringLiteral("btnDownload"))->click();
    QTRY_COMPARE(explorerPaths.size(), 1);
    const QString downloads = programFolder + QStringLiteral("/downloads");
    const QString installer = downloads + QStringLiteral("/KavreloSetup-3.2.exe");
    // The folder that is opened is the installer's folder, not the installer itself.
    QCOMPARE(explorerPaths.first(), QFileInfo(installer).absolutePath());
    QVERIFY(QFile::exists(installer));

    QFile args(programFolder + QStringLiteral("/tools/args.txt"));
    QVERIFY(args.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts);
    // Exactly two arguments are passed. The folder stays one argument even though the program
    // folder's name holds a blank.
    QCOMPARE(lines, (QStringList{QStringLiteral("--url=") + url,
                                 QStringLiteral("--folder=") + downloads}));

    QCOMPARE(quits, 0);
    // Right after a successful download the form stays busy until the quit fires, 50 ms later.
    QVERIFY(form->isBusy()); // the quit is pending
    QTRY_COMPARE(quits, 1);
    QCOMPARE(messages->count(), 0);
}

// A non-zero exit, a kill, a crash and a missing tool all count as a failed download. In the last
// row the tool file is never written.
void TestUpdateForm::downloadFails_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("tool");
    QTest::addColumn<bool>("installed");
    QTest::newRow("non-zero exit code") << QByteArray("exit 3\n") << true;
    QTest::newRow("tool killed") << QByteArray("kill -KILL $$\n") << true;
    QTest::newRow("tool crashes") << QByteArray("kill -SEGV $$\n") << true;
    QTest::newRow("tool missing") << QByteArray() << false;
    // clang-format on
}

void TestUpdateForm::downloadFails()
{
    QFETCH(QByteArray, tool);
    QFETCH(bool, installed);
    if (installed)
        writeTool(tool);
    auto form = offeringForm(QStringLiteral("https://dl.example/KavreloSetup.exe"));
    QVERIFY(form);
    form->findChild<QPushButton *>(QStringLiteral("btnDownload"))->click();
    QTRY_COMPARE(messages->count(), 1);
    // The form is no longer busy once the tool's process has ended, so no further message can
    // follow. The count is then checked again.
    QTRY_VERIFY(!form->isBusy()); // nothing more can come
    QCOMPARE(messages->count(), 1);
    QCOMPARE(messages->texts().first(), QString::fromStdString(msgUpdateDownloadFailed));
    QCOMPARE(quits, 0);
    QVERIFY(explorerPaths.isEmpty());
    QVERIFY(form->isVisible());
    QVERIFY(!form->isBusy());
}

// These addresses are refused before the tool runs: schemes that are not web addresses, text
// starting with "--" that the tool would read as an option, and addresses whose last path part is
// empty, "..", or holds a colon.
void TestUpdateForm::unsafeAddressIsRefused_data()
{
    // clang-format off
    QTest::addColumn<QString>("url");
    QTest::newRow("local file") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("script address") << QStringLiteral("javascript:alert(1)");
    QTest::newRow("option instead of address") << QStringLiteral("--output=/tmp/x");
    QTest::newRow("no file name") << QStringLiteral("https://dl.example/");
    QTest::newRow("parent folder as name") << QStringLiteral("https://dl.example/a/..");
    QTest::newRow("drive or stream name") << QStringLiteral("https://dl.example/C:evil.exe");
    // clang-format on
}

void TestUpdateForm::unsafeAddressIsRefused()
{
    QFETCH(QString, url);
    writeTool("exit 0\n");
    auto form = offeringForm(url);
    QVERIFY(form);
    form->findChild<QPushButton *>(QStringLiteral("btnDownload"))->click();
    // The message appears synchronously with the click, so QCOMPARE is used here rather than QTRY.
    QCOMPARE(messages->texts(), QStringList{QString::fromStdString(msgUpdateDownloadFailed)});
    QVERIFY(!form->isBusy()); // no tool was started
    // The missing args.txt proves the tool never started.
    QVERIFY(!QFile::exists(programFolder + QStringLiteral("/tools/args.txt")));
    QCOMPARE(quits, 0);
}

void TestUpdateForm::progressStepsAndRestarts()
{
    writeTool("exit 4\n");
    auto form = offeringForm(QStringLiteral("https://dl.example/KavreloSetup.exe"));
    QVERIFY(form);
    auto *bar = form->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QVERIFY(!bar->isVisible());
    // Starting a download shows the bar at 0.
    form->downloadSoftFile();
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->value(), 0);
    QList<int> shown;
    for (int tick = 0; tick < 12; ++tick) {
        // The first tick after a start leaves the bar at 0. Each later tick adds 10 until 90,
        // where it stays, so twelve ticks give 0 to 90 and then 90 twice.
        form->updateProgressBar();
        shown << bar->value();
    }
    QCOMPARE(shown, (QList<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 90, 90}));
    // The tool's exit 4 ends the first download with a failure message before the restart.
    QTRY_COMPARE(messages->count(), 1);

    // The next download starts from 0 again, on the one timer.
    form->downloadSoftFile();
    QCOMPARE(bar->value(), 0);
    form->updateProgressBar();
    form->updateProgressBar();
    QCOMPARE(bar->value(), 10);
    QCOMPARE(form->findChildren<QTimer *>().size(), 1);
    QTRY_COMPARE(messages->count(), 2);
}

// A started browser leads to one quit. A browser that fails to start still receives the address,
// but no quit follows. A file address, or an address holding a blank, is never handed over.
void TestUpdateForm::addressClickOpensBrowser_data()
{
    // clang-format off
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("browserStarts");
    QTest::addColumn<bool>("handedOver");
    QTest::addColumn<int>("quitCount");
    QTest::newRow("browser started")
        << QStringLiteral("https://dl.example/KavreloSetup.exe") << true << true << 1;
    QTest::newRow("no browser") << QStringLiteral("https://dl.example/KavreloSetup.exe") << false
                                << true << 0;
    QTest::newRow("not a web address")
        << QStringLiteral("file:///etc/passwd") << true << false << 0;
    QTest::newRow("a blank in the address")
        << QStringLiteral("https://dl.example/Kavrelo Setup.exe") << true << false << 0;
    // clang-format on
}

void TestUpdateForm::addressClickOpensBrowser()
{
    QFETCH(QString, url);
    QFETCH(bool, browserStarts);
    QFETCH(bool, handedOver);
    QFETCH(int, quitCount);
    this->browserStarts = browserStarts;
    auto form = offeringForm(url);
    QVERIFY(form);
    auto *box = form->findChild<QTextBrowser *>(QStringLiteral("textBrowserDownloadUrl"));
    // A right click hands nothing to the browser. Only a left click does.
    QTest::mouseClick(box->viewport(), Qt::RightButton, {}, QPoint(5, 5));
    QVERIFY(browserUrls.isEmpty());
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(browserUrls, handedOver ? QStringList{url} : QStringList{});
    // An address that can't be used says so instead of doing nothing.
    QCOMPARE(messages->texts(), handedOver
                                    ? QStringList()
                                    : QStringList{QString::fromStdString(msgUpdateDownloadFailed)});
    // The quit follows after its short test delay; a loaded machine may need longer.
    if (quitCount > 0) {
        QTRY_COMPARE(quits, quitCount);
        // A second quit scheduled with the first would come before a wait of the quit delay (init).
        QObject clock;
        bool waited = false;
        QTimer::singleShot(50, &clock, [&] { waited = true; });
        QTRY_VERIFY(waited);
    } else {
        // Without a quit to wait for, the form is not busy once the click is handled.
        QVERIFY(!form->isBusy()); // no quit pending
    }
    // This is checked after the extra wait, so it also catches a second quit.
    QCOMPARE(quits, quitCount);
}

void TestUpdateForm::busyWhileDownloadingOrInMessageBox()
{
    // The one-second sleep keeps the tool running long enough to observe the busy state.
    writeTool("sleep 1\nexit 2\n");
    auto form = offeringForm(QStringLiteral("https://dl.example/KavreloSetup.exe"));
    QVERIFY(form);
    QVERIFY(!form->isBusy());
    bool busyInBox = false;
    // The hook runs while the failure message box is open and records whether the form still
    // reports busy at that moment.
    messages->setDuringBox([&](const vorn::MessageRequest &) { busyInBox = form->isBusy(); });
    form->downloadSoftFile();
    QVERIFY(form->isBusy());
    // The timeout covers the tool's one-second sleep.
    QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 1, 5000);
    QVERIFY(busyInBox);
    // The form stops being busy once the message box has closed.
    QVERIFY(!form->isBusy());
}

QTEST_MAIN(TestUpdateForm)
#include "tst_updateform.moc"
