#pragma once

#include <QString>
#include <QTemporaryDir>

namespace testing {

// Makes a fresh temporary folder the working directory for the life of the object.
class TempWorkDir
{
public:
    TempWorkDir();
    ~TempWorkDir();
    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
    QString previous;
};

} // namespace testing
