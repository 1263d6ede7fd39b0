/*
 * Exercises MainWindow end to end: construction, automatic sign-in, sign-out, every menu action
 * and page button, web links, navigation, menu bar drawing and the periodic update check. Each
 * test builds a fresh window over a ScriptedSession whose server answers only what the test
 * scripts, while the shared sign-in state (isLoggedIn, userName, apiToken) is set directly by
 * signIn instead of through the server. Forms the window opens are found among the application's
 * top-level widgets by class, and QPointer checks show whether a second press deleted and replaced
 * the earlier form. init pushes the update check an hour away and cleanup restores the real
 * timings, so only tests that shorten them see update forms.
 */
#include "analyzecommonsettingform.h"
#include "analyzesettingform.h"
#include "companyform.h"
#include "constants.h"
#include "contactform.h"
#include "desktop.h"
#include "finaindicsummaryform.h"
#include "finastattemplateform.h"
#include "loginform.h"
#include "loginhistoryform.h"
#include "mainwindow.h"
#include "registerform.h"
#include "request.h"
#include "scriptedsession.h"
#include "session.h"
#include "tempworkdir.h"
#include "updateform.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Collects every top-level widget of the given class, visible or hidden, in the order QApplication
// lists them.
template<typename Form> QList<Form *> topLevels()
{
    QList<Form *> forms;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *form = qobject_cast<Form *>(widget))
            forms << form;
    }
    return forms;
}

// Returns null both when no form of the class exists and when there are several, so a non-null
// result also proves there is exactly one.
template<typename Form> Form *onlyTopLevel()
{
    const QList<Form *> forms = topLevels<Form>();
    return forms.size() == 1 ? forms.first() : nullptr;
}

QString btnUserText(MainWindow &window)
{
    return window.findChild<QPushButton *>(QStringLiteral("btnUser"))->text();
}

// Clicks a button or triggers an action of the window by its object name.
void activate(MainWindow &window, const QString &name)
{
    // Actions are looked up first, so a name shared by an action and a button triggers the action.
    if (auto *action = window.findChild<QAction *>(name))
        action->trigger();
    else if (auto *button = window.findChild<QAbstractButton *>(name))
        button->click();
    else
        QFAIL(qPrintable(QStringLiteral("no entry named ") + name));
}

// A one-result release page with version "9.0.0", used where the first update check must find a
// newer release and show its form.
const std::string newerRelease =
    R"({"count":1,"results":[{"version":"9.0.0","intro":"","publish_time":"2026-03-01T08:30:00Z",)"
    R"("download_url":"https://dl.example/KavreloSetup.exe"}]})";

