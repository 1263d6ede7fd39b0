#pragma once

#include "childwindow.h"
#include "resendcounter.h"

#include <QMainWindow>
#include <QString>

class QNetworkReply;
class QTimer;
class AnalyzeCommonSettingForm;
class AnalyzeSettingForm;
class CompanyForm;
class ContactForm;
class FinaIndicSummaryForm;
class FinaStatTemplateForm;
class LoginForm;
class LoginHistoryForm;
class RegisterForm;
class UpdateForm;

namespace Ui {
class MainWindow;
}

// The client's main window: menus, tool bar, navigation pages, the sign-in state and the
// periodic update check. Every other window is opened from here; it owns one of each kind.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The analysis chapter of a triggering action's object name, or -1 for none of the nine.
    static int chapterIndex(const QString &actionName);

    // The first update check after start and the interval of the later ones; tests shorten them
    // before they build a window.
    static constexpr int firstUpdateCheckMs = 3000;
    static constexpr int updateCheckIntervalMs = 300000;
    static void setUpdateCheckTimingsForTesting(int firstCheck, int interval);

protected:
    void paintEvent(QPaintEvent *event) override;

private slots:
    void activatePageSlot();
    void userLoginSlot();
    void userLogoutSlot();
    void createNewLoginHistorySlot();
    void userRegisterSlot();
    void showCompanyFormSlot();
    void showTemplateListForm();
    void showAnalyzeSettingFormSlot();
    void showCommonSettingFormSlot();
    void showContactFormSlot();
    void showLoginHistoryFormSlot();
    void showFinaIndicSummaryFormSlot();
    void showUpdateFormSlot();
    void openDocsWebpageSlot();
    void openAboutUsWebpageSlot();
    void on_btnUser_clicked();
    void checkUpdateSlot();
    void gotResponseOfCreateLoginHistorySlot(QNetworkReply *reply);

private:
    void showLoginForm();
    // Entries that need the service: signed out, the sign-in form opens instead.
    bool signedInOrAsk();
    void connectSignalsAndSlots();
    void updateUserButton();
    void startUpdateTimer();
    void createLoginHistory();
    bool replaceUpdateForm();

    Ui::MainWindow *ui;
    vorn::ChildWindow<LoginForm> loginForm;
    vorn::ChildWindow<RegisterForm> registerForm;
    vorn::ChildWindow<LoginHistoryForm> loginHistoryForm;
    vorn::ChildWindow<ContactForm> contactForm;
    vorn::ChildWindow<UpdateForm> updateForm;
    vorn::ChildWindow<FinaIndicSummaryForm> finaIndicSummaryForm;
    vorn::ChildWindow<FinaStatTemplateForm> templateListForm;
    vorn::ChildWindow<AnalyzeSettingForm> analyzeSettingForm;
    vorn::ChildWindow<AnalyzeCommonSettingForm> commonSettingForm;
    vorn::ChildWindow<CompanyForm> companyForm;
    vorn::ResendCounter historyResends;
    QTimer *updateTimer = nullptr; // child of the window
};
