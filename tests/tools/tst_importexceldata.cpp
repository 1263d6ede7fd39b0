/*
 * Drives the Excel import window end to end against a signed-in service session, using the real
 * worksheet and import tools from KAVRELO_BIN_DIR, or, for timing cases, a tool built under
 * KAVRELO_FAKE_PROGRAM_DIR that is steered by KAVRELO_FAKE_TOOL_* variables. Each test gets a new
 * session in init and loses it in cleanup. The file chooser is installed once and answers every
 * dialog with chosenFile, so a test picks a workbook by setting that field before it clicks the
 * select button. Helpers read the statement's items back through the service, so tests compare
 * stored amounts, and MessageRecorder turns message boxes into text. Tests that end a run early
 * watch process ids, the statement's outstanding writes and the updateReport signal to check the
 * order of teardown.
 */
#include "applicationowner.h"
#include "constants.h"
#include "desktop.h"
#include "filechooser.h"
#include "importexceldata.h"
#include "logrecorder.h"
#include "messagerecorder.h"
#include "request.h"
#include "session.h"
#include "signedinsession.h"
#include "statementwrites.h"
#include "workbookfixture.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QToolButton>
#include <QtTest>

#include <csignal>

namespace {

QString binFolder()
{
    // Read from the environment on each call; tests that need other tools change the program
    // folder rather than this value, and cleanup points the program folder back here through init.
    return QString::fromLocal8Bit(qgetenv("KAVRELO_BIN_DIR"));
}

QJsonArray toArray(const std::string &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body));
    // Service lists arrive either as a bare array or paged as an object with a "results" array.
    // Anything else, including text that does not parse, yields an empty array, because a missing
    // key gives an undefined value and toArray of that is empty.
    return document.isArray() ? document.array() : document.object().value("results").toArray();
}

} // namespace

// The Excel import window with the real tools against the stand-in service in process.
class TestImportExcelData : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs initTestCase once before all tests and runs init and cleanup around each test,
    // data rows included.
    void initTestCase();
    void init();
    void cleanup();

    void missingTool_data();
    void missingTool();
    void heading();
    void worksheetNames_data();
    void worksheetNames();
    void listingFillsAndReplacesSheets();
    void importStoresAmountsAndCloses();
    void failingImportKeepsWindow();
    void twoQuickImportsEachReport();
    void importWaitsForAnEarlierWrite();
    void importWithNothingListed();
    void refusedRowShowsServiceWordsAndReloads();
    void skippedRowsAreReported_data();
    void skippedRowsAreReported();
    void destroyedDuringImportStopsTheTool();
    void closedDuringImportEndsTheRun();
    void closedWithARowInFlightReportsAfterIt();
    void templateFolderThatCannotOpenIsNamed();
    void templateFolderAndExampleWorkbook();

private:
    QString balanceSheetId();
    QJsonArray items(const QString &statement);
    QMap<QString, double> amountsByName(const QString &statement);
    void listWorkbook(ImportExcelData &window, const QString &path);
    // Shows the window for that statement with the workbook listed.
    void showWithWorkbook(ImportExcelData &window, const QString &statement,
                          const QString &workbook);
    // The same, and "导入" pressed.
    void startImport(ImportExcelData &window, const QString &statement, const QString &workbook);

    // A program folder with the real worksheet tool and the stand-in import tool.
    QString fakeImportProgram(QTemporaryDir &program);

    // Created in init and dropped in cleanup, so no test reuses another test's session or token.
    std::unique_ptr<servicetest::SignedInSession> session;
    QTemporaryDir scratch;
    // What the installed file chooser returns at each click; an empty string acts as a cancelled
    // dialog and leaves the chosen workbook unchanged.
    QString chosenFile;
    // Kept for the whole run but cleared in init, so its counts and lines belong to the current
    // test only.
    std::unique_ptr<testing::LogRecorder> log;
};

void TestImportExcelData::initTestCase()
{
    // Local 8-bit conversions of paths and environment values then keep Chinese characters, which
    // most workbook and sheet names here contain.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    log = std::make_unique<testing::LogRecorder>();
    QVERIFY(scratch.isValid());
    QVERIFY(QFileInfo::exists(binFolder() + "/tools/import_from_excel.exe"));
    // The lambda captures this and reads chosenFile at click time, so one chooser serves every
    // test.
    vorn::setFileChooser([this](QWidget *, const QString &, const QString &, const QString &) {
        return chosenFile;
    });
}

