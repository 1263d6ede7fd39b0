/*
 * Runs the built helper tools as child processes and checks their standard error against the
 * result protocol: CR LF endings, and one last line holding a JSON object with err_code and
 * err_message between five '=' on each side. runTool, or startTool followed by collect, fills a
 * HelperRun. Each of its accessors rescans err: result() parses the framed line, and
 * protocolFault() checks the framing in order, stopping at the first fault. PeakMemory polls /proc
 * for a child's peak resident size. Two further helpers set a child's sanitizer options and this
 * process's locale codec.
 */
#include "helperrun.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTextCodec>

#include <algorithm>

namespace testing {

QStringList HelperRun::errLines() const
{
    QString text = QString::fromUtf8(err);
    // Only the final CR LF is dropped, so the split does not end in an empty line. An empty err
    // gives no lines at all, not one empty line.
    if (text.endsWith(QLatin1String("\r\n")))
        text.chop(2);
    return text.isEmpty() ? QStringList() : text.split(QLatin1String("\r\n"));
}

QByteArray HelperRun::resultLine() const
{
    // The first framed line is taken; framingFault rejects output that has more than one.
    for (const QString &line : errLines()) {
        if (line.startsWith(QLatin1String("=====")) && line.endsWith(QLatin1String("=====")))
            return line.toUtf8();
    }
    return QByteArray();
}

QJsonObject HelperRun::result() const
{
    QByteArray line = resultLine();
    // Ten bytes are the two frames, so a shorter line cannot hold anything between them. For
    // example, "=====" + "{}" + "=====" is 12 bytes, and mid(5, 2) gives "{}".
    if (line.size() < 10)
        return QJsonObject();
    return QJsonDocument::fromJson(line.mid(5, line.size() - 10)).object();
}

int HelperRun::errCode() const
{
    const QJsonValue code = result().value(QLatin1String("err_code"));
    // A missing err_code, or one that is not a number, gives -1.
    return code.isDouble() ? code.toInt(-1) : -1;
}

QString HelperRun::errMessage() const
{
    return result().value(QLatin1String("err_message")).toString();
}

QString HelperRun::protocolFault() const
{
    const QString fault = framingFault();
    // The whole err text is appended so that a failing QVERIFY2 shows what the tool printed.
    return fault.isEmpty() ? fault : fault + QLatin1String(" in:\n") + QString::fromUtf8(err);
}

QString HelperRun::framingFault() const
{
    // Checks go from coarse to fine, and later ones rely on earlier ones holding. lines.last()
    // below is reached only after exactly one framed line was counted, so lines is not empty.
    if (!finished)
        return QStringLiteral("the tool did not end");
    if (!err.endsWith("\r\n"))
        return QStringLiteral("standard error does not end with CR LF");
    // Every LF must follow a CR, and an LF at index 0 counts as bare.
    for (int i = 0; i < err.size(); ++i) {
        if (err.at(i) == '\n' && (i == 0 || err.at(i - 1) != '\r'))
            return QStringLiteral("a line ends without CR");
    }
    const QStringList lines = errLines();
    int framed = 0;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("=====")) && line.endsWith(QLatin1String("=====")))
            ++framed;
    }
    if (framed != 1)
        return QStringLiteral("%1 result lines").arg(framed);
    const QByteArray line = resultLine();
    // err ends with CR LF and errLines dropped only that ending, so the last entry is the true
    // final line.
    if (lines.last().toUtf8() != line)
        return QStringLiteral("the result line is not the last line");
    // Only bytes 0x20 to 0x7e pass, so any non-ASCII text in err_message must appear as JSON
    // escapes.
    for (const char c : line) {
        if (uchar(c) > 0x7e || uchar(c) < 0x20)
            return QStringLiteral("the result line is not printable ASCII");
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.mid(5, line.size() - 10), &error);
    if (!document.isObject())
        return QStringLiteral("no JSON object: %1").arg(error.errorString());
    const QJsonObject object = document.object();
    const QJsonValue code = object.value(QLatin1String("err_code"));
    // Comparing the double with its int form rejects fractions such as 6.5.
    if (!code.isDouble() || code.toDouble() != double(code.toInt()))
        return QStringLiteral("err_code is not a whole number");
    if (!object.value(QLatin1String("err_message")).isString())
        return QStringLiteral("err_message is not a text");
    // collect gives exitCode -1 for a crashed or killed tool, so such a run cannot match any
    // non-negative err_code.
    if (code.toInt() != exitCode)
        return QStringLiteral("err_code %1 but exit status %2").arg(code.toInt()).arg(exitCode);
    return QString();
}

QString toolPath(const QString &executable)
{
    // A value in the environment takes precedence over the directory compiled into the test.
    QString bin = QProcessEnvironment::systemEnvironment().value(QStringLiteral("KAVRELO_BIN_DIR"));
    if (bin.isEmpty())
        bin = QStringLiteral(KAVRELO_TEST_BIN_DIR);
    return bin + QLatin1String("/tools/") + executable;
}

void startTool(QProcess &process, const QString &executable, const QStringList &arguments)
{
    // ReadWrite keeps the child's standard input open and never written, as the client runs it.
    process.start(toolPath(executable), arguments, QIODevice::ReadWrite);
}

HelperRun collect(QProcess &process)
{
    HelperRun run;
    run.finished = process.state() == QProcess::NotRunning;
    // QProcess's exitCode is meaningful only after a normal exit, so a crash gives -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

HelperRun runTool(const QString &executable, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    startTool(process, executable, arguments);
    // On time-out the child is killed and waited for, so its output can still be read. finished is
    // forced to false, because after the kill state() already reads NotRunning.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        HelperRun run = collect(process);
        run.finished = false;
        return run;
    }
    return collect(process);
}

PeakMemory::PeakMemory(qint64 pid)
    : status(QStringLiteral("/proc/%1/status").arg(pid))
{
    connect(&timer, &QTimer::timeout, this, &PeakMemory::read);
    // Reads once at once, then every 10 ms. Once the process is gone the file no longer opens, and
    // peak keeps its last value.
    timer.start(10);
    read();
}

void PeakMemory::read()
{
    QFile file(status);
    if (!file.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            peak = std::max(peak, line.mid(6).trimmed().split(' ').first().toLongLong() * 1024);
    }
}

void keepQuarantineSmall(QProcess &process)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The new option is appended to any options already set, colon-separated, so those stay in
    // force.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":quarantine_size_mb=16"));
    process.setProcessEnvironment(environment);
}

void useUtf8Paths()
{
    // Changes Qt's local 8-bit conversion for the whole test process, including the encoding of
    // arguments and file names passed to children.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

} // namespace testing
