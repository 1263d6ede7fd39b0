// The road of one analysis through the windows only, from the sign-in to the Word report: the
// official indicator package and one of the user's own, a new company with its statements of two
// years, amounts typed in its balance sheets, the wizard, the polling form, and in the document
// the indicators' values as the typed amounts give them.
#include "analyzeproblemform.h"
#include "analyzesettingform.h"
#include "companyform.h"
#include "constants.h"
#include "desktop.h"
#include "docxtext.h"
#include "finaindicdetailaddoreditform.h"
#include "finaindicdetailform.h"
#include "finaindicsummaryaddform.h"
#include "finaindicsummaryform.h"
#include "finastatdetailtemplateform.h"
#include "finastatform.h"
#include "loginform.h"
#include "mainwindow.h"
#include "messagerecorder.h"
#include "pollingreportform.h"
#include "reporttools.h"
#include "seededtask.h"
#include "service_config.h"
#include "servicetestkit.h"
#include "session.h"
#include "statementdriver.h"
#include "tempworkdir.h"
#include "updateform.h"
#include "windowdriver.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTextCodec>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <map>

using testing::child;
using testing::onlyVisible;
using testing::rowShowing;

namespace {

constexpr int waitMs = 20000;
constexpr int reportWaitMs = 60000;

// One year's figures of the new company: what is typed into its balance sheet.
struct YearFigures
{
    QString periodEnd;
    std::map<std::string, QString> typed; // code -> text as typed
    double cash = 0;
    double currentAssets = 0;
    double currentLiabilities = 0;
    double currentRatio() const { return currentAssets / currentLiabilities; }
    double cashCover() const { return cash / currentLiabilities; }
    QString year() const { return periodEnd.left(4); }
};

// The report's number text with two decimals; the demo account keeps no thousands separator.
QString reportNumber(double value)
{
    return QString::number(std::fabs(value) < 0.005 ? 0.0 : value, 'f', 2);
}

void trigger(MainWindow &window, const char *action)
{
    child<QAction>(&window, action)->trigger();
}

// The sign-in window as the user button opens it, filled and sent; true once signed in.
bool signIn(MainWindow &window, const QString &user, const QString &password)
{
    child<QPushButton>(&window, "btnUser")->click();
    LoginForm *login = onlyVisible<LoginForm>();
    if (!login)
        return false;
    child<QLineEdit>(login, "editUsername")->setText(user);
    child<QLineEdit>(login, "editPassword")->setText(password);
    child<QPushButton>(login, "loginButton")->click();
    auto *greeting = child<QPushButton>(&window, "btnUser");
    return QTest::qWaitFor(
        [&] { return isLoggedIn && !login->isVisible() && greeting->text().endsWith(user); },
        waitMs);
}

struct Indicator
{
    QString name, code, formula;
};

// The package list as the main window opens it, showing the package of that name.
FinaIndicSummaryForm *openPackageList(MainWindow &window, const QString &package)
{
    trigger(window, "actionFinaIndcPackage");
    FinaIndicSummaryForm *packages = onlyVisible<FinaIndicSummaryForm>();
    if (!packages)
        return nullptr;
    auto *table = child<QTableView>(packages, "tableView");
    if (!QTest::qWaitFor([&] { return rowShowing(table, 0, package) >= 0; }, waitMs))
        return nullptr;
    return packages;
}

// The indicator list of the package the list shows under that name, loaded and idle.
FinaIndicDetailForm *openIndicatorList(FinaIndicSummaryForm &packages, const QString &package)
{
    auto *table = child<QTableView>(&packages, "tableView");
    table->selectRow(rowShowing(table, 0, package));
    child<QPushButton>(&packages, "buttonEnter")->click();
    FinaIndicDetailForm *indicators = onlyVisible<FinaIndicDetailForm>();
    if (!indicators || !testing::waitPressable(indicators, "buttonAdd"))
        return nullptr;
    return indicators;
}

// The formula of the indicator of that name in the official package, read through the package
// list and its indicator list.
QString officialFormula(MainWindow &window, const QString &indicatorName)
{
    const QString official = QStringLiteral("常用财务比率");
    FinaIndicSummaryForm *packages = openPackageList(window, official);
    FinaIndicDetailForm *indicators = packages ? openIndicatorList(*packages, official) : nullptr;
    if (!indicators)
        return {};
    auto *table = child<QTableView>(indicators, "tableView");
    const int row = rowShowing(table, 1, indicatorName);
    const QString formula = row < 0 ? QString() : table->model()->index(row, 3).data().toString();
    indicators->close();
    packages->close();
    return formula;
}

// A package of the user's own with one indicator, made through the package list, its add form,
// the package's indicator list and the indicator form; true once the list shows the indicator.
bool makeOwnPackage(MainWindow &window, const QString &package, const Indicator &indicator)
{
    trigger(window, "actionFinaIndcPackage");
    FinaIndicSummaryForm *packages = onlyVisible<FinaIndicSummaryForm>();
    if (!packages || !testing::waitPressable(packages, "buttonAdd"))
        return false;
    child<QPushButton>(packages, "buttonAdd")->click();
    FinaIndicSummaryAddForm *packageForm = onlyVisible<FinaIndicSummaryAddForm>();
    if (!packageForm)
        return false;
    child<QLineEdit>(packageForm, "lineEditName")->setText(package);
    child<QPushButton>(packageForm, "buttonSave")->click();
    auto *table = child<QTableView>(packages, "tableView");
    if (!QTest::qWaitFor([&] { return rowShowing(table, 0, package) >= 0; }, waitMs))
        return false;
    FinaIndicDetailForm *indicators = openIndicatorList(*packages, package);
    if (!indicators)
        return false;
    child<QPushButton>(indicators, "buttonAdd")->click();
    FinaIndicDetailAddOrEditForm *form = onlyVisible<FinaIndicDetailAddOrEditForm>();
    if (!form)
        return false;
    child<QLineEdit>(form, "lineEditName")->setText(indicator.name);
    child<QLineEdit>(form, "lineEditCode")->setText(indicator.code);
    child<QLineEdit>(form, "lineEditFormula")->setText(indicator.formula);
    child<QPushButton>(form, "buttonSave")->click();
    auto *rows = child<QTableView>(indicators, "tableView");
    const bool shown =
        QTest::qWaitFor([&] { return rowShowing(rows, 1, indicator.name) >= 0; }, waitMs);
    indicators->close();
    packages->close();
    return shown;
}

// The annual balance sheet, income statement and cash-flow statement of the year, the amounts
// typed into the balance sheet's line-item editor; false when a step did not get through.
bool enterYear(FinaStatForm &statements, const YearFigures &figures)
{
    QString balanceSheet;
    for (const char *name : {"一般企业资产负债表", "一般企业利润表", "一般企业现金流量表"}) {
        const QString id =
            statementdriver::addStatement(statements, QString::fromUtf8(name), figures.year());
        if (id.isEmpty())
            return false;
        if (balanceSheet.isEmpty())
            balanceSheet = id;
    }
    FinaStatDetailTemplateForm *editor =
        statementdriver::openLineItemEditor(statements, balanceSheet);
    if (!editor)
        return false;
    for (const auto &[code, text] : figures.typed)
        if (!statementdriver::typeAmount(*editor, code, text))
            return false;
    editor->close();
    return true;
}

// The company picker the wizard opens on a press in its company field; true once the company of
// that name is the analysed one.
bool pickAnalysedCompany(AnalyzeSettingForm &wizard, const QString &name)
{
    auto *field = child<QLineEdit>(&wizard, "lineEditCompany");
    QTest::mouseClick(field, Qt::LeftButton);
    CompanyForm *picker = onlyVisible<CompanyForm>();
    if (!picker || !picker->isSelectMode())
        return false;
    auto *table = child<QTableView>(picker, "tableView");
    if (!QTest::qWaitFor([&] { return rowShowing(table, 1, name) >= 0; }, waitMs))
        return false;
    const int row = rowShowing(table, 1, name);
    // A double click as the platform delivers it: a click, then a press that turns into a
    // double click.
    const QPoint cell = table->visualRect(table->model()->index(row, 1)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
    return !picker->isVisible() && field->text() == name;
}

// The advanced mode's analysed period and one comparison period, both annual.
bool choosePeriods(AnalyzeSettingForm &wizard, const QString &analysed, const QString &compared)
{
    child<QPushButton>(&wizard, "buttonNext")->click();
    child<QRadioButton>(&wizard, "radioAdvancedMode")->click();
    if (!testing::choose(child<QComboBox>(&wizard, "comboboxPeriodCore"), analysed + "年"))
        return false;
    auto *all = child<QListView>(&wizard, "listViewAllComparer");
    const int row = rowShowing(all, 0, compared + "年");
    if (row < 0)
        return false;
    all->selectionModel()->select(all->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
    child<QToolButton>(&wizard, "buttonAdd")->click();
    auto *chosen = child<QListView>(&wizard, "listViewSelectedComparer");
    return chosen->model()->rowCount() == 1 && rowShowing(chosen, 0, compared + "年") == 0;
}

// The report's sentence on an indicator: the analysed year's value against the compared year's.
QString changeSentence(const QString &indicator, const YearFigures &analysed, double now,
                       const YearFigures &compared, double before)
{
    // The report takes the change from the figures as printed.
    const double change = reportNumber(now).toDouble() - reportNumber(before).toDouble();
    const bool level = std::fabs(change) < 0.005;
    const QString trend = level        ? QStringLiteral("持平")
                          : change > 0 ? QStringLiteral("上升")
                                       : QStringLiteral("下降");
    return QStringLiteral("%1：%2为%3，较%4的%5%6%7。")
        .arg(indicator, analysed.periodEnd, reportNumber(now), compared.periodEnd,
             reportNumber(before), trend, level ? QString() : reportNumber(std::fabs(change)));
}

// The text of the first paragraph that begins with the head, or an empty text.
QString paragraphStartingWith(const QStringList &paragraphs, const QString &head)
{
    for (const QString &paragraph : paragraphs)
        if (paragraph.startsWith(head))
            return paragraph;
    return {};
}

} // namespace

class TestReportRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void typedAmountsReachTheWordReport();
};

void TestReportRoad::initTestCase()
{
    // Paths travel to the tools in the local 8-bit encoding, which the tools read as UTF-8.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

void TestReportRoad::cleanup()
{
    PollingReportForm::setPollIntervalForTesting(PollingReportForm::pollIntervalMs);
    MainWindow::setUpdateCheckTimingsForTesting(MainWindow::firstUpdateCheckMs,
                                                MainWindow::updateCheckIntervalMs);
    UpdateForm::setQuitHandlerForTesting({});
    vorn::setDesktopOpener({});
    vorn::setProgramFolder({});
    isLoggedIn = false;
    vorn::setApiToken(std::string());
    userName.clear();
    userId = -1;
    currentCompanyId.clear();
    currentCompanyName.clear();
}

void TestReportRoad::typedAmountsReachTheWordReport()
{
    testing::TempWorkDir work; // the remembered account goes here
    testing::MessageRecorder messages;
    servicetest::Harness service;
    apiRootUrl = service.service().apiUrl();
    const QString programFolder = work.filePath(QStringLiteral("Kavrelo 客户端"));
    QVERIFY(testing::linkReportTools(programFolder));
    vorn::setProgramFolder(programFolder);
    QStringList opened;
    vorn::setDesktopOpener([&opened](const QUrl &url) {
        opened << url.toLocalFile();
        return true;
    });
    PollingReportForm::setPollIntervalForTesting(50);
    MainWindow::setUpdateCheckTimingsForTesting(3600000, 3600000);
    UpdateForm::setQuitHandlerForTesting([] {});

    const QString companyName = QStringLiteral("澄湖精密机械有限公司");
    // clang-format off
    const YearFigures analysed{QString::fromStdString(testing::yearEnd(1)),
        {{"hbzj", QStringLiteral("1,250,000.50")}, {"yszk", QStringLiteral("480000.25")}, {"dqjk", QStringLiteral("900000")}},
        1250000.50, 1250000.50 + 480000.25, 900000};
    const YearFigures compared{QString::fromStdString(testing::yearEnd(2)),
        {{"hbzj", QStringLiteral("800000")}, {"dqjk", QStringLiteral("1000000")}},
        800000, 800000, 1000000};
    // clang-format on

    MainWindow window;
    window.show();
    QVERIFY(signIn(window, QStringLiteral("demo"), QStringLiteral(KAVRELO_DEMO_PASSWORD)));

    // The official package holds the current ratio over the line-item codes typed below.
    QCOMPARE(officialFormula(window, QStringLiteral("流动比率")),
             QStringLiteral("{{ldzc}} / {{ldfz}}"));
    // And one of the user's own, which the report gives a section of its own.
    const Indicator cashCover{QStringLiteral("货币资金短债覆盖率"), QStringLiteral("hbfg"),
                              QStringLiteral("{{hbzj}} / {{dqjk}}")};
    QVERIFY(makeOwnPackage(window, QStringLiteral("全程自建指标"), cashCover));

    trigger(window, "actionCompany");
    CompanyForm *companies = onlyVisible<CompanyForm>();
    QVERIFY(companies);
    const QString trade = QStringLiteral("制造业");
    QVERIFY(
        statementdriver::addCompany(*companies, companyName, QStringLiteral("报告全程"), trade));
    auto *companyTable = child<QTableView>(companies, "tableView");
    QCOMPARE(companyTable->model()->index(rowShowing(companyTable, 1, companyName), 2).data(),
             QVariant(trade));
    FinaStatForm *statements = statementdriver::openStatementList(*companies, companyName);
    QVERIFY(statements);
    QVERIFY(enterYear(*statements, analysed));
    QVERIFY(enterYear(*statements, compared));
    QCOMPARE(child<QTableView>(statements, "tableView")->model()->rowCount(), 6);
    statements->close();
    companies->close();
    QVERIFY2(messages.texts().isEmpty(), qPrintable(messages.texts().join('|')));

    trigger(window, "actionAnalyse");
    AnalyzeSettingForm *wizard = onlyVisible<AnalyzeSettingForm>();
    QVERIFY(wizard);
    QVERIFY(pickAnalysedCompany(*wizard, companyName));
    QVERIFY(choosePeriods(*wizard, analysed.year(), compared.year()));
    auto *start = child<QPushButton>(wizard, "buttonConfirm");
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), waitMs);
    start->click();

