/*
 * Sends URLs to the desktop and finds the program's folder, each through a function-local static
 * that tests may replace. While the opener is empty, QDesktopServices opens the URL; while the
 * folder override is empty, the application's own directory is used.
 */
#include "desktop.h"

#include "constants.h"
#include "messagebox.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QtDebug>

namespace vorn {

namespace {

DesktopOpener &opener()
{
    static DesktopOpener current;
    return current;
}

QString &folderOverride()
{
    static QString folder;
    return folder;
}

} // namespace

bool openWithDesktop(const QUrl &url)
{
    if (opener())
        return opener()(url);
    return QDesktopServices::openUrl(url);
}

void openWebPage(const std::string &address)
{
    const QString text = QString::fromStdString(address);
    if (openWithDesktop(QUrl(text)))
        return;
    qWarning() << "no browser took the address" << text;
    // A refused address is logged and then shown to the user inside the msgNoBrowser text.
    showPlainMessage(QString::fromStdString(msgNoBrowser).arg(text));
}

DesktopOpener setDesktopOpener(DesktopOpener replacement)
{
    // The old opener is moved out before the new one goes in, so the caller gets it back and can
    // restore it later.
    DesktopOpener previous = std::move(opener());
    opener() = std::move(replacement);
    return previous;
}

QString programFolder()
{
    return folderOverride().isEmpty() ? QCoreApplication::applicationDirPath() : folderOverride();
}

void setProgramFolder(const QString &folder)
{
    folderOverride() = folder;
}

QString toolPath(const std::string &toolName)
{
    return QDir(programFolder())
        .filePath(QString::fromStdString(dirTools) + QLatin1Char('/') +
                  QString::fromStdString(toolName));
}

} // namespace vorn