// The window's periodic update check: the one repeating timer it owns.
QTimer *periodicCheckTimer(MainWindow &window)
{
    // Only direct children are searched and single-shot or stopped timers are skipped, so a
    // one-off first-check timer is never returned; with no match qFatal ends the whole test run.
    for (QTimer *timer : window.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        if (!timer->isSingleShot() && timer->isActive())
            return timer;
    qFatal("no periodic update check");
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void constructionOrder();
    void automaticSignInGreetsAndRecordsHistory();
    void historyPostResentTwiceThenReported();
    void signOutClearsRememberedAccount_data();
    void signOutClearsRememberedAccount();
    void serviceEntriesAskForSignIn_data();
    void serviceEntriesAskForSignIn();
    void entriesWithoutSignIn_data();
    void entriesWithoutSignIn();
    void openingAgainReplacesTheForm();
    void webPagesOpenOrShowTheAddress_data();
    void webPagesOpenOrShowTheAddress();
    void chapterIndexByActionName_data();
    void chapterIndexByActionName();
    void pageEntriesTriggerTheirAction_data();
    void pageEntriesTriggerTheirAction();
    void signedInModulesNotFinished_data();
    void signedInModulesNotFinished();
    void packageEntryOpensThePackageList();
    void templateEntriesOpenTheTemplateList_data();
    void templateEntriesOpenTheTemplateList();
    void analysisEntriesOpenTheWizard_data();
    void analysisEntriesOpenTheWizard();
    void settingsEntryOpensTheCommonSettings();
    void companyEntriesOpenTheCompanyList_data();
    void companyEntriesOpenTheCompanyList();
    void navigationShowsPage();
    void menuBarShowsItsTitles();
    void updateCheckAfterStartAndPeriodically();
    void periodicCheckKeepsDownloadingForm();
    void periodicCheckKeepsFormInMessageBox();

private:
    void signIn(MainWindow &window);

    std::unique_ptr<testing::TempWorkDir> work;
    std::unique_ptr<testing::ScriptedSession> session;
    testing::TestServer *server = nullptr;
    testing::MessageRecorder *messages = nullptr;
};

void TestMainWindow::init()
{
    work = std::make_unique<testing::TempWorkDir>();
    session = std::make_unique<testing::ScriptedSession>();
    server = &session->server;
    messages = &session->messages;
    // Given a non-empty value so constructionOrder can show that building the window clears the
    // user name itself.
    userName = "left over";
    vorn::setRequestTransferTimeoutMs(3000);
    // Default update-check answer with no releases, so any check that does run finds nothing newer
    // and keeps its form hidden.
    server->reply("GET", "/software-info-list/", {200, R"({"count":0,"results":[]})"});
    // The update check stays out of the way unless a test shortens it.
    MainWindow::setUpdateCheckTimingsForTesting(3600000, 3600000);
    // Installs a no-op quit handler for update forms; cleanup clears it again.
    UpdateForm::setQuitHandlerForTesting([] {});
}

void TestMainWindow::cleanup()
{
    // Restores the real first-check delay and interval after each test.
    MainWindow::setUpdateCheckTimingsForTesting(MainWindow::firstUpdateCheckMs,
                                                MainWindow::updateCheckIntervalMs);
    UpdateForm::setQuitHandlerForTesting({});
    vorn::setProgramFolder({});
    session.reset();
    work.reset();
}

void TestMainWindow::signIn(MainWindow &window)
{
    // Sets the state a completed sign-in leaves, without any server traffic, so tests that need a
    // signed-in window count only their own requests.
    Q_UNUSED(window);
    isLoggedIn = true;
    vorn::setApiToken("tok-1");
    userName = "analyst";
}

void TestMainWindow::constructionOrder()
{
    MainWindow window;
    // The "left over" name from init is cleared by construction, and userId starts at -1.
    QCOMPARE(userName, std::string());
    QCOMPARE(userId, -1);
    QCOMPARE(window.windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));

    LoginForm *login = onlyTopLevel<LoginForm>();
    QVERIFY(login);
    QVERIFY(!login->isVisible());
    QCOMPARE(server->requestCount(), std::size_t(0)); // no remembered automatic sign-in

    // Navigation row and page both start at index 0.
    QCOMPARE(window.findChild<QListWidget *>(QStringLiteral("leftNav"))->currentRow(), 0);
    QCOMPARE(window.findChild<QTabWidget *>(QStringLiteral("allTabs"))->currentIndex(), 0);
    QCOMPARE(btnUserText(window), QStringLiteral("你好！请登录"));
    QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("pushButtonCompany"))->toolTip(),
             QString::fromStdString(apiRootUrl));
    // All six drop-down menus must be frameless, shadowless and translucent.
    for (const char *name : {"menu", "menu_2", "menu_3", "menu_4", "menu_5", "menu_6"}) {
        auto *menu = window.findChild<QMenu *>(QString::fromLatin1(name));
        QVERIFY(menu->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(menu->windowFlags() & Qt::NoDropShadowWindowHint);
        QVERIFY(menu->testAttribute(Qt::WA_TranslucentBackground));
    }
    // The first update check is an hour away here, so no update form exists yet.
    QVERIFY(topLevels<UpdateForm>().isEmpty());
}

void TestMainWindow::automaticSignInGreetsAndRecordsHistory()
{
    {
        // Scoped so the settings object is destroyed, which writes account.ini, before MainWindow
        // reads it.
        QSettings account(QStringLiteral("account.ini"), QSettings::IniFormat);
        account.setValue(QStringLiteral("account/user"), QStringLiteral("analyst"));
        account.setValue(QStringLiteral("account/password"), QString());
        account.setValue(QStringLiteral("account/auto"), true);
    }
    // The three replies a sign-in goes through: login token, user details, then the history
    // record.
    server->reply("POST", "/user/login/", {200, R"({"token":"tok-42"})"});
    server->reply("GET", "/user-extra-info/", {200, R"({"username":"分析师","user_id":12})"});
    server->reply("POST", "/login-history-list/", {201, R"({"vorn_version":"3.1.7"})"});

    MainWindow window;
    // The sign-in ran with the form hidden; the greeting follows the replies.
    QVERIFY(!onlyTopLevel<LoginForm>()->isVisible());
    QCOMPARE(btnUserText(window), QStringLiteral("你好！请登录"));
    QTRY_COMPARE(btnUserText(window), QStringLiteral("你好！分析师"));
    // Exactly three requests, in order: login, user details and history.
    QTRY_COMPARE(server->requestCount(), std::size_t(3));
    const auto requests = server->requests();
    QCOMPARE(requests.at(0).path, std::string("/user/login/"));
    QCOMPARE(requests.at(1).path, std::string("/user-extra-info/"));
    const testing::RecordedRequest &history = requests.at(2);
    QCOMPARE(history.method, std::string("POST"));
    QCOMPARE(history.path, std::string("/login-history-list/"));
    // The history post carries the token from the login reply, not one set by the test.
    QCOMPARE(history.header("authorization"), std::string("Token tok-42"));
    QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(history.body)).object(),
             (QJsonObject{{QStringLiteral("vorn_version"), QStringLiteral("3.1.7")}}));
    QVERIFY(!onlyTopLevel<LoginForm>()->isVisible());
    QCOMPARE(messages->count(), 0);
}

