/*
 * Drives PollingReportForm through its whole life against a seeded service or a scripted local
 * server. The cases cover polling the task endpoint, the waiting text, the download, unzip and
 * Word export steps run by external tools, the problem list, the reply limit, and ending a run
 * midway. Each case points the global apiRootUrl at the signed-in test service or at its own
 * TestServer. init() fixes the program folder, desktop opener and poll interval, and cleanup()
 * restores them. Results are read from outside the form: the stacked page index, the step label,
 * recorded messages, spied signals, requests the server saw, and files under raw_reports and
 * reports.
 */
#include "analyzeproblemform.h"
#include "constants.h"
#include "customtitlebar.h"
#include "desktop.h"
#include "docxtext.h"
#include "helpers.h"
#include "logrecorder.h"
#include "messagerecorder.h"
#include "pollingreportform.h"
#include "reporttools.h"
#include "seededtask.h"
#include "session.h"
#include "signedinsession.h"
#include "tempworkdir.h"
#include "testserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTextCodec>
#include <QtTest>

#include <csignal>
#include <memory>
#include <set>

using vorn::text;

using servicetest::json;
using Package = kservice::AnalysisScenario::Package;

using Entries = QList<QPair<QString, QByteArray>>;

// Registered so Package and Entries can serve as data-table columns read back with QFETCH.
Q_DECLARE_METATYPE(Package)
Q_DECLARE_METATYPE(Entries)

namespace {

// Upper bound for waits that span the whole external-tool pipeline; other QTRY waits use the
// shorter default.
constexpr int pipelineTimeoutMs = 90000;

// Problem lists are searched among top-level widgets rather than among the form's children, so a
// case can count them after the form has closed.
QList<AnalyzeProblemForm *> problemLists()
{
    QList<AnalyzeProblemForm *> found;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *list = qobject_cast<AnalyzeProblemForm *>(window))
            found << list;
    return found;
}

// Returns an empty array when the file cannot be opened, so a pid file not yet written reads the
// same as an empty one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Index of the form's stacked widget; the cases treat 0 as the waiting page and 1 as the finished
// report page. This helper and stepText find children by object name, so they depend on the names
// used in the form's UI.
int page(PollingReportForm &form)
{
    return form.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))->currentIndex();
}

QString stepText(PollingReportForm &form)
{
    return form.findChild<QLabel *>(QStringLiteral("label"))->text();
}

// Builds one task reply body. The cases pass 50 for a running task and 100 plus an attachment
// address for a finished one. Problems start as an empty array; cases that need problems edit the
// parsed JSON. The password matches the one the cases give writeZip.
std::string taskReply(const std::string &id, int state, const std::string &attachment = {})
{
    return json{{"id", id},
                {"state", state},
                {"result_attachment", attachment},
                {"attachment_password", "pw"},
                {"problems", json::array()}}
        .dump();
}

} // namespace

// Each private slot is one QtTest case run between init() and cleanup(); every *_data slot
// supplies the rows its partner runs once each.
class TestPollingReportForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void firstPollAtOnceOnTheTaskPath_data();
    void firstPollAtOnceOnTheTaskPath();
    void waitingDots();
    void seededTaskBecomesWordReport();
    void webFormatOnlyTellsItIsClosed();
    void problemsCloseTheForm();
    void duplicateProblemsOpenOneList();
    void replyLimit_data();
    void replyLimit();
    void duplicateReadyStartsOnePipeline();
    void failingStepStopsOnWaitingPage_data();
    void failingStepStopsOnWaitingPage();
    void packageEntriesOutsideTheTaskFolder_data();
    void packageEntriesOutsideTheTaskFolder();
    void packageSavedUnderTheTasksName_data();
    void packageSavedUnderTheTasksName();
    void unsafeTaskIdNeverReachesAPath_data();
    void unsafeTaskIdNeverReachesAPath();
    void endedWhileAStepRuns_data();
    void endedWhileAStepRuns();
    void destroyedDuringTheClientsOwnDownload();
    void reportFolderThatCannotOpenIsNamed();

private:
    // Helpers over the shared session and program folder; linkTools and writeTool report failure
    // through QVERIFY.
    std::string seededTask(const kservice::AnalysisScenario &scenario);
    std::unique_ptr<PollingReportForm> pollingForm(const std::string &taskId);
    void linkTools(const std::set<std::string> &left);
    void writeTool(const std::string &toolName, const QByteArray &body);

    // Created once for the whole run and shared by every case; it supplies seeded tasks, the
    // token, and the API root that init() restores.
    std::unique_ptr<servicetest::SignedInSession> session;
    // A fresh temporary folder per case; programFolder lives inside it, so resetting it in
    // cleanup() discards every file the case wrote.
    std::unique_ptr<testing::TempWorkDir> work;
    // Captures the messages shown during one case so cases can compare their count and texts.
    std::unique_ptr<testing::MessageRecorder> messages;
    QString programFolder;
    // Paths or URLs the form asked the desktop to open, filled by the opener installed in init().
    QStringList opened;
};

