#pragma once

#include <QByteArray>
#include <QString>

namespace vorn::tool {

// Whether a name fits what file systems take: at most 255 bytes a part, 4,096 in all.
bool nameFitsFileSystem(const QByteArray &name);

struct DirectoryBounds
{
    quint64 maxEntries;
    quint64 maxBytes;
    bool checkNames; // each name must fit the file system
};

// The archive's central directory read as it lies in the file, a record at a time, before the
// zip library reads it whole: it bounds what opening the archive costs.
struct DirectoryScan
{
    enum Result { Ok, TooManyEntries, TooLarge, LongName };
    Result result = Ok;
    QByteArray longName; // the first name that does not fit, with LongName
};

// The zip library tries every end record in the last 64 KiB of the file and reads the directory
// of each that it takes; all of them are read here, and their records held to `bounds` together.
// An archive whose directory cannot be found is left to the zip library to judge.
DirectoryScan scanCentralDirectory(const QString &archivePath, const DirectoryBounds &bounds);

} // namespace vorn::tool