void TestMainWindow::historyPostResentTwiceThenReported()
{
    // Every history post fails with status 500 until a later reply for the same route overrides
    // this.
    server->reply("POST", "/login-history-list/", {500, "{}"});
    MainWindow window;
    signIn(window);
    LoginForm *login = onlyTopLevel<LoginForm>();
    // Emitting the sign-in form's signal starts one history post, as a completed sign-in would.
    emit login->createNewLoginHistorySignal();
    QCOMPARE(btnUserText(window), QStringLiteral("你好！analyst"));
    QTRY_COMPARE(messages->count(), 1);
    // One post plus two re-sends: three failures before the single network-error message.
    QCOMPARE(server->requestCount(), std::size_t(3));
    QCOMPARE(messages->texts().first(), QString::fromStdString(msgNetworkError));
    // Gives a further re-send time to come; the unchanged count shows none does, and the failure
    // leaves the user signed in.
    QVERIFY(server->waitForLaterRequest());
    QCOMPARE(server->requestCount(), std::size_t(3));
    QVERIFY(isLoggedIn);
    QCOMPARE(btnUserText(window), QStringLiteral("你好！analyst"));

    // The counter stays at 2 after a final failure: the next failure is reported at once.
    emit login->createNewLoginHistorySignal();
    QTRY_COMPARE(messages->count(), 2);
    // Only one post this time, reported straight away.
    QCOMPARE(server->requestCount(), std::size_t(4));

    // A success sets it back, so later failures are re-sent again.
    server->reply("POST", "/login-history-list/", {201, "{}"});
    emit login->createNewLoginHistorySignal();
    // One request more than the 4 before, and no message.
    QTRY_COMPARE(server->requestCount(), std::size_t(5));
    server->reply("POST", "/login-history-list/", {500, "{}"});
    emit login->createNewLoginHistorySignal();
    QTRY_COMPARE(messages->count(), 3);
    // 8 is 5 plus this post and its two re-sends, with one message for all three.
    QCOMPARE(server->requestCount(), std::size_t(8));
}

void TestMainWindow::signOutClearsRememberedAccount_data()
{
    // clang-format off
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("expectedUser");
    QTest::newRow("signed in") << true << QStringLiteral("analyst");
    QTest::newRow("chinese user name") << true << QStringLiteral("张三丰");
    // With nobody signed in, userName is the empty value construction leaves, so the sign-out
    // remembers an empty user, not the stored "someone".
    QTest::newRow("nobody signed in this run") << false << QString();
    // clang-format on
}

void TestMainWindow::signOutClearsRememberedAccount()
{
    QFETCH(bool, signedIn);
    QFETCH(QString, expectedUser);
    {
        // The remembered account starts with another user, a password and no automatic sign-in, so
        // each value the sign-out writes can be told from what was there.
        QSettings account(QStringLiteral("account.ini"), QSettings::IniFormat);
        account.setValue(QStringLiteral("account/user"), QStringLiteral("someone"));
        account.setValue(QStringLiteral("account/password"), QStringLiteral("cipher"));
        account.setValue(QStringLiteral("account/auto"), false);
    }
    MainWindow window;
    if (signedIn) {
        signIn(window);
        // Set after signIn so the sign-out writes this name, including the Chinese case.
        userName = expectedUser.toStdString();
        server->reply("POST", "/login-history-list/", {201, "{}"});
        emit onlyTopLevel<LoginForm>()->createNewLoginHistorySignal();
        // Answered here: a write still out would be told in a later test.
        QTRY_VERIFY(server->requestCount() == 1 && !vorn::writeOut(onlyTopLevel<LoginForm>()));
    }
    LoginForm *login = onlyTopLevel<LoginForm>();
    auto *password = login->findChild<QLineEdit *>(QStringLiteral("editPassword"));
    // A typed password and a ticked automatic box on the open form must both be cleared by the
    // sign-out.
    password->setText(QStringLiteral("typed secret"));
    login->findChild<QCheckBox *>(QStringLiteral("loginAuto"))->setChecked(true);
    activate(window, QStringLiteral("actionLogout"));
    QVERIFY(!isLoggedIn);
    // The open sign-in form holds what is remembered now: no password, no automatic sign-in.
    QCOMPARE(password->text(), QString());
    QCOMPARE(login->findChild<QLineEdit *>(QStringLiteral("editUsername"))->text(), expectedUser);
    QVERIFY(!login->isAutoLogin());
    QCOMPARE(apiToken, std::string());
    QVERIFY(messages->texts().contains(QString::fromStdString(msgSignedOut)));
    QCOMPARE(btnUserText(window), QStringLiteral("你好！请登录"));

    QSettings account(QStringLiteral("account.ini"), QSettings::IniFormat);
    // Read as UTF-8 so the Chinese user name compares equal.
    account.setIniCodec("UTF-8");
    QCOMPARE(account.value(QStringLiteral("account/user")).toString(), expectedUser);
    QCOMPARE(account.value(QStringLiteral("account/password")).toString(), QString());
    QCOMPARE(account.value(QStringLiteral("account/auto")).toBool(), false);
    {
        // The next start's sign-in form reads back what the sign-out wrote.
        LoginForm next;
        QCOMPARE(next.findChild<QLineEdit *>(QStringLiteral("editUsername"))->text(), expectedUser);
        QCOMPARE(next.findChild<QLineEdit *>(QStringLiteral("editPassword"))->text(), QString());
        QVERIFY(!next.isAutoLogin());
    }

    // Signed out again: an entry that needs the service asks for a sign-in.
    activate(window, QStringLiteral("actionCompany"));
    QVERIFY(onlyTopLevel<LoginForm>()->isVisible());
}