void TestPollingReportForm::initTestCase()
{
    // Paths travel to the tools in the local 8-bit encoding, which the tools read as UTF-8.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    // One signed-in session serves all cases and is released only in cleanupTestCase.
    session = std::make_unique<servicetest::SignedInSession>();
}

void TestPollingReportForm::cleanupTestCase()
{
    session.reset();
}

void TestPollingReportForm::init()
{
    // Cases that start a TestServer overwrite the global apiRootUrl, so each case begins by
    // pointing it back at the seeded service.
    apiRootUrl = session->service().service().apiUrl();
    work = std::make_unique<testing::TempWorkDir>();
    messages = std::make_unique<testing::MessageRecorder>();
    // A blank in the program's folder must not split an argument.
    programFolder = work->filePath(QStringLiteral("Kavrelo 客户端"));
    // The tools subfolder is created before any case links or writes tools into it.
    QDir().mkpath(programFolder + QStringLiteral("/tools"));
    vorn::setProgramFolder(programFolder);
    opened.clear();
    // Records the local path, or the URL text for non-file URLs, and reports success, so nothing
    // really opens and cases can compare what would have been opened.
    vorn::setDesktopOpener([this](const QUrl &url) {
        opened << (url.isLocalFile() ? url.toLocalFile() : url.toString());
        return true;
    });
    // A 50 ms interval keeps seeded cases short. Cases that drive each poll by hand with
    // startPolling() raise it to an hour, so no timer-driven poll slips in between.
    PollingReportForm::setPollIntervalForTesting(50);
}

void TestPollingReportForm::cleanup()
{
    // Puts back the production interval and clears the global opener and program folder, so one
    // case's settings never leak into the next.
    PollingReportForm::setPollIntervalForTesting(PollingReportForm::pollIntervalMs);
    vorn::setDesktopOpener({});
    vorn::setProgramFolder({});
    // Service test hooks are switched off after every case, whichever case turned them on.
    session->service().service().setTestHooksEnabled(false);
    messages.reset();
    work.reset();
}

void TestPollingReportForm::linkTools(const std::set<std::string> &left)
{
    // left names tools to leave out of the links; the rest of the report tools are linked into
    // programFolder.
    QVERIFY(testing::linkReportTools(programFolder, left));
}

void TestPollingReportForm::writeTool(const std::string &toolName, const QByteArray &body)
{
    // Writes a shell script under the given tool name, standing in for the real tool.
    QVERIFY(testing::writeShellTool(programFolder, toolName, body));
}

std::string TestPollingReportForm::seededTask(const kservice::AnalysisScenario &scenario)
{
    // Asks the signed-in service to create a task that follows the scenario and returns its id.
    return testing::seededTask(session->service(), session->token(), scenario);
}

// The form is shown because later checks rely on it being visible until it closes; the caller owns
// it through the unique_ptr.
std::unique_ptr<PollingReportForm> TestPollingReportForm::pollingForm(const std::string &taskId)
{
    auto form = std::make_unique<PollingReportForm>();
    form->setAnalyzeActionId(text(taskId));
    form->show();
    return form;
}

void TestPollingReportForm::firstPollAtOnceOnTheTaskPath_data()
{
    // clang-format off
    QTest::addColumn<QString>("id");
    // Both ids must yield the same request path with exactly one trailing slash.
    QTest::newRow("plain id gets its slash") << "a1b2";
    QTest::newRow("id with its slash gets no second") << "a1b2/";
    // clang-format on
}

// With an hour's interval, a reply within the QTRY timeout shows that startPolling() sends its
// first request at once, with "Token " plus apiToken as authorization.
void TestPollingReportForm::firstPollAtOnceOnTheTaskPath()
{
    QFETCH(QString, id);
    testing::TestServer server;
    apiRootUrl = server.baseUrl();
    server.reply("GET", "/analyze-action-list/a1b2/", {200, taskReply("a1b2", 50)});
    PollingReportForm::setPollIntervalForTesting(3600000);
    PollingReportForm form;
    form.setAnalyzeActionId(id);
    form.startPolling();
    QTRY_COMPARE(form.replyCounter(), 1);
    const auto requests = server.requests();
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests[0].target, std::string("/analyze-action-list/a1b2/"));
    QCOMPARE(requests[0].header("authorization"), "Token " + apiToken);
}