void TestImportExcelData::init()
{
    session = std::make_unique<servicetest::SignedInSession>();
    // Set again for each test because missingTool and the tests using fakeImportProgram point it
    // at temporary folders, and cleanup clears it.
    vorn::setProgramFolder(binFolder());
    log->clear();
}

void TestImportExcelData::cleanup()
{
    session.reset();
    vorn::setProgramFolder(QString());
    // Removes any opener stub that a template test installed, so it cannot answer for later tests.
    vorn::setDesktopOpener({});
}

QString TestImportExcelData::balanceSheetId()
{
    servicetest::Harness &service = session->service();
    const std::string company = service.firstCompanyId(session->token());
    const QJsonArray list =
        toArray(service.get("/api/fina-stat-list/?company=" + company, session->token()).body);
    // The first statement whose name contains 资产负债表 is returned; with none, the empty string comes
    // back, and tests that go on with it see their service calls fail.
    for (const QJsonValue &value : list) {
        if (value.toObject().value("name").toString().contains(QStringLiteral("资产负债表")))
            return value.toObject().value("id").toString();
    }
    return {};
}

QJsonArray TestImportExcelData::items(const QString &statement)
{
    return toArray(session->service()
                       .get("/api/fina-stat-detail-list/?fina_stat=" + statement.toStdString(),
                            session->token())
                       .body);
}

QMap<QString, double> TestImportExcelData::amountsByName(const QString &statement)
{
    QMap<QString, double> amounts;
    // An item whose name repeats overwrites the earlier one. The amount goes through QVariant, so
    // a JSON number or numeric string both convert, while a non-numeric string gives 0.
    for (const QJsonValue &value : items(statement))
        amounts[value.toObject().value("name").toString()] =
            value.toObject().value("value").toVariant().toDouble();
    return amounts;
}

void TestImportExcelData::showWithWorkbook(ImportExcelData &window, const QString &statement,
                                           const QString &workbook)
{
    window.setFinaStatId(statement.toStdString());
    window.show();
    listWorkbook(window, workbook);
}

void TestImportExcelData::startImport(ImportExcelData &window, const QString &statement,
                                      const QString &workbook)
{
    showWithWorkbook(window, statement, workbook);
    window.findChild<QPushButton *>("btnImport")->click();
}

void TestImportExcelData::listWorkbook(ImportExcelData &window, const QString &path)
{
    chosenFile = path;
    auto *combo = window.findChild<QComboBox *>("comboBoxSheets");
    // Emptied first so the QTRY below passes only once the new workbook's sheets have arrived, not
    // on the previous listing.
    combo->clear();
    window.findChild<QToolButton *>("btnSelectExcel")->click();
    QCOMPARE(window.findChild<QLineEdit *>("lineEditExcel")->text(), path);
    QTRY_VERIFY(combo->count() > 0);
    // The import button becomes usable only after the listing has arrived, so waiting here keeps
    // later clicks from landing on a disabled button.
    QTRY_VERIFY(window.findChild<QPushButton *>("btnImport")->isEnabled());
}

void TestImportExcelData::missingTool_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("message");
    // clang-format off
    QTest::newRow("no tools at all") << QStringList{} << "缺少show_worksheet_names.exe";
    // With both tools missing, the worksheet tool is the one named, so one message reports one
    // tool.
    QTest::newRow("worksheet tool only") << QStringList{"show_worksheet_names.exe"} << "缺少import_from_excel.exe";
    QTest::newRow("import tool only") << QStringList{"import_from_excel.exe"} << "缺少show_worksheet_names.exe";
    QTest::newRow("both tools") << QStringList{"show_worksheet_names.exe", "import_from_excel.exe"} << "";
    // clang-format on
}

void TestImportExcelData::missingTool()
{
    QFETCH(QStringList, present);
    QFETCH(QString, message);
    QTemporaryDir program;
    // The tools folder exists even in the row with no tools, so only the files' absence is tested.
    QVERIFY(QDir(program.path()).mkpath("tools"));
    for (const QString &tool : present)
        QVERIFY(QFile::copy(binFolder() + "/tools/" + tool, program.filePath("tools/" + tool)));
    // Tools under the working directory do not count.
    const QString previous = QDir::currentPath();
    // The real tools lie under the working directory; if the window looked them up relative to it,
    // the rows with missing tools would wrongly pass as ready.
    QVERIFY(QDir::setCurrent(binFolder()));
    vorn::setProgramFolder(program.path());

    testing::MessageRecorder recorder;
    ImportExcelData window;
    // Restored right after construction, since the window checks for its tools in its constructor.
    QDir::setCurrent(previous);
    QCOMPARE(window.isReady(), message.isEmpty());
    QCOMPARE(recorder.texts(), message.isEmpty() ? QStringList() : QStringList{message});
    if (!message.isEmpty()) {
        // A missing tool is reported in a box titled "info" whose parent is the window itself.
        QCOMPARE(recorder.requests().at(0).title, QStringLiteral("info"));
        QCOMPARE(recorder.requests().at(0).parent, &window);
    }
}

