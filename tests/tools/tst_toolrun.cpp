/*
 * Tests one run of a helper tool through vorn::ToolRun, with the program folder pointed at a fake
 * tool that is steered by environment variables: a file it copies to standard error, an echo mode
 * and a sleep. Each case reads the result line framed by five equals signs twice, once picking the
 * first such line and once the last. It then reads the same output through ImportWorker, whose
 * single resultReady signal carries a code and a message. init resets the folder and variables
 * before each test, and cleanup restores the wait scale, API root and token afterwards, so no case
 * leaks into the next.
 */
#include "constants.h"
#include "desktop.h"
#include "importworker.h"
#include "logrecorder.h"
#include "session.h"
#include "toolrun.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

namespace {

// Message the import worker falls back to when it finds no usable result line, or a nonzero code
// without a message; the data rows always pair it with code -1.
QString unknownError()
{
    return QString::fromStdString(msgExcelImportUnknownError);
}

// Imports through the fake tool and checks the one result the worker reports.
void checkImportResult(int code, const QString &message)
{
    ImportWorker worker;
    QSignalSpy spy(&worker, &ImportWorker::resultReady);
    worker.doWork(QStringLiteral("1"), QStringLiteral("/a.xlsx"), QStringLiteral("s"));
    // Exactly one signal is required, so a worker that emits twice or never fails here before its
    // arguments are read.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), code);
    QCOMPARE(spy.at(0).at(1).toString(), message);
}

} // namespace

// One run of a helper program against a stand-in that writes what each case needs on its standard
// error, read as the report workers (first result line) and the import worker (last) read it.
class TestToolRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void resultLine_data();
    void resultLine();
    void valuesArriveWhole();
    void importCommandLineHidesToken();
    void overrunningToolIsStoppedAndFails();
    void missingTool();

private:
    // endWaitMs defaults high enough that only the overrun test cuts a run short.
    vorn::ToolRunResult runFake(vorn::ToolRun::Pick pick, int endWaitMs = 20000);
    QTemporaryDir scratch;
    // Created once in initTestCase and cleared in init, so each test sees only its own log lines.
    std::unique_ptr<testing::LogRecorder> log;
};

void TestToolRun::initTestCase()
{
    // The tools' output is decoded with the local code page; make it the same on every machine.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    log = std::make_unique<testing::LogRecorder>();
    QVERIFY(scratch.isValid());
}

void TestToolRun::init()
{
    // Every test starts from the fake tool's folder with none of its control variables set,
    // whatever the previous test left behind.
    vorn::setProgramFolder(QStringLiteral(KAVRELO_FAKE_PROGRAM_DIR));
    qunsetenv("KAVRELO_FAKE_TOOL_ECHO");
    qunsetenv("KAVRELO_FAKE_TOOL_SLEEP_MS");
    qunsetenv("KAVRELO_FAKE_TOOL_SCRIPT");
    log->clear();
}

void TestToolRun::cleanup()
{
    // Undoes every global a test may change, including the wait scale from the overrun test and
    // the API settings from the command-line test.
    vorn::setProgramFolder(QString());
    vorn::setToolWaitScaleForTesting(1.0);
    vorn::setApiRootUrl({});
    vorn::setApiToken({});
}

vorn::ToolRunResult TestToolRun::runFake(vorn::ToolRun::Pick pick, int endWaitMs)
{
    vorn::ToolRun run;
    run.toolName = toolImportFromExcel;
    run.logPrefix = QStringLiteral("TestRun cmd : \t\t");
    run.firstOutputWaitMs = 20000;
    run.endWaitMs = endWaitMs;
    run.pick = pick;
    return run.run();
}

