/*
 * Collects the settings of one analysis and submits them. The first page picks the analysed
 * company and the companies to compare it with. The second page picks a period kind, a core period
 * and comparison periods: simple mode fills these from a seven-year list, and advanced mode lets
 * the user hand-pick them from a 31-year list. The members coreList, selectedComparers and
 * allComparers back the views' models, so each change to them is followed by a reshow. Submitting
 * first posts the period setting and then a task naming that setting's id.
 */
#include "analyzesettingform.h"

#include "analyzeperiodlistmodel.h"
#include "analyzeproblemform.h"
#include "checkedreply.h"
#include "companyform.h"
#include "constants.h"
#include "helpers.h"
#include "messagebox.h"
#include "pollingreportform.h"
#include "request.h"
#include "session.h"
#include "ui_analyzesettingform.h"

#include <QEvent>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalBlocker>
#include <QStringListModel>
#include <QtDebug>

#include <algorithm>

namespace {

// These are passed to fill as years: 7 covers this year minus six to this year plus two, and 31
// covers this year minus 30 to the same end.
constexpr int simpleYears = 7;
constexpr int advancedYears = 31;

// Orders by date text alone, newest first, which is the order the loaders produce.
bool periodDateGreater(const vorn::AnalyzePeriod &a, const vorn::AnalyzePeriod &b)
{
    return a.period > b.period;
}

bool samePeriod(const vorn::AnalyzePeriod &a, const vorn::AnalyzePeriod &b)
{
    return a.period_type == b.period_type && a.period == b.period;
}

// The name order makes each combo row equal to its period kind code (0 yearly to 3 monthly), and
// finaStatPeriodTypeChangedSlot relies on this.
QStringList periodKindNames()
{
    QStringList names;
    for (const std::string *name :
         {&periodTypeYear, &periodTypeHalfYear, &periodTypeQuarter, &periodTypeMonth})
        names << QString::fromStdString(*name);
    return names;
}

} // namespace

AnalyzeSettingForm::AnalyzeSettingForm(QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::AnalyzeSettingForm)
{
    ui->setupUi(this);
    ui->stackedWidget->setCurrentWidget(ui->pageSelectCompany);
    vorn::setFormTitle(this, ui->customTitleBar, titleAnalyzeSetting);

    // One toggled signal drives both modes: turning the simple button off means advanced mode.
    connect(ui->radioSimpleMode, &QRadioButton::toggled, this,
            QOverload<bool>::of(&AnalyzeSettingForm::setSimpleMode));
    connect(ui->buttonDelete, &QToolButton::clicked, this,
            &AnalyzeSettingForm::deleteSelectedComparerSlot);
    connect(ui->buttonAdd, &QToolButton::clicked, this, &AnalyzeSettingForm::addComparerSlot);
    connect(ui->buttonConfirm, &QPushButton::clicked, this, &AnalyzeSettingForm::startAnalyseSlot);
    connect(ui->buttonSaveAsTemplate, &QPushButton::clicked, this,
            &AnalyzeSettingForm::saveAsTemplateSlot);
    // activated fires only on a user choice, so the form emits it by hand wherever a reload must
    // run the same path.
    connect(ui->comboboxFinaStatPeriodType, QOverload<int>::of(&QComboBox::activated), this,
            &AnalyzeSettingForm::finaStatPeriodTypeChangedSlot);
    connect(ui->comboboxPeriodCore, QOverload<int>::of(&QComboBox::activated), this,
            &AnalyzeSettingForm::periodCoreChangedSlot);
    connect(ui->listViewAllComparer, &QListView::doubleClicked, this,
            &AnalyzeSettingForm::addComparerSlot);
    connect(ui->buttonNext, &QPushButton::clicked, this, &AnalyzeSettingForm::showNextPage);
    connect(ui->btnSelectCompany, &QToolButton::clicked, this,
            &AnalyzeSettingForm::selectCompanySlot);
    connect(this, &AnalyzeSettingForm::signalOfSelectCompany, this,
            &AnalyzeSettingForm::selectCompanySlot);
    connect(ui->btnAdd, &QPushButton::clicked, this, &AnalyzeSettingForm::selectCompareSlot);
    connect(ui->btnDelete, &QPushButton::clicked, this,
            &AnalyzeSettingForm::deleteSelectedCompanySlot);
    connect(ui->buttonClose, &QPushButton::clicked, this, &QWidget::close);

    // Setting simple mode also emits activated(0), which fills every period list before the form
    // is first shown.
    setSimpleMode(true);
    ui->lineEditCompany->installEventFilter(this);
}

AnalyzeSettingForm::~AnalyzeSettingForm()
{
    // Closing a modal child sends events through the filter, which reads the form's widgets.
    ui->lineEditCompany->removeEventFilter(this);
    companyPicker.reset();
    problemForm.reset();
    pollingForm.reset();
    delete ui;
}

