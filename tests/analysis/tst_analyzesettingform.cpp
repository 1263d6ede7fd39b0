/*
 * Drives the analysis wizard AnalyzeSettingForm against a signed-in test service. Page one takes
 * the analysed company and comparison companies, either from the company picker or through its
 * slots. Page two takes the period kind, the analysed period and the comparison periods, and
 * confirming posts a period setting and then a task; a problem list or a polling report form
 * follows. init pins the date to 2023-06-15, signs in, enables the service's test hooks and reads
 * the first page of companies; cleanup deletes leftover problem forms, drops the recorder and
 * session and clears the date. Tests read the service's request log, inject failures or delays by
 * method and path, or point apiRootUrl at a scripted TestServer, and see every message box through
 * MessageRecorder.
 */
#include "analyzeperiodloader.h"
#include "analyzeproblemform.h"
#include "analyzesettingform.h"
#include "childwindow.h"
#include "companyform.h"
#include "constants.h"
#include "messagerecorder.h"
#include "pollingreportform.h"
#include "request.h"
#include "session.h"
#include "signedinsession.h"
#include "testserver.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <memory>

using servicetest::json;

namespace {

// The request log is filtered by these two paths; a task is posted only after the setting has been
// accepted.
const char *const periodSettingPath = "/api/analyze-period-setting-core-list/";
const char *const taskPath = "/api/analyze-action-list/";

struct Company
{
    QString id;
    QString name;
};

// Looks a child up by object name. qFatal stops the whole run when none is found, so a renamed
// widget fails at once instead of through a null pointer.
template<typename W> W *child(QWidget &form, const char *name)
{
    W *widget = form.findChild<W *>(QLatin1String(name));
    if (!widget)
        qFatal("no child %s", name);
    return widget;
}

// Display text of column 0 of each row; a view with no model yields an empty list.
QStringList rowsOf(QAbstractItemView *view)
{
    QStringList rows;
    const QAbstractItemModel *model = view->model();
    for (int row = 0; model && row < model->rowCount(); ++row)
        rows << model->index(row, 0).data().toString();
    return rows;
}

QStringList rowsOf(QListWidget *list)
{
    QStringList rows;
    for (int row = 0; row < list->count(); ++row)
        rows << list->item(row)->text();
    return rows;
}

// Calls the form's slot by the name it is declared with, as a picker's signal would; QVERIFY fails
// when no such invokable exists.
void pickCompany(AnalyzeSettingForm &form, const Company &company)
{
    QVERIFY(QMetaObject::invokeMethod(&form, "setSelectComanyID", Q_ARG(QString, company.id),
                                      Q_ARG(QString, company.name)));
}

// The same for the slot that takes a comparison company.
void pickComparison(AnalyzeSettingForm &form, const Company &company)
{
    QVERIFY(QMetaObject::invokeMethod(&form, "setCompareCompany", Q_ARG(QString, company.id),
                                      Q_ARG(QString, company.name)));
}

void selectRow(QAbstractItemView *view, int row)
{
    // ClearAndSelect leaves this row as the only selection, which is what the add and delete
    // buttons act on.
    view->selectionModel()->select(view->model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect);
}

// The combo box as a user's choice drives it.
void choose(QComboBox *combo, int row)
{
    // setCurrentIndex alone does not emit activated, the signal a user's pick emits, so that
    // signal is emitted by hand after the index is set.
    combo->setCurrentIndex(row);
    emit combo->activated(row);
}

template<typename Form> QList<Form *> visibleTopLevels()
{
    QList<Form *> forms;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *form = qobject_cast<Form *>(widget); form && form->isVisible())
            forms << form;
    return forms;
}

// Double-clicks a row of the open company picker; gives the picked id and name.
QStringList pickInPicker(int row)
{
    // An empty result means the picker was not as expected: not exactly one visible, not in select
    // mode or not application-modal, rows not loaded in time, or a double click that did not emit
    // exactly one pick and close the picker.
    const QList<CompanyForm *> pickers = visibleTopLevels<CompanyForm>();
    if (pickers.size() != 1)
        return {};
    CompanyForm *picker = pickers.front();
    if (!picker->isSelectMode() || picker->windowModality() != Qt::ApplicationModal)
        return {};
    auto *view = picker->findChild<QTableView *>(QStringLiteral("tableView"));
    // The picker loads its rows after it opens, so the test waits until the wanted row exists.
    if (!QTest::qWaitFor([view, row] { return view->model()->rowCount() > row; }))
        return {};
    QSignalSpy picked(picker, &CompanyForm::selectedCompanyID);
    view->selectRow(row);
    emit view->doubleClicked(view->model()->index(row, 0));
    if (picked.count() != 1 || picker->isVisible())
        return {};
    return {picked.at(0).at(0).toString(), picked.at(0).at(1).toString()};
}

AnalyzeProblemForm *visibleProblemForm()
{
    // The first visible problem form, or null while none is shown.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *form = qobject_cast<AnalyzeProblemForm *>(widget); form && form->isVisible())
            return form;
    return nullptr;
}

} // namespace

class TestAnalyzeSettingForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void nextPageNeedsACompany();
    void pressInTheCompanyFieldAsksForThePicker();
    void companiesComeFromThePicker();
    void comparisonCompanies();
    void simpleModeProposesTheYearsBefore();
    void defaultPeriodHasEnded_data();
    void defaultPeriodHasEnded();
    void advancedModeStartsEmpty();
    void anotherAnalysedPeriod();
    void addingAndRemovingComparisonPeriods();
    void noComparisonPeriodNoRequest();
    void submissionBodies_data();
    void submissionBodies();
    void failedPostsResentTwice_data();
    void failedPostsResentTwice();
    void postWithoutAnswerIsNotMadeTwice_data();
    void postWithoutAnswerIsNotMadeTwice();
    void afterAFinalFailureTheNextFailureIsReported();
    void problemsKeepTheWizardThenSuccessClosesIt();
    void closeWhileTheTaskIsSentIsRefused();
    void malformedTaskReplyRefused_data();
    void malformedTaskReplyRefused();
    void problemListShownWhateverTheId_data();
    void problemListShownWhateverTheId();
    void selectedPeriodKeepsItsPlace();

private:
    std::unique_ptr<AnalyzeSettingForm> openOnPage2(int companies = 0);
    std::vector<kservice::LoggedRequest> posts(const char *path) const;
    void confirm(AnalyzeSettingForm &form);

    // Made anew in init and dropped in cleanup, so no test sees another's requests or messages.
    std::unique_ptr<servicetest::SignedInSession> session;
    std::unique_ptr<testing::MessageRecorder> messages;
    // The first page of companies from the service. Index 0 is analysed, and indexes 1 and 2 serve
    // as comparisons.
    std::vector<Company> companies;
};

void TestAnalyzeSettingForm::init()
{
    vorn::setUtcDateSourceForTesting([] { return QDate(2023, 6, 15); });
    session = std::make_unique<servicetest::SignedInSession>();
    messages = std::make_unique<testing::MessageRecorder>();
    session->service().service().setTestHooksEnabled(true);
    companies.clear();
    const json page = session->service().get("/api/company-list/?page=1", session->token()).value();
    for (const json &c : page.at("results"))
        companies.push_back({QString::fromStdString(c.at("id").get<std::string>()),
                             QString::fromStdString(c.at("name").get<std::string>())});
    // Tests use up to three distinct companies, so fewer than three is a setup failure.
    QVERIFY(companies.size() >= 3);
}

void TestAnalyzeSettingForm::cleanup()
{
    // Problem forms stay as top-level windows after a test, so any left open are deleted here
    // before the session goes.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<AnalyzeProblemForm *>(widget))
            delete widget;
    // The recorder is dropped before the session, the reverse of the order init made them in.
    messages.reset();
    session.reset();
    vorn::setUtcDateSourceForTesting({});
}

std::unique_ptr<AnalyzeSettingForm> TestAnalyzeSettingForm::openOnPage2(int comparisonCompanies)
{
    auto form = std::make_unique<AnalyzeSettingForm>();
    form->show();
    pickCompany(*form, companies[0]);
    // Comparison companies are taken from index 1 upward, so openOnPage2(2) compares companies 1
    // and 2.
    for (int i = 1; i <= comparisonCompanies; ++i)
        pickComparison(*form, companies[static_cast<std::size_t>(i)]);
    child<QPushButton>(*form, "buttonNext")->click();
    // The log is cleared after the page change, so posts() sees only what confirm sends.
    session->service().service().clearRequestLog();
    return form;
}

std::vector<kservice::LoggedRequest> TestAnalyzeSettingForm::posts(const char *path) const
{
    std::vector<kservice::LoggedRequest> found;
    // Every POST to exactly this path, in the order the service logged them.
    for (const kservice::LoggedRequest &request : session->service().service().requestLog())
        if (request.method == "POST" && request.path == path)
            found.push_back(request);
    return found;
}

void TestAnalyzeSettingForm::confirm(AnalyzeSettingForm &form)
{
    auto *button = child<QPushButton>(form, "buttonConfirm");
    // The button is disabled while an earlier submission is still running, so the click waits for
    // it to come back.
    QTRY_VERIFY(button->isEnabled());
    button->click();
}

void TestAnalyzeSettingForm::nextPageNeedsACompany()
{
    AnalyzeSettingForm form;
    auto *pages = child<QStackedWidget>(form, "stackedWidget");
    QCOMPARE(form.windowTitle(), QStringLiteral("分析条件设置"));
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("pageSelectCompany"));
    // Without a company the page does not change and the only message asks for one. After a pick,
    // next works and no second message appears.
    child<QPushButton>(form, "buttonNext")->click();
    QCOMPARE(messages->texts(), QStringList{QString::fromStdString(msgSelectCompanyFirst)});
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("pageSelectCompany"));

    pickCompany(form, companies[0]);
    QCOMPARE(child<QLineEdit>(form, "lineEditCompany")->text(), companies[0].name);
    child<QPushButton>(form, "buttonNext")->click();
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("pageSelectYear"));
    QCOMPARE(messages->count(), 1);
}

