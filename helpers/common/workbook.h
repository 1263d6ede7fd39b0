#pragma once

#include "ziparchive.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class QXmlStreamReader;

namespace vorn::tool {

struct Cell
{
    // Error: a formula's error value such as #DIV/0!; Unvalued: a formula whose result was never
    // stored (a program that writes workbooks without calculating them leaves these), or whose
    // stored result the workbook itself asks to be calculated again on opening.
    enum Kind { Empty, Number, Text, Error, Boolean, Date, Unvalued };
    Kind kind = Empty;
    double number = 0;    // NaN for a number cell whose stored text is not a number
    QString text;         // also set for numbers, truth values, dates and formulas: the stored text
    bool covered = false; // under a merged cell that begins elsewhere, so not shown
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
    // TooLarge: more worksheets than KAVRELO_WORKBOOK_MAX_SHEETS, a workbook or relationships
    // part past `maxPackagePartBytes`, or a zip directory past ZipArchive's bounds; for
    // readSheet(), more rows or text than it keeps.
    enum Error { NoError, Unreadable, Malformed, NoSuchSheet, TooLarge };
    static constexpr qint64 maxPackagePartBytes = 16 * 1024 * 1024;
    static constexpr qint64 maxPartBytes = 256 * 1024 * 1024;
    // As much as a spreadsheet program puts in one cell.
    static constexpr int maxCellText = 32767;
    // The texts readSheet() keeps, all cells together.
    static constexpr qint64 maxKeptText = 32 * 1024 * 1024;

    bool open(const QString &path);
    Error error() const { return lastError; }
    // What is wrong with a malformed or too large workbook, in words; may be empty.
    QString reason() const { return lastReason; }

    // Worksheet names in tab order (chart sheets are left out).
    QStringList sheetNames() const;

    // In the order of the file, the rows of the worksheet that hold something in the first
    // `columns` columns, at most `maxRows` of them. A label merged over several rows is given to
    // each row it covers, as it shows on screen; other merged cells are left where they are, and
    // a cell of another column that a merged cell covers but does not begin with is marked.
    bool readSheet(const QString &name, int columns, int maxRows, QVector<SheetRow> *rows);

private:
    struct Sheet
    {
        QString name;
        QString part;
    };
    struct Pending // a cell whose value is looked up in another part once the sheet is read
    {
        int row;
        int column;
        int index; // of the shared string, or of the cell format
    };

    bool fail(Error error, const QString &reason = QString());
    bool partTooLarge(const QString &part) const;
    bool keep(qint64 characters);
    bool tooMuchText();
    void forget(const Pending &place);
    bool readCell(QXmlStreamReader &xml, int rowNumber, const Pending &place, Cell *cell);
    bool loadSharedStrings(QVector<SheetRow> *rows);
    bool loadDates(QVector<SheetRow> *rows);

    std::unique_ptr<ZipArchive> zip;
    Error lastError = NoError;
    QString lastReason;
    QVector<Sheet> sheets;
    QString sharedStringsPart;
    QString stylesPart;
    bool staleFormulas = false; // the workbook asks to be calculated in full on opening
    qint64 keptText = 0;
    QVector<Pending> sharedStringCells;
    QVector<Pending> numberCells;
};

} // namespace vorn::tool
