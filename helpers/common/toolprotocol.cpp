/*
 * Parses a tool's options either as strict name/value pairs or as "--name=value" prefixes,
 * refusing the first unknown, repeated or missing option. startTool makes UTF-8 the locale codec
 * and sends Qt's own messages through note. Standard error carries two kinds of line: plain notes,
 * and the one framed result line that finish writes after flushing standard output.
 */
#include "toolprotocol.h"

#include <QTextCodec>

#include <cstdio>

namespace vorn::tool {

namespace {

const QString frame = QStringLiteral("=====");

QString missingText(const QString &name)
{
    return QStringLiteral("缺少选项 %1").arg(name);
}

} // namespace

Options parsePairs(const QStringList &args, const QStringList &names)
{
    Options options;
    // An odd count leaves a name without its value, so the arguments are refused before any name
    // is looked at.
    if (args.size() % 2 != 0) {
        options.error = QStringLiteral("选项和取值必须成对出现");
        return options;
    }
    for (int i = 0; i < args.size(); i += 2) {
        const QString &name = args.at(i);
        // The text is not echoed: a misplaced value (a token, a password) would land here.
        if (!names.contains(name)) {
            options.error = QStringLiteral("第%1个参数不是可识别的选项").arg(i + 1);
            return options;
        }
        if (options.values.contains(name)) {
            options.error = QStringLiteral("选项 %1 重复出现").arg(name);
            return options;
        }
        options.values.insert(name, args.at(i + 1));
    }
    // Missing options are looked for only after every pair passed, so an unknown or repeated
    // option is reported first.
    for (const QString &name : names) {
        if (!options.values.contains(name)) {
            options.error = missingText(name);
            return options;
        }
    }
    return options;
}

Options parsePrefixed(const QStringList &args, const QStringList &prefixes)
{
    Options options;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        QString prefix;
        // If more than one prefix matches, the last one in `prefixes` is taken.
        for (const QString &p : prefixes) {
            if (arg.startsWith(p))
                prefix = p;
        }
        if (prefix.isEmpty()) {
            options.error = QStringLiteral("第%1个参数不是可识别的选项").arg(i + 1);
            return options;
        }
        if (options.values.contains(prefix)) {
            options.error = QStringLiteral("选项 %1 重复出现").arg(prefix);
            return options;
        }
        options.values.insert(prefix, arg.mid(prefix.size()));
    }
    for (const QString &prefix : prefixes) {
        if (!options.values.contains(prefix)) {
            options.error = missingText(prefix);
            return options;
        }
    }
    return options;
}

QStringList startTool(int argc, char **argv)
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    // Qt's own warnings keep the line rules of standard error too.
    qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { note(message); });
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    return args;
}

QByteArray jsonAscii(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const QChar c : text) {
        const ushort u = c.unicode();
        switch (u) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20 || u > 0x7e || u == '=')
                out += "\\u" + QByteArray::number(u, 16).rightJustified(4, '0');
            else
                out += char(u);
        }
    }
    out += '"';
    return out;
}

QByteArray resultLine(int code, const QString &message, const ResultCounts &counts)
{
    // Keys follow this order: err_code, err_message, then the counts in the order given, their
    // names escaped like the message.
    QByteArray object =
        "{\"err_code\": " + QByteArray::number(code) + ", \"err_message\": " + jsonAscii(message);
    for (const auto &count : counts)
        object += ", " + jsonAscii(QString::fromLatin1(count.first)) + ": " +
                  QByteArray::number(count.second);
    object += "}";
    // e.g. code 0, message "ok" and no counts give ====={"err_code": 0, "err_message": "ok"}=====
    // followed by CR LF.
    return frame.toLatin1() + object + frame.toLatin1() + "\r\n";
}

int finish(int code, const QString &message, const ResultCounts &counts)
{
    // Standard output is flushed first, so whatever a tool printed there is out before its result
    // line appears.
    std::fflush(stdout);
    const QByteArray line = resultLine(code, message, counts);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    return code;
}

void note(const QString &text)
{
    QString line = text;
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // CR and LF are blanked above so one note stays one line; a leading blank keeps a note that
    // begins with the frame from being taken for a result line.
    if (line.startsWith(frame))
        line.prepend(QLatin1Char(' '));
    const QByteArray bytes = line.toUtf8() + "\r\n";
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace vorn::tool