// The text is only stored here; createAnalyzeAction sends it as the task's chapters, so it must be
// set before submitting.
void AnalyzeSettingForm::setChapters(const QString &chapters)
{
    chapterText = chapters;
}

bool AnalyzeSettingForm::isUsableTaskId(const std::string &id)
{
    // Accepts a nonempty id made only of ASCII letters, digits and underscores: "task_01" passes,
    // while "task-01" and the empty id fail.
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

bool AnalyzeSettingForm::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true swallows the press, so the click turns into opening the picker instead of
    // reaching the field.
    if (watched == ui->lineEditCompany && event->type() == QEvent::MouseButtonPress) {
        emit signalOfSelectCompany();
        return true;
    }
    return vorn::FramedWidget::eventFilter(watched, event);
}

// Page 1: companies

void AnalyzeSettingForm::openCompanyPicker(void (AnalyzeSettingForm::*picked)(QString, QString))
{
    CompanyForm *picker = companyPicker.replace();
    picker->setSelectMode(true);
    vorn::showCentered(picker, true);
    // The picked slot decides which role the chosen company takes, so one picker serves both the
    // analysed and the compared companies.
    connect(picker, &CompanyForm::selectedCompanyID, this, picked);
}

void AnalyzeSettingForm::selectCompanySlot()
{
    openCompanyPicker(&AnalyzeSettingForm::setSelectComanyID);
}

void AnalyzeSettingForm::selectCompareSlot()
{
    openCompanyPicker(&AnalyzeSettingForm::setCompareCompany);
}

void AnalyzeSettingForm::setSelectComanyID(QString companyID, QString name)
{
    // A company compared with itself is no comparison.
    if (compareCompanyIds.contains(companyID)) {
        vorn::showPlainMessage(msgAnalysedCompanyIsComparer);
        return;
    }
    companyId = companyID;
    ui->lineEditCompany->setText(name);
}

void AnalyzeSettingForm::setCompareCompany(QString id, QString name)
{
    // A duplicate, the analysed company's id or the analysed company's shown name is dropped
    // without a message.
    if (compareCompanyIds.contains(id) || id == companyId || name == ui->lineEditCompany->text())
        return;
    ui->listWidgetCompare->addItem(name);
    compareCompanyIds.append(id);
}

void AnalyzeSettingForm::deleteSelectedCompanySlot()
{
    // List rows and compareCompanyIds stay in step, since both are added and removed at the same
    // position, so one row indexes both.
    const int row = ui->listWidgetCompare->currentRow();
    if (row < 0 || row >= compareCompanyIds.size())
        return;
    delete ui->listWidgetCompare->takeItem(row);
    compareCompanyIds.removeAt(row);
}

void AnalyzeSettingForm::showNextPage()
{
    if (companyId.isEmpty()) {
        vorn::showPlainMessage(msgSelectCompanyFirst);
        return;
    }
    ui->stackedWidget->setCurrentWidget(ui->pageSelectYear);
}

// Page 2: modes and periods

void AnalyzeSettingForm::setSimpleMode()
{
    setSimpleMode(true);
}

void AnalyzeSettingForm::setSimpleMode(bool isSimpleMode)
{
    for (QWidget *advancedOnly :
         std::initializer_list<QWidget *>{ui->tableViewTemplate, ui->labelChooseTemplate,
                                          ui->frameAllComparer, ui->buttonSaveAsTemplate})
        advancedOnly->setVisible(!isSimpleMode);
    {
        // Blocking both buttons keeps setChecked from emitting toggled, which would call this
        // method again.
        const QSignalBlocker blockSimple(ui->radioSimpleMode);
        const QSignalBlocker blockAdvanced(ui->radioAdvancedMode);
        (isSimpleMode ? ui->radioSimpleMode : ui->radioAdvancedMode)->setChecked(true);
    }
    simpleMode = isSimpleMode;

    // The combo box deletes the model it had, of which it was the parent.
    auto *kinds = new QStringListModel(periodKindNames(), ui->comboboxFinaStatPeriodType);
    // The fresh model resets the kind combo to row 0, and the emitted activated(0) then reloads
    // all lists as yearly. As a result, each mode switch drops the chosen kind and any hand-picked
    // comparers.
    ui->comboboxFinaStatPeriodType->setModel(kinds);
    emit ui->comboboxFinaStatPeriodType->activated(0);
}

