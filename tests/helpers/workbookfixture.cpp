#include "workbookfixture.h"

#include <QFile>

#include <xlsxwriter.h>
#include <zip.h>

namespace testing {

const QByteArray packageRelationshipsNs =
    "http://schemas.openxmlformats.org/package/2006/relationships";
const QByteArray officeRelationshipsNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const QByteArray spreadsheetNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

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

bool writeWorkbook(const QString &path, const QVector<SheetContent> &sheets, bool inlineStrings)
{
    lxw_workbook_options options{};
    options.constant_memory = inlineStrings ? LXW_TRUE : LXW_FALSE;
    lxw_workbook *workbook = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    if (!workbook)
        return false;
    for (const SheetContent &content : sheets) {
        lxw_worksheet *sheet = workbook_add_worksheet(workbook, content.name.toUtf8().constData());
        if (!sheet) {
            workbook_close(workbook);
            return false;
        }
        for (int row = 0; row < content.rows.size(); ++row) {
            writeCell(sheet, row, 0, content.rows.at(row).first);
            writeCell(sheet, row, 1, content.rows.at(row).second);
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
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0 || !file) {
            zip_discard(archive);
            return {};
        }
        QByteArray data(int(stat.size), '\0');
        const bool whole = zip_fread(file, data.data(), stat.size) == zip_int64_t(stat.size);
        zip_fclose(file);
        if (!whole) {
            zip_discard(archive);
            return {};
        }
        parts.insert(QString::fromUtf8(stat.name), data);
    }
    zip_discard(archive);
    return parts;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace testing
