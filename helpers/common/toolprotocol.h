#pragma once

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

namespace vorn::tool {

// Every value is taken as exactly one argument, so values may hold blanks or begin with "-".
struct Options
{
    QMap<QString, QString> values;
    QString error; // empty when the arguments were complete and well formed

    bool ok() const { return error.isEmpty(); }
    QString value(const QString &name) const { return values.value(name); }
};

// Options as strict pairs: name, value, name, value... Each of `names` must appear exactly once.
Options parsePairs(const QStringList &args, const QStringList &names);

// Options as "--name=value" arguments; `prefixes` hold the "--name=" texts, each needed once.
Options parsePrefixed(const QStringList &args, const QStringList &prefixes);

// The program's arguments without its own name, decoded as UTF-8. Also makes Qt's local 8-bit
// encoding UTF-8, so file names round-trip whatever the process locale says.
QStringList startTool(int argc, char **argv);

// A JSON string body in ASCII: everything outside printable ASCII, and "=", as \u escapes, so the
// result line's frame can never appear inside the object.
QByteArray jsonAscii(const QString &text);

// Whole numbers a tool adds to its result line after the two keys, e.g. {"imported", 5}.
using ResultCounts = QVector<QPair<QByteArray, qint64>>;

// "=====" + {"err_code": code, "err_message": message, counts...} + "=====" + CR LF.
QByteArray resultLine(int code, const QString &message, const ResultCounts &counts = {});

// Writes the result line on standard error and returns `code` for the exit status.
int finish(int code, const QString &message, const ResultCounts &counts = {});

// Any other line on standard error: one line, CR LF, never framed like a result line.
void note(const QString &text);

} // namespace vorn::tool
