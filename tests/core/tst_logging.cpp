/*
 * Drives the vorn file log handler and checks the text that lands in the dated log file under a
 * temporary work directory. Tests that need a known time install a fixed clock with setLogClock,
 * and cleanup puts the clock and TZ back after every test so neither carries into the next. The
 * checks cover the line layout for each level, the context's file and line, a file named by the
 * local date against a line stamped in UTC, a removed log folder, owner-only permissions, whole
 * lines under two writing threads, and a fatal line written before the abort.
 */
#include "logging.h"
#include "logrecorder.h"
#include "tempworkdir.h"

#include <QFile>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives an empty string when the file cannot be opened, so a log that was never written fails the
// comparison instead of the read.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A null zone removes TZ instead of setting it; tzset() makes the C library read TZ again, so the
// new zone holds for the next local-time conversion in this process.
void setTimeZone(const char *tz)
{
    if (tz)
        qputenv("TZ", tz);
    else
        qunsetenv("TZ");
    tzset();
}

} // namespace

class TestLogging : public QObject
{
    Q_OBJECT

private slots:
    // An empty function replaces any fixed clock a test installed, and TZ goes back to UTC after
    // the test that moved it eight hours east.
    void cleanup()
    {
        vorn::setLogClock({});
        setTimeZone("UTC");
    }

