/*
 * Builds .xlsx and zip files on disk for tests and reads them back. writeWorkbook lets
 * libxlsxwriter produce a real workbook and passes each cell through writeCell. handMadeParts
 * assembles the four XML parts of a minimal one-sheet package from the shared namespace constants,
 * and writeZip packs any such part list with libzip. skippedRowsWorksheet and itemTwiceWorksheet
 * supply worksheet bodies for handMadeParts. readZip, readFile and writeFile let a test inspect or
 * alter the resulting bytes.
 */
#include "workbookfixture.h"

#include <QDate>
#include <QFile>

#include <xlsxwriter.h>
#include <zip.h>

namespace testing {

// These URIs fill the xmlns attributes of every hand-written part, and are exported so that tests
// can write further parts that match them.
const QByteArray packageRelationshipsNs =
    "http://schemas.openxmlformats.org/package/2006/relationships";
const QByteArray officeRelationshipsNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const QByteArray spreadsheetNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

namespace {

void writeCell(lxw_worksheet *sheet, int row, int column, const QVariant &value,
               lxw_format *dateFormat)
{
    if (!value.isValid())
        return;
    if (value.type() == QVariant::String) {
        worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(column),
                               value.toString().toUtf8().constData(), nullptr);
    } else if (value.type() == QVariant::Date) {
        const QDate date = value.toDate();
        // The date is written at midnight, and only dateFormat makes the cell display as a date
        // rather than as a bare number.
        lxw_datetime datetime{date.year(), date.month(), date.day(), 0, 0, 0};
        worksheet_write_datetime(sheet, lxw_row_t(row), lxw_col_t(column), &datetime, dateFormat);
    } else if (value.type() == QVariant::Bool) {
        worksheet_write_boolean(sheet, lxw_row_t(row), lxw_col_t(column), value.toBool(), nullptr);
    } else
        worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(column), value.toDouble(), nullptr);
}

} // namespace

bool writeWorkbook(const QString &path, const QVector<SheetContent> &sheets, bool inlineStrings)
{
    lxw_workbook_options options{};
    // Constant-memory mode makes libxlsxwriter write strings inline instead of into the shared
    // string table. It also requires rows in ascending order, which the row-by-row loop below
    // keeps.
    options.constant_memory = inlineStrings ? LXW_TRUE : LXW_FALSE;
    lxw_workbook *workbook = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    if (!workbook)
        return false;
    // A format of its own, as a Chinese workbook shows dates, rather than a built-in one.
    lxw_format *dateFormat = workbook_add_format(workbook);
    format_set_num_format(dateFormat, "yyyy\"年\"m\"月\"d\"日\"");
    for (const SheetContent &content : sheets) {
        lxw_worksheet *sheet = workbook_add_worksheet(workbook, content.name.toUtf8().constData());
        // A null sheet means the library refused the name; the workbook is still closed before
        // failure is reported.
        if (!sheet) {
            workbook_close(workbook);
            return false;
        }
        for (int row = 0; row < content.rows.size(); ++row) {
            writeCell(sheet, row, 0, content.rows.at(row).first, dateFormat);
            writeCell(sheet, row, 1, content.rows.at(row).second, dateFormat);
        }
    }
    return workbook_close(workbook) == LXW_NO_ERROR;
}

bool writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &parts, bool stored)
{
    int error = 0;
    zip_t *archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const auto &part : parts) {
        // With freep 0 the buffer is neither copied nor freed, and libzip reads it at zip_close,
        // so the caller's parts must stay alive until then.
        zip_source_t *source = zip_source_buffer(archive, part.second.constData(),
                                                 zip_uint64_t(part.second.size()), 0);
        const zip_int64_t index =
            zip_file_add(archive, part.first.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        // If zip_file_add fails, the source still belongs to this code and must be freed. Once
        // added, the archive owns it, and zip_discard releases everything without writing a file.
        if (index < 0 ||
            (stored && zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0))) {
            if (index < 0)
                zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

QMap<QString, QByteArray> readZip(const QString &path)
{
    QMap<QString, QByteArray> parts;
    zip_t *archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, nullptr);
    if (!archive)
        return parts;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        // Any entry that cannot be stat'ed or opened discards the archive and yields an empty map,
        // never a partial one.
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0 || !file) {
            zip_discard(archive);
            return {};
        }
        QByteArray data(int(stat.size), '\0');
        // A short read counts as failure, so every returned part is exactly stat.size bytes.
        const bool whole = zip_fread(file, data.data(), stat.size) == zip_int64_t(stat.size);
        zip_fclose(file);
        if (!whole) {
            zip_discard(archive);
            return {};
        }
        // Names are decoded as UTF-8, matching the flag writeZip uses.
        parts.insert(QString::fromUtf8(stat.name), data);
    }
    zip_discard(archive);
    return parts;
}

