#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVector>

namespace testing {

struct SheetContent
{
    QString name;
    // Columns A and B: text, number, date, truth value, or invalid (empty).
    QVector<QPair<QVariant, QVariant>> rows;
};

// An .xlsx written with libxlsxwriter: shared strings, or inline strings with `inlineStrings`.
bool writeWorkbook(const QString &path, const QVector<SheetContent> &sheets,
                   bool inlineStrings = false);

// A zip of the given parts, in order, for packages the writer library never makes; `stored`:
// without compression, quicker to write many times over.
bool writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &parts,
              bool stored = false);

// A one-sheet workbook written by hand: `worksheetBody` is what goes inside <worksheet> (the
// <sheetData> with inline strings, and <mergeCells> where wanted), `workbookTail` what follows
// <sheets> in the workbook part.
bool writeHandMadeWorkbook(const QString &path, const QString &sheet,
                           const QByteArray &worksheetBody, const QByteArray &workbookTail = {});
// Its parts, in the order written: package relationships, workbook relationships, workbook,
// worksheet.
QList<QPair<QString, QByteArray>> handMadeParts(const QString &sheet,
                                                const QByteArray &worksheetBody,
                                                const QByteArray &workbookTail = {});

// A balance sheet's rows the import cannot take as they stand: 货币资金 "一百万", 存货 "12abc",
// 应收账款 #DIV/0!, then 固定资产 merged over rows 5 and 6 with its amount, 300, in row 6, and the
// heading 流动资产 without an amount.
QByteArray skippedRowsWorksheet();

// Rows that write one item twice beside rows the import cannot place: 固定资产 merged over rows 2
// and 3 with 100 and 300, 存货 in rows 4 and 7 with 5 and 7, 不存在的项目 with 6000 in row 5, the
// heading 流动资产 without an amount in row 6, under the column titles 项目 and 金额.
QByteArray itemTwiceWorksheet();

// Every member of a zip by name; empty when it cannot be read whole.
QMap<QString, QByteArray> readZip(const QString &path);

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);

// Namespaces of Office packages, for parts written by hand.
extern const QByteArray packageRelationshipsNs;
extern const QByteArray officeRelationshipsNs;
extern const QByteArray spreadsheetNs;

} // namespace testing