void TestImportExcelData::heading()
{
    ImportExcelData window;
    QCOMPARE(window.windowTitle(), QString::fromStdString(titleImportExcel));
    window.setFinaStatName("2020年年报");
    QCOMPARE(window.findChild<QLabel *>("labelFinaStatName")->text(),
             QStringLiteral("数据会被导入到2020年年报"));
    // A name with markup in it shows as typed.
    const QString markup = QStringLiteral("数据会被导入到<b>2020</b>&lt;年报&gt;");
    window.setFinaStatName("<b>2020</b>&lt;年报&gt;");
    auto *name = window.findChild<QLabel *>("labelFinaStatName");
    QCOMPARE(name->text(), markup);
    // The label is at least as wide as the raw string, which shows that the tags are laid out as
    // characters rather than rendered.
    QVERIFY(name->sizeHint().width() >= name->fontMetrics().horizontalAdvance(markup));
    // The progress bar stays hidden until an import starts.
    QVERIFY(window.findChild<QProgressBar *>("progressBar")->isHidden());
    QCOMPARE(window.findChild<QComboBox *>("comboBoxSheets")->lineEdit()->placeholderText(),
             QStringLiteral("请选择工作表"));
}

void TestImportExcelData::worksheetNames_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("sheets");
    // clang-format off
    QTest::newRow("two names") << "资产负债表;;;利润表" << QStringList{"资产负债表", "利润表"};
    QTest::newRow("trailing separator") << "资产负债表;;;" << QStringList{"资产负债表", ""};
    QTest::newRow("nothing written") << "" << QStringList{""};
    // clang-format on
}

void TestImportExcelData::worksheetNames()
{
    QFETCH(QString, output);
    QFETCH(QStringList, sheets);
    ImportExcelData window;
    // Calls the result slot directly with exit code 0, an empty second argument and the text, so
    // no tool runs.
    QVERIFY(QMetaObject::invokeMethod(&window, "handleEnumNamesResults", Q_ARG(int, 0),
                                      Q_ARG(QString, QString()), Q_ARG(QString, output)));
    auto *combo = window.findChild<QComboBox *>("comboBoxSheets");
    QStringList listed;
    for (int i = 0; i < combo->count(); ++i)
        listed << combo->itemText(i);
    QCOMPARE(listed, sheets);
    // The first name listed is the one selected.
    QCOMPARE(combo->currentIndex(), 0);
}

void TestImportExcelData::listingFillsAndReplacesSheets()
{
    const QString first = scratch.filePath("两张表.xlsx");
    const QString second = scratch.filePath("one sheet.xlsx");
    // A Chinese file name, a sheet name with a space and a file name with a space check that names
    // pass to the tool and back intact.
    QVERIFY(testing::writeWorkbook(first, {{"资产负债表", {}}, {"利润 表", {}}}));
    QVERIFY(testing::writeWorkbook(second, {{"现金流量表", {}}}));

    ImportExcelData window;
    listWorkbook(window, first);
    auto *combo = window.findChild<QComboBox *>("comboBoxSheets");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(1), QStringLiteral("利润 表"));
    QCOMPARE(combo->currentText(), QStringLiteral("资产负债表"));

    // A second listing replaces the first one's sheets rather than appending to them.
    listWorkbook(window, second);
    QCOMPARE(combo->count(), 1);
    QCOMPARE(combo->currentText(), QStringLiteral("现金流量表"));

    // Cancelling the dialog changes nothing.
    chosenFile.clear();
    window.findChild<QToolButton *>("btnSelectExcel")->click();
    QCOMPARE(window.findChild<QLineEdit *>("lineEditExcel")->text(), second);
}

