// show_worksheet_names.exe -f WORKBOOK: the worksheet names of an .xlsx in tab order, joined by
// ";;;", on standard output; nothing there when the workbook cannot be read.

#include "toolprotocol.h"
#include "workbook.h"

#include <QCoreApplication>

#include <cstdio>

using namespace vorn::tool;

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
        note(workbook.error() == Workbook::Unreadable
                 ? QStringLiteral("cannot read the workbook")
                 : QStringLiteral("the workbook is malformed"));
        return 2;
    }
    const QByteArray names = workbook.sheetNames().join(QLatin1String(";;;")).toUtf8();
    std::fwrite(names.constData(), 1, size_t(names.size()), stdout);
    std::fflush(stdout);
    return 0;
}