void TestAnalyzeSettingForm::pressInTheCompanyFieldAsksForThePicker()
{
    AnalyzeSettingForm form;
    form.show();
    QSignalSpy asked(&form, &AnalyzeSettingForm::signalOfSelectCompany);
    // A click in the company field emits signalOfSelectCompany exactly once.
    QTest::mouseClick(child<QLineEdit>(form, "lineEditCompany"), Qt::LeftButton);
    QCOMPARE(asked.count(), 1);
}

void TestAnalyzeSettingForm::companiesComeFromThePicker()
{
    AnalyzeSettingForm form;
    form.show();
    QTest::mouseClick(child<QLineEdit>(form, "lineEditCompany"), Qt::LeftButton);
    const QStringList analysed = pickInPicker(0);
    QCOMPARE(analysed.size(), 2);
    QCOMPARE(child<QLineEdit>(form, "lineEditCompany")->text(), analysed.at(1));

    // btnAdd opens the same picker for comparison companies, and its pick goes to the comparison
    // list, not to the company field.
    child<QPushButton>(form, "btnAdd")->click();
    QPointer<CompanyForm> firstPicker = visibleTopLevels<CompanyForm>().value(0);
    const QStringList compared = pickInPicker(1);
    QCOMPARE(compared.size(), 2);
    child<QPushButton>(form, "btnAdd")->click();
    QVERIFY(firstPicker.isNull());       // one picker at a time
    QCOMPARE(pickInPicker(0).size(), 2); // the analysed company: ignored
    QCOMPARE(rowsOf(child<QListWidget>(form, "listWidgetCompare")), QStringList{compared.at(1)});

    // The comparison company cannot also be the analysed one.
    child<QToolButton>(form, "btnSelectCompany")->click();
    // Row 1 is now a comparison company, so picking it as analysed leaves the field unchanged and
    // shows one message. That message does not block the next page.
    QCOMPARE(pickInPicker(1).size(), 2);
    QCOMPARE(child<QLineEdit>(form, "lineEditCompany")->text(), analysed.at(1));
    QCOMPARE(messages->texts(), QStringList{QString::fromStdString(msgAnalysedCompanyIsComparer)});
    child<QPushButton>(form, "buttonNext")->click();
    QCOMPARE(child<QStackedWidget>(form, "stackedWidget")->currentWidget()->objectName(),
             QStringLiteral("pageSelectYear"));
    QCOMPARE(messages->count(), 1);
}

void TestAnalyzeSettingForm::comparisonCompanies()
{
    AnalyzeSettingForm form;
    auto *list = child<QListWidget>(form, "listWidgetCompare");
    pickCompany(form, companies[0]);
    pickComparison(form, companies[1]);
    pickComparison(form, companies[1]);                                    // already there
    pickComparison(form, {QStringLiteral("other-id"), companies[0].name}); // the analysed name
    pickComparison(form, {companies[0].id, QStringLiteral("renamed")});    // the analysed id
    pickComparison(form, companies[2]);
    // A candidate is dropped without a message when its id is already listed or when its id or its
    // name matches the analysed company. Only the two distinct others remain, in the order they
    // were added.
    QCOMPARE(rowsOf(list), (QStringList{companies[1].name, companies[2].name}));
    QVERIFY(messages->texts().isEmpty());

    pickCompany(form, companies[1]); // a comparison company: refused
    QCOMPARE(child<QLineEdit>(form, "lineEditCompany")->text(), companies[0].name);
    QCOMPARE(messages->texts(), QStringList{QString::fromStdString(msgAnalysedCompanyIsComparer)});
    messages->clear();
    QCOMPARE(rowsOf(list), (QStringList{companies[1].name, companies[2].name}));

    child<QPushButton>(form, "btnDelete")->click(); // no current row: nothing
    QCOMPARE(list->count(), 2);
    list->setCurrentRow(0);
    child<QPushButton>(form, "btnDelete")->click();
    QCOMPARE(rowsOf(list), QStringList{companies[2].name});
    pickCompany(form, companies[1]); // no longer compared: taken, and the list stays
    QCOMPARE(child<QLineEdit>(form, "lineEditCompany")->text(), companies[1].name);
    QCOMPARE(rowsOf(list), QStringList{companies[2].name});
    QVERIFY(messages->texts().isEmpty());
}

void TestAnalyzeSettingForm::simpleModeProposesTheYearsBefore()
{
    auto form = openOnPage2();
    auto *core = child<QComboBox>(*form, "comboboxPeriodCore");
    QCOMPARE(child<QComboBox>(*form, "comboboxFinaStatPeriodType")->currentText(),
             QStringLiteral("年报"));
    QCOMPARE(core->count(), 9);
    // With the pinned 2023-06-15 the yearly list runs from 2025 to 2017, so 2022 sits at index 3.
    // The proposed comparisons are the five rows after it, 2021 down to 2017.
    QCOMPARE(core->currentIndex(), 3);
    QCOMPARE(core->currentText(), QStringLiteral("2022年")); // the last year that has ended
    QCOMPARE(rowsOf(child<QListView>(*form, "listViewSelectedComparer")),
             (QStringList{"2021年", "2020年", "2019年", "2018年", "2017年"}));
    QVERIFY(child<QRadioButton>(*form, "radioSimpleMode")->isChecked());
    for (const char *advancedOnly :
         {"tableViewTemplate", "labelChooseTemplate", "frameAllComparer", "buttonSaveAsTemplate"})
        QVERIFY2(!child<QWidget>(*form, advancedOnly)->isVisible(), advancedOnly);
}

