#include "centraldirectory.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace vorn::tool {

namespace {

constexpr int endRecordSize = 22;
constexpr int maxCommentSize = 0xFFFF;
constexpr int locatorSize = 20;
constexpr int end64RecordSize = 56;
constexpr int fileHeaderSize = 46;
constexpr int maxPartBytes = 255;
constexpr int maxPathBytes = 4096;
// The end of the file the zip library looks for end records in.
constexpr int tailSize = endRecordSize + maxCommentSize + locatorSize;

quint16 u16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}
quint32 u32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}
quint64 u64(const char *p)
{
    return qFromLittleEndian<quint64>(p);
}

struct Directory
{
    quint64 entries = 0;
    quint64 size = 0;
    quint64 offset = 0;
    bool zip64 = false;
};

bool readAt(QFile &file, quint64 offset, int length, QByteArray *data)
{
    if (!file.seek(qint64(offset)))
        return false;
    *data = file.read(length);
    return data->size() == length;
}

// The directory the end record at `at` names, unless the zip library passes the record over
// before it reads any of that directory. A zip64 locator before the record makes the library
// take the zip64 record, whatever the plain one holds.
bool directoryOf(QFile &file, const QByteArray &tail, quint64 tailOffset, int at,
                 Directory *directory)
{
    const char *p = tail.constData() + at;
    const quint64 recordOffset = tailOffset + quint64(at);
    if (at + endRecordSize + u16(p + 20) > tail.size())
        return false;
    if (at >= locatorSize && u32(p - locatorSize) == 0x07064b50) {
        const quint64 locatorOffset = recordOffset - locatorSize;
        const quint64 end64 = u64(p - locatorSize + 8);
        QByteArray record;
        if (locatorOffset < end64RecordSize || end64 > locatorOffset - end64RecordSize ||
            !readAt(file, end64, end64RecordSize, &record) || u32(record.constData()) != 0x06064b50)
            return false;
        *directory = {u64(record.constData() + 32), u64(record.constData() + 40),
                      u64(record.constData() + 48), true};
    } else {
        *directory = {u16(p + 10), u32(p + 12), u32(p + 16), false};
    }
    return directory->offset <= recordOffset && directory->size <= recordOffset - directory->offset;
}

struct Spent
{
    quint64 records = 0;
    quint64 bytes = 0;
};

// Reads the directory's records as the zip library does, until one is not a record.
DirectoryScan walk(QFile &file, const Directory &directory, const DirectoryBounds &bounds,
                   Spent *spent)
{
    DirectoryScan scan;
    if (!file.seek(qint64(directory.offset)))
        return scan;
    quint64 left = directory.size;
    for (quint64 i = 0; left > 0; ++i) {
        // Past its count the library reads on while whole records are left: some writers keep
        // only the low 16 bits of the count in a plain record.
        if (i >= directory.entries && (directory.zip64 || left < fileHeaderSize))
            break;
        const qint64 start = file.pos();
        const QByteArray header = file.read(fileHeaderSize);
        if (header.size() != fileHeaderSize || u32(header.constData()) != 0x02014b50)
            break;
        if (++spent->records > bounds.maxEntries) {
            scan.result = DirectoryScan::TooManyEntries;
            return scan;
        }
        const int nameLength = u16(header.constData() + 28);
        const quint64 recordSize = quint64(fileHeaderSize) + quint64(nameLength) +
                                   u16(header.constData() + 30) + u16(header.constData() + 32);
        if (bounds.checkNames) {
            const QByteArray name = file.read(std::min(nameLength, maxPathBytes + 1));
            if (name.size() > maxPathBytes || !nameFitsFileSystem(name)) {
                scan.result = DirectoryScan::LongName;
                scan.longName = name;
                return scan;
            }
        }
        spent->bytes += recordSize;
        if (spent->bytes > bounds.maxBytes) {
            scan.result = DirectoryScan::TooLarge;
            return scan;
        }
        if (!file.seek(start + qint64(recordSize)))
            break;
        left -= std::min(recordSize, left);
    }
    return scan;
}

} // namespace

bool nameFitsFileSystem(const QByteArray &name)
{
    if (name.size() > maxPathBytes)
        return false;
    int partStart = 0;
    for (int i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name.at(i) != '/')
            continue;
        if (i - partStart > maxPartBytes)
            return false;
        partStart = i + 1;
    }
    return true;
}

DirectoryScan scanCentralDirectory(const QString &archivePath, const DirectoryBounds &bounds)
{
    DirectoryScan scan;
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return scan;
    const quint64 fileSize = quint64(file.size());
    const quint64 tailOffset = fileSize - std::min<quint64>(fileSize, tailSize);
    QByteArray tail;
    if (!readAt(file, tailOffset, int(fileSize - tailOffset), &tail))
        return scan;
    // As the library does: from the front, past room for a locator when the tail is whole.
    const int first = tail.size() == tailSize ? locatorSize : 0;
    Spent spent;
    for (int at = first; at + endRecordSize <= tail.size(); ++at) {
        Directory directory;
        if (u32(tail.constData() + at) != 0x06054b50 ||
            !directoryOf(file, tail, tailOffset, at, &directory))
            continue;
        if (directory.entries > bounds.maxEntries) {
            scan.result = DirectoryScan::TooManyEntries;
            return scan;
        }
        // The names come first: an archive is refused at its first name that does not fit.
        scan = walk(file, directory, bounds, &spent);
        if (scan.result == DirectoryScan::Ok && directory.size > bounds.maxBytes)
            scan.result = DirectoryScan::TooLarge;
        if (scan.result != DirectoryScan::Ok)
            return scan;
    }
    return scan;
}

} // namespace vorn::tool
