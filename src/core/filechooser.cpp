/*
 * Routes open-file dialogs through a replaceable function kept in a function-local static. While
 * it is empty, QFileDialog::getOpenFileName answers; otherwise the installed function gets the
 * same four arguments and its text is returned.
 */
#include "filechooser.h"

#include <QFileDialog>

namespace vorn {

namespace {

FileChooser &chooser()
{
    static FileChooser current;
    return current;
}

} // namespace

QString chooseFileToOpen(QWidget *parent, const QString &caption, const QString &folder,
                         const QString &filter)
{
    if (chooser())
        return chooser()(parent, caption, folder, filter);
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

FileChooser setFileChooser(FileChooser replacement)
{
    FileChooser previous = std::move(chooser());
    chooser() = std::move(replacement);
    return previous;
}

} // namespace vorn
