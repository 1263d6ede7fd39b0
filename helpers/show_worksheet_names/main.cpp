// show_worksheet_names.exe -f WORKBOOK: the worksheet names of an .xlsx in tab order, joined by
// ";;;", on standard output; nothing there when the workbook cannot be read or lists more
// worksheets than the tools take.

#include "toolprotocol.h"
#include "workbook.h"

#include <QCoreApplication>

#include <cstdio>

using namespace vorn::tool;

namespace {

const QString separator = QStringLiteral(";;;");

// A name the list cannot carry whole: split at ";;;", it would come apart or run into its
// neighbour.
bool isListable(const QString &name)
{
    return !name.isEmpty() && !name.contains(separator) && !name.startsWith(QLatin1Char(';')) &&
           !name.endsWith(QLatin1Char(';'));
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = startTool(argc, argv);
    QCoreApplication app(argc, argv);
    const Options options = parsePairs(args, {QStringLiteral("-f")});
    if (!options.ok()) {
        note(options.error);
        return 1;
    }
    Workbook workbook;
    if (!workbook.open(options.value(QStringLiteral("-f")))) {
        if (workbook.error() == Workbook::TooLarge) {
            note(workbook.reason().isEmpty()
                     ? QStringLiteral("the workbook lists more worksheets than the tools take")
                     : workbook.reason());
            return 3;
        }
        note(workbook.error() == Workbook::Unreadable
                 ? QStringLiteral("cannot read the workbook")
                 : QStringLiteral("the workbook is malformed"));
        return 2;
    }
    QStringList listed;
    for (const QString &name : workbook.sheetNames()) {
        if (isListable(name))
            listed << name;
        else
            note(QStringLiteral("worksheet \"%1\" left out: its name cannot be listed").arg(name));
    }
    const QByteArray names = listed.join(separator).toUtf8();
    std::fwrite(names.constData(), 1, size_t(names.size()), stdout);
    std::fflush(stdout);
    return 0;
}