// Each reply adds one dot to the waiting text. Two dots after the first reply grow to five, then
// wrap to one: replies 1 to 6 give "..", "...", "....", ".....", ".", "..".
void TestPollingReportForm::waitingDots()
{
    testing::TestServer server;
    apiRootUrl = server.baseUrl();
    server.reply("GET", "/analyze-action-list/a1b2/", {200, taskReply("a1b2", 50)});
    PollingReportForm::setPollIntervalForTesting(3600000);
    PollingReportForm form;
    form.setAnalyzeActionId(QStringLiteral("a1b2"));
    const QString waiting = text(msgGeneratingReport);
    const QStringList expected{"..", "...", "....", ".....", ".", ".."};
    for (int replies = 1; replies <= expected.size(); ++replies) {
        form.startPolling();
        QTRY_COMPARE(form.replyCounter(), replies);
        QCOMPARE(stepText(form), waiting + expected[replies - 1]);
    }
}

// End to end with every tool linked. The seeded task turns ready on its third poll. The package
// goes to raw_reports/<id>/<id>.zip and is unpacked under raw_reports/<id>/unpacked/<id>. The Word
// document goes to reports/<id>, and the form then shows page 1 with the ready title and an empty
// step label.
void TestPollingReportForm::seededTaskBecomesWordReport()
{
    linkTools({});
    kservice::AnalysisScenario scenario;
    scenario.readyAfterPolls = 3;
    const std::string id = seededTask(scenario);
    QCOMPARE(id.size(), std::size_t(32));
    auto form = pollingForm(id);
    form->startPolling();
    // Stops waiting once the form finishes or shows any message, so a failed step ends the wait
    // early and the next check names the message.
    QTRY_VERIFY_WITH_TIMEOUT(page(*form) == 1 || messages->count() > 0, pipelineTimeoutMs);
    QCOMPARE(messages->texts(), QStringList());
    // Polls do not wait for each other: on a slow machine one more may have been in flight.
    QVERIFY(form->replyCounter() >= 3);

    const QString tid = text(id);
    const QString raw = programFolder + QStringLiteral("/raw_reports/") + tid;
    const QString reports = programFolder + QStringLiteral("/reports/") + tid;
    QCOMPARE(form->rawFolderPath(), raw);
    QCOMPARE(form->reportFolderPath(), reports);
    QVERIFY(QFile::exists(raw + QStringLiteral("/") + tid + QStringLiteral(".zip")));
    // Unpacked into a folder of the task's own.
    const QString unpacked = raw + QStringLiteral("/unpacked/") + tid;
    QVERIFY(QFile::exists(unpacked + QStringLiteral("/manifest.json")));
    QVERIFY(QFile::exists(unpacked + QStringLiteral("/report.json")));
    // The unpacked folder holds nothing but the task's own folder.
    QCOMPARE(QDir(raw + QStringLiteral("/unpacked"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{tid});
    const QString document = reports + QStringLiteral("/分析报告.docx");
    // The document must be a real docx: a zip holding word/document.xml with at least one
    // paragraph.
    QVERIFY(testing::zipEntries(document).contains(QStringLiteral("word/document.xml")));
    QVERIFY(!testing::docxParagraphs(document).isEmpty());
    QCOMPARE(form->findChild<CustomTitleBar *>(QStringLiteral("customTitleBar"))->title(),
             text(titleReportReady));
    QCOMPARE(stepText(*form), QString());

    // Open hands the report folder to the desktop opener and leaves the form up; only the close
    // button hides it.
    form->findChild<QPushButton *>(QStringLiteral("btnOpen"))->click();
    QCOMPARE(opened, QStringList{reports});
    QVERIFY(form->isVisible());
    form->findChild<QPushButton *>(QStringLiteral("btnClose"))->click();
    QVERIFY(!form->isVisible());
}

// With the web format chosen, Open shows only the unavailable message and opens nothing; no task
// or polling is involved.
void TestPollingReportForm::webFormatOnlyTellsItIsClosed()
{
    PollingReportForm form;
    form.findChild<QRadioButton *>(QStringLiteral("radioBtnWeb"))->setChecked(true);
    form.findChild<QPushButton *>(QStringLiteral("btnOpen"))->click();
    QCOMPARE(messages->texts(), QStringList{text(msgWebReportUnavailable)});
    QCOMPARE(opened, QStringList());
}

// The scenario never turns ready (-1) and reports a problem on the second poll. The form must hide
// after two replies and open exactly one problem list with one row, with no download and no
// message.
void TestPollingReportForm::problemsCloseTheForm()
{
    linkTools({});
    kservice::AnalysisScenario scenario;
    scenario.readyAfterPolls = -1;
    scenario.problemsAfterPolls = 2;
    // Long enough that no third poll is out when the second reply comes, on a slow build too.
    PollingReportForm::setPollIntervalForTesting(1000);
    auto form = pollingForm(seededTask(scenario));
    QSignalSpy downloads(form.get(), &PollingReportForm::signalDownloadFile);
    form->startPolling();
    QTRY_VERIFY(!form->isVisible());
    QCOMPARE(form->replyCounter(), 2);
    const auto lists = problemLists();
    QCOMPARE(lists.size(), 1);
    QVERIFY(lists[0]->isVisible());
    QCOMPARE(lists[0]->findChild<QTableView *>(QStringLiteral("tableView"))->model()->rowCount(),
             1);
    // Polls still on their way when the form closed have been answered by then.
    QVERIFY(testing::waitForLaterRequest(apiRootUrl));
    QCOMPARE(downloads.count(), 0);
    QCOMPARE(messages->count(), 0);
    // The list is nobody's child: it goes when it is closed.
    QPointer<AnalyzeProblemForm> list = lists[0];
    list->close();
    QTRY_VERIFY(list.isNull());
}

// Two polls started back to back get the same problem reply; only the first opens a list, and the
// form hides.
void TestPollingReportForm::duplicateProblemsOpenOneList()
{
    testing::TestServer server;
    apiRootUrl = server.baseUrl();
    json task = json::parse(taskReply("a1b2", 80));
    task["problems"] = json::array({json{{"problem_code", 2}, {"detail", "资产不平"}}});
    server.reply("GET", "/analyze-action-list/a1b2/", {200, task.dump()});
    PollingReportForm::setPollIntervalForTesting(3600000);
    auto form = pollingForm("a1b2");
    form->startPolling();
    form->startPolling();
    QTRY_COMPARE(form->replyCounter(), 2);
    QCOMPARE(problemLists().size(), 1);
    QVERIFY(!form->isVisible());
    // The list has no parent, so the case deletes it; value(0) yields null when no list exists,
    // and deleting null does nothing.
    delete problemLists().value(0);
}

// Rows trace the 180-reply limit. With 180 running replies the timeout message comes with the
// 180th. A 500 on the 180th reply still counts toward the counter but raises no timeout, so the
// message waits for the 181st. A ready 180th reply starts one download and no timeout.
void TestPollingReportForm::replyLimit_data()
{
    // clang-format off
    QTest::addColumn<int>("failingReply");
    QTest::addColumn<int>("readyReply");
    QTest::addColumn<int>("messageAfter");
    QTest::newRow("180 running replies") << 0 << 0 << 180;
    QTest::newRow("a failed 180th reply steps over the limit") << 180 << 0 << 181;
    QTest::newRow("ready as the 180th reply") << 0 << 180 << 0;
    // clang-format on
}

// Each poll waits for its reply here, so the counter is exact.
void TestPollingReportForm::replyLimit()
{
    QFETCH(int, failingReply);
    QFETCH(int, readyReply);
    QFETCH(int, messageAfter);
    testing::TestServer server;
    apiRootUrl = server.baseUrl();
    int served = 0;
    // Each poll is numbered by served; only the task path is answered, and the row's numbers pick
    // the failing or ready reply.
    server.setHandler([&](const testing::RecordedRequest &request) {
        if (request.path != "/analyze-action-list/a1b2/")
            return testing::ScriptedReply{404, "{}"};
        ++served;
        if (served == failingReply)
            return testing::ScriptedReply{500, "\"busy\""};
        if (served == readyReply)
            return testing::ScriptedReply{200,
                                          taskReply("a1b2", 100, server.baseUrl() + "a1b2.zip")};
        return testing::ScriptedReply{200, taskReply("a1b2", 50)};
    });
    PollingReportForm::setPollIntervalForTesting(3600000);
    auto form = pollingForm("a1b2");
    QSignalSpy downloads(form.get(), &PollingReportForm::signalDownloadFile);
    // The loop runs to 180 for the first and third rows and to 181 for the second.
    const int last = std::max({messageAfter, readyReply, 180});
    for (int reply = 1; reply <= last; ++reply) {
        form->startPolling();
        // On the reply that should time out, the counter is not checked, since timing out resets
        // it to zero, as checked after the loop.
        if (reply == messageAfter) {
            QTRY_COMPARE(messages->count(), 1);
        } else {
            QTRY_COMPARE(form->replyCounter(), reply);
            QVERIFY2(form->isVisible(), qPrintable(QString::number(reply)));
            // From the 180th reply on, the ready row's pipeline may already have shown a message
            // of its own, so messages must be empty only before that.
            if (reply < 180)
                QCOMPARE(messages->count(), 0);
        }
    }
    if (messageAfter) {
        QCOMPARE(messages->texts(), QStringList{text(msgAnalysisTimeout)});
        QVERIFY(!form->isVisible());
        QCOMPARE(form->replyCounter(), 0);
        QCOMPARE(downloads.count(), 0);
    } else {
        QCOMPARE(downloads.count(), 1);
        QVERIFY(!messages->texts().contains(text(msgAnalysisTimeout)));
    }
}

// The same ready reply arrives twice; only one pipeline may run, with one download signal and one
// package request.
void TestPollingReportForm::duplicateReadyStartsOnePipeline()
{
    testing::TestServer server;
    apiRootUrl = server.baseUrl();
    // The package is not there: no download tool, and the fallback gets a 404.
    server.reply("GET", "/analyze-action-list/a1b2/",
                 {200, taskReply("a1b2", 100, server.baseUrl() + "reports/a1b2.zip")});
    PollingReportForm::setPollIntervalForTesting(3600000);
    auto form = pollingForm("a1b2");
    QSignalSpy downloads(form.get(), &PollingReportForm::signalDownloadFile);
    form->startPolling();
    form->startPolling();
    QTRY_COMPARE(form->replyCounter(), 2);
    QTRY_COMPARE(messages->count(), 1);
    // A second pipeline's package request would have reached the server before this one.
    QVERIFY(server.waitForLaterRequest());
    QCOMPARE(downloads.count(), 1);
    QCOMPARE(messages->texts(), QStringList{text(msgReportDataDownloadFailed)});
    // A failed download leaves the form on the waiting page, showing the computed stage as its
    // last step.
    QCOMPARE(page(*form), 0);
    QCOMPARE(stepText(*form), text(msgReportStageComputed));
    // Counts requests for the package path; a second pipeline would have added one.
    std::size_t packageRequests = 0;
    for (const auto &request : server.requests())
        packageRequests += request.path == "/reports/a1b2.zip";
    QCOMPARE(packageRequests, std::size_t(1));
}

// Each row names one cause and the message and last step label it must leave. An empty message
// means the pipeline must still finish on page 1. When reportsTaken is set, reports is created as
// a plain file, so the export cannot create its folder.
void TestPollingReportForm::failingStepStopsOnWaitingPage_data()
{
    // clang-format off
    QTest::addColumn<Package>("package");
    QTest::addColumn<QString>("missingTool");
    QTest::addColumn<bool>("reportsTaken");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("lastStep");
    QTest::newRow("download tool missing, fallback works") << Package::Good << text(toolDownloadFile) << false << QString() << QString();
    QTest::newRow("package missing: fallback 404") << Package::Missing << QString() << false << text(msgReportDataDownloadFailed) << text(msgReportStageComputed);
    QTest::newRow("not a zip") << Package::NotZip << QString() << false << text(msgReportDataUnzipFailed) << text(msgReportStageUnzip);
    QTest::newRow("wrong archive password") << Package::WrongPassword << QString() << false << text(msgReportDataUnzipFailed) << text(msgReportStageUnzip);
    QTest::newRow("entries outside the task folder") << Package::OutsideFolder << QString() << false << text(msgReportDataUnzipFailed) << text(msgReportStageUnzip);
    QTest::newRow("unpack tool missing") << Package::Good << text(toolUnzip) << false << text(msgReportDataUnzipFailed) << text(msgReportStageUnzip);
    QTest::newRow("export cannot write") << Package::Good << QString() << true << text(msgExportToWordFailed) << text(msgReportStageExport);
    // clang-format on
}

void TestPollingReportForm::failingStepStopsOnWaitingPage()
{
    QFETCH(Package, package);
    QFETCH(QString, missingTool);
    QFETCH(bool, reportsTaken);
    QFETCH(QString, message);
    QFETCH(QString, lastStep);
    // An empty missingTool puts only an empty name in the set, so no real tool is left out.
    linkTools({missingTool.toStdString()});
    if (reportsTaken) {
        QFile blocker(programFolder + QStringLiteral("/reports"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    kservice::AnalysisScenario scenario;
    scenario.package = package;
    auto form = pollingForm(seededTask(scenario));
    form->startPolling();
    QTRY_VERIFY_WITH_TIMEOUT(page(*form) == 1 || messages->count() > 0, pipelineTimeoutMs);
    if (message.isEmpty()) {
        QCOMPARE(messages->texts(), QStringList());
        QCOMPARE(page(*form), 1);
        return;
    }
    // Polls still under way are answered before the messages are compared, so a late reply cannot
    // slip in after the check.
    QVERIFY(testing::waitForLaterRequest(apiRootUrl));
    QCOMPARE(messages->texts(), QStringList{message});
    QCOMPARE(page(*form), 0);
    QCOMPARE(stepText(*form), lastStep);
}

// Each package holds its own 7f3c/report.json plus an entry outside 7f3c/: a top-level file, a
// file of task 9e9e, or both in an archive without a password.
void TestPollingReportForm::packageEntriesOutsideTheTaskFolder_data()
{
    // clang-format off
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QString>("password");
    const QPair<QString, QByteArray> own{"7f3c/report.json", "{}"};
    QTest::newRow("a file beside the task folder") << Entries{own, {"stray.json", "{}"}} << "pw";
    QTest::newRow("another task's file") << Entries{own, {"9e9e/report.json", "{}"}} << "pw";
    QTest::newRow("both, not encrypted") << Entries{own, {"stray.json", "{}"}, {"9e9e/report.json", "{}"}} << "";
    // clang-format on
}

// A package whose entries are not all under "<id>/" is refused, and another task's unpacked
// files stay as they were.
void TestPollingReportForm::packageEntriesOutsideTheTaskFolder()
{
    QFETCH(Entries, entries);
    QFETCH(QString, password);
    linkTools({});
    const QString zip = work->filePath(QStringLiteral("7f3c.zip"));
    QVERIFY(testing::writeZip(zip, entries, password));
    // Another task's file is planted first, to show that refusing the package leaves it untouched.
    const QString others = programFolder + QStringLiteral("/raw_reports/9e9e");
    QVERIFY(QDir().mkpath(others));
    QFile theirs(others + QStringLiteral("/report.json"));
    QVERIFY(theirs.open(QIODevice::WriteOnly));
    theirs.write("theirs");
    theirs.close();

    testing::TestServer server;
    apiRootUrl = server.baseUrl();
    server.reply("GET", "/analyze-action-list/7f3c/",
                 {200, taskReply("7f3c", 100, server.baseUrl() + "7f3c.zip")});
    server.reply("GET", "/7f3c.zip", {200, fileBytes(zip).toStdString(), "application/zip"});
    PollingReportForm::setPollIntervalForTesting(3600000);
    auto form = pollingForm("7f3c");
    QSignalSpy exports(form.get(), &PollingReportForm::signalExportToWord);
    form->startPolling();
    QTRY_VERIFY_WITH_TIMEOUT(messages->count() > 0, pipelineTimeoutMs);
    QCOMPARE(messages->texts(), QStringList{text(msgReportDataUnzipFailed)});
    QCOMPARE(exports.count(), 0);
    QCOMPARE(stepText(*form), text(msgReportStageUnzip));
    QCOMPARE(fileBytes(others + QStringLiteral("/report.json")), QByteArray("theirs"));
    QCOMPARE(QDir(others).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("report.json")});
    // After refusal raw_reports holds just the two task folders, and the task's own folder keeps
    // only the downloaded zip, with no unpacked folder.
    QCOMPARE(QDir(programFolder + QStringLiteral("/raw_reports"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("7f3c"), QStringLiteral("9e9e")}));
    QCOMPARE(QDir(programFolder + QStringLiteral("/raw_reports/7f3c"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("7f3c.zip")});
}

// Package addresses whose last part is a query holding "../", a script name, or another task's
// zip; none of them may decide the saved file's name.
void TestPollingReportForm::packageSavedUnderTheTasksName_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("named by its query") << QByteArray("pkg/7f3c.zip?x=/../etc");
    QTest::newRow("named as a script") << QByteArray("pkg/evil.sh");
    QTest::newRow("named after another task") << QByteArray("pkg/9e9e.zip");
    // clang-format on
}

// The package is saved as "<id>.zip" in a task folder emptied first, whatever the address names:
// what is unpacked is this run's package, never one an earlier run left.
void TestPollingReportForm::packageSavedUnderTheTasksName()
{
    QFETCH(QByteArray, path);
    linkTools({});
    const QString fresh = work->filePath(QStringLiteral("fresh.zip"));
    QVERIFY(testing::writeZip(fresh, Entries{{"7f3c/report.json", "fresh"}}, "pw"));
    const QString raw = programFolder + QStringLiteral("/raw_reports/7f3c");
    QVERIFY(QDir().mkpath(raw));
    // An older package and a stray file named etc sit in the task folder before the run;
    // afterwards the first must be replaced and the second gone.
    QVERIFY(testing::writeZip(raw + QStringLiteral("/7f3c.zip"),
                              Entries{{"7f3c/report.json", "earlier"}}, "pw"));
    QFile left(raw + QStringLiteral("/etc"));
    QVERIFY(left.open(QIODevice::WriteOnly));
    left.close();

    testing::TestServer server;
    apiRootUrl = server.baseUrl();
    server.reply("GET", "/analyze-action-list/7f3c/",
                 {200, taskReply("7f3c", 100, server.baseUrl() + path.toStdString())});
    // The handler returns the fresh package bytes for any request it is given, so the address's
    // path has no bearing on the content.
    server.setHandler([bytes = fileBytes(fresh).toStdString()](const testing::RecordedRequest &) {
        return testing::ScriptedReply{200, bytes, "application/zip"};
    });
    PollingReportForm::setPollIntervalForTesting(3600000);
    auto form = pollingForm("7f3c");
    QSignalSpy unzips(form.get(), &PollingReportForm::signalUnzipFile);
    form->startPolling();
    QTRY_VERIFY_WITH_TIMEOUT(page(*form) == 1 || messages->count() > 0, pipelineTimeoutMs);
    QCOMPARE(unzips.count(), 1);
    // The unzip signal's first argument is the saved package path, which must be <id>.zip under
    // the task folder.
    QCOMPARE(unzips.at(0).at(0).toString(), raw + QStringLiteral("/7f3c.zip"));
    QCOMPARE(fileBytes(raw + QStringLiteral("/7f3c.zip")), fileBytes(fresh));
    QCOMPARE(fileBytes(raw + QStringLiteral("/unpacked/7f3c/report.json")), QByteArray("fresh"));
    // Only the package and the unpacked folder remain, so the folder was emptied before the fresh
    // package was saved.
    QCOMPARE(QDir(raw).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("7f3c.zip"), QStringLiteral("unpacked")}));
}

// Ids that are empty, one or two dots, or hold a slash or a backslash; folderSafeTaskId must
// return an empty string for each.
void TestPollingReportForm::unsafeTaskIdNeverReachesAPath_data()
{
    // clang-format off
    QTest::addColumn<QString>("id");
    QTest::newRow("empty") << "";
    QTest::newRow("one full stop") << ".";
    QTest::newRow("two full stops") << "..";
    QTest::newRow("slash inside") << "../../x";
    QTest::newRow("backslash") << "..\\x";
    // clang-format on
}

// For an id that cannot name a folder, the form shows the download-failed message and hides. It
// sends no request, emits no download signal, and creates nothing beside the tools folder.
void TestPollingReportForm::unsafeTaskIdNeverReachesAPath()
{
    QFETCH(QString, id);
    testing::TestServer server;
    apiRootUrl = server.baseUrl();
    server.setHandler([&](const testing::RecordedRequest &) {
        return testing::ScriptedReply{
            200, taskReply(id.toStdString(), 100, server.baseUrl() + "reports/x.zip")};
    });
    auto form = std::make_unique<PollingReportForm>();
    QSignalSpy downloads(form.get(), &PollingReportForm::signalDownloadFile);
    form->setAnalyzeActionId(id);
    QCOMPARE(form->folderSafeTaskId(), QString());
    form->startPolling();
    form->show();
    QTRY_COMPARE(messages->count(), 1);
    QCOMPARE(messages->texts(), QStringList{text(msgReportDataDownloadFailed)});
    QVERIFY(!form->isVisible());
    QVERIFY(server.waitForLaterRequest());
    QCOMPARE(server.requestCount(), std::size_t(0));
    QCOMPARE(downloads.count(), 0);
    QCOMPARE(QDir(work->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Kavrelo 客户端")});
    QCOMPARE(QDir(programFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("tools")});
}

// Each of the two long steps is ended both through the title bar's close button and by destroying
// the form.
void TestPollingReportForm::endedWhileAStepRuns_data()
{
    // clang-format off
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("closed"); // else destroyed
    QTest::newRow("closed during the download") << text(toolDownloadFile) << true;
    QTest::newRow("closed during the export") << text(toolExportToWord) << true;
    QTest::newRow("destroyed during the download") << text(toolDownloadFile) << false;
    QTest::newRow("destroyed during the export") << text(toolExportToWord) << false;
    // clang-format on
}

// The user closes the form, or a new analysis replaces it: the running tool is ended instead of
// waited for, no later step runs, and what the unfinished report left is removed.
void TestPollingReportForm::endedWhileAStepRuns()
{
    QFETCH(QString, step);
    QFETCH(bool, closed);
    const QString pidFile = programFolder + QStringLiteral("/tool.pid");
    // The tool under test is left out of the links and then written as a script. The script puts a
    // partial file in the folder given as its fourth argument, records its pid, and replaces
    // itself with a two-minute sleep.
    linkTools({step.toStdString()});
    // Both tools take the output folder as their fourth argument.
    writeTool(step.toStdString(), "mkdir -p \"$4\" && echo partial > \"$4/part\"\necho $$ > \"" +
                                      pidFile.toUtf8() + "\"\nexec sleep 120\n");
    testing::TestServer server;
    std::string id = "a1b2";
    // The download case needs a task that is ready at once with an address for the download tool;
    // the export case uses a seeded task so the download and unzip really succeed first.
    if (step == text(toolDownloadFile)) {
        apiRootUrl = server.baseUrl();
        server.reply("GET", "/analyze-action-list/a1b2/",
                     {200, taskReply(id, 100, server.baseUrl() + "a1b2.zip")});
    } else {
        id = seededTask({});
    }
    auto form = pollingForm(id);
    QSignalSpy laterSteps(form.get(), &PollingReportForm::signalUnzipFile);
    QSignalSpy exports(form.get(), &PollingReportForm::signalExportToWord);
    form->startPolling();
    // A pid in the file means the script is running, so the step is under way.
    QTRY_VERIFY_WITH_TIMEOUT(!fileBytes(pidFile).trimmed().isEmpty(), pipelineTimeoutMs);
    const pid_t pid = fileBytes(pidFile).trimmed().toInt();
    // kill with signal 0 sends nothing and only checks that the process still exists.
    QVERIFY(pid > 0 && ::kill(pid, 0) == 0);
    const QString raw = programFolder + QStringLiteral("/raw_reports/") + text(id);
    const QString reports = programFolder + QStringLiteral("/reports/") + text(id);
    // The download tool writes into a folder of its own inside the task's.
    QVERIFY(QDirIterator(step == text(toolDownloadFile) ? raw : reports, {QStringLiteral("part")},
                         QDir::Files | QDir::Hidden, QDirIterator::Subdirectories)
                .hasNext());
    // Exports counted so far; ending the form must not add another.
    const int exportsBefore = exports.count();

    if (closed)
        form->findChild<CustomTitleBar *>(QStringLiteral("customTitleBar"))
            ->findChild<QPushButton *>(QStringLiteral("btnClose"))
            ->click();
    else
        form.reset();
    // Ended on its thread, not waited for (it would sleep two minutes), and reaped there; the
    // folders go once it has ended, after anything the run could still have answered.
    QTRY_VERIFY(::kill(pid, 0) != 0);
    QTRY_VERIFY(!QFileInfo::exists(raw));
    QTRY_VERIFY(!QFileInfo::exists(reports));
    QCOMPARE(messages->count(), 0);
    // Only a closed form can still be inspected: it is hidden, back on the waiting page, and in
    // the download case no unzip follows.
    if (closed) {
        QVERIFY(!form->isVisible());
        QCOMPARE(page(*form), 0);
        QCOMPARE(exports.count(), exportsBefore);
        if (step == text(toolDownloadFile))
            QCOMPARE(laterSteps.count(), 0);
    }
}

// The download tool fails, so the client fetches the report file itself from an address that
// never answers; the form goes meanwhile.
void TestPollingReportForm::destroyedDuringTheClientsOwnDownload()
{
    // The download tool is left out of the links and replaced by one that fails at once, sending
    // the form to its own download from a server that never answers.
    linkTools({toolDownloadFile});
    writeTool(toolDownloadFile, "exit 1\n");
    testing::SilentServer silent;
    testing::TestServer server;
    apiRootUrl = server.baseUrl();
    server.reply("GET", "/analyze-action-list/a1b2/",
                 {200, taskReply("a1b2", 100, silent.baseUrl() + "a1b2.zip")});
    testing::LogRecorder log;
    auto form = pollingForm("a1b2");
    form->startPolling();
    // Exactly one such log line shows the client's own download has begun.
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("the second time using qt code")) == 1,
                             pipelineTimeoutMs);
    const QString raw = programFolder + QStringLiteral("/raw_reports/a1b2");
    // The task folder exists while the download hangs, so its later removal is observable.
    QTRY_VERIFY(QFileInfo::exists(raw));

    form.reset();
    // Ended, not waited for (the client's own limit is ten minutes).
    QTRY_COMPARE(log.count(QStringLiteral("the report form went")), 1);
    // Removed once the threads have ended, after anything they could still have answered.
    QTRY_VERIFY(!QFileInfo::exists(raw));
    QCOMPARE(messages->count(), 0);
}

void TestPollingReportForm::reportFolderThatCannotOpenIsNamed()
{
    // Overrides the recording opener from init() with one that always fails; cleanup() clears it.
    vorn::setDesktopOpener([](const QUrl &) { return false; });
    linkTools({});
    const std::string id = seededTask({});
    auto form = pollingForm(id);
    form->startPolling();
    QTRY_VERIFY_WITH_TIMEOUT(page(*form) == 1 || messages->count() > 0, pipelineTimeoutMs);
    form->findChild<QPushButton *>(QStringLiteral("btnOpen"))->click();
    // The message names the report folder in native separators, and the form stays open after the
    // failure.
    QCOMPARE(messages->texts(),
             QStringList{
                 QStringLiteral("无法打开分析报告所在的文件夹 ") +
                 QDir::toNativeSeparators(programFolder + QStringLiteral("/reports/") + text(id))});
    QVERIFY(form->isVisible());
}

// Creates the application object the widgets need and runs every private slot in declaration
// order.
QTEST_MAIN(TestPollingReportForm)
#include "tst_pollingreportform.moc"
