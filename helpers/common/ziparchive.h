#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>

struct zip;
struct zip_file;

namespace vorn::tool {

// One member of an open archive, unpacked a block at a time.
class ZipMember
{
public:
    ZipMember(zip_file *file, qint64 size)
        : file(file)
        , declared(size)
    {}
    ~ZipMember();
    ZipMember(const ZipMember &) = delete;
    ZipMember &operator=(const ZipMember &) = delete;

    qint64 size() const { return declared; }
    // Up to `size` bytes; 0 at the end; -1 when the member is damaged or not of its declared size.
    qint64 read(char *data, qint64 size);

private:
    zip_file *file;
    qint64 declared;
    qint64 done = 0;
};

// A zip archive opened for reading the parts of an Office package.
class ZipArchive
{
public:
    // Bounds on the directory, read before the zip library reads it whole: a workbook has a few
    // dozen parts, one of many sheets, each with its pictures, some thousands.
    static constexpr quint64 maxEntries = 16384;
    static constexpr quint64 maxDirectoryBytes = 16 * 1024 * 1024;

    explicit ZipArchive(const QString &path);
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    bool isOpen() const { return archive != nullptr; }
    // The directory holds more entries or bytes than a workbook has; the archive is not opened.
    bool tooLarge() const { return directoryTooLarge; }
    // A name two members share, as open() matches names: a package holds each part once, and
    // which of the two a reader would take is anyone's guess. Empty when there is none.
    QString repeatedName() const { return repeated; }

    // Part names are matched without regard to case, as Office packages require, and with "\"
    // taken for "/". Null for a member larger than `maxBytes`.
    std::unique_ptr<ZipMember> open(const QString &name, qint64 maxBytes) const;

    // The declared size of a member; -1 when there is none of that name.
    qint64 size(const QString &name) const;

private:
    struct zip *archive = nullptr;
    QString repeated;
    bool directoryTooLarge = false;
    QHash<QByteArray, quint64> indexes; // of the members, by partKey() of their names
};

} // namespace vorn::tool
