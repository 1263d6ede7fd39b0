#include "constants.h"
#include "desktop.h"
#include "toolrun.h"
#include "toolthreads.h"

#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <vector>

namespace {

// Blocks its thread in `hold` until the test lets it go; the bound only fails rather than hangs.
class BlockingWorker : public QObject
{
    Q_OBJECT

public:
    QSemaphore entered;
    QSemaphore gate;

public slots:
    void hold()
    {
        entered.release();
        gate.tryAcquire(1, 60000);
    }
};

// Runs the stand-in tool, which sleeps far longer than any test.
class SleepingToolWorker : public QObject
{
    Q_OBJECT

public slots:
    void run()
    {
        vorn::ToolRun run;
        run.toolName = toolImportFromExcel;
        run.firstOutputWaitMs = 0;
        run.run();
    }
};

pid_t readPid(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
}

template<typename Worker> QThread *startThreadWith(Worker *worker)
{
    auto *thread = new QThread;
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    thread->start();
    return thread;
}

} // namespace

class TestToolThreads : public QObject
{
    Q_OBJECT

private slots:
    void releasedThreadsEndAfterTheReleaseReturned_data();
    void releasedThreadsEndAfterTheReleaseReturned();
    void runningToolIsStoppedAndReaped_data();
    void runningToolIsStoppedAndReaped();
    void threadStillEndingAtExitIsWaitedFor();
};

void TestToolThreads::releasedThreadsEndAfterTheReleaseReturned_data()
{
    QTest::addColumn<int>("idle");     // running, nothing to do
    QTest::addColumn<bool>("blocked"); // one more, busy until the test lets it go
    QTest::addColumn<int>("unstarted");
    // clang-format off
    QTest::newRow("one busy thread") << 0 << true << 0;
    QTest::newRow("busy beside idle ones, as the report form's three") << 2 << true << 0;
    QTest::newRow("idle threads only") << 3 << false << 0;
    QTest::newRow("a thread never started") << 0 << false << 1;
    // clang-format on
}

// The release returns while a thread is still busy (it could not, had it waited); what follows
// the end runs once, after every thread has ended, and the threads and workers are deleted.
void TestToolThreads::releasedThreadsEndAfterTheReleaseReturned()
{
    QFETCH(int, idle);
    QFETCH(bool, blocked);
    QFETCH(int, unstarted);

    std::vector<QPointer<QThread>> threads;
    std::vector<QPointer<QObject>> workers;
    for (int i = 0; i < idle; ++i) {
        auto *worker = new QObject;
        workers.emplace_back(worker);
        threads.emplace_back(startThreadWith(worker));
    }
    for (int i = 0; i < unstarted; ++i)
        threads.emplace_back(new QThread);
    auto *busy = new BlockingWorker;
    QPointer<QThread> busyThread = startThreadWith(busy);
    workers.emplace_back(busy);
    threads.push_back(busyThread);
    QVERIFY(QMetaObject::invokeMethod(busy, "hold", Qt::QueuedConnection));
    QVERIFY(busy->entered.tryAcquire(1, 60000));
    if (!blocked)
        busy->gate.release();

    int afterEndRuns = 0;
    bool allEndedFirst = false;
    vorn::releaseToolThreads(QList<QThread *>(threads.begin(), threads.end()), [&] {
        ++afterEndRuns;
        allEndedFirst = true;
        for (const QPointer<QThread> &thread : threads)
            allEndedFirst = allEndedFirst && thread && !thread->isRunning();
    });

    if (blocked) {
        QVERIFY(busyThread && busyThread->isRunning());
        // The ends of the other threads have come in: the step would have run on them.
        for (const QPointer<QThread> &thread : threads)
            QTRY_VERIFY(thread == busyThread || !thread || thread->isFinished());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(afterEndRuns, 0);
        QVERIFY(busyThread && busyThread->isRunning());
        busy->gate.release();
    }
    for (const QPointer<QThread> &thread : threads)
        QTRY_VERIFY(thread.isNull());
    QCOMPARE(afterEndRuns, 1);
    QVERIFY(allEndedFirst);
    for (const QPointer<QObject> &worker : workers)
        QVERIFY(worker.isNull());
}