    void lineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        const QString prefix = QStringLiteral("2021-06-01 08:15:02 --- [");
        QTest::newRow("info") << int(QtInfoMsg) << "got normal response"
                              << prefix + "INFO]: got normal response --- [File]:  --- [Line]: 0\n";
        QTest::newRow("debug") << int(QtDebugMsg) << "x"
                               << prefix + "DEBUG]: x --- [File]:  --- [Line]: 0\n";
        QTest::newRow("warning") << int(QtWarningMsg) << "w"
                                 << prefix + "WARNING]: w --- [File]:  --- [Line]: 0\n";
        QTest::newRow("critical") << int(QtCriticalMsg) << "c"
                                  << prefix + "CRITICAL]: c --- [File]:  --- [Line]: 0\n";
        QTest::newRow("placeholders in the message stay")
            << int(QtInfoMsg) << "100%1 %2 %3"
            << prefix + "INFO]: 100%1 %2 %3 --- [File]:  --- [Line]: 0\n";
    }

    void lineFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        testing::TempWorkDir dir;
        const QDateTime fixed(QDate(2021, 6, 1), QTime(8, 15, 2), Qt::UTC);
        vorn::setLogClock([fixed] { return fixed; });

        // Called directly with a built context rather than through qInfo, so the line depends only
        // on these arguments and the fixed clock.
        vorn::logMessageHandler(QtMsgType(type), QMessageLogContext(), message);

        QCOMPARE(readAll(dir.filePath("log/log-2021-06-01.txt")), expected);
    }

    void contextFileAndLineAreWritten()
    {
        testing::TempWorkDir dir;
        const QDateTime fixed(QDate(2021, 6, 1), QTime(8, 15, 2), Qt::UTC);
        QMessageLogContext context("main.cpp", 42, "f", "default");
        // formatLogLine takes the moment as an argument, so no clock is needed to pin the
        // timestamp.
        QCOMPARE(vorn::formatLogLine(QtWarningMsg, context, "m", fixed),
                 QStringLiteral(
                     "2021-06-01 08:15:02 --- [WARNING]: m --- [File]: main.cpp --- [Line]: 42\n"));
    }

    void clientMessagesCarryNoSourceLocation()
    {
        testing::TempWorkDir dir;
        auto fileLog = std::make_unique<testing::LogRecorder>(vorn::logMessageHandler);
        qInfo() << "hello";
        fileLog.reset();
        const QString text = readAll(dir.filePath(vorn::logFilePath(QDateTime::currentDateTime())));
        QVERIFY2(text.endsWith(QStringLiteral("[INFO]: hello --- [File]:  --- [Line]: 0\n")),
                 qPrintable(text));
    }

    void fileNameUsesLocalDateLineUsesUtc()
    {
        setTimeZone("CST-8"); // eight hours east of UTC
        testing::TempWorkDir dir;
        // 00:30 local on 2021-06-02 is 16:30 UTC on 2021-06-01.
        const QDateTime moment(QDate(2021, 6, 1), QTime(16, 30, 0), Qt::UTC);
        vorn::setLogClock([moment] { return moment; });

        vorn::logMessageHandler(QtInfoMsg, QMessageLogContext(), "late");

        QCOMPARE(
            readAll(dir.filePath("log/log-2021-06-02.txt")),
            QStringLiteral("2021-06-01 16:30:00 --- [INFO]: late --- [File]:  --- [Line]: 0\n"));
    }

    // The second write must make the folder and a new file again; the first line being absent
    // shows the text read comes from that new file.
    void logFolderIsCreatedAgain()
    {
        testing::TempWorkDir dir;
        vorn::logMessageHandler(QtInfoMsg, QMessageLogContext(), "one");
        QVERIFY(QDir(dir.filePath("log")).removeRecursively());
        vorn::logMessageHandler(QtInfoMsg, QMessageLogContext(), "two");
        const QString text = readAll(dir.filePath(vorn::logFilePath(QDateTime::currentDateTime())));
        QVERIFY(text.contains("]: two --- "));
        QVERIFY(!text.contains("]: one --- "));
    }

    void logFileIsReadableByItsOwnerOnly()
    {
        testing::TempWorkDir dir;
        // A zero umask keeps the process mask from removing any bits, so the mode checked is the
        // one the handler sets itself; the old mask is put back right after.
        const mode_t savedMask = ::umask(0);
        vorn::logMessageHandler(QtInfoMsg, QMessageLogContext(), "one");
        ::umask(savedMask);
        const QString path = dir.filePath(vorn::logFilePath(QDateTime::currentDateTime()));
        // The User flags are cleared before comparing, leaving exactly owner read and write: no
        // group, other or execute bit.
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        vorn::logMessageHandler(QtInfoMsg, QMessageLogContext(), "two");
        QVERIFY(readAll(path).contains("]: two --- "));
    }

    void linesOfTwoThreadsStayWhole()
    {
        testing::TempWorkDir dir;
        // Each thread writes 300 lines of one tag and 2000 x; the regex accepts a line only if it
        // holds one tag and exactly 2000 x, so any interleaving of two writes fails it.
        const QString longText(2000, QLatin1Char('x'));
        auto writer = [&longText](const QString &tag) {
            return QThread::create([&longText, tag] {
                for (int i = 0; i < 300; ++i)
                    vorn::logMessageHandler(QtInfoMsg, QMessageLogContext(), tag + longText);
            });
        };
        std::unique_ptr<QThread> a(writer("A")), b(writer("B"));
        a->start();
        b->start();
        QVERIFY(a->wait(30000));
        QVERIFY(b->wait(30000));

        const QStringList lines =
            readAll(dir.filePath(vorn::logFilePath(QDateTime::currentDateTime()))).split('\n');
        QCOMPARE(lines.size(), 601); // 600 lines and the empty rest after the last line feed
        const QRegularExpression whole(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d --- \\[INFO\\]: [AB]x{2000} "
                           "--- \\[File\\]:  --- \\[Line\\]: 0$"));
        for (int i = 0; i < 600; ++i)
            QVERIFY2(whole.match(lines[i]).hasMatch(), qPrintable(lines[i].left(80)));
    }

    void fatalIsWrittenBeforeAbort()
    {
        testing::TempWorkDir dir;
        // The abort happens in a forked child, so only the child dies and the parent reads the
        // file the child wrote in the same directory.
        const pid_t child = fork();
        if (child == 0) {
            // The default action is put back so that a SIGABRT handler inherited from the test
            // process cannot catch the abort and keep the child alive.
            signal(SIGABRT, SIG_DFL);
            vorn::logMessageHandler(QtFatalMsg, QMessageLogContext(), "fatal end");
            _exit(0); // not reached
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        // The child must end by SIGABRT, and the FATAL line must already be in the file, so the
        // line is written before the abort.
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGABRT);
        const QString text = readAll(dir.filePath(vorn::logFilePath(QDateTime::currentDateTime())));
        QVERIFY(
            text.contains(QStringLiteral(" --- [FATAL]: fatal end --- [File]:  --- [Line]: 0\n")));
    }
};

QTEST_MAIN(TestLogging)
#include "tst_logging.moc"
