#include "ziparchive.h"
#include "centraldirectory.h"

#include <QFile>
#include <QSet>

#include <algorithm>

#include <zip.h>

namespace vorn::tool {

ZipMember::~ZipMember()
{
    zip_fclose(file);
}

qint64 ZipMember::read(char *data, qint64 size)
{
    const zip_int64_t got = zip_fread(file, data, zip_uint64_t(size));
    if (got < 0 || done + got > declared)
        return -1;
    done += got;
    if (got == 0 && done != declared)
        return -1;
    return got;
}

ZipArchive::ZipArchive(const QString &path)
{
    if (scanCentralDirectory(path, {maxEntries, maxDirectoryBytes, false}).result !=
        DirectoryScan::Ok) {
        directoryTooLarge = true;
        return;
    }
    int error = 0;
    archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    QSet<QByteArray> names;
    names.reserve(int(std::min<zip_int64_t>(count, 1 << 20)));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(archive, zip_uint64_t(i), 0);
        if (!name)
            continue;
        // As zip_name_locate() matches without regard to case: ASCII letters only.
        QByteArray folded(name);
        for (char &c : folded) {
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        }
        if (names.contains(folded)) {
            repeated = QString::fromUtf8(name);
            return;
        }
        names.insert(folded);
    }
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

std::unique_ptr<ZipMember> ZipArchive::open(const QString &name, qint64 maxBytes) const
{
    if (!archive)
        return nullptr;
    const zip_int64_t index = zip_name_locate(archive, name.toUtf8().constData(), ZIP_FL_NOCASE);
    if (index < 0)
        return nullptr;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, zip_uint64_t(index), 0, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_SIZE) || stat.size > zip_uint64_t(maxBytes))
        return nullptr;
    zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(index), 0);
    if (!file)
        return nullptr;
    return std::make_unique<ZipMember>(file, qint64(stat.size));
}

} // namespace vorn::tool