void TestToolThreads::runningToolIsStoppedAndReaped_data()
{
    QTest::addColumn<QByteArray>("termVariable"); // how the tool takes SIGTERM
    QTest::addColumn<bool>("cleansUp");
    // clang-format off
    QTest::newRow("ends on SIGTERM after cleaning up") << QByteArray("KAVRELO_FAKE_TOOL_TERMFILE") << true;
    QTest::newRow("ignores SIGTERM: killed after the grace") << QByteArray("KAVRELO_FAKE_TOOL_IGNORE_TERM") << false;
    // clang-format on
}

// The stand-in tool would sleep two minutes: it is asked to end (SIGTERM), so that it can remove
// what it was writing, killed when it does not, and reaped on its own thread, which then goes.
void TestToolThreads::runningToolIsStoppedAndReaped()
{
    QFETCH(QByteArray, termVariable);
    QFETCH(bool, cleansUp);
    QTemporaryDir scratch;
    const QString pidFile = scratch.filePath(QStringLiteral("pid"));
    const QString termFile = scratch.filePath(QStringLiteral("cleaned"));
    vorn::setProgramFolder(QStringLiteral(KAVRELO_FAKE_PROGRAM_DIR));
    qputenv("KAVRELO_FAKE_TOOL_SLEEP_MS", "120000");
    qputenv("KAVRELO_FAKE_TOOL_PIDFILE", QFile::encodeName(pidFile));
    qputenv(termVariable, QFile::encodeName(termFile));

    auto *worker = new SleepingToolWorker;
    QPointer<QThread> thread = startThreadWith(worker);
    QVERIFY(QMetaObject::invokeMethod(worker, "run", Qt::QueuedConnection));
    QTRY_VERIFY(readPid(pidFile) > 0);
    const pid_t pid = readPid(pidFile);
    qunsetenv("KAVRELO_FAKE_TOOL_SLEEP_MS");
    qunsetenv("KAVRELO_FAKE_TOOL_PIDFILE");
    qunsetenv(termVariable);
    QVERIFY(::kill(pid, 0) == 0);

    bool ended = false;
    vorn::releaseToolThreads({thread}, [&] { ended = true; });
    QVERIFY(thread);
    // Gone once reaped (a killed child that nobody reaped would still answer).
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 20000);
    QTRY_VERIFY(thread.isNull());
    QVERIFY(ended);
    QCOMPARE(QFile::exists(termFile), cleansUp);
    vorn::setProgramFolder(QString());
}

// A program that ends while a thread it let go still runs a tool: the end of its application
// object waits for the thread, so the tool is stopped rather than left running, and the step after
// the end is done.
void TestToolThreads::threadStillEndingAtExitIsWaitedFor()
{
    QTemporaryDir scratch;
    const QString pidFile = scratch.filePath(QStringLiteral("pid"));
    const QString marker = scratch.filePath(QStringLiteral("ended"));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KAVRELO_FAKE_TOOL_SLEEP_MS"), QStringLiteral("120000"));
    environment.insert(QStringLiteral("KAVRELO_FAKE_TOOL_PIDFILE"), pidFile);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(KAVRELO_RELEASE_AT_EXIT),
                  {QStringLiteral(KAVRELO_FAKE_PROGRAM_DIR), pidFile, marker});
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    const pid_t pid = readPid(pidFile);
    QVERIFY(pid > 0);
    const bool stopped = ::kill(pid, 0) != 0;
    if (!stopped)
        ::kill(pid, SIGKILL); // left running: not past this test
    QVERIFY(stopped);
    QVERIFY(QFile::exists(marker));
}

QTEST_GUILESS_MAIN(TestToolThreads)
#include "tst_toolthreads.moc"