void AnalyzeSettingForm::finaStatPeriodTypeChangedSlot(int index)
{
    periodType = index;
    loadAnalyzePeriodList(periodType, coreList, ui->comboboxPeriodCore,
                          simpleMode ? simpleYears : advancedYears);
    // The newest period that has already ended becomes the default core.
    const int defaultCoreRow = vorn::latestEndedRow(coreList);
    // activated runs periodCoreChangedSlot, which stores coreIndex; setCurrentIndex then shows
    // that row, since setCurrentIndex never emits activated itself.
    emit ui->comboboxPeriodCore->activated(defaultCoreRow);
    ui->comboboxPeriodCore->setCurrentIndex(defaultCoreRow);
    // The comparers are rebuilt here because removeCoreFromComparers reads the core from the
    // combo's current row, and the emitted activated call ran before setCurrentIndex set that row.
    if (simpleMode)
        loadAnalyzePeriodList(periodType, selectedComparers, ui->listViewSelectedComparer,
                              simpleYears);
    else
        selectedComparers.clear();
    // This full 31-year list is what addComparerSlot picks from, in either mode.
    loadAnalyzePeriodList(periodType, allComparers, ui->listViewAllComparer, advancedYears);
    removeCoreFromComparers();
}

void AnalyzeSettingForm::periodCoreChangedSlot(int index)
{
    coreIndex = index;
    if (simpleMode)
        loadAnalyzePeriodList(periodType, selectedComparers, ui->listViewSelectedComparer,
                              simpleYears);
    else
        selectedComparers.clear();
    removeCoreFromComparers();
}

const vorn::AnalyzePeriod *AnalyzeSettingForm::corePeriod() const
{
    // The result points into coreList, so it is stale once the list is reloaded; it is null when
    // the combo has no row.
    const int row = ui->comboboxPeriodCore->currentIndex();
    if (row < 0 || row >= static_cast<int>(coreList.size()))
        return nullptr;
    return &coreList[static_cast<std::size_t>(row)];
}

void AnalyzeSettingForm::removeCoreFromComparers()
{
    // Only simple mode trims. It removes the core and every period of the same kind whose text
    // sorts at or after the core, so only earlier periods remain. Advanced mode keeps the
    // hand-picked periods, even newer ones.
    if (simpleMode) {
        if (const vorn::AnalyzePeriod *core = corePeriod()) {
            const vorn::AnalyzePeriod kept = *core;
            selectedComparers.erase(std::remove_if(selectedComparers.begin(),
                                                   selectedComparers.end(),
                                                   [&kept](const vorn::AnalyzePeriod &p) {
                                                       return p.period_type == kept.period_type &&
                                                              p.period >= kept.period;
                                                   }),
                                    selectedComparers.end());
        }
    }
    showSelectedComparers();
}

void AnalyzeSettingForm::showSelectedComparers()
{
    // A new model over the vector replaces the old one, which resets the view after each change.
    showPeriodList(&selectedComparers, ui->listViewSelectedComparer);
}

void AnalyzeSettingForm::addComparerSlot()
{
    const std::vector<int> rows = vorn::selectedRows(ui->listViewAllComparer);
    if (rows.empty() || rows.front() < 0 || rows.front() >= static_cast<int>(allComparers.size()))
        return;
    vorn::AnalyzePeriod copy;
    copy.period_type = allComparers[static_cast<std::size_t>(rows.front())].period_type;
    copy.period = allComparers[static_cast<std::size_t>(rows.front())].period;

    const vorn::AnalyzePeriod *core = corePeriod();
    // The core itself and any period already chosen are ignored; advanced mode still allows
    // periods newer than the core.
    if (core && samePeriod(*core, copy))
        return;
    if (std::any_of(selectedComparers.begin(), selectedComparers.end(),
                    [&copy](const vorn::AnalyzePeriod &p) { return samePeriod(p, copy); }))
        return;
    selectedComparers.push_back(copy);
    // Sorting keeps the list newest first, whatever order the periods were added in.
    std::sort(selectedComparers.begin(), selectedComparers.end(), periodDateGreater);
    showSelectedComparers();
}

void AnalyzeSettingForm::deleteSelectedComparerSlot()
{
    const std::vector<int> rows = vorn::selectedRows(ui->listViewSelectedComparer);
    if (rows.empty() || rows.front() < 0 ||
        rows.front() >= static_cast<int>(selectedComparers.size()))
        return;
    // The view's rows follow the vector's order, so the selected row is the index to erase.
    selectedComparers.erase(selectedComparers.begin() + rows.front());
    showSelectedComparers();
}

void AnalyzeSettingForm::saveAsTemplateSlot()
{
    vorn::showPlainMessage(msgNotFinished);
}

// Submission

void AnalyzeSettingForm::startAnalyseSlot()
{
    startAnalyse();
}

