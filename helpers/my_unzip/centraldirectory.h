#pragma once

#include <QByteArray>
#include <QString>

namespace vorn::tool {

// Whether a name fits what file systems take: at most 255 bytes a part, 4,096 in all.
bool nameFitsFileSystem(const QByteArray &name);

// The archive's central directory read as it lies in the file, a record at a time, before the
// zip library reads it whole: it bounds what opening the archive costs.
struct DirectoryScan
{
    enum Result { Ok, TooManyEntries, TooLarge, LongName };
    Result result = Ok;
    QByteArray longName; // the first name that does not fit, with LongName
};

// An archive whose directory cannot be found is left to the zip library to judge.
DirectoryScan scanCentralDirectory(const QString &archivePath, quint64 maxEntries,
                                   quint64 maxDirectoryBytes);

} // namespace vorn::tool
