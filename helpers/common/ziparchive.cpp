#include "ziparchive.h"

#include <QFile>

#include <zip.h>

namespace vorn::tool {

ZipArchive::ZipArchive(const QString &path)
{
    int error = 0;
    archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
}

ZipArchive::~ZipArchive()
{
    if (archive)
        zip_discard(archive);
}

qint64 ZipArchive::size(const QString &name) const
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (!archive || zip_stat(archive, name.toUtf8().constData(), ZIP_FL_NOCASE, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_SIZE))
        return -1;
    return qint64(stat.size);
}

bool ZipArchive::read(const QString &name, QByteArray *data, qint64 maxBytes) const
{
    data->clear();
    if (!archive)
        return false;
    const zip_int64_t index = zip_name_locate(archive, name.toUtf8().constData(), ZIP_FL_NOCASE);
    if (index < 0)
        return false;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, zip_uint64_t(index), 0, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_SIZE) || stat.size > zip_uint64_t(maxBytes))
        return false;
    zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(index), 0);
    if (!file)
        return false;
    data->resize(int(stat.size));
    const zip_int64_t got = zip_fread(file, data->data(), stat.size);
    char extra = 0;
    const bool exact = got == zip_int64_t(stat.size) && zip_fread(file, &extra, 1) == 0;
    zip_fclose(file);
    if (!exact)
        data->clear();
    return exact;
}

} // namespace vorn::tool
