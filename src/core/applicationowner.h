#pragma once

#include <QObject>

namespace vorn {

// The parent of what outlives the window that made it and must last until the application ends:
// released tool threads, amount updates whose reply is still out, the shared formula engine. The
// program makes one before its main window and lets it go before the application object, so that
// these end (threads waited for) while Qt is still whole. One at a time.
class ApplicationOwner : public QObject
{
    Q_OBJECT

public:
    ApplicationOwner();
    ~ApplicationOwner() override;

    // The owner alive, else the application object (a program or test that made none), else null.
    static QObject *current();
    // The objects are going because the application ends: from the start of the owner's
    // destruction, or once the application object goes.
    static bool ending();

private:
    bool destroying = false;
};

} // namespace vorn
