#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace testing {

// One run of a built helper program, as the client starts it: every value one argument, the
// standard input open and never written.
struct HelperRun
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    QStringList errLines() const;  // standard error split at CR LF
    QByteArray resultLine() const; // the one "=====" line, without CR LF
    QJsonObject result() const;    // its JSON object
    int errCode() const;           // "err_code", -1 when missing
    QString errMessage() const;

    // Empty when standard error keeps the protocol: CR LF endings, exactly one result line,
    // the last, in ASCII, with a whole-number "err_code" equal to the exit status.
    QString protocolFault() const;

private:
    QString framingFault() const;
};

QString toolPath(const QString &executable);
HelperRun runTool(const QString &executable, const QStringList &arguments, int timeoutMs = 60000);

// For runs that must not block the test's thread (a server of the test answers on it).
void startTool(QProcess &process, const QString &executable, const QStringList &arguments);
HelperRun collect(QProcess &process); // after the process has ended

// The highest resident memory a running process has had, from /proc, read until it ends.
class PeakMemory : public QObject
{
public:
    explicit PeakMemory(qint64 pid);
    qint64 bytes() const { return peak; }

private:
    void read();

    QString status;
    QTimer timer;
    qint64 peak = 0;
};

// The peak memory a tool that streams what it reads or writes stays below.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr qint64 streamingPeakMemory = 192 * 1024 * 1024; // shadow memory added
#else
inline constexpr qint64 streamingPeakMemory = 96 * 1024 * 1024;
#endif

// Runs with the sanitizer's quarantine of freed memory kept small, which alone would pass a
// memory bound.
void keepQuarantineSmall(QProcess &process);

// Qt's local 8-bit encoding as UTF-8, as the tools use it, so Chinese paths travel intact.
void useUtf8Paths();

} // namespace testing
