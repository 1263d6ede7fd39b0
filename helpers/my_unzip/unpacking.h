#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <memory>

namespace vorn::tool {

enum class FolderResult { Made, Unsafe, Failed };

// Entries are unpacked into a folder of their own inside the output folder and moved into place
// only when every one has been read whole and sound. Unless committed, it undoes on destruction
// whatever it made or moved, down to the levels of the output folder's path it made.
class Unpacking
{
public:
    Unpacking() = default;
    Unpacking(const Unpacking &) = delete;
    Unpacking &operator=(const Unpacking &) = delete;
    ~Unpacking();

    // Makes the output folder, as much of its path as is missing, and the staging folder in it.
    bool begin(const QString &outDir);
    QString root() const { return rootPath; } // the output folder, links resolved
    QString stagedPath(int index) const;      // where entry `index` is read to
    // The folders `parts` name below the root, made one at a time so that no link is followed.
    FolderResult makeFolder(const QStringList &parts);
    // Moves entry `index` to `target`; a file already there is set aside until the commit.
    bool place(int index, const QString &target);
    void commit();

private:
    struct Placed
    {
        QString target;
        QString kept; // the file it replaced, moved aside; empty when there was none
    };

    QStringList madeOutput; // deepest first
    QString rootPath;
    std::unique_ptr<QTemporaryDir> staging;
    QStringList madeFolders;
    QVector<Placed> placed;
    bool committed = false;
};

} // namespace vorn::tool
