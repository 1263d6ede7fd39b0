/*
 * Runs the main window. At start it builds the sign-in form, signs in at once when the remembered
 * account asks for it, and ties each menu action, tile and button to a slot that opens a child
 * form; most forms are only for a signed-in user. The analysis actions share one slot that maps
 * the sender's object name to a chapter number for a new wizard. The update form is rebuilt by a
 * one-shot timer and then by a repeating one, unless the current form is busy. A completed sign-in
 * updates the user button and posts a sign-in history entry.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "analyzecommonsettingform.h"
#include "analyzesettingform.h"
#include "checkedreply.h"
#include "companyform.h"
#include "constants.h"
#include "contactform.h"
#include "desktop.h"
#include "finaindicsummaryform.h"
#include "finastattemplateform.h"
#include "framedwidget.h"
#include "framelesswidget.h"
#include "helpers.h"
#include "loginform.h"
#include "loginhistory.h"
#include "loginhistoryform.h"
#include "messagebox.h"
#include "registerform.h"
#include "rememberedaccount.h"
#include "request.h"
#include "session.h"
#include "updateform.h"

#include <QJsonObject>
#include <QTimer>
#include <QtDebug>

namespace {

// Read by the constructor only; setUpdateCheckTimingsForTesting changes them for windows built
// afterwards.
int currentFirstUpdateCheckMs = MainWindow::firstUpdateCheckMs;
int currentUpdateCheckIntervalMs = MainWindow::updateCheckIntervalMs;

// Position = the chapter the analysis wizard sends to the service; not the menu order.
const char *const chapterActions[] = {
    "actionAnalyse",          "actionProfitabilityAnalysis",
    "actionSolvencyAnalysis", "actionAssetStructureAnalysis",
    "actionProfitAnalysis",   "actionCashFlowAnalysis",
    "actionDuPontAnalysis",   "actionOperationalCapacityAnalysis",
    "actionCostAnalysis",
};
// Index of the last chapter the wizard takes, actionOperationalCapacityAnalysis;
// actionCostAnalysis, at index 8, lies past it.
constexpr int lastWizardChapter = 7;

// The cost analysis has no chapter of its own on the service.
void showModuleNotFinished()
{
    vorn::showPlainMessage(msgModuleNotFinished);
}

} // namespace

void MainWindow::setUpdateCheckTimingsForTesting(int firstCheck, int interval)
{
    // Takes effect only for a MainWindow constructed after this call, because only the constructor
    // reads both values.
    currentFirstUpdateCheckMs = firstCheck;
    currentUpdateCheckIntervalMs = interval;
}

int MainWindow::chapterIndex(const QString &actionName)
{
    // Linear search by object name: for example actionDuPontAnalysis gives 6, and a name not in
    // the list gives -1.
    int index = 0;
    for (const char *name : chapterActions) {
        if (actionName == QLatin1String(name))
            return index;
        ++index;
    }
    return -1;
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    userName.clear();
    // No user until the reply with the user record fills these; -1 stands for no id.
    userId = -1;
    vorn::makeFramelessWindow(this);

    // The history signal is connected before the automatic sign-in below is sent.
    loginForm.replace();
    connect(loginForm.get(), &LoginForm::createNewLoginHistorySignal, this,
            &MainWindow::createNewLoginHistorySlot);
    // Signs in with the remembered account without showing the form.
    if (loginForm->isAutoLogin())
        loginForm->loginSlot();

    connectSignalsAndSlots();
    // The first check runs after currentFirstUpdateCheckMs; startUpdateTimer adds the repeating
    // checks.
    QTimer::singleShot(currentFirstUpdateCheckMs, this, &MainWindow::checkUpdateSlot);

    // Row i of the left navigation shows tab i, and activatePageSlot keeps the two paired.
    ui->leftNav->setCurrentRow(0);
    ui->allTabs->setCurrentIndex(0);

    // The pop-ups take their shape from the style sheet's border picture.
    for (QMenu *menu : {ui->menu, ui->menu_2, ui->menu_3, ui->menu_4, ui->menu_5, ui->menu_6}) {
        menu->setWindowFlag(Qt::NoDropShadowWindowHint);
        menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint);
        menu->setAttribute(Qt::WA_TranslucentBackground);
    }

    auto *frameless = new FramelessWidget(this);
    frameless->setWidget(this);

    ui->pushButtonCompany->setToolTip(QString::fromStdString(apiRootUrl));
    // The order follows ContactLabels: the sales name and mail, then each messenger contact's name
    // and account.
    ContactForm::fillContactLabels(
        {ui->label_12, ui->label_14, ui->label_16, ui->label_22, ui->label_19, ui->label_23});
    startUpdateTimer();
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::paintEvent(QPaintEvent *)
{
    vorn::paintWindowFrame(this);
}

void MainWindow::connectSignalsAndSlots()
{
    connect(ui->leftNav, &QListWidget::clicked, this, &MainWindow::activatePageSlot);

    connect(ui->actionLogin, &QAction::triggered, this, &MainWindow::userLoginSlot);
    connect(ui->actionRegister, &QAction::triggered, this, &MainWindow::userRegisterSlot);
    connect(ui->actionLoginHistory, &QAction::triggered, this,
            &MainWindow::showLoginHistoryFormSlot);
    connect(ui->actionLogout, &QAction::triggered, this, &MainWindow::userLogoutSlot);
    connect(ui->actionCompany, &QAction::triggered, this, &MainWindow::showCompanyFormSlot);
    connect(ui->actionCompany_2, &QAction::triggered, this, &MainWindow::showCompanyFormSlot);
    connect(ui->actionTemplate, &QAction::triggered, this, &MainWindow::showTemplateListForm);
    for (QAction *action :
         {ui->actionAnalyse, ui->actionProfitabilityAnalysis, ui->actionSolvencyAnalysis,
          ui->actionAssetStructureAnalysis, ui->actionProfitAnalysis, ui->actionCashFlowAnalysis,
          ui->actionOperationalCapacityAnalysis, ui->actionCostAnalysis, ui->actionDuPontAnalysis})
        connect(action, &QAction::triggered, this, &MainWindow::showAnalyzeSettingFormSlot);
    connect(ui->actionSettings, &QAction::triggered, this, &MainWindow::showCommonSettingFormSlot);
    connect(ui->actionFinaIndcPackage, &QAction::triggered, this,
            &MainWindow::showFinaIndicSummaryFormSlot);
    connect(ui->actionCustomerService, &QAction::triggered, this, &MainWindow::showContactFormSlot);
    connect(ui->actionDoc, &QAction::triggered, this, &MainWindow::openDocsWebpageSlot);
    connect(ui->actionUpdate, &QAction::triggered, this, &MainWindow::showUpdateFormSlot);
    connect(ui->actionAboutUs, &QAction::triggered, this, &MainWindow::openAboutUsWebpageSlot);

    for (QAbstractButton *button : {static_cast<QAbstractButton *>(ui->toolButtonCompany),
                                    static_cast<QAbstractButton *>(ui->pushButtonCompany),
                                    static_cast<QAbstractButton *>(ui->toolButtonCompany2),
                                    static_cast<QAbstractButton *>(ui->pushButtonCompany2)})
        connect(button, &QAbstractButton::clicked, this, &MainWindow::showCompanyFormSlot);
    connect(ui->toolButtonTemplate, &QToolButton::clicked, this, &MainWindow::showTemplateListForm);
    connect(ui->pushButtonTemplate, &QPushButton::clicked, this, &MainWindow::showTemplateListForm);

    // Tiles and text buttons trigger the menu's action, so the chapter follows the action's name.
    const std::pair<QAbstractButton *, QAction *> triggers[] = {
        {ui->toolButtonProfitabilityAnalysis2, ui->actionProfitabilityAnalysis},
        {ui->btnProfitabilityAnalysis2, ui->actionProfitabilityAnalysis},
        {ui->toolButtonFullAnalysis, ui->actionAnalyse},
        {ui->btnFullAnalysis, ui->actionAnalyse},
        {ui->toolButtonProfitabilityAnalysis, ui->actionProfitabilityAnalysis},
        {ui->btnProfitabilityAnalysis, ui->actionProfitabilityAnalysis},
        {ui->toolButtonSolvencyAnalysis, ui->actionSolvencyAnalysis},
        {ui->btnSolvencyAnalysis, ui->actionSolvencyAnalysis},
        {ui->toolButtonAssetStructureAnalysis, ui->actionAssetStructureAnalysis},
        {ui->btnAssetStructureAnalysis, ui->actionAssetStructureAnalysis},
        {ui->toolButtonProfitAnalysis, ui->actionProfitAnalysis},
        {ui->btnProfitAnalysis, ui->actionProfitAnalysis},
        {ui->toolButtonCashFlowAnalysis, ui->actionCashFlowAnalysis},
        {ui->btnCashFlowAnalysis, ui->actionCashFlowAnalysis},
        {ui->toolButtonOperationalCapacityAnalysis, ui->actionOperationalCapacityAnalysis},
        {ui->btnOperationalCapacityAnalysis, ui->actionOperationalCapacityAnalysis},
        {ui->toolButtonCostAnalysis, ui->actionCostAnalysis},
        {ui->btnCostAnalysis, ui->actionCostAnalysis},
        {ui->toolButtonDuPontAnalysis, ui->actionDuPontAnalysis},
        {ui->btnDuPontAnalysis, ui->actionDuPontAnalysis},
    };
    for (const auto &[button, action] : triggers)
        connect(button, &QAbstractButton::clicked, action, &QAction::trigger);

    for (QWidget *tile : {static_cast<QWidget *>(ui->toolButtonCompany),
                          static_cast<QWidget *>(ui->toolButtonCompany2),
                          static_cast<QWidget *>(ui->toolButtonTemplate),
                          static_cast<QWidget *>(ui->toolButtonFullAnalysis)})
        tile->setCursor(Qt::PointingHandCursor);
}

void MainWindow::activatePageSlot()
{
    ui->allTabs->setCurrentIndex(ui->leftNav->currentRow());
}

void MainWindow::showLoginForm()
{
    vorn::showCentered(loginForm.get(), true);
}

bool MainWindow::signedInOrAsk()
{
    // When signed out, shows the sign-in form; the caller goes on only when isLoggedIn holds once
    // the form has been shown.
    if (!isLoggedIn)
        showLoginForm();
    return isLoggedIn;
}

void MainWindow::userLoginSlot()
{
    if (!isLoggedIn)
        showLoginForm();
}

void MainWindow::on_btnUser_clicked()
{
    if (!isLoggedIn)
        showLoginForm();
}

void MainWindow::userLogoutSlot()
{
    // Clears the token and rewrites the remembered account with the user name only, no password
    // and automatic sign-in off.
    isLoggedIn = false;
    vorn::setApiToken(std::string());
    RememberedAccount{QString::fromStdString(userName), QString(), false}.write();
    // The form shows what is remembered now, so a password typed before is not one click away.
    loginForm->loadAccount();
    vorn::showPlainMessage(msgSignedOut);
    ui->btnUser->setText(tr("你好！请登录"));
}

void MainWindow::createNewLoginHistorySlot()
{
    // Runs once the user record has filled userName.
    updateUserButton();
    createLoginHistory();
}

void MainWindow::updateUserButton()
{
    ui->btnUser->setText(tr("你好！") + QString::fromStdString(userName));
}

void MainWindow::createLoginHistory()
{
    // Only the client version is set; the other fields keep their defaults.
    vorn::LoginHistory history;
    history.vorn_version = softwareVersion;
    QJsonObject body;
    vorn::loginHistoryToJson(history, body);
    vorn::sendPostRequest(apiRootUrl + pathLoginHistoryList, body, this, this,
                          &MainWindow::gotResponseOfCreateLoginHistorySlot, true);
}

void MainWindow::gotResponseOfCreateLoginHistorySlot(QNetworkReply *reply)
{
    // The reply is only checked so that a resend can go out through historyResends; a success
    // needs nothing more.
    vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply, historyResends,
                                                       [this] { createLoginHistory(); });
}

void MainWindow::userRegisterSlot()
{
    registerForm.openModal();
}

void MainWindow::showContactFormSlot()
{
    contactForm.openModal();
}

void MainWindow::showLoginHistoryFormSlot()
{
    if (!signedInOrAsk())
        return;
    loginHistoryForm.openModal();
}

void MainWindow::showCompanyFormSlot()
{
    if (!signedInOrAsk())
        return;
    companyForm.openModal();
}

void MainWindow::showTemplateListForm()
{
    if (!signedInOrAsk())
        return;
    templateListForm.openModal();
}

void MainWindow::showCommonSettingFormSlot()
{
    if (!signedInOrAsk())
        return;
    commonSettingForm.openModal();
}

void MainWindow::showFinaIndicSummaryFormSlot()
{
    if (!signedInOrAsk())
        return;
    finaIndicSummaryForm.openModal();
}

void MainWindow::showAnalyzeSettingFormSlot()
{
    if (!signedInOrAsk())
        return;
    // Null when the slot is called directly; that gives -1, so nothing opens.
    const QObject *action = sender();
    const int chapter = action ? chapterIndex(action->objectName()) : -1;
    if (chapter < 0)
        return;
    // For example, actionCostAnalysis at index 8 shows the not-finished message instead of the
    // wizard.
    if (chapter > lastWizardChapter) {
        showModuleNotFinished();
        return;
    }
    AnalyzeSettingForm *wizard = analyzeSettingForm.replace();
    // The chapter goes out as a decimal string, for example "3" for actionAssetStructureAnalysis.
    wizard->setChapters(QString::number(chapter));
    vorn::showCentered(wizard, true);
}

// A form whose download runs, whose slot waits in a message box or that is about to quit the
// client is kept; the next check replaces it.
bool MainWindow::replaceUpdateForm()
{
    if (updateForm && updateForm->isBusy()) {
        qInfo() << "update form busy, kept until the next check";
        return false;
    }
    updateForm.replace();
    return true;
}

void MainWindow::showUpdateFormSlot()
{
    // A busy form is kept and shown as it is; otherwise the fresh form is shown.
    replaceUpdateForm();
    vorn::showCentered(updateForm.get(), true);
}

void MainWindow::checkUpdateSlot()
{
    // On the timer path the new form is built but not shown.
    replaceUpdateForm();
}

void MainWindow::startUpdateTimer()
{
    updateTimer = new QTimer(this);
    connect(updateTimer, &QTimer::timeout, this, &MainWindow::checkUpdateSlot);
    // Repeats every currentUpdateCheckIntervalMs, after the first one-shot check.
    updateTimer->start(currentUpdateCheckIntervalMs);
}

void MainWindow::openDocsWebpageSlot()
{
    vorn::openWebPage(docsPageUrl);
}

void MainWindow::openAboutUsWebpageSlot()
{
    vorn::openWebPage(aboutUsPageUrl);
}