void TestMainWindow::serviceEntriesAskForSignIn_data()
{
    // clang-format off
    QTest::addColumn<QString>("entry");
    // Every entry that needs the service, menu actions and page buttons alike; with nobody signed
    // in each must only show the sign-in form.
    for (const char *name : {"actionLogin",
                             "btnUser",
                             "actionLoginHistory",
                             "actionCompany",
                             "actionCompany_2",
                             "actionTemplate",
                             "actionSettings",
                             "actionFinaIndcPackage",
                             "actionAnalyse",
                             "actionProfitabilityAnalysis",
                             "actionSolvencyAnalysis",
                             "actionAssetStructureAnalysis",
                             "actionProfitAnalysis",
                             "actionCashFlowAnalysis",
                             "actionOperationalCapacityAnalysis",
                             "actionCostAnalysis",
                             "actionDuPontAnalysis",
                             "toolButtonCompany",
                             "pushButtonCompany",
                             "toolButtonCompany2",
                             "pushButtonCompany2",
                             "toolButtonTemplate",
                             "pushButtonTemplate",
                             "toolButtonFullAnalysis",
                             "btnFullAnalysis",
                             "toolButtonProfitabilityAnalysis2",
                             "btnProfitabilityAnalysis2",
                             "toolButtonCostAnalysis",
                             "btnCostAnalysis",
                             "toolButtonDuPontAnalysis",
                             "btnDuPontAnalysis"})
        QTest::newRow(name) << QString::fromLatin1(name);
    // clang-format on
}

void TestMainWindow::serviceEntriesAskForSignIn()
{
    QFETCH(QString, entry);
    MainWindow window;
    activate(window, entry);
    LoginForm *login = onlyTopLevel<LoginForm>();
    // The one sign-in form made at construction is shown application-modal; no message appears and
    // no list form is built.
    QVERIFY(login->isVisible());
    QCOMPARE(login->windowModality(), Qt::ApplicationModal);
    QCOMPARE(messages->count(), 0);
    QCOMPARE(topLevels<LoginHistoryForm>().size(), 0);
    QCOMPARE(topLevels<FinaIndicSummaryForm>().size(), 0);
    QCOMPARE(topLevels<LoginForm>().size(), 1); // never re-created
}

void TestMainWindow::entriesWithoutSignIn_data()
{
    // clang-format off
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("formClass");
    QTest::newRow("register") << QStringLiteral("actionRegister") << QStringLiteral("RegisterForm");
    QTest::newRow("contact") << QStringLiteral("actionCustomerService")
                             << QStringLiteral("ContactForm");
    QTest::newRow("update") << QStringLiteral("actionUpdate") << QStringLiteral("UpdateForm");
    // clang-format on
}

void TestMainWindow::entriesWithoutSignIn()
{
    QFETCH(QString, entry);
    QFETCH(QString, formClass);
    MainWindow window;
    activate(window, entry);
    QWidget *shown = nullptr;
    // Matched by class name text, as the data table gives the class as a string; the last match
    // wins.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (QString::fromLatin1(widget->metaObject()->className()) == formClass)
            shown = widget;
    }
    QVERIFY(shown);
    QVERIFY(shown->isVisible());
    QCOMPARE(shown->windowModality(), Qt::ApplicationModal);
    // These entries leave the sign-in form hidden.
    QVERIFY(!onlyTopLevel<LoginForm>()->isVisible());
}

void TestMainWindow::openingAgainReplacesTheForm()
{
    MainWindow window;
    signIn(window);
    server->reply("GET", "/login-history-list/", {200, "[]"});
    activate(window, QStringLiteral("actionLoginHistory"));
    QPointer<LoginHistoryForm> first = onlyTopLevel<LoginHistoryForm>();
    QVERIFY(first);
    // The second press deletes the first form, which nulls the QPointer, and builds a new one.
    activate(window, QStringLiteral("actionLoginHistory"));
    QVERIFY(first.isNull());
    QVERIFY(onlyTopLevel<LoginHistoryForm>());

    QPointer<ContactForm> contact;
    activate(window, QStringLiteral("actionCustomerService"));
    contact = onlyTopLevel<ContactForm>();
    QVERIFY(contact);
    contact->close(); // closing only hides it
    QVERIFY(contact);
    activate(window, QStringLiteral("actionCustomerService"));
    // Reopening deletes even the hidden form and shows a new one.
    QVERIFY(contact.isNull());
    QVERIFY(onlyTopLevel<ContactForm>()->isVisible());
}