void TestToolRun::resultLine_data()
{
    QTest::addColumn<QByteArray>("standardError");
    QTest::addColumn<bool>("firstFound");
    QTest::addColumn<int>("firstCode");
    QTest::addColumn<QString>("firstMsg");
    QTest::addColumn<bool>("lastFound");
    QTest::addColumn<int>("lastCode");
    QTest::addColumn<QString>("lastMsg");
    QTest::addColumn<int>("importCode");
    QTest::addColumn<QString>("importMsg");

    const QString u = unknownError();
    // clang-format off
    QTest::newRow("progress, then success") << QByteArray("reading sheet\r\n=====" R"({"err_code": 0, "err_message": "done"})" "=====\r\n") << true << 0 << "done" << true << 0 << "done" << 0 << "done";
    QTest::newRow("code 3 with a message") << QByteArray("=====" R"({"err_code": 3, "err_message": "bad file"})" "=====\r\n") << true << 3 << "bad file" << true << 3 << "bad file" << -1 << "bad file";
    // With a nonzero code the empty message becomes the unknown-error text, while the code 0 row
    // with no message below keeps it empty.
    QTest::newRow("code 5 without a message") << QByteArray("=====" R"({"err_code": 5})" "=====\r\n") << true << 5 << "" << true << 5 << "" << -1 << u;
    QTest::newRow("frame alone") << QByteArray("=====\r\n") << false << 0 << "" << false << 0 << "" << -1 << u;
    QTest::newRow("frame twice, nothing between") << QByteArray("==========\r\n") << false << 0 << "" << false << 0 << "" << -1 << u;
    // The first pick stops at code 2 and the last pick takes code 4, so the worker reports
    // "second".
    QTest::newRow("two result lines") << QByteArray("=====" R"({"err_code": 2, "err_message": "first"})" "=====\r\nmore\r\n=====" R"({"err_code": 4, "err_message": "second"})" "=====\r\n") << true << 2 << "first" << true << 4 << "second" << -1 << "second";
    // The frame inside the message is removed rather than ending the line, so "a=====b" becomes
    // "ab".
    QTest::newRow("frame inside the message") << QByteArray("=====" R"({"err_code": 6, "err_message": "a=====b"})" "=====\r\n") << true << 6 << "ab" << true << 6 << "ab" << -1 << "ab";
    // With LF endings a result line is found only when nothing comes before it, as the next row
    // shows.
    QTest::newRow("LF endings, progress first") << QByteArray("progress\n=====" R"({"err_code": 0})" "=====\n") << false << 0 << "" << false << 0 << "" << -1 << u;
    QTest::newRow("LF ending, result line alone") << QByteArray("=====" R"({"err_code": 0})" "=====\n") << true << 0 << "" << true << 0 << "" << 0 << "";
    QTest::newRow("escaped Chinese message") << QByteArray("=====" R"({"err_code": 9, "err_message": "\u5bfc\u5165\u5931\u8d25"})" "=====\r\n") << true << 9 << "导入失败" << true << 9 << "导入失败" << -1 << "导入失败";
    // Raw non-ASCII bytes do not come back as the escaped form does: each of the four characters
    // reads as a question mark.
    QTest::newRow("raw Chinese message") << QByteArray("=====" R"({"err_code": 9, "err_message": ")" "导入失败" R"("})" "=====\r\n") << true << 9 << "????" << true << 9 << "????" << -1 << "????";
    // The code must be a JSON integer inside an object. A fraction, a string, a missing code, an
    // array or plain text all count as no result line.
    QTest::newRow("code 2.5") << QByteArray("=====" R"({"err_code": 2.5, "err_message": "x"})" "=====\r\n") << false << 0 << "" << false << 0 << "" << -1 << u;
    QTest::newRow("code as text") << QByteArray("=====" R"({"err_code": "5", "err_message": "x"})" "=====\r\n") << false << 0 << "" << false << 0 << "" << -1 << u;
    QTest::newRow("code missing") << QByteArray("=====" R"({"err_message": "x"})" "=====\r\n") << false << 0 << "" << false << 0 << "" << -1 << u;
    QTest::newRow("not an object") << QByteArray("=====[0, 1]=====\r\n") << false << 0 << "" << false << 0 << "" << -1 << u;
    QTest::newRow("not JSON") << QByteArray("=====done=====\r\n") << false << 0 << "" << false << 0 << "" << -1 << u;
    QTest::newRow("nothing written") << QByteArray() << false << 0 << "" << false << 0 << "" << -1 << u;
    // clang-format on
}

