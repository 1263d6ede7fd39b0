#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace vorn {

// Every open-file dialog of the client goes through chooseFileToOpen(), so that tests can answer it
// instead of a person. An empty text means cancelled.
using FileChooser = std::function<QString(QWidget *parent, const QString &caption,
                                          const QString &folder, const QString &filter)>;

QString chooseFileToOpen(QWidget *parent, const QString &caption, const QString &folder,
                         const QString &filter);
// Replaces the chooser (an empty one restores the dialog); returns the previous one.
FileChooser setFileChooser(FileChooser chooser);

} // namespace vorn