void TestImportExcelData::importStoresAmountsAndCloses()
{
    const QString statement = balanceSheetId();
    QVERIFY(!statement.isEmpty());
    const QString workbook = scratch.filePath("年报 数据.xlsx");
    // A header row and two data rows; the success text counts only the two amounts written.
    QVERIFY(testing::writeWorkbook(
        workbook, {{"报表", {{"项目", "金额"}, {"货币资金", 1234.5}, {"存货", 777.0}}}}));

    testing::MessageRecorder recorder;
    ImportExcelData window;
    QSignalSpy updated(&window, &ImportExcelData::updateReport);
    window.setFinaStatName("资产负债表");
    startImport(window, statement, workbook);
    // The bar shows while the tool runs.
    QVERIFY(window.findChild<QProgressBar *>("progressBar")->isVisible());

    // Real tools and a real service round trip can be slow, hence the 60 s wait.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 60000);
    QCOMPARE(recorder.texts(), QStringList{QString::fromStdString(msgExcelImportSucceeded) +
                                           QStringLiteral("\n已导入2行数据")});
    // On success the editor is asked to reload exactly once, and the window hides with its bar
    // hidden again.
    QCOMPARE(updated.count(), 1);
    QVERIFY(!window.isVisible());
    QVERIFY(window.findChild<QProgressBar *>("progressBar")->isHidden());

    const QMap<QString, double> amounts = amountsByName(statement);
    QCOMPARE(amounts.value("货币资金"), 1234.5);
    QCOMPARE(amounts.value("存货"), 777.0);

    const QString token = QString::fromStdString(session->token());
    QCOMPARE(log->count("shell command of 【importing excel】"), 1);
    // The session token must not appear in any recorded line, the logged shell command included.
    for (const QString &line : log->lines())
        QVERIFY2(!line.contains(token), qPrintable(line));
}

void TestImportExcelData::failingImportKeepsWindow()
{
    const QString statement = balanceSheetId();
    const QString workbook = scratch.filePath("无关.xlsx");
    // The only row's label matches no item, so the import fails, naming the worksheet and that
    // row.
    QVERIFY(testing::writeWorkbook(workbook, {{"杂项", {{"不存在的项目", 1.0}}}}));
    const QJsonArray before = items(statement);

    testing::MessageRecorder recorder;
    ImportExcelData window;
    QSignalSpy updated(&window, &ImportExcelData::updateReport);
    startImport(window, statement, workbook);

    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 60000);
    QCOMPARE(recorder.texts().at(0),
             QStringLiteral("导入失败：工作表“杂项”中没有与报表项目名称相符的行\n"
                            "以下1行未导入：\n第1行“不存在的项目”：报表中没有这个项目"));
    // Nothing was written, so no reload is asked for; the window stays with its workbook and sheet
    // for a retry, its cursor is back to normal, and the items are unchanged.
    QCOMPARE(updated.count(), 0);
    QVERIFY(window.isVisible());
    QCOMPARE(window.findChild<QLineEdit *>("lineEditExcel")->text(), workbook);
    QCOMPARE(window.findChild<QComboBox *>("comboBoxSheets")->currentText(),
             QStringLiteral("杂项"));
    QVERIFY(window.findChild<QProgressBar *>("progressBar")->isHidden());
    QCOMPARE(window.cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(items(statement), before);
}

void TestImportExcelData::twoQuickImportsEachReport()
{
    const QString statement = balanceSheetId();
    const QString workbook = scratch.filePath("twice.xlsx");
    QVERIFY(testing::writeWorkbook(workbook, {{"Sheet1", {{"应收账款", 42.0}}}}));

    testing::MessageRecorder recorder;
    ImportExcelData window;
    QSignalSpy updated(&window, &ImportExcelData::updateReport);
    showWithWorkbook(window, statement, workbook);
    auto *import = window.findChild<QPushButton *>("btnImport");
    import->click();
    // The button stays enabled while the first import runs, so the second click starts another
    // import; each run shows its own message and asks for its own reload.
    QVERIFY(import->isEnabled());
    import->click();

    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 2, 60000);
    const QString success =
        QString::fromStdString(msgExcelImportSucceeded) + QStringLiteral("\n已导入1行数据");
    QCOMPARE(recorder.texts(), (QStringList{success, success}));
    QCOMPARE(updated.count(), 2);
    QVERIFY(!window.isVisible());
}

