/*
 * Keeps the places named by archive entries as a tree flattened into a vector, each (parent, part)
 * pair stored once and found through a hash. add walks a name from the root, reusing or appending
 * places and noting the first folder/file clash and the first repeated file. pathOf rebuilds a
 * place's path by following parents, and lookIn checks the places against the output folder in
 * vector order.
 */
#include "entryplaces.h"

#include <QFileInfo>

namespace vorn::tool {

namespace {
constexpr int root = -1;
}

void EntryPlaces::add(const QStringList &parts, bool folderEntry, int entry)
{
    int parent = root;
    for (int i = 0; i < parts.size(); ++i) {
        // Every part before the last is a folder: a/b/c as a file makes a and b folders and c a
        // file.
        const bool folder = folderEntry || i + 1 < parts.size();
        const auto key = qMakePair(parent, parts.at(i));
        auto found = index.constFind(key);
        if (found == index.constEnd()) {
            found = index.insert(key, places.size());
            places.push_back({parent, parts.at(i), folder, entry});
        } else if (places.at(*found).folder != folder) {
            if (firstClash < 0)
                firstClash = *found;
        } else if (!folder && firstDuplicate < 0) {
            firstDuplicate = *found;
        }
        parent = *found;
    }
}

QString EntryPlaces::pathOf(int place) const
{
    QStringList parts;
    for (int at = place; at != root; at = places.at(at).parent)
        parts.prepend(places.at(at).part);
    return parts.join(QLatin1Char('/'));
}

EntryPlaces::OnDisk EntryPlaces::lookIn(const QString &outDir) const
{
    OnDisk found;
    // The path of each place that is a folder in outDir; empty for every other place.
    QVector<QString> folders(places.size());
    for (int i = 0; i < places.size(); ++i) {
        const Place &place = places.at(i);
        // Parents precede children, so the parent's entry is already filled; it stays empty when
        // the parent is missing, a link or not a folder, and then nothing below it is looked at.
        const QString parentPath = place.parent == root ? outDir : folders.at(place.parent);
        if (parentPath.isEmpty())
            continue;
        const QString path = parentPath + QLatin1Char('/') + place.part;
        const QFileInfo existing(path);
        if (existing.isSymLink()) {
            if (found.linkEntry < 0 || place.entry < found.linkEntry)
                found.linkEntry = place.entry;
            continue;
        }
        if (!existing.exists())
            continue;
        if (existing.isDir() != place.folder && found.clash.isEmpty())
            found.clash = pathOf(i);
        if (existing.isDir())
            folders[i] = path;
    }
    return found;
}

} // namespace vorn::tool