void TestMainWindow::webPagesOpenOrShowTheAddress_data()
{
    const QString docs = QString::fromStdString(docsPageUrl);
    const QString about = QString::fromStdString(aboutUsPageUrl);
    const QString noBrowser = QString::fromStdString(msgNoBrowser);
    // clang-format off
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("browserTakesIt");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("user manual opens") << "actionDoc" << docs << true << QStringList();
    QTest::newRow("about us opens") << "actionAboutUs" << about << true << QStringList();
    // Without a browser the window shows msgNoBrowser with the address filled in by QString::arg;
    // with one it shows nothing.
    QTest::newRow("user manual without a browser") << "actionDoc" << docs << false << QStringList{noBrowser.arg(docs)};
    QTest::newRow("about us without a browser") << "actionAboutUs" << about << false << QStringList{noBrowser.arg(about)};
    // clang-format on
}

void TestMainWindow::webPagesOpenOrShowTheAddress()
{
    QFETCH(QString, entry);
    QFETCH(QString, address);
    QFETCH(bool, browserTakesIt);
    QFETCH(QStringList, shown);
    QList<QUrl> opened;
    // The opener records each address and reports success or failure as the row says; the previous
    // opener is kept to put back.
    const vorn::DesktopOpener previous = vorn::setDesktopOpener([&](const QUrl &url) {
        opened << url;
        return browserTakesIt;
    });
    MainWindow window;
    activate(window, entry);
    // Restored before the comparisons, so a failing check cannot leave the recording opener in
    // place for later tests.
    vorn::setDesktopOpener(previous);
    QCOMPARE(opened, QList<QUrl>{QUrl(address)});
    QCOMPARE(messages->texts(), shown);
}

void TestMainWindow::chapterIndexByActionName_data()
{
    // clang-format off
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("chapter");
    // Chapters do not follow menu order: DuPont is 6 though last in the menu, operating capacity 7
    // and cost 8. Only action names map; other names, tile buttons included, give -1.
    QTest::newRow("full report") << QStringLiteral("actionAnalyse") << 0;
    QTest::newRow("profitability") << QStringLiteral("actionProfitabilityAnalysis") << 1;
    QTest::newRow("solvency") << QStringLiteral("actionSolvencyAnalysis") << 2;
    QTest::newRow("asset structure") << QStringLiteral("actionAssetStructureAnalysis") << 3;
    QTest::newRow("profit") << QStringLiteral("actionProfitAnalysis") << 4;
    QTest::newRow("cash flow") << QStringLiteral("actionCashFlowAnalysis") << 5;
    QTest::newRow("DuPont, last in the menu") << QStringLiteral("actionDuPontAnalysis") << 6;
    QTest::newRow("operating capacity") << QStringLiteral("actionOperationalCapacityAnalysis") << 7;
    QTest::newRow("cost, no wizard") << QStringLiteral("actionCostAnalysis") << 8;
    QTest::newRow("not an analysis") << QStringLiteral("actionCompany") << -1;
    QTest::newRow("tile name") << QStringLiteral("toolButtonSolvencyAnalysis") << -1;
    // clang-format on
}

void TestMainWindow::chapterIndexByActionName()
{
    QFETCH(QString, action);
    QFETCH(int, chapter);
    QCOMPARE(MainWindow::chapterIndex(action), chapter);
}

void TestMainWindow::pageEntriesTriggerTheirAction_data()
{
    // clang-format off
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("action");
    // Every page tile, both its tool button and its push button, paired with the action it must
    // trigger.
    const std::pair<const char *, const char *> rows[] = {
        {"toolButtonProfitabilityAnalysis2", "actionProfitabilityAnalysis"},
        {"btnProfitabilityAnalysis2", "actionProfitabilityAnalysis"},
        {"toolButtonFullAnalysis", "actionAnalyse"},
        {"btnFullAnalysis", "actionAnalyse"},
        {"toolButtonProfitabilityAnalysis", "actionProfitabilityAnalysis"},
        {"btnProfitabilityAnalysis", "actionProfitabilityAnalysis"},
        {"toolButtonSolvencyAnalysis", "actionSolvencyAnalysis"},
        {"btnSolvencyAnalysis", "actionSolvencyAnalysis"},
        {"toolButtonAssetStructureAnalysis", "actionAssetStructureAnalysis"},
        {"btnAssetStructureAnalysis", "actionAssetStructureAnalysis"},
        {"toolButtonProfitAnalysis", "actionProfitAnalysis"},
        {"btnProfitAnalysis", "actionProfitAnalysis"},
        {"toolButtonCashFlowAnalysis", "actionCashFlowAnalysis"},
        {"btnCashFlowAnalysis", "actionCashFlowAnalysis"},
        {"toolButtonOperationalCapacityAnalysis", "actionOperationalCapacityAnalysis"},
        {"btnOperationalCapacityAnalysis", "actionOperationalCapacityAnalysis"},
        {"toolButtonCostAnalysis", "actionCostAnalysis"},
        {"btnCostAnalysis", "actionCostAnalysis"},
        {"toolButtonDuPontAnalysis", "actionDuPontAnalysis"},
        {"btnDuPontAnalysis", "actionDuPontAnalysis"},
    };
    for (const auto &[button, action] : rows)
        QTest::newRow(button) << QString::fromLatin1(button) << QString::fromLatin1(action);
    // clang-format on
}

