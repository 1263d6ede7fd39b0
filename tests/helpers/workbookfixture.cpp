#include "workbookfixture.h"

#include <QFile>

#include <xlsxwriter.h>
#include <zip.h>

namespace testing {

namespace {

void writeCell(lxw_worksheet *sheet, int row, int column, const QVariant &value)
{
    if (!value.isValid())
        return;
    if (value.type() == QVariant::String)
        worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(column),
                               value.toString().toUtf8().constData(), nullptr);
    else
        worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(column), value.toDouble(), nullptr);
}

} // namespace

bool writeWorkbook(const QString &path, const QVector<SheetSpec> &sheets, bool inlineStrings)
{
    lxw_workbook_options options{};
    options.constant_memory = inlineStrings ? LXW_TRUE : LXW_FALSE;
    lxw_workbook *workbook = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    if (!workbook)
        return false;
    for (const SheetSpec &spec : sheets) {
        lxw_worksheet *sheet = workbook_add_worksheet(workbook, spec.name.toUtf8().constData());
        if (!sheet) {
            workbook_close(workbook);
            return false;
        }
        for (int row = 0; row < spec.rows.size(); ++row) {
            writeCell(sheet, row, 0, spec.rows.at(row).first);
            writeCell(sheet, row, 1, spec.rows.at(row).second);
        }
    }
    return workbook_close(workbook) == LXW_NO_ERROR;
}

bool writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &parts)
{
    int error = 0;
    zip_t *archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const auto &part : parts) {
        zip_source_t *source = zip_source_buffer(archive, part.second.constData(),
                                                 zip_uint64_t(part.second.size()), 0);
        if (zip_file_add(archive, part.first.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

} // namespace testing