void TestAnalyzeSettingForm::defaultPeriodHasEnded_data()
{
    // clang-format off
    QTest::addColumn<QDate>("today");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("firstComparer");
    QTest::newRow("yearly in December") << QDate(2026, 12, 15) << 0 << "2025年" << "2024年";
    // In mid-December 2026 the third quarter has ended but the fourth has not; on 2027-01-01 the
    // fourth has. Each first comparer is the quarter just before the chosen one.
    QTest::newRow("quarterly in December") << QDate(2026, 12, 15) << 2 << "2026年三季度" << "2026年二季度";
    QTest::newRow("quarterly on new year's day") << QDate(2027, 1, 1) << 2 << "2026年四季度" << "2026年三季度";
    // clang-format on
}

void TestAnalyzeSettingForm::defaultPeriodHasEnded()
{
    QFETCH(QDate, today);
    QFETCH(int, kind);
    QFETCH(QString, core);
    QFETCH(QString, firstComparer);
    vorn::setUtcDateSourceForTesting([today] { return today; });
    auto form = openOnPage2();
    // choose emits activated, and the form reloads the period list for the new kind.
    choose(child<QComboBox>(*form, "comboboxFinaStatPeriodType"), kind);
    QCOMPARE(child<QComboBox>(*form, "comboboxPeriodCore")->currentText(), core);
    QCOMPARE(rowsOf(child<QListView>(*form, "listViewSelectedComparer")).value(0), firstComparer);
}

void TestAnalyzeSettingForm::advancedModeStartsEmpty()
{
    auto form = openOnPage2();
    auto *kind = child<QComboBox>(*form, "comboboxFinaStatPeriodType");
    auto *core = child<QComboBox>(*form, "comboboxPeriodCore");
    auto *selected = child<QListView>(*form, "listViewSelectedComparer");
    choose(kind, 2);
    // On 2023-06-15 the newest ended quarter is the first of 2023.
    QCOMPARE(core->currentText(), QStringLiteral("2023年一季度"));

    // Switching to advanced mode resets the kind to yearly and loads 31 years (33 rows, 2025 to
    // 1993) into both the core combo and the full comparer list. It keeps 2022 as the core and
    // starts with no comparisons.
    child<QRadioButton>(*form, "radioAdvancedMode")->click();
    QCOMPARE(kind->currentText(), QStringLiteral("年报"));
    QCOMPARE(core->count(), 33);
    QCOMPARE(core->currentText(), QStringLiteral("2022年"));
    QVERIFY(rowsOf(selected).isEmpty());
    QCOMPARE(child<QListView>(*form, "listViewAllComparer")->model()->rowCount(), 33);
    for (const char *advancedOnly :
         {"tableViewTemplate", "labelChooseTemplate", "frameAllComparer", "buttonSaveAsTemplate"})
        QVERIFY2(child<QWidget>(*form, advancedOnly)->isVisible(), advancedOnly);

    child<QRadioButton>(*form, "radioSimpleMode")->click();
    // Back in simple mode the short 9-row list and the five proposed years return.
    QCOMPARE(core->count(), 9);
    QCOMPARE(rowsOf(selected), (QStringList{"2021年", "2020年", "2019年", "2018年", "2017年"}));
}

void TestAnalyzeSettingForm::anotherAnalysedPeriod()
{
    auto form = openOnPage2();
    auto *core = child<QComboBox>(*form, "comboboxPeriodCore");
    auto *selected = child<QListView>(*form, "listViewSelectedComparer");
    // Index 2 is 2023, so in simple mode every later row, 2022 down to 2017, is proposed. Index 8,
    // 2017, is the last row and leaves none.
    choose(core, 2);
    QCOMPARE(rowsOf(selected),
             (QStringList{"2022年", "2021年", "2020年", "2019年", "2018年", "2017年"}));
    choose(core, 8);
    QVERIFY(rowsOf(selected).isEmpty());

    child<QRadioButton>(*form, "radioAdvancedMode")->click();
    auto *all = child<QListView>(*form, "listViewAllComparer");
    // In the 33-row list from 2025, row 6 is 2019. Changing the core again clears that hand-made
    // choice too.
    selectRow(all, 6);
    child<QToolButton>(*form, "buttonAdd")->click();
    QCOMPARE(rowsOf(selected), QStringList{"2019年"});
    choose(core, 3);
    QVERIFY(rowsOf(selected).isEmpty());
}

