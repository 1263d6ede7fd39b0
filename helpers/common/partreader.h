#pragma once

#include "ziparchive.h"

#include <QString>
#include <QXmlStreamReader>

#include <memory>

namespace vorn::tool {

// One part of an Office package read as XML while it is unpacked, so that the part itself is never
// held whole. A part whose markup would make the reader hold much all the same is refused: elements
// nested more than `maxDepth` deep, a text, tag or comment longer than `maxMarkupBytes`, or a
// document type declaration, which package parts never carry. So is one that would make it slow:
// more than `maxAttributes` attributes on an element and the elements around it together, as the
// reader compares each attribute with the others of its element and looks each name up among the
// namespaces declared around it. A part is read in UTF-8 or UTF-16, as workbook parts are
// written: one in UTF-32, or whose XML declaration names another encoding than the one its first
// bytes give, is refused, so that the reader reads the very text the guard has followed.
class PartReader
{
public:
    static constexpr int maxDepth = 256;
    static constexpr qint64 maxMarkupBytes = 1024 * 1024;
    static constexpr int maxAttributes = 128;

    PartReader(const ZipArchive &zip, const QString &part, qint64 maxBytes);
    ~PartReader();
    PartReader(const PartReader &) = delete;
    PartReader &operator=(const PartReader &) = delete;

    // False when the part is missing or larger than `maxBytes`.
    bool isOpen() const { return device != nullptr; }
    QXmlStreamReader &xml() { return reader; }

    // Why the part was refused or could not be read to its end; empty while it reads well.
    QString fault() const;

private:
    class Device;
    std::unique_ptr<Device> device;
    QXmlStreamReader reader;
    QString name;
};

} // namespace vorn::tool