// An amount's update into the statement is slow when an import of the same item is asked for:
// the import runs once the update is answered, so the service ends holding the imported amount.
void TestImportExcelData::importWaitsForAnEarlierWrite()
{
    const QString statement = balanceSheetId();
    const QString workbook = scratch.filePath("after.xlsx");
    QVERIFY(testing::writeWorkbook(workbook, {{"Sheet1", {{"货币资金", 1234.5}}}}));
    QJsonObject item;
    for (const QJsonValue &value : items(statement))
        if (value.toObject().value("name").toString() == QStringLiteral("货币资金"))
            item = value.toObject();
    QVERIFY(!item.isEmpty());
    // The update sends a different amount, 5, so the final value shows which write landed last.
    item["value"] = QStringLiteral("5");
    const std::string path =
        pathFinaStatDetailList + item.value("id").toString().toStdString() + "/";
    session->service().service().setTestHooksEnabled(true);
    // Hooks have to be on before the failure injected for this item's PUT takes effect.
    session->service().service().injectFailure("PUT", "/api/" + path, {0, 3000, false});

    testing::MessageRecorder recorder;
    ImportExcelData window;
    QObject context;
    bool updateAnswered = false;
    // The PUT is registered with the statement's writes, which is how the import knows a write is
    // still out and waits for it.
    vorn::sendPutRequest(
        apiRootUrl + path, item, nullptr, &context,
        [&](QNetworkReply *reply) {
            updateAnswered = true;
            reply->deleteLater();
        },
        true, vorn::statementWrites(statement.toStdString()));
    startImport(window, statement, workbook);

    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 60000);
    // The update's answer has come by the time the import reports.
    QVERIFY(updateAnswered);
    // The import's amount is stored, not the 5 of the earlier update.
    QCOMPARE(amountsByName(statement).value("货币资金"), 1234.5);
}

void TestImportExcelData::importWithNothingListed()
{
    testing::MessageRecorder recorder;
    ImportExcelData window;
    QSignalSpy imports(&window, &ImportExcelData::import);
    window.show();
    // With no workbook listed, the click is ignored: no import signal, no progress bar, no wait
    // cursor and no message.
    window.findChild<QPushButton *>("btnImport")->click();
    QCOMPARE(imports.count(), 0);
    QVERIFY(window.findChild<QProgressBar *>("progressBar")->isHidden());
    QVERIFY(window.cursor().shape() != Qt::WaitCursor);
    QCOMPARE(recorder.count(), 0);
}

void TestImportExcelData::refusedRowShowsServiceWordsAndReloads()
{
    const QString statement = balanceSheetId();
    const QString workbook = scratch.filePath("refused.xlsx");
    QVERIFY(testing::writeWorkbook(workbook, {{"Sheet1",
                                               {{"货币资金", 1.0},
                                                {"交易性金融资产", 2.0},
                                                {"应收票据", 3.0},
                                                {"应收账款", 4.0},
                                                {"预付款项", 5.0},
                                                {"其他应收款", 6.0},
                                                {"存货", 7.0}}}}));
    // The tool judges amounts before writing, so the refusal comes from the service itself.
    QString refusedId;
    // The refused item is the sixth of seven rows, so five rows go before it and one after.
    for (const QJsonValue &value : items(statement))
        if (value.toObject().value("name").toString() == QStringLiteral("其他应收款"))
            refusedId = value.toObject().value("id").toString();
    QVERIFY(!refusedId.isEmpty());
    session->service().service().setTestHooksEnabled(true);
    // Only this item's PUT is refused, with status 400 from the injected failure.
    session->service().service().injectFailure(
        "PUT", "/api/fina-stat-detail-list/" + refusedId.toStdString() + "/", {400, 0, false});

    testing::MessageRecorder recorder;
    ImportExcelData window;
    QSignalSpy updated(&window, &ImportExcelData::updateReport);
    startImport(window, statement, workbook);

    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 60000);
    const QString shown = recorder.texts().at(0);
    // The message gives the refused row's number and label and the service's own words, counts the
    // five rows already written and ends with the one row never tried.
    QVERIFY2(shown.startsWith(QStringLiteral("导入失败：第6行“其他应收款”写入失败（")),
             qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("模拟的故障")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("此前已导入5行")), qPrintable(shown));
    QVERIFY2(
        shown.endsWith(QStringLiteral("\n以下1行未导入：\n第7行“存货”：第6行写入失败后未再尝试")),
        qPrintable(shown));
    // The five rows written are shown in the editor: it reloads, the window stays for a retry.
    QCOMPARE(updated.count(), 1);
    // The window stays visible after the partial import, so the user can retry.
    QVERIFY(window.isVisible());
    const QMap<QString, double> amounts = amountsByName(statement);
    QCOMPARE(amounts.value("预付款项"), 5.0);
    // The seventh row was never sent, so its amount is not the workbook's 7.
    QVERIFY(amounts.value("存货") != 7.0);
}

