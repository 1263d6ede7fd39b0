/*
 * Reads a zip archive's central directory straight from the file to bound what opening it costs.
 * findDirectory searches the tail backward for an end record, follows the zip64 locator when a
 * field holds its all-ones marker, and accepts the nearest record whose directory lies before it.
 * scanCentralDirectory checks the entry count first, then walks the file headers in order and
 * stops at the first name that does not fit. It compares the directory size only after that walk.
 */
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
};

bool readAt(QFile &file, quint64 offset, int length, QByteArray *data)
{
    if (!file.seek(qint64(offset)))
        return false;
    *data = file.read(length);
    return data->size() == length;
}

// The end record nearest the end whose directory lies before it, followed by its zip64 record
// where a field is too small to hold its value.
bool findDirectory(QFile &file, Directory *directory)
{
    const quint64 fileSize = quint64(file.size());
    // The end record is 22 bytes plus a comment of up to 65,535, so it starts within the last
    // 65,557 bytes of the file.
    const quint64 tailSize = std::min<quint64>(fileSize, endRecordSize + maxCommentSize);
    QByteArray tail;
    if (!readAt(file, fileSize - tailSize, int(tailSize), &tail))
        return false;
    // The scan runs backward so the record nearest the end wins. A signature whose stated comment
    // would run past the tail is skipped, as such bytes may lie inside data or a comment.
    for (int at = tail.size() - endRecordSize; at >= 0; --at) {
        const char *p = tail.constData() + at;
        if (u32(p) != 0x06054b50 || at + endRecordSize + u16(p + 20) > tail.size())
            continue;
        const quint64 recordOffset = fileSize - tailSize + quint64(at);
        Directory found{u16(p + 10), u32(p + 12), u32(p + 16)};
        // A field at its all-ones maximum means the real value is in the zip64 record, reached
        // through the locator just before this end record. A bad locator skips only this
        // candidate.
        if (found.entries == 0xFFFF || found.size == 0xFFFFFFFF || found.offset == 0xFFFFFFFF) {
            QByteArray locator;
            QByteArray record;
            if (recordOffset < locatorSize ||
                !readAt(file, recordOffset - locatorSize, locatorSize, &locator) ||
                u32(locator.constData()) != 0x07064b50 ||
                !readAt(file, u64(locator.constData() + 8), end64RecordSize, &record) ||
                u32(record.constData()) != 0x06064b50)
                continue;
            found = {u64(record.constData() + 32), u64(record.constData() + 40),
                     u64(record.constData() + 48)};
        }
        // Written as a subtraction so that offset plus size cannot overflow with 64-bit values.
        if (found.offset <= recordOffset && found.size <= recordOffset - found.offset) {
            *directory = found;
            return true;
        }
    }
    return false;
}

} // namespace

bool nameFitsFileSystem(const QByteArray &name)
{
    if (name.size() > maxPathBytes)
        return false;
    int partStart = 0;
    // i runs one past the end so the last part is measured too: "a/bcd" checks parts of 1 and 3
    // bytes.
    for (int i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name.at(i) != '/')
            continue;
        if (i - partStart > maxPartBytes)
            return false;
        partStart = i + 1;
    }
    return true;
}

DirectoryScan scanCentralDirectory(const QString &archivePath, quint64 maxEntries,
                                   quint64 maxDirectoryBytes)
{
    DirectoryScan scan;
    QFile file(archivePath);
    Directory directory;
    // An unreadable file or a missing directory leaves the result Ok.
    if (!file.open(QIODevice::ReadOnly) || !findDirectory(file, &directory))
        return scan;
    if (directory.entries > maxEntries) {
        scan.result = DirectoryScan::TooManyEntries;
        return scan;
    }
    if (!file.seek(qint64(directory.offset)))
        return scan;
    // The names come first: an archive is refused at its first name that does not fit.
    quint64 read = 0;
    // The walk stops at the declared count or size, whichever comes first. A malformed header ends
    // it with the result still Ok.
    for (quint64 i = 0; i < directory.entries && read < directory.size; ++i) {
        const QByteArray header = file.read(fileHeaderSize);
        if (header.size() != fileHeaderSize || u32(header.constData()) != 0x02014b50)
            break;
        const int nameLength = u16(header.constData() + 28);
        const int rest = u16(header.constData() + 30) + u16(header.constData() + 32);
        // One byte past the limit is enough to tell an overlong name, so longName then holds at
        // most 4,097 bytes.
        const QByteArray name = file.read(std::min(nameLength, maxPathBytes + 1));
        if (name.size() > maxPathBytes || !nameFitsFileSystem(name)) {
            scan.result = DirectoryScan::LongName;
            scan.longName = name;
            return scan;
        }
        if (name.size() != nameLength || !file.seek(file.pos() + rest))
            break;
        read += quint64(fileHeaderSize + nameLength + rest);
    }
    // Checked after the walk, so a long name is reported before a directory that is too large.
    if (directory.size > maxDirectoryBytes)
        scan.result = DirectoryScan::TooLarge;
    return scan;
}

} // namespace vorn::tool