void TestMainWindow::pageEntriesTriggerTheirAction()
{
    QFETCH(QString, button);
    QFETCH(QString, action);
    MainWindow window;
    signIn(window);
    // Counts the action's triggered signal, showing the click goes through the action exactly
    // once.
    QSignalSpy triggered(window.findChild<QAction *>(action), &QAction::triggered);
    window.findChild<QAbstractButton *>(button)->click();
    QCOMPARE(triggered.count(), 1);
    // Cost analysis shows only the not-finished message; any other action opens the wizard with
    // its chapter as decimal text, such as "2" for actionSolvencyAnalysis.
    if (action == QLatin1String("actionCostAnalysis")) {
        QCOMPARE(messages->texts(), QStringList{QString::fromStdString(msgModuleNotFinished)});
        QVERIFY(topLevels<AnalyzeSettingForm>().isEmpty());
    } else {
        QVERIFY(messages->texts().isEmpty());
        QCOMPARE(onlyTopLevel<AnalyzeSettingForm>()->chapters(),
                 QString::number(MainWindow::chapterIndex(action)));
    }
}

void TestMainWindow::signedInModulesNotFinished_data()
{
    // clang-format off
    QTest::addColumn<QString>("entry");
    for (const char *name : {"actionCostAnalysis"})
        QTest::newRow(name) << QString::fromLatin1(name);
    // clang-format on
}

void TestMainWindow::signedInModulesNotFinished()
{
    QFETCH(QString, entry);
    MainWindow window;
    signIn(window);
    // An equal top-level count after activation shows the entry opened no window.
    const int windowsBefore = QApplication::topLevelWidgets().size();
    activate(window, entry);
    QCOMPARE(messages->texts(), QStringList{QString::fromStdString(msgModuleNotFinished)});
    QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);
    QVERIFY(!onlyTopLevel<LoginForm>()->isVisible());
}

void TestMainWindow::packageEntryOpensThePackageList()
{
    server->reply("GET", "/fina-indic-list/", {200, R"({"count":0,"results":[]})"});
    MainWindow window;
    signIn(window);
    activate(window, QStringLiteral("actionFinaIndcPackage"));
    QPointer<FinaIndicSummaryForm> first = onlyTopLevel<FinaIndicSummaryForm>();
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QCOMPARE(first->windowModality(), Qt::ApplicationModal);
    // The opened list fetches its content once.
    QTRY_COMPARE(server->requestCount(), std::size_t(1));

    // The next press replaces the list opened before.
    activate(window, QStringLiteral("actionFinaIndcPackage"));
    // The second press deleted the first list.
    QVERIFY(first.isNull());
    QVERIFY(onlyTopLevel<FinaIndicSummaryForm>());
    QVERIFY(messages->texts().isEmpty());
}

void TestMainWindow::templateEntriesOpenTheTemplateList_data()
{
    // clang-format off
    QTest::addColumn<QString>("entry");
    for (const char *name : {"actionTemplate", "toolButtonTemplate", "pushButtonTemplate"})
        QTest::newRow(name) << QString::fromLatin1(name);
    // clang-format on
}

void TestMainWindow::analysisEntriesOpenTheWizard_data()
{
    // clang-format off
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("chapters");
    QTest::newRow("full report") << QStringLiteral("actionAnalyse") << "0";
    QTest::newRow("solvency") << QStringLiteral("actionSolvencyAnalysis") << "2";
    QTest::newRow("DuPont") << QStringLiteral("actionDuPontAnalysis") << "6";
    QTest::newRow("operating capacity tile") << QStringLiteral("toolButtonOperationalCapacityAnalysis") << "7";
    // clang-format on
}

void TestMainWindow::analysisEntriesOpenTheWizard()
{
    QFETCH(QString, entry);
    QFETCH(QString, chapters);
    MainWindow window;
    signIn(window);
    // A wizard is opened first so the test can show the entry replaces it.
    activate(window, QStringLiteral("actionAnalyse"));
    QPointer<AnalyzeSettingForm> first = onlyTopLevel<AnalyzeSettingForm>();
    QVERIFY(first);
    activate(window, entry);
    QVERIFY(first.isNull()); // the previous wizard goes
    AnalyzeSettingForm *wizard = onlyTopLevel<AnalyzeSettingForm>();
    QVERIFY(wizard->isVisible());
    QCOMPARE(wizard->windowModality(), Qt::ApplicationModal);
    // The tile toolButtonOperationalCapacityAnalysis gives "7" just like its action.
    QCOMPARE(wizard->chapters(), chapters);
    QVERIFY(messages->texts().isEmpty());
    // Opening the wizard sends no request.
    QCOMPARE(server->requestCount(), std::size_t(0));
}