void TestAnalyzeSettingForm::addingAndRemovingComparisonPeriods()
{
    auto form = openOnPage2();
    child<QRadioButton>(*form, "radioAdvancedMode")->click();
    auto *all = child<QListView>(*form, "listViewAllComparer");
    auto *selected = child<QListView>(*form, "listViewSelectedComparer");
    auto *add = child<QToolButton>(*form, "buttonAdd");

    add->click(); // nothing selected
    QVERIFY(rowsOf(selected).isEmpty());
    selectRow(all, 5); // 2020
    add->click();
    add->click();      // already chosen
    selectRow(all, 3); // the analysed period
    add->click();
    QCOMPARE(rowsOf(selected), QStringList{"2020年"});
    selectRow(all, 1); // later than the analysed period: allowed in advanced mode
    add->click();
    // Row 10 is 2015.
    selectRow(all, 10);
    add->click();
    // The chosen list is kept newest first whatever the order of adding: 2020, 2024 and 2015 were
    // added in that order.
    QCOMPARE(rowsOf(selected), (QStringList{"2024年", "2020年", "2015年"}));

    auto *remove = child<QToolButton>(*form, "buttonDelete");
    remove->click(); // nothing selected
    QCOMPARE(selected->model()->rowCount(), 3);
    selectRow(selected, 0);
    // Only the selected row is removed.
    remove->click();
    QCOMPARE(rowsOf(selected), (QStringList{"2020年", "2015年"}));
    QVERIFY(messages->texts().isEmpty());
}

void TestAnalyzeSettingForm::noComparisonPeriodNoRequest()
{
    auto form = openOnPage2();
    child<QRadioButton>(*form, "radioAdvancedMode")->click();
    confirm(*form);
    // With no comparison period in advanced mode, confirm shows only a message asking for one.
    QCOMPARE(messages->texts(), QStringList{QString::fromStdString(msgSelectComparePeriod)});
    // The log is read only after a later request has got through.
    QVERIFY(testing::waitForLaterRequest(apiRootUrl + "later-request/"));
    QVERIFY(posts(periodSettingPath).empty());
}

void TestAnalyzeSettingForm::submissionBodies_data()
{
    // clang-format off
    QTest::addColumn<QString>("chapters");
    QTest::addColumn<int>("comparisonCompanies");
    QTest::addColumn<QString>("sentChapters");
    // A null chapter text is sent as "0". Comparison companies go out as their ids joined with
    // semicolons, which is empty when there are none.
    QTest::newRow("no chapter, no comparison company") << QString() << 0 << "0";
    QTest::newRow("chapter 3, two comparison companies") << "3" << 2 << "3";
    // clang-format on
}

void TestAnalyzeSettingForm::submissionBodies()
{
    QFETCH(QString, chapters);
    QFETCH(int, comparisonCompanies);
    QFETCH(QString, sentChapters);
    auto form = openOnPage2(comparisonCompanies);
    // A null chapters value means setChapters is not called at all.
    if (!chapters.isNull())
        form->setChapters(chapters);
    confirm(*form);
    QTRY_VERIFY(visibleProblemForm()); // 2017 to 2019 are not in the demo data

    // The single message is the advice text in an information box with its own title.
    const vorn::MessageRequest &advice = messages->requests().front();
    QCOMPARE(messages->count(), 1);
    QCOMPARE(advice.title, QStringLiteral("提醒"));
    QCOMPARE(advice.icon, QMessageBox::Information);
    QCOMPARE(advice.text, QString::fromStdString(msgAntivirusAdvice));

    const auto settings = posts(periodSettingPath);
    QCOMPARE(settings.size(), std::size_t(1));
    // The expected setting holds the analysed company's name, no template flag, the yearly kind
    // and 2022 as the analysed period. Its comparisons are the five simple-mode years, each with
    // its kind.
    const json setting{{"name", companies[0].name.toStdString()},
                       {"is_template", false},
                       {"period_type", 0},
                       {"period", "2022-12-31"},
                       {"comparers",
                        {{{"period_type", 0}, {"period", "2021-12-31"}},
                         {{"period_type", 0}, {"period", "2020-12-31"}},
                         {{"period_type", 0}, {"period", "2019-12-31"}},
                         {{"period_type", 0}, {"period", "2018-12-31"}},
                         {{"period_type", 0}, {"period", "2017-12-31"}}}}};
    // Both sides go through the same json dump, so the check covers members and values, not the
    // layout of the posted text.
    QCOMPARE(QString::fromStdString(json::parse(settings.front().body).dump()),
             QString::fromStdString(setting.dump()));

    const auto tasks = posts(taskPath);
    QCOMPARE(tasks.size(), std::size_t(1));
    const json task = json::parse(tasks.front().body);
    QStringList competitors;
    for (int i = 1; i <= comparisonCompanies; ++i)
        competitors << companies[static_cast<std::size_t>(i)].id;
    // The task has exactly five members; period_setting is checked only for its length of 32
    // characters.
    QCOMPARE(task.size(), std::size_t(5));
    QCOMPARE(task.at("company").get<std::string>(), companies[0].id.toStdString());
    QCOMPARE(task.at("period_setting").get<std::string>().size(), std::size_t(32));
    QCOMPARE(task.at("state"), json(0));
    QCOMPARE(QString::fromStdString(task.at("competitors").get<std::string>()),
             competitors.join(QLatin1Char(';')));
    QCOMPARE(QString::fromStdString(task.at("chapters").get<std::string>()), sentChapters);
}

