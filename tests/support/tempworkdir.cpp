/*
 * Saves the working directory, switches to the temporary folder, and restores the old directory on
 * destruction.
 */
#include "tempworkdir.h"

#include <QDir>

namespace testing {

TempWorkDir::TempWorkDir()
    : previous(QDir::currentPath())
{
    QDir::setCurrent(dir.path());
}

TempWorkDir::~TempWorkDir()
{
    QDir::setCurrent(previous);
}

} // namespace testing
