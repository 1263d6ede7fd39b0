#pragma once

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

namespace vorn::tool {

// The places an archive's entries name below the output folder, each held once as a part below
// its parent, so that a deep name costs its length rather than its length times its depth.
class EntryPlaces
{
public:
    // Adds the places of entry `entry`, whose name has `parts` ("" and "." left out); the last is
    // a folder when `folderEntry`. A place wanted both as a folder and as a file is kept as first
    // wanted; the first such place is clashInArchive(). A file reached by a second entry, under
    // whatever spelling of its name, is duplicateInArchive(); a folder may be named again.
    void add(const QStringList &parts, bool folderEntry, int entry);
    QString clashInArchive() const { return firstClash < 0 ? QString() : pathOf(firstClash); }
    QString duplicateInArchive() const
    {
        return firstDuplicate < 0 ? QString() : pathOf(firstDuplicate);
    }

    struct OnDisk
    {
        int linkEntry = -1; // the first entry with a link in `outDir` on its way, or itself one
        QString clash;      // a place that lies in `outDir` as the other kind
    };
    // Looks only below what exists: a place whose parent is not a folder there is not there.
    OnDisk lookIn(const QString &outDir) const;

private:
    struct Place
    {
        int parent;
        QString part;
        bool folder;
        int entry; // the first entry that leads through it
    };

    QString pathOf(int place) const;

    QVector<Place> places;                 // parents before their children
    QHash<QPair<int, QString>, int> index; // (parent, part) -> place
    int firstClash = -1;
    int firstDuplicate = -1;
};

} // namespace vorn::tool