void TestAnalyzeSettingForm::failedPostsResentTwice_data()
{
    // clang-format off
    QTest::addColumn<QString>("failingPath");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("settingPosts");
    QTest::addColumn<int>("taskPosts");
    QTest::addColumn<bool>("reported");
    // Each injected failure answers one POST to the path with status 400. Two failures leave the
    // third attempt to succeed. Three failures use up all three attempts, so the failure is
    // reported once and, for the setting, no task is posted.
    QTest::newRow("period setting: two failures, then the task goes out") << periodSettingPath << 2 << 3 << 1 << false;
    QTest::newRow("period setting: three failures reported once, no task") << periodSettingPath << 3 << 3 << 0 << true;
    QTest::newRow("task: two failures, then the task is taken") << taskPath << 2 << 1 << 3 << false;
    QTest::newRow("task: three failures reported once") << taskPath << 3 << 1 << 3 << true;
    // clang-format on
}

void TestAnalyzeSettingForm::failedPostsResentTwice()
{
    QFETCH(QString, failingPath);
    QFETCH(int, failures);
    QFETCH(int, settingPosts);
    QFETCH(int, taskPosts);
    QFETCH(bool, reported);
    auto form = openOnPage2();
    for (int i = 0; i < failures; ++i)
        session->service().service().injectFailure("POST", failingPath.toStdString(),
                                                   {400, 0, false});
    confirm(*form);
    // A reported failure adds one message after the advice. Otherwise the run ends with the
    // problem form, because the pinned years are not in the demo data.
    if (reported)
        QTRY_COMPARE(messages->count(), 2);
    else
        QTRY_VERIFY(visibleProblemForm());
    // Either way the wizard stays open and confirm becomes usable again.
    QTRY_VERIFY(child<QPushButton>(*form, "buttonConfirm")->isEnabled());
    QVERIFY(testing::waitForLaterRequest(apiRootUrl + "later-request/"));
    QCOMPARE(static_cast<int>(posts(periodSettingPath).size()), settingPosts);
    QCOMPARE(static_cast<int>(posts(taskPath).size()), taskPosts);
    QStringList expected{QString::fromStdString(msgAntivirusAdvice)};
    if (reported)
        expected << QStringLiteral("模拟的故障");
    QCOMPARE(messages->texts(), expected);
    QVERIFY(form->isVisible());
}

void TestAnalyzeSettingForm::postWithoutAnswerIsNotMadeTwice_data()
{
    QTest::addColumn<QString>("slowPath");
    QTest::addColumn<int>("taskPosts");
    QTest::newRow("period setting") << QString::fromStdString(periodSettingPath) << 0;
    QTest::newRow("task") << QString::fromStdString(taskPath) << 1;
}

// A POST answered past the client's limit may have been carried out: it is not sent again (one
// task per click), and the user is told that its outcome is unknown.
void TestAnalyzeSettingForm::postWithoutAnswerIsNotMadeTwice()
{
    QFETCH(QString, slowPath);
    QFETCH(int, taskPosts);
    const int savedLimit = vorn::requestTransferTimeoutMs();
    // The scope guard puts the transfer limit back even when a check returns early, so later tests
    // keep the usual limit.
    auto restore = qScopeGuard([=] { vorn::setRequestTransferTimeoutMs(savedLimit); });
    // A 600 ms limit against the later 1500 ms wait makes the answer arrive too late.
    vorn::setRequestTransferTimeoutMs(600);
    auto form = openOnPage2();
    // This injection holds back the answer to the slow POST.
    session->service().service().injectFailure("POST", slowPath.toStdString(), {0, 1500, false});
    confirm(*form);
    QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 2, 10000);
    QCOMPARE(messages->texts().back(), QString::fromStdString(msgWriteOutcomeUnknown));
    QTRY_VERIFY(child<QPushButton>(*form, "buttonConfirm")->isEnabled());
    QTest::qWait(1500); // the late POST lands; nothing follows it
    QVERIFY(testing::waitForLaterRequest(apiRootUrl + "later-request/"));
    // The slow POST reached the service exactly once. A slow setting stops the chain before any
    // task, and a slow task is posted once.
    QCOMPARE(posts(qPrintable(slowPath)).size(), std::size_t(1));
    QCOMPARE(static_cast<int>(posts(taskPath).size()), taskPosts);
}

void TestAnalyzeSettingForm::afterAFinalFailureTheNextFailureIsReported()
{
    auto form = openOnPage2();
    // Four failures: the first confirm uses three attempts and reports, and the fourth failure
    // answers the second confirm.
    for (int i = 0; i < 4; ++i)
        session->service().service().injectFailure("POST", periodSettingPath, {400, 0, false});
    confirm(*form);
    QTRY_COMPARE(messages->count(), 2);
    confirm(*form);
    QTRY_COMPARE(messages->count(), 4); // advice, then the failure at once
    QVERIFY(testing::waitForLaterRequest(apiRootUrl + "later-request/"));
    // Four POSTs in all show that after a final failure the next confirm makes one attempt and
    // reports at once, without resending.
    QCOMPARE(posts(periodSettingPath).size(), std::size_t(4));
    QVERIFY(posts(taskPath).empty());
}