void TestMainWindow::settingsEntryOpensTheCommonSettings()
{
    // Answer with currency_unit_type 1; the other fields are empty, false or placeholders.
    server->reply("GET", "/common-setting/",
                  {200, R"({"id":"s1","currency_unit_type":1,"use_thousand_separator":false,)"
                        R"("enable_compare_multiple_companies":false,"my_company_name":"",)"
                        R"("my_company_phone":"","my_company_fax":"","my_company_address":"",)"
                        R"("my_company_postcode":"","create_time":"","create_user":3})"});
    MainWindow window;
    signIn(window);
    activate(window, QStringLiteral("actionSettings"));
    AnalyzeCommonSettingForm *settings = onlyTopLevel<AnalyzeCommonSettingForm>();
    QVERIFY(settings);
    QVERIFY(settings->isVisible());
    QCOMPARE(settings->windowModality(), Qt::ApplicationModal);
    // The combo fills after the asynchronous reply, so its text is polled until it shows the unit
    // for type 1.
    QTRY_COMPARE(
        settings->findChild<QComboBox *>(QStringLiteral("comboCurrencyUnitType"))->currentText(),
        QStringLiteral("千元"));
    // The fetch carries the token set by signIn.
    QCOMPARE(server->requests().front().header("authorization"), std::string("Token tok-1"));
    QVERIFY(messages->texts().isEmpty());
}

void TestMainWindow::companyEntriesOpenTheCompanyList_data()
{
    // clang-format off
    QTest::addColumn<QString>("entry");
    for (const char *name : {"actionCompany", "actionCompany_2", "toolButtonCompany",
                             "pushButtonCompany", "toolButtonCompany2", "pushButtonCompany2"})
        QTest::newRow(name) << QString::fromLatin1(name);
    // clang-format on
}

void TestMainWindow::templateEntriesOpenTheTemplateList()
{
    QFETCH(QString, entry);
    MainWindow window;
    signIn(window);
    activate(window, entry);
    QPointer<FinaStatTemplateForm> first = onlyTopLevel<FinaStatTemplateForm>();
    // isModal is true for any modality other than NonModal.
    QVERIFY(first && first->isVisible() && first->isModal());
    QVERIFY(!messages->texts().contains(QString::fromStdString(msgModuleNotFinished)));
    // A second press replaces the list.
    activate(window, entry);
    // The second press deleted the first list.
    QVERIFY(!first);
    QVERIFY(onlyTopLevel<FinaStatTemplateForm>());
}

void TestMainWindow::companyEntriesOpenTheCompanyList()
{
    QFETCH(QString, entry);
    // Each of the three lists the company form loads gets an answer.
    server->reply("GET", "/trade-list/", {200, "[]"});
    server->reply("GET", "/stock-market-list/", {200, "[]"});
    server->reply("GET", "/company-list/", {200, R"({"count": 0, "results": []})"});
    MainWindow window;
    signIn(window);
    activate(window, entry);
    CompanyForm *first = onlyTopLevel<CompanyForm>();
    QVERIFY(first && first->isVisible());
    QVERIFY(!first->isSelectMode());
    // Three requests, with the trade list first.
    QTRY_COMPARE(server->requests().size(), std::size_t(3));
    QCOMPARE(server->requests().front().path, std::string("/trade-list/"));

    // A second press replaces the list it opened before.
    activate(window, entry);
    // A second press leaves exactly one company list, and it is shown.
    QCOMPARE(topLevels<CompanyForm>().size(), 1);
    QVERIFY(onlyTopLevel<CompanyForm>()->isVisible());
    QVERIFY(messages->texts().isEmpty());
}

void TestMainWindow::navigationShowsPage()
{
    MainWindow window;
    window.show();
    auto *nav = window.findChild<QListWidget *>(QStringLiteral("leftNav"));
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("allTabs"));
    // Rows are clicked out of order so each click moves to a different page; the page index must
    // equal the row.
    for (int row : {2, 3, 1, 0}) {
        const QRect rect = nav->visualItemRect(nav->item(row));
        QTest::mouseClick(nav->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(tabs->currentIndex(), row);
    }
    // The tabs' own bar is hidden or at most one pixel tall, leaving page switching to the list.
    QVERIFY(!tabs->tabBar()->isVisible() || tabs->tabBar()->height() <= 1);
}

void TestMainWindow::menuBarShowsItsTitles()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *bar = window.findChild<QMenuBar *>(QStringLiteral("menubar"));
    QCOMPARE(bar->actions().size(), 6);
    const QImage image = bar->grab().toImage();
    // White titles on the brand colour: a padding that leaves the text too little height makes
    // the style drop it, and the bar shows nothing but colour.
    for (QAction *menu : bar->actions()) {
        // Clipped to the grabbed image so every pixel read stays inside it.
        const QRect item = bar->actionGeometry(menu).intersected(image.rect());
        int light = 0;
        for (int y = item.top(); y <= item.bottom(); ++y) {
            for (int x = item.left(); x <= item.right(); ++x)
                light += qGray(image.pixel(x, y)) > 200 ? 1 : 0;
        }
        QVERIFY2(light > 20, qPrintable(menu->text()));
    }
}

