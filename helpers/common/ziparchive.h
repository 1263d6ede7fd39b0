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
    explicit ZipArchive(const QString &path);
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    bool isOpen() const { return archive != nullptr; }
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
    QHash<QByteArray, quint64> indexes; // of the members, by partKey() of their names
};

} // namespace vorn::tool