void TestImportExcelData::skippedRowsAreReported_data()
{
    QTest::addColumn<QByteArray>("worksheet");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("item");
    QTest::addColumn<double>("amount");
    // clang-format off
    QTest::newRow("amounts that are no numbers, headings")
        << testing::skippedRowsWorksheet()
        << QStringLiteral("已导入1行数据\n以下3行未导入：\n"
                          "第2行“货币资金”：金额“一百万”不是数字\n"
                          "第3行“存货”：金额“12abc”不是数字\n"
                          "第4行“应收账款”：金额单元格是错误值 #DIV/0!")
        << "固定资产" << 300.0;
    // When an item appears twice, the later row is stored, so 存货 ends as 7 from row 7.
    QTest::newRow("items in two rows, a label of no item")
        << testing::itemTwiceWorksheet()
        << QStringLiteral("已导入2行数据\n以下3行未导入：\n"
                          "第2行“固定资产”：同一项目在第3行再次出现，以第3行为准\n"
                          "第4行“存货”：同一项目在第7行再次出现，以第7行为准\n"
                          "第5行“不存在的项目”：报表中没有这个项目")
        << "存货" << 7.0;
    // clang-format on
}

void TestImportExcelData::skippedRowsAreReported()
{
    QFETCH(QByteArray, worksheet);
    QFETCH(QString, message);
    QFETCH(QString, item);
    QFETCH(double, amount);
    const QString statement = balanceSheetId();
    const QString workbook = scratch.filePath("skipped.xlsx");
    QVERIFY(testing::writeHandMadeWorkbook(workbook, QStringLiteral("资产负债表"), worksheet));

    testing::MessageRecorder recorder;
    ImportExcelData window;
    QSignalSpy updated(&window, &ImportExcelData::updateReport);
    startImport(window, statement, workbook);

    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 60000);
    QCOMPARE(recorder.texts().at(0),
             QString::fromStdString(msgExcelImportSucceeded) + "\n" + message);
    QCOMPARE(updated.count(), 1);
    QVERIFY(!window.isVisible());
    const QMap<QString, double> amounts = amountsByName(statement);
    // The stored amount of the named item shows which row's value was written.
    QCOMPARE(amounts.value(item), amount);
}

// The window's destruction ends a running import instead of waiting for it (the editor that owns
// the window may go at any time).
void TestImportExcelData::destroyedDuringImportStopsTheTool()
{
    QTemporaryDir program;
    QVERIFY(!fakeImportProgram(program).isEmpty());
    const QString pidFile = program.filePath("pid");
    // The tool sleeps two minutes, so only an outside stop can end it within the test.
    qputenv("KAVRELO_FAKE_TOOL_SLEEP_MS", "120000");
    // The tool writes its process id here before sleeping; the file is renamed into place, so a
    // reader finds the whole number or nothing.
    qputenv("KAVRELO_FAKE_TOOL_PIDFILE", QFile::encodeName(pidFile));

    // Tool threads are held by the application owner; once it has no children, the run's thread is
    // gone.
    vorn::ApplicationOwner owner;
    testing::MessageRecorder recorder;
    auto window = std::make_unique<ImportExcelData>();
    QVERIFY(window->isReady());
    // The listing is injected as a single "Sheet1", so the worksheet tool never runs and the
    // import can start at once.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "handleEnumNamesResults", Q_ARG(int, 0),
                                      Q_ARG(QString, QString()), Q_ARG(QString, "Sheet1")));
    window->findChild<QPushButton *>("btnImport")->click();
    QTRY_VERIFY(!testing::readFile(pidFile).trimmed().isEmpty());
    const pid_t pid = testing::readFile(pidFile).trimmed().toInt();
    // kill with signal 0 only checks that the process exists.
    QVERIFY(pid > 0 && ::kill(pid, 0) == 0);

    window.reset();
    // Unset at once, so tools started later neither sleep nor write a pid.
    qunsetenv("KAVRELO_FAKE_TOOL_SLEEP_MS");
    qunsetenv("KAVRELO_FAKE_TOOL_PIDFILE");
    // The tool is ended on the worker thread (it would sleep two minutes) and reaped there; a
    // killed child nobody reaped would still answer.
    QTRY_VERIFY(::kill(pid, 0) != 0);
    // The thread has ended and its last answers are in.
    QTRY_VERIFY(owner.children().isEmpty());
    // Delivers anything still queued, so a message from the ended run would be recorded before the
    // count below.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(recorder.count(), 0);
}

