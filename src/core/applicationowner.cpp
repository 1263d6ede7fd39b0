#include "applicationowner.h"

#include <QCoreApplication>

namespace vorn {

namespace {

ApplicationOwner *alive = nullptr;

} // namespace

ApplicationOwner::ApplicationOwner()
{
    Q_ASSERT(!alive);
    alive = this;
}

ApplicationOwner::~ApplicationOwner()
{
    destroying = true;
    // Deleted here rather than by the base class, while the owner can still answer ending().
    while (!children().isEmpty())
        delete children().constLast();
    alive = nullptr;
}

QObject *ApplicationOwner::current()
{
    if (alive)
        return alive;
    return QCoreApplication::instance();
}

bool ApplicationOwner::ending()
{
    return (alive && alive->destroying) || QCoreApplication::closingDown();
}

} // namespace vorn