void TestToolRun::resultLine()
{
    QFETCH(QByteArray, standardError);
    QFETCH(bool, firstFound);
    QFETCH(int, firstCode);
    QFETCH(QString, firstMsg);
    QFETCH(bool, lastFound);
    QFETCH(int, lastCode);
    QFETCH(QString, lastMsg);
    QFETCH(int, importCode);
    QFETCH(QString, importMsg);

    // The bytes go to a file whose path the fake tool reads from the environment; every run below
    // starts the tool afresh and replays the same file.
    const QString script = scratch.filePath(QStringLiteral("stderr.txt"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(standardError);
    file.close();
    qputenv("KAVRELO_FAKE_TOOL_SCRIPT", QFile::encodeName(script));

    const vorn::ToolRunResult first = runFake(vorn::ToolRun::Pick::FirstLine);
    QCOMPARE(first.hasResultLine, firstFound);
    QCOMPARE(first.errCode, firstCode);
    QCOMPARE(first.errMsg, firstMsg);

    const vorn::ToolRunResult last = runFake(vorn::ToolRun::Pick::LastLine);
    QCOMPARE(last.hasResultLine, lastFound);
    QCOMPARE(last.errCode, lastCode);
    QCOMPARE(last.errMsg, lastMsg);

    checkImportResult(importCode, importMsg);
}

void TestToolRun::valuesArriveWhole()
{
    // In echo mode the fake tool reports code 7 with its arguments joined by '|'. The comparison
    // therefore shows that each argument arrived as one value: the double blank is kept, the empty
    // argument is kept, and the quote and semicolon pass through literally.
    qputenv("KAVRELO_FAKE_TOOL_ECHO", "1");
    const QStringList arguments{QStringLiteral("-o"), QStringLiteral("a folder  with blanks"),
                                QStringLiteral("-p"), QString(),
                                QStringLiteral("-n"), QStringLiteral("x\"; echo y")};
    vorn::ToolRun run;
    run.toolName = toolImportFromExcel;
    run.arguments = arguments;
    const vorn::ToolRunResult result = run.run();
    QVERIFY(result.hasResultLine);
    QCOMPARE(result.errCode, 7);
    QCOMPARE(result.errMsg, arguments.join(QLatin1Char('|')));
}

void TestToolRun::importCommandLineHidesToken()
{
    qputenv("KAVRELO_FAKE_TOOL_ECHO", "1");
    vorn::setApiRootUrl("http://127.0.0.1:9/api/");
    vorn::setApiToken("tok3n-s3cret");
    ImportWorker worker;
    QSignalSpy spy(&worker, &ImportWorker::resultReady);
    worker.doWork(QStringLiteral("ab12"), QStringLiteral("/tmp/my book.xlsx"),
                  QStringLiteral("sheet one"));
    QCOMPARE(spy.count(), 1);
    // The echoed code 7 is nonzero, so the worker reports -1, while the message shows that the
    // token did reach the tool.
    QCOMPARE(spy.at(0).at(0).toInt(), -1);
    QCOMPARE(spy.at(0).at(1).toString(),
             QStringLiteral("-a|http://127.0.0.1:9/api/|-t|tok3n-s3cret|-s|ab12|-f|/tmp/my "
                            "book.xlsx|-n|sheet one"));

    const QStringList logLines = log->lines();
    // The worker logs one line: the file path is quoted because of its blank, and the token never
    // appears.
    QCOMPARE(logLines.size(), 1);
    QVERIFY(logLines.at(0).startsWith(QStringLiteral("shell command of 【importing excel】 : \t")));
    QVERIFY(logLines.at(0).contains(QStringLiteral("\"/tmp/my book.xlsx\"")));
    QVERIFY(!logLines.at(0).contains(QStringLiteral("tok3n")));
}

void TestToolRun::overrunningToolIsStoppedAndFails()
{
    // Success is written first: the tool has not ended, so it must not count.
    const QString script = scratch.filePath(QStringLiteral("stderr.txt"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("====="
               R"({"err_code": 0})"
               "=====\r\n");
    file.close();
    qputenv("KAVRELO_FAKE_TOOL_SCRIPT", QFile::encodeName(script));
    qputenv("KAVRELO_FAKE_TOOL_SLEEP_MS", "60000");

    QElapsedTimer timer;
    timer.start();
    // With a 500 ms end wait against a 60 s sleep the run is stopped, and the success already
    // written is ignored.
    const vorn::ToolRunResult result = runFake(vorn::ToolRun::Pick::FirstLine, 500);
    QVERIFY(!result.hasResultLine);

    // Shrinks the import worker's own waits so that its run also ends early; the 30 s bound proves
    // neither run waited out the sleep.
    vorn::setToolWaitScaleForTesting(0.002);
    checkImportResult(-1, unknownError());
    QVERIFY(timer.elapsed() < 30000);
}

void TestToolRun::missingTool()
{
    // The scratch folder holds no tool, so both the direct run and the import worker must report
    // failure.
    vorn::setProgramFolder(scratch.path());
    QVERIFY(!runFake(vorn::ToolRun::Pick::LastLine).hasResultLine);

    checkImportResult(-1, unknownError());
}

QTEST_GUILESS_MAIN(TestToolRun)
#include "tst_toolrun.moc"
