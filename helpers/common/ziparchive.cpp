/*
 * Opens a zip package so its parts can be read by name. The constructor first checks the central
 * directory against the entry and byte bounds, and only then opens the archive with libzip. It
 * indexes each member under a key with ASCII letters lowercased and "\" changed to "/", and stops
 * at the first key that repeats. size() and open() look names up through that index, and open()
 * refuses any member whose declared size is over the caller's limit. ZipMember::read then checks
 * that the unpacked bytes match that declared size.
 */
#include "ziparchive.h"
#include "centraldirectory.h"

#include <QFile>

#include <algorithm>

#include <zip.h>

namespace vorn::tool {

namespace {

// A part name as looked up: ASCII letters in one case, and "\" as "/", as some Windows programs
// write the names of a package's parts.
QByteArray partKey(QByteArray name)
{
    for (char &c : name) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        else if (c == '\\')
            c = '/';
    }
    return name;
}

} // namespace

ZipMember::~ZipMember()
{
    zip_fclose(file);
}

qint64 ZipMember::read(char *data, qint64 size)
{
    const zip_int64_t got = zip_fread(file, data, zip_uint64_t(size));
    // A member that unpacks to more than its declared size fails here instead of being cut short.
    if (got < 0 || done + got > declared)
        return -1;
    done += got;
    // Ending early also counts as damage: for example, reaching the end after 100 bytes of a
    // declared 120 returns -1.
    if (got == 0 && done != declared)
        return -1;
    return got;
}

ZipArchive::ZipArchive(const QString &path)
{
    if (scanCentralDirectory(path, {maxEntries, maxDirectoryBytes, false}).result !=
        DirectoryScan::Ok) {
        // The archive stays null, so isOpen() is false and every lookup returns null or -1.
        directoryTooLarge = true;
        return;
    }
    int error = 0;
    archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // The reservation is capped so that the entry count alone cannot force a large allocation.
    indexes.reserve(int(std::min<zip_int64_t>(count, 1 << 20)));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(archive, zip_uint64_t(i), 0);
        if (!name)
            continue;
        const QByteArray key = partKey(name);
        // Names such as "XL/Workbook.xml" and "xl\workbook.xml" collide here. Indexing stops, so
        // later members stay unindexed.
        if (indexes.contains(key)) {
            repeated = QString::fromUtf8(name);
            return;
        }
        indexes.insert(key, zip_uint64_t(i));
    }
}

ZipArchive::~ZipArchive()
{
    if (archive)
        zip_discard(archive);
}

qint64 ZipArchive::size(const QString &name) const
{
    const auto index = indexes.constFind(partKey(name.toUtf8()));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (!archive || index == indexes.cend() || zip_stat_index(archive, *index, 0, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_SIZE))
        return -1;
    return qint64(stat.size);
}

std::unique_ptr<ZipMember> ZipArchive::open(const QString &name, qint64 maxBytes) const
{
    const auto index = indexes.constFind(partKey(name.toUtf8()));
    if (!archive || index == indexes.cend())
        return nullptr;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, *index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
        stat.size > zip_uint64_t(maxBytes))
        return nullptr;
    zip_file_t *file = zip_fopen_index(archive, *index, 0);
    if (!file)
        return nullptr;
    return std::make_unique<ZipMember>(file, qint64(stat.size));
}

} // namespace vorn::tool