void AnalyzeSettingForm::startAnalyse()
{
    // At least one comparison period is needed before any request goes out.
    if (selectedComparers.empty()) {
        vorn::showPlainMessage(msgSelectComparePeriod);
        return;
    }
    vorn::MessageRequest advice;
    advice.icon = QMessageBox::Information;
    advice.parent = this;
    advice.title = QString::fromStdString(titleReminder);
    advice.text = QString::fromStdString(msgAntivirusAdvice);
    vorn::showMessage(advice);

    periodSettingId.clear();
    // Each send and each resend posts the snapshot in lastPeriodSetting, so a retry sends the same
    // setting even if the form has changed since.
    collectPeriodSetting();
    createAnalyzePeriodSetting();
}

void AnalyzeSettingForm::collectPeriodSetting()
{
    vorn::AnalyzePeriodSetting setting;
    setting.name = ui->lineEditCompany->text().toStdString();
    setting.is_template = false;
    // Without a valid coreIndex, the setting goes out with its core period fields left unset.
    if (coreIndex >= 0 && coreIndex < static_cast<int>(coreList.size())) {
        const vorn::AnalyzePeriod &core = coreList[static_cast<std::size_t>(coreIndex)];
        setting.period_type = core.period_type;
        setting.period = core.period;
    }
    for (const vorn::AnalyzePeriod &period : selectedComparers) {
        vorn::AnalyzePeriod comparer;
        comparer.period_type = period.period_type;
        comparer.period = period.period;
        setting.comparers.push_back(comparer);
    }
    lastPeriodSetting = setting;
}

void AnalyzeSettingForm::createAnalyzePeriodSetting()
{
    QJsonObject body;
    vorn::analyzePeriodSettingToJson(lastPeriodSetting, body);
    vorn::sendPostRequest(apiRootUrl + pathAnalyzePeriodSettingCoreList, body, this, this,
                          &AnalyzeSettingForm::gotResponseOfCreateAnalyzePeriodSetting, true);
}

void AnalyzeSettingForm::gotResponseOfCreateAnalyzePeriodSetting(QNetworkReply *reply)
{
    // When the check asks for another try, the lambda sends the stored setting again;
    // periodSettingResends is handed to the check along with it. A reply that fails the check ends
    // the chain here.
    vorn::CheckedReply<vorn::SaveRespChecker<>> checked(this, reply, periodSettingResends,
                                                        [this] { createAnalyzePeriodSetting(); });
    if (!checked.ok())
        return;
    const QJsonValue id = checked.object().value(QStringLiteral("id"));
    // A missing or non-string id gives an empty setting id, and the task is still created with it.
    periodSettingId = id.isString() ? id.toString().toStdString() : std::string();
    createAnalyzeAction();
}

void AnalyzeSettingForm::createAnalyzeAction()
{
    vorn::AnalyzeAction task;
    task.company = companyId.toStdString();
    task.period_setting = periodSettingId;
    task.state = vorn::analyzeStateNew;
    // Compared company ids are joined with semicolons: "A" and "B" give "A;B", and no ids give an
    // empty text.
    task.competitors = compareCompanyIds.join(QLatin1Char(';')).toStdString();
    task.chapters = chapterText.toStdString();
    QJsonObject body;
    vorn::analyzeActionToJson(task, body);
    vorn::sendPostRequest(apiRootUrl + pathAnalyzeActionList, body, this, this,
                          &AnalyzeSettingForm::gotResponseOfCreateAnalyzeAction, true);
}

void AnalyzeSettingForm::gotResponseOfCreateAnalyzeAction(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::SubmitRespChecker<>> checked(this, reply, actionResends,
                                                          [this] { createAnalyzeAction(); });
    if (!checked.ok())
        return;

    const QJsonDocument document = QJsonDocument::fromJson(checked.body());
    // A body that is not a JSON object leaves the task at its defaults, with no problems and no
    // id, so the check below refuses it.
    auto task = std::make_unique<vorn::AnalyzeAction>();
    if (document.isObject())
        vorn::parseAnalyzeAction(document.object(), *task);
    // The problem list needs no id. Only a poll uses it, in a URL and a folder name: a task
    // without a usable one must not start a poll of nothing.
    if (task->problems.empty() && (!document.isObject() || !isUsableTaskId(task->id))) {
        qWarning() << "analysis task reply refused: no usable task id";
        vorn::showPlainMessage(msgAnalyzeActionReplyInvalid);
        return;
    }

    // Any earlier problem form is closed before action is replaced.
    problemForm.reset();
    action = std::move(task);
    // With no problems, the task runs and this form closes. With problems, they are shown modally
    // and this form stays open for another submission.
    if (action->problems.empty()) {
        startReportPolling(QString::fromStdString(action->id));
        return;
    }
    problemForm.openModal(action.get());
}

void AnalyzeSettingForm::startReportPolling(const QString &taskId)
{
    qInfo() << "analysis task started:" << taskId;
    pollingForm.replace();
    // The task id must be set before polling starts.
    pollingForm->setAnalyzeActionId(taskId);
    pollingForm->startPolling();
    vorn::showCentered(pollingForm.get(), true);
    close();
}
