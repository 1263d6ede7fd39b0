#pragma once

#include "analyze.h"
#include "analyzeperiodloader.h"
#include "childwindow.h"
#include "framedwidget.h"
#include "resendcounter.h"

#include <QString>
#include <QStringList>

#include <memory>

class AnalyzeProblemForm;
class CompanyForm;
class PollingReportForm;
class QNetworkReply;

namespace Ui {
class AnalyzeSettingForm;
}

// The analysis wizard: page 1 picks the company and the comparison companies, page 2 the report
// kind, the analysed period and the comparison periods; "确定" posts a period setting and then the
// analysis task. A task with problems opens the problem list and the wizard stays open.
class AnalyzeSettingForm : public vorn::FramedWidget
{
    Q_OBJECT

public:
    explicit AnalyzeSettingForm(QWidget *parent = nullptr);
    ~AnalyzeSettingForm() override;

    // The main-window entry the analysis was started from, sent with the task.
    void setChapters(const QString &chapters);
    QString chapters() const { return chapterText; }

    // The task of the last successful task reply; none before.
    const vorn::AnalyzeAction *analyzeAction() const { return action.get(); }

    // A task id goes into URLs and folder names: only letters, digits and "_", never empty.
    static bool isUsableTaskId(const std::string &id);

signals:
    void signalOfSelectCompany();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void setSimpleMode(bool isSimpleMode);
    void setSimpleMode();
    void finaStatPeriodTypeChangedSlot(int index);
    void periodCoreChangedSlot(int index);
    void deleteSelectedComparerSlot();
    void addComparerSlot();
    void startAnalyseSlot();
    void saveAsTemplateSlot();
    void showNextPage();
    void selectCompanySlot();
    void selectCompareSlot();
    void deleteSelectedCompanySlot();
    void setSelectComanyID(QString companyID, QString name);
    void setCompareCompany(QString id, QString name);
    void gotResponseOfCreateAnalyzePeriodSetting(QNetworkReply *reply);
    void gotResponseOfCreateAnalyzeAction(QNetworkReply *reply);

private:
    void removeCoreFromComparers();
    void showSelectedComparers();
    const vorn::AnalyzePeriod *corePeriod() const;
    void openCompanyPicker(void (AnalyzeSettingForm::*picked)(QString, QString));

    void startAnalyse();
    void collectPeriodSetting();
    void createAnalyzePeriodSetting();
    void createAnalyzeAction();
    // Where a task without problems goes on to the report polling.
    void startReportPolling(const QString &taskId);

    Ui::AnalyzeSettingForm *ui;
    QString chapterText = QStringLiteral("0");
    QString companyId;
    QStringList compareCompanyIds;
    bool simpleMode = true;
    int periodType = 0;
    int coreIndex = 0;
    vorn::AnalyzePeriodList coreList;
    vorn::AnalyzePeriodList selectedComparers;
    vorn::AnalyzePeriodList allComparers;
    vorn::ChildWindow<CompanyForm> companyPicker;

    std::string periodSettingId;
    vorn::AnalyzePeriodSetting lastPeriodSetting;
    std::unique_ptr<vorn::AnalyzeAction> action;
    vorn::ChildWindow<AnalyzeProblemForm> problemForm;
    vorn::ChildWindow<PollingReportForm> pollingForm;
    vorn::ResendCounter periodSettingResends;
    vorn::ResendCounter actionResends;
};
