/*
 * Keeps a record of each change it makes so the destructor can reverse it: begin lists the missing
 * levels of the output path before making them, makeFolder appends each folder it creates, and
 * place appends each move along with the file it set aside. The destructor replays these lists
 * from last to first, then removes staging, then the output levels deepest first. commit skips all
 * that and drops staging, and with it any set-aside files.
 */
#include "unpacking.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace vorn::tool {

namespace {

bool moveFile(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

Unpacking::~Unpacking()
{
    if (committed)
        return;
    for (auto it = placed.crbegin(); it != placed.crend(); ++it) {
        // Removing the placed file frees its name for the set-aside file to return to.
        QFile::remove(it->target);
        if (!it->kept.isEmpty())
            moveFile(it->kept, it->target);
    }
    for (auto it = madeFolders.crbegin(); it != madeFolders.crend(); ++it)
        QDir().rmdir(*it);
    staging.reset();
    for (const QString &path : qAsConst(madeOutput))
        QDir().rmdir(path);
}

bool Unpacking::begin(const QString &outDir)
{
    if (outDir.isEmpty())
        return false;
    // Walks up from the absolute path while levels are missing: for out/a/b with only out
    // existing, it lists out/a/b, then out/a.
    for (QString path = QDir::cleanPath(QDir(outDir).absolutePath()); !QFileInfo::exists(path);
         path = QFileInfo(path).path()) {
        madeOutput << path;
        if (QFileInfo(path).isRoot())
            break;
    }
    if (!QDir().mkpath(outDir))
        return false;
    rootPath = QFileInfo(outDir).canonicalFilePath();
    staging = std::make_unique<QTemporaryDir>(rootPath + QLatin1String("/.unpacking-XXXXXX"));
    return staging->isValid();
}

QString Unpacking::stagedPath(int index) const
{
    return staging->filePath(QString::number(index));
}

FolderResult Unpacking::makeFolder(const QStringList &parts)
{
    QString path = rootPath;
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        path += QLatin1Char('/') + part;
        const QFileInfo info(path);
        if (info.isSymLink())
            return FolderResult::Unsafe;
        if (info.isDir())
            continue;
        if (info.exists() || !QDir().mkdir(path))
            return FolderResult::Failed;
        madeFolders << path;
    }
    return FolderResult::Made;
}

bool Unpacking::place(int index, const QString &target)
{
    Placed move{target, QString()};
    const QFileInfo existing(target);
    if (existing.exists() || existing.isSymLink()) {
        // A file replaced keeps its permissions, and one that may not be written stays.
        if (existing.exists() &&
            (!existing.isWritable() ||
             !QFile::setPermissions(stagedPath(index), existing.permissions())))
            return false;
        // The old file goes into the staging folder, from where the destructor restores it or
        // commit discards it.
        move.kept = stagedPath(index) + QLatin1String(".kept");
        if (!moveFile(target, move.kept))
            return false;
    }
    if (!moveFile(stagedPath(index), target)) {
        if (!move.kept.isEmpty())
            moveFile(move.kept, target);
        return false;
    }
    placed << move;
    return true;
}

void Unpacking::commit()
{
    committed = true;
    staging.reset();
}

} // namespace vorn::tool