QString TestImportExcelData::fakeImportProgram(QTemporaryDir &program)
{
    // Copies the real worksheet tool and the tool built under KAVRELO_FAKE_PROGRAM_DIR as
    // import_from_excel.exe, so the window runs the latter as its import tool. An empty result
    // means a copy failed. The program folder stays pointed at the temporary folder until cleanup.
    if (!QDir(program.path()).mkpath("tools") ||
        !QFile::copy(binFolder() + "/tools/show_worksheet_names.exe",
                     program.filePath("tools/show_worksheet_names.exe")) ||
        !QFile::copy(QStringLiteral(KAVRELO_FAKE_PROGRAM_DIR "/tools/import_from_excel.exe"),
                     program.filePath("tools/import_from_excel.exe")))
        return QString();
    vorn::setProgramFolder(program.path());
    return program.path();
}

// The user closes the window while the import runs: the tool is stopped before it writes, the
// editor reloads once it has stopped, nothing of the ended run is shown, and the window, shown
// again, imports through a new thread.
void TestImportExcelData::closedDuringImportEndsTheRun()
{
    QTemporaryDir program;
    QVERIFY(!fakeImportProgram(program).isEmpty());
    const QString pidFile = program.filePath("pid");
    const QString written = program.filePath("written");
    qputenv("KAVRELO_FAKE_TOOL_SLEEP_MS", "120000");
    qputenv("KAVRELO_FAKE_TOOL_PIDFILE", QFile::encodeName(pidFile));
    qputenv("KAVRELO_FAKE_TOOL_WRITES", QFile::encodeName(written));
    // The guard unsets the variables on every return, including a failing QVERIFY, so later tests
    // start without them.
    const auto unset = qScopeGuard([] {
        for (const char *name : {"KAVRELO_FAKE_TOOL_SLEEP_MS", "KAVRELO_FAKE_TOOL_PIDFILE",
                                 "KAVRELO_FAKE_TOOL_WRITES", "KAVRELO_FAKE_TOOL_ECHO"})
            qunsetenv(name);
    });

    testing::MessageRecorder recorder;
    ImportExcelData window;
    QSignalSpy updated(&window, &ImportExcelData::updateReport);
    window.show();
    QVERIFY(QMetaObject::invokeMethod(&window, "handleEnumNamesResults", Q_ARG(int, 0),
                                      Q_ARG(QString, QString()), Q_ARG(QString, "Sheet1")));
    window.findChild<QPushButton *>("btnImport")->click();
    QTRY_VERIFY(!testing::readFile(pidFile).trimmed().isEmpty());
    const pid_t pid = testing::readFile(pidFile).trimmed().toInt();
    QVERIFY(pid > 0 && ::kill(pid, 0) == 0);

    // Closed through the custom title bar's close button, as a user would close it.
    window.findChild<QWidget *>("customTitleBar")->findChild<QPushButton *>("btnClose")->click();
    QVERIFY(!window.isVisible());
    QVERIFY(window.findChild<QProgressBar *>("progressBar")->isHidden());
    // The reload comes once the tool's thread has ended; a result of the run would have come
    // before it.
    QVERIFY(updated.wait(30000));
    QCOMPARE(updated.count(), 1);
    // -1 means the process is gone and was reaped, not merely killed.
    QCOMPARE(::kill(pid, 0), -1);
    // No written file, so the tool was stopped before its sleep ended.
    QVERIFY(!QFile::exists(written));
    QCOMPARE(recorder.count(), 0);

    // With ECHO set, the tool reports its arguments at once as a failed result, so the message
    // shows that a new run started and which arguments it got; after a failure the window stays
    // visible.
    qputenv("KAVRELO_FAKE_TOOL_ECHO", "1");
    window.show();
    window.findChild<QPushButton *>("btnImport")->click();
    QTRY_COMPARE(recorder.count(), 1);
    QVERIFY2(recorder.texts().at(0).contains(QStringLiteral("|-n|Sheet1")),
             qPrintable(recorder.texts().at(0)));
    QVERIFY(window.isVisible());
}