void TestAnalyzeSettingForm::problemsKeepTheWizardThenSuccessClosesIt()
{
    auto form = openOnPage2();
    confirm(*form);
    QTRY_VERIFY(visibleProblemForm());
    QPointer<AnalyzeProblemForm> problems = visibleProblemForm();
    QVERIFY(form->isVisible());
    // With the pinned date the demo data lacks the chosen years, so the task comes back with
    // problems and state 80. The wizard stays open under the problem form, which lists each
    // problem.
    QCOMPARE(form->analyzeAction()->state, 80);
    QVERIFY(!form->analyzeAction()->problems.empty());
    QCOMPARE(problems->findChild<QAbstractItemView *>()->model()->rowCount(),
             static_cast<int>(form->analyzeAction()->problems.size()));

    // The demo data holds the six years before the current one: the default choice finds them.
    vorn::setUtcDateSourceForTesting({});
    // Going to advanced and back to simple reloads the list and its default periods under the real
    // date source.
    child<QRadioButton>(*form, "radioAdvancedMode")->click();
    child<QRadioButton>(*form, "radioSimpleMode")->click();
    messages->clear();
    confirm(*form);
    // On success the wizard hides, the problem form is deleted, the problems are cleared and the
    // new task id passes isUsableTaskId.
    QTRY_VERIFY(!form->isVisible());
    QCOMPARE(messages->count(), 1); // the advice, every time
    QVERIFY(problems.isNull());
    QVERIFY(form->analyzeAction()->problems.empty());
    QVERIFY(AnalyzeSettingForm::isUsableTaskId(form->analyzeAction()->id));
    // The report polling form takes over, shown and waiting for the task.
    PollingReportForm *polling = nullptr;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<PollingReportForm *>(window))
            polling = found;
    QVERIFY(polling && polling->isVisible());
    // The polling form is application-modal, and folderSafeTaskId equals the task id as received.
    QCOMPARE(polling->windowModality(), Qt::ApplicationModal);
    QCOMPARE(polling->folderSafeTaskId(), QString::fromStdString(form->analyzeAction()->id));
}

void TestAnalyzeSettingForm::closeWhileTheTaskIsSentIsRefused()
{
    vorn::setUtcDateSourceForTesting({});
    vorn::ChildWindow<AnalyzeSettingForm> wizard;
    // ChildWindow::replace makes the wizard, and the same holder is what vorn::writeOut is asked
    // about.
    AnalyzeSettingForm &form = *wizard.replace();
    form.show();
    pickCompany(form, companies[0]);
    child<QPushButton>(form, "buttonNext")->click();
    // The task POST's answer is held back, so the close comes while that POST is in flight.
    session->service().service().injectFailure("POST", "/api/analyze-action-list/",
                                               {0, 1500, false});
    confirm(form);
    // Waits until vorn::writeOut reports a write for the wizard before trying to close it.
    QTRY_VERIFY(vorn::writeOut(wizard.get()));

    // Closed as the window manager does it: the task the service makes is still polled.
    QVERIFY(!wizard->close());
    QVERIFY(wizard->isVisible());
    // The wizard hides by itself once the delayed answer arrives and the polling form takes over;
    // the task was posted once and brought no problems.
    QTRY_VERIFY_WITH_TIMEOUT(!wizard->isVisible(), 30000);
    QCOMPARE(posts("/api/analyze-action-list/").size(), std::size_t(1));
    QVERIFY(wizard->analyzeAction() && wizard->analyzeAction()->problems.empty());
    PollingReportForm *polling = nullptr;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<PollingReportForm *>(window))
            polling = found;
    QVERIFY(polling && polling->isVisible());
    QCOMPARE(polling->folderSafeTaskId(), QString::fromStdString(wizard->analyzeAction()->id));
}

void TestAnalyzeSettingForm::malformedTaskReplyRefused_data()
{
    // clang-format off
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("taskId"); // empty: refused
    QTest::newRow("an array") << R"([{"id":"abc"}])" << "";
    QTest::newRow("a bare text") << R"("abc")" << "";
    QTest::newRow("not JSON") << "<html>ok</html>" << "";
    QTest::newRow("no id") << R"({"state":0,"problems":[]})" << "";
    QTest::newRow("id as a number") << R"({"id":42})" << "";
    QTest::newRow("id climbing out of a folder") << R"({"id":"../../x"})" << "";
    QTest::newRow("id with a slash and a query") << R"({"id":"a/b?c=d"})" << "";
    QTest::newRow("id of dashes only") << R"({"id":"---"})" << "";
    QTest::newRow("id with a blank") << R"({"id":"ab cd"})" << "";
    // Dashes are stripped from an accepted id, and letters, digits and underscores are kept. Ids
    // that are not strings, or that hold slashes, dots or blanks, or only dashes, are refused.
    QTest::newRow("uuid with dashes") << R"({"id":"0a1b-2C3d_4e","state":0})" << "0a1b2C3d_4e";
    // clang-format on
}