void TestMainWindow::updateCheckAfterStartAndPeriodically()
{
    // First check after 100 ms, then every 400 ms.
    MainWindow::setUpdateCheckTimingsForTesting(100, 400);
    MainWindow window;
    // The periodic check runs when the test lets it, once: on a busy machine its 400 ms may pass
    // before the first check's form has been looked at.
    QTimer *periodic = periodicCheckTimer(window);
    QCOMPARE(periodic->interval(), 400);
    // Stopped now and made to stop itself on its next timeout, so restarting it below gives
    // exactly one periodic check.
    periodic->stop();
    connect(periodic, &QTimer::timeout, periodic, &QTimer::stop);
    QCOMPARE(topLevels<UpdateForm>().size(), 0);
    // The first check creates one update form.
    QTRY_COMPARE(topLevels<UpdateForm>().size(), 1);
    QPointer<UpdateForm> first = onlyTopLevel<UpdateForm>();
    QTRY_COMPARE(server->requestCount(), std::size_t(1));
    QVERIFY(!first->isVisible()); // up to date: the timer's form stays hidden
    // Gives a further check time to come; the count stays at 1.
    QVERIFY(server->waitForLaterRequest());
    QCOMPARE(server->requestCount(), std::size_t(1));
    QSignalSpy checks(periodic, &QTimer::timeout);
    periodic->start();
    // The periodic check deletes the earlier form and builds a new one, which sends the second
    // request.
    QTRY_VERIFY(first.isNull());
    QCOMPARE(checks.count(), 1);
    QCOMPARE(topLevels<UpdateForm>().size(), 1);
    QTRY_COMPARE(server->requestCount(), std::size_t(2));
    // Both checks go to the release list.
    QCOMPARE(server->requests().back().path, std::string("/software-info-list/"));
}

void TestMainWindow::periodicCheckKeepsDownloadingForm()
{
    const QString folder = work->filePath(QStringLiteral("program"));
    QDir().mkpath(folder + QStringLiteral("/tools"));
    QFile tool(folder + QStringLiteral("/tools/download_file.exe"));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    // The script sleeps one second then exits with status 1, so the download stays busy for about
    // a second and then ends unsuccessfully.
    tool.write("#!/bin/sh\nsleep 1\nexit 1\n");
    tool.close();
    tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Points the program at this folder, where the script sits under tools.
    vorn::setProgramFolder(folder);
    // A newer release makes the first check show its form.
    server->reply("GET", "/software-info-list/", {200, newerRelease});

    MainWindow::setUpdateCheckTimingsForTesting(50, 150);
    MainWindow window;
    QTRY_VERIFY(onlyTopLevel<UpdateForm>() && onlyTopLevel<UpdateForm>()->isVisible());
    QPointer<UpdateForm> held = onlyTopLevel<UpdateForm>();
    // Starting the download makes the form busy.
    held->downloadSoftFile();
    QVERIFY(held->isBusy());
    const std::size_t checksBefore = server->requestCount();
    QSignalSpy checks(periodicCheckTimer(window), &QTimer::timeout);
    QTRY_VERIFY(checks.count() >= 3); // several periodic checks while the tool runs
    // The busy form survives each check, and no check sends a request while it is busy.
    QVERIFY(held);
    QCOMPARE(server->requestCount(), checksBefore);
    // The unsuccessful download ends with one message, allowed up to five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 1, 5000);
    // Once the download has ended, the next check replaces the form as usual.
    QTRY_VERIFY_WITH_TIMEOUT(held.isNull(), 3000);
}

void TestMainWindow::periodicCheckKeepsFormInMessageBox()
{
    // Every release check fails, which leads to a message box.
    server->reply("GET", "/software-info-list/", {500, "{}"});
    MainWindow::setUpdateCheckTimingsForTesting(50, 100);
    MainWindow window;
    QPointer<UpdateForm> inBox;
    bool survived = false;
    QSignalSpy checks(periodicCheckTimer(window), &QTimer::timeout);
    // Runs while a message box is open; the first call records the update form and holds the box
    // open.
    messages->setDuringBox([&](const vorn::MessageRequest &) {
        // Later boxes pass straight through.
        if (inBox)
            return;
        inBox = onlyTopLevel<UpdateForm>();
        // The box stays open across several periodic checks.
        const int before = checks.count();
        // QTRY_VERIFY runs the event loop, so periodic checks fire while the box waits.
        QTRY_VERIFY(checks.count() >= before + 3);
        // The form counts as alive only if none of those checks deleted it.
        survived = !inBox.isNull();
    });
    QTRY_VERIFY(messages->count() >= 1);
    // survived stays false if the callback never reached its end.
    QVERIFY(survived);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