// The user closes the window while the service is slow to take a row: the tool ends once that
// row's answer is in, writes no further row, and the editor is asked to reload only then; until
// then the statement counts a write out.
void TestImportExcelData::closedWithARowInFlightReportsAfterIt()
{
    const QString statement = balanceSheetId();
    const QString workbook = scratch.filePath("slow.xlsx");
    QVERIFY(testing::writeWorkbook(
        workbook, {{"Sheet1", {{"货币资金", 1.0}, {"交易性金融资产", 222222.0}, {"存货", 3.0}}}}));
    QString slowId;
    for (const QJsonValue &value : items(statement))
        if (value.toObject().value("name").toString() == QStringLiteral("交易性金融资产"))
            slowId = value.toObject().value("id").toString();
    QVERIFY(!slowId.isEmpty());
    // Kept to show that the third row was never written.
    const double stockBefore = amountsByName(statement).value("存货");
    const std::string slowPath = "/api/fina-stat-detail-list/" + slowId.toStdString() + "/";
    kservice::Service &service = session->service().service();
    service.setTestHooksEnabled(true);
    service.injectFailure("PUT", slowPath, {0, 3000, false});

    testing::MessageRecorder recorder;
    ImportExcelData window;
    QSignalSpy updated(&window, &ImportExcelData::updateReport);
    startImport(window, statement, workbook);
    auto slowRowSent = [&] {
        for (const kservice::LoggedRequest &request : service.requestLog())
            if (request.method == "PUT" && request.path == slowPath)
                return true;
        return false;
    };
    // The close has to land after the slow row has reached the service, which its request log
    // shows.
    QTRY_VERIFY_WITH_TIMEOUT(slowRowSent(), 60000);
    const std::shared_ptr<vorn::StatementWrites> writes =
        vorn::statementWrites(statement.toStdString());
    // The slow PUT counts as a write still out against the statement.
    QVERIFY(writes->out());

    window.findChild<QWidget *>("customTitleBar")->findChild<QPushButton *>("btnClose")->click();
    QVERIFY(!window.isVisible());
    // The reload comes only after the in-flight row's answer, by which time no write is out.
    QVERIFY(updated.wait(60000));
    QVERIFY(!writes->out());
    const QMap<QString, double> amounts = amountsByName(statement);
    // The in-flight row was stored, and the row after it was left at its old amount.
    QCOMPARE(amounts.value("交易性金融资产"), 222222.0);
    QCOMPARE(amounts.value("存货"), stockBefore);
    QCOMPARE(updated.count(), 1);
    QCOMPARE(recorder.count(), 0);
}

void TestImportExcelData::templateFolderThatCannotOpenIsNamed()
{
    // The opener always fails, so the window must name the folder, with native separators.
    vorn::setDesktopOpener([](const QUrl &) { return false; });
    testing::MessageRecorder recorder;
    ImportExcelData window;
    window.findChild<QPushButton *>("btnTemplate")->click();
    QCOMPARE(recorder.texts(),
             QStringList{QStringLiteral("无法打开文件夹 ") +
                         QDir::toNativeSeparators(binFolder() + "/excel_templates")});
}

void TestImportExcelData::templateFolderAndExampleWorkbook()
{
    QList<QUrl> opened;
    vorn::setDesktopOpener([&opened](const QUrl &url) {
        opened << url;
        return true;
    });
    const QString folder = binFolder() + "/excel_templates";
    const QStringList examples = QDir(folder).entryList({"*.xlsx"}, QDir::Files);
    // The template folder is expected to hold exactly one example workbook.
    QCOMPARE(examples.size(), 1);

    testing::MessageRecorder recorder;
    ImportExcelData window;
    window.findChild<QPushButton *>("btnTemplate")->click();
    // The template button opens the folder as a local file URL.
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});

    // The example fills a demo balance sheet.
    const QString statement = balanceSheetId();
    showWithWorkbook(window, statement, folder + "/" + examples.at(0));
    auto *combo = window.findChild<QComboBox *>("comboBoxSheets");
    // The balance sheet worksheet is picked by name; findText gives -1 when it is absent, which
    // the next line catches.
    combo->setCurrentIndex(combo->findText(QStringLiteral("资产负债表")));
    QVERIFY(combo->currentIndex() >= 0);
    window.findChild<QPushButton *>("btnImport")->click();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 60000);
    QVERIFY2(recorder.texts().at(0).startsWith(QString::fromStdString(msgExcelImportSucceeded) +
                                               QStringLiteral("\n已导入")),
             qPrintable(recorder.texts().at(0)));
    const QMap<QString, double> amounts = amountsByName(statement);
    // These amounts come from the example workbook's balance sheet.
    QCOMPARE(amounts.value("货币资金"), 196500000.0);
    QCOMPARE(amounts.value("未分配利润"), 258700000.0);
}

// QTEST_MAIN creates the application and runs the slots; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestImportExcelData)
#include "tst_importexceldata.moc"