    QTRY_VERIFY_WITH_TIMEOUT(onlyVisible<PollingReportForm>() || onlyVisible<AnalyzeProblemForm>(),
                             waitMs);
    QVERIFY2(!onlyVisible<AnalyzeProblemForm>(), "the analysis reported problems");
    PollingReportForm *polling = onlyVisible<PollingReportForm>();
    auto *pages = child<QStackedWidget>(polling, "stackedWidget");
    QTRY_VERIFY_WITH_TIMEOUT(pages->currentIndex() == 1 || messages.count() > 1, reportWaitMs);
    QCOMPARE(messages.texts(), QStringList{QString::fromStdString(msgAntivirusAdvice)});

    const QString taskId = polling->folderSafeTaskId();
    QVERIFY(!taskId.isEmpty());
    const QString reports = programFolder + QStringLiteral("/reports/") + taskId;
    const QString document = reports + QStringLiteral("/分析报告.docx");
    QVERIFY(testing::zipEntries(document).contains(QStringLiteral("word/document.xml")));
    const QStringList paragraphs = testing::docxParagraphs(document);
    QVERIFY(!paragraphs.filter(companyName).isEmpty());

    // The official current ratio and the user's own indicator, both from the typed amounts.
    QCOMPARE(paragraphStartingWith(paragraphs, QStringLiteral("流动比率：")),
             changeSentence(QStringLiteral("流动比率"), analysed, analysed.currentRatio(), compared,
                            compared.currentRatio()));
    QVERIFY(paragraphs.contains(QStringLiteral("自定义指标分析")));
    QCOMPARE(paragraphStartingWith(paragraphs, cashCover.name + "："),
             changeSentence(cashCover.name, analysed, analysed.cashCover(), compared,
                            compared.cashCover()));

    child<QPushButton>(polling, "btnOpen")->click();
    QCOMPARE(opened, QStringList{reports});
    child<QPushButton>(polling, "btnClose")->click();
    QVERIFY(!polling->isVisible());
    QCOMPARE(messages.count(), 1);
}

QTEST_MAIN(TestReportRoad)
#include "tst_reportroad.moc"
