#include "childwindow.h"

#include <QCoreApplication>

namespace vorn {

namespace {

// Tells of ends of window use, at most one notice waiting at a time.
class WindowUse : public QObject
{
    Q_OBJECT

public:
    static WindowUse &instance()
    {
        static WindowUse use;
        return use;
    }

    void post()
    {
        if (posted)
            return;
        posted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                posted = false;
                emit ended();
            },
            Qt::QueuedConnection);
    }

signals:
    void ended();

private:
    bool posted = false;
};

} // namespace

QMetaObject::Connection whenWindowUseEnds(QObject *context, std::function<void()> action)
{
    return QObject::connect(&WindowUse::instance(), &WindowUse::ended, context, std::move(action));
}

void windowUseMayHaveEnded()
{
    if (QCoreApplication::instance())
        WindowUse::instance().post();
}

} // namespace vorn

#include "childwindow.moc"
