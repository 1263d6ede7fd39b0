#pragma once

#include "ziparchive.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

namespace vorn::tool {

struct Cell
{
    // Error: a formula's error value such as #DIV/0!; Unvalued: a formula whose result was never
    // stored (a program that writes workbooks without calculating them leaves these).
    enum Kind { Empty, Number, Text, Error, Boolean, Date, Unvalued };
    Kind kind = Empty;
    double number = 0; // NaN for a number cell whose stored text is not a number
    QString text;      // also set for numbers, truth values and dates: the stored text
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
    // TooLarge: more worksheets than KAVRELO_WORKBOOK_MAX_SHEETS, or a workbook or relationships
    // part past `maxPackagePartBytes`.
    enum Error { NoError, Unreadable, Malformed, NoSuchSheet, TooLarge };
    static constexpr qint64 maxPackagePartBytes = 16 * 1024 * 1024;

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
    bool partTooLarge(const QString &part) const;
    bool loadSharedStrings();
    bool loadDateStyles();

    std::unique_ptr<ZipArchive> zip;
    Error lastError = NoError;
    QVector<Sheet> sheets;
    QString sharedStringsPart;
    QStringList sharedStrings;
    QString stylesPart;
    QVector<bool> dateStyles; // by cell format index: numbers shown as dates or times
};

} // namespace vorn::tool
