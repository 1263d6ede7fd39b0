#pragma once

#include <QByteArray>
#include <QString>

struct zip;

namespace vorn::tool {

// A zip archive opened for reading whole, small members (the parts of an Office package).
class ZipArchive
{
public:
    explicit ZipArchive(const QString &path);
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    bool isOpen() const { return archive != nullptr; }

    // Part names are matched without regard to case, as Office packages require. Members larger
    // than `maxBytes` are refused.
    bool read(const QString &name, QByteArray *data, qint64 maxBytes = 256 * 1024 * 1024) const;

    // The declared size of a member; -1 when there is none of that name.
    qint64 size(const QString &name) const;

private:
    struct zip *archive = nullptr;
};

} // namespace vorn::tool
