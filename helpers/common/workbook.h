#pragma once

#include "ziparchive.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

namespace vorn::tool {

struct Cell
{
    enum Kind { Empty, Number, Text, Error }; // Error: a formula's error value such as #DIV/0!
    Kind kind = Empty;
    double number = 0;
    QString text; // also set for numbers: the stored digits
};

struct SheetRow
{
    int number = 0;      // 1-based, as in the workbook
    QVector<Cell> cells; // column A first; as many as were asked for
};

// An .xlsx workbook read through its package relationships.
class Workbook
{
public:
    enum Error { NoError, Unreadable, Malformed, NoSuchSheet };

    bool open(const QString &path);
    Error error() const { return lastError; }

    // Worksheet names in tab order (chart sheets are left out).
    QStringList sheetNames() const;

    // The rows of the worksheet that hold something in the first `columns` columns. A merged
    // cell gives its value to every cell it covers, as it shows on screen.
    bool readSheet(const QString &name, int columns, QVector<SheetRow> *rows);

private:
    struct Sheet
    {
        QString name;
        QString part;
    };

    bool fail(Error error);
    bool loadSharedStrings();

    std::unique_ptr<ZipArchive> zip;
    Error lastError = NoError;
    QVector<Sheet> sheets;
    QString sharedStringsPart;
    QStringList sharedStrings;
};

} // namespace vorn::tool