QList<QPair<QString, QByteArray>>
handMadeParts(const QString &sheet, const QByteArray &worksheetBody, const QByteArray &workbookTail)
{
    return {{"_rels/.rels", "<Relationships xmlns=\"" + packageRelationshipsNs +
                                "\"><Relationship Id=\"r\" Type=\"" + officeRelationshipsNs +
                                "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
            {"xl/_rels/workbook.xml.rels",
             "<Relationships xmlns=\"" + packageRelationshipsNs +
                 "\"><Relationship Id=\"s1\" Type=\"" + officeRelationshipsNs +
                 "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
            {"xl/workbook.xml",
             "<workbook xmlns=\"" + spreadsheetNs + "\" xmlns:r=\"" + officeRelationshipsNs +
                 "\"><sheets><sheet name=\"" + sheet.toHtmlEscaped().toUtf8() +
                 "\" sheetId=\"1\" r:id=\"s1\"/></sheets>" + workbookTail + "</workbook>"},
            {"xl/worksheets/sheet1.xml",
             "<worksheet xmlns=\"" + spreadsheetNs + "\">" + worksheetBody + "</worksheet>"}};
}

bool writeHandMadeWorkbook(const QString &path, const QString &sheet,
                           const QByteArray &worksheetBody, const QByteArray &workbookTail)
{
    return writeZip(path, handMadeParts(sheet, worksheetBody, workbookTail));
}

QByteArray skippedRowsWorksheet()
{
    // Labels are inline-string cells, so no shared string part is needed; values are inserted
    // unescaped.
    auto text = [](const char *cell, const QString &value) {
        return "<c r=\"" + QByteArray(cell) + "\" t=\"inlineStr\"><is><t>" + value.toUtf8() +
               "</t></is></c>";
    };
    // B4 is an error cell (t="e") with a formula and its cached #DIV/0!. A6 is empty, so 300 in B6
    // belongs to 固定资产 only through the A5:A6 merge.
    return "<sheetData>"
           "<row r=\"1\">" +
           text("A1", "项目") + text("B1", "金额") +
           "</row>"
           "<row r=\"2\">" +
           text("A2", "货币资金") + text("B2", "一百万") +
           "</row>"
           "<row r=\"3\">" +
           text("A3", "存货") + text("B3", "12abc") +
           "</row>"
           "<row r=\"4\">" +
           text("A4", "应收账款") +
           "<c r=\"B4\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c></row>"
           "<row r=\"5\">" +
           text("A5", "固定资产") +
           "</row>"
           "<row r=\"6\"><c r=\"A6\"/><c r=\"B6\"><v>300</v></c></row>"
           "<row r=\"7\">" +
           text("A7", "流动资产") +
           "</row>"
           "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A5:A6\"/></mergeCells>";
}

QByteArray itemTwiceWorksheet()
{
    auto text = [](int row, const QString &label) {
        return "<c r=\"A" + QByteArray::number(row) + "\" t=\"inlineStr\"><is><t>" +
               label.toUtf8() + "</t></is></c>";
    };
    // Amounts carry no t attribute, so they read as numbers.
    auto amount = [](int row, const char *number) {
        return "<c r=\"B" + QByteArray::number(row) + "\"><v>" + QByteArray(number) + "</v></c>";
    };
    // The A2:A3 merge makes the empty A3 part of the 固定资产 label, giving that item a second amount,
    // 300, beside 100.
    return "<sheetData>"
           "<row r=\"1\">" +
           text(1, "项目") + "<c r=\"B1\" t=\"inlineStr\"><is><t>金额</t></is></c></row>" +
           "<row r=\"2\">" + text(2, "固定资产") + amount(2, "100") + "</row>" +
           "<row r=\"3\"><c r=\"A3\"/>" + amount(3, "300") + "</row>" + "<row r=\"4\">" +
           text(4, "存货") + amount(4, "5") + "</row>" + "<row r=\"5\">" + text(5, "不存在的项目") +
           amount(5, "6000") + "</row>" + "<row r=\"6\">" + text(6, "流动资产") + "</row>" +
           "<row r=\"7\">" + text(7, "存货") + amount(7, "7") +
           "</row>"
           "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A2:A3\"/></mergeCells>";
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty result as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // WriteOnly truncates an existing file; the result is true only when every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace testing
