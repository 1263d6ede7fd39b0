#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <string>

namespace vorn {

// Everything the client hands to the desktop (a web page, a folder, a file to show) goes through
// openWithDesktop(), so that tests can record it instead.
using DesktopOpener = std::function<bool(const QUrl &url)>;
bool openWithDesktop(const QUrl &url);
// Opens a web page in the browser; when none takes it, the user is shown the address instead.
void openWebPage(const std::string &address);
// Replaces the opener (an empty one restores the desktop services); returns the previous one.
DesktopOpener setDesktopOpener(DesktopOpener opener);

// The folder the program lives in; its "tools", "downloads", "excel_templates", "raw_reports" and
// "reports" are found there. Tests point it at a scratch folder (an empty text restores it).
QString programFolder();
void setProgramFolder(const QString &folder);

// A helper program of the "tools" folder under the program folder.
QString toolPath(const std::string &toolName);

} // namespace vorn