void TestAnalyzeSettingForm::malformedTaskReplyRefused()
{
    QFETCH(QString, reply);
    QFETCH(QString, taskId);
    testing::TestServer server;
    // The setting reply is fixed; only the task reply varies.
    server.reply("POST", "/analyze-period-setting-core-list/", {201, R"({"id":"s1"})"});
    server.reply("POST", "/analyze-action-list/", {201, reply.toStdString()});
    auto form = openOnPage2();
    // apiRootUrl is switched after openOnPage2, so page one used the signed-in service and only
    // confirm reaches the scripted server.
    apiRootUrl = server.baseUrl();
    confirm(*form);
    // Either the refusal message arrives or the wizard closes on success.
    QTRY_VERIFY(messages->count() == 2 || !form->isVisible());
    if (taskId.isEmpty()) {
        QCOMPARE(messages->texts().last(), QString::fromStdString(msgAnalyzeActionReplyInvalid));
        QVERIFY(form->isVisible());
        // A refused reply leaves no action and keeps the wizard open; only the setting and task
        // POSTs reached the server.
        QVERIFY(!form->analyzeAction());
    } else {
        QCOMPARE(messages->count(), 1);
        QCOMPARE(QString::fromStdString(form->analyzeAction()->id), taskId);
        // The polling form asks for the task at once.
        QTRY_COMPARE(server.requestCount(), std::size_t(3));
        QCOMPARE(server.requests().back().path,
                 "/analyze-action-list/" + taskId.toStdString() + "/");
        return;
    }
    QCOMPARE(server.requestCount(), std::size_t(2));
}

void TestAnalyzeSettingForm::problemListShownWhateverTheId_data()
{
    // clang-format off
    QTest::addColumn<QString>("id"); // the "id" member as JSON text; empty: none
    QTest::newRow("no id") << "";
    QTest::newRow("empty id") << R"("")";
    QTest::newRow("dotted id") << R"("../..")";
    QTest::newRow("id as a number") << "42";
    // clang-format on
}

// The problems are the answer the user needs; the id only matters for a report that is polled.
void TestAnalyzeSettingForm::problemListShownWhateverTheId()
{
    QFETCH(QString, id);
    // Builds the task reply with state 80 and one problem, with or without an id member. For "42"
    // the text becomes {"id":42,"state":80,"problems":[...]}.
    const QString members = (id.isEmpty() ? QString() : R"("id":)" + id + ",") +
                            R"("state":80,"problems":[{"problem_code":2,"detail":"资产不平"}])";
    testing::TestServer server;
    server.reply("POST", "/analyze-period-setting-core-list/", {201, R"({"id":"s1"})"});
    server.reply("POST", "/analyze-action-list/", {201, ("{" + members + "}").toStdString()});
    auto form = openOnPage2();
    apiRootUrl = server.baseUrl();
    confirm(*form);
    QTRY_VERIFY(visibleProblemForm());
    QCOMPARE(visibleProblemForm()->findChild<QAbstractItemView *>()->model()->rowCount(), 1);
    QCOMPARE(messages->count(), 1); // the advice only
    QVERIFY(form->isVisible());
    // The problem form is shown whatever the id, and no third request follows, so no polling
    // starts.
    QCOMPARE(server.requestCount(), std::size_t(2));
}

// Entries are padded alike, so the text of an entry stays where it is when it is selected.
void TestAnalyzeSettingForm::selectedPeriodKeepsItsPlace()
{
    auto form = openOnPage2();
    form->show();
    // Waits until the window is exposed, so the viewport grab holds rendered pixels.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto *all = child<QListView>(*form, "listViewAllComparer");
    // The first column of the row holding text: dark on white, or white on the brand colour.
    const auto textStart = [all](int row, bool selected) {
        const QImage shot = all->viewport()->grab().toImage();
        const QRect rect = all->visualRect(all->model()->index(row, 0));
        // Scans column by column from the left, two pixels in from the top and one from the
        // bottom. It returns the offset of the first text-like pixel, gray under 128 when
        // unselected or over 200 when selected, and -1 if none is found.
        for (int x = rect.left(); x < rect.right(); ++x)
            for (int y = rect.top() + 2; y < rect.bottom() - 1; ++y) {
                const int gray = qGray(shot.pixel(x, y));
                if (selected ? gray > 200 : gray < 128)
                    return x - rect.left();
            }
        return -1;
    };
    all->selectionModel()->clearSelection();
    const int unselected = textStart(1, false);
    all->selectionModel()->select(all->model()->index(1, 0), QItemSelectionModel::ClearAndSelect);
    const int selected = textStart(1, true);
    // At least 10 pixels of padding come before the text, and the offset stays the same once the
    // row is selected.
    QVERIFY(unselected >= 10);
    QCOMPARE(selected, unselected);
}

QTEST_MAIN(TestAnalyzeSettingForm)
#include "tst_analyzesettingform.moc"
