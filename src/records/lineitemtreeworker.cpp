#include "lineitemtreeworker.h"

#include "finastatdetailtemplatetreeitem.h"
#include "lineitemjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QThreadPool>

#include <mutex>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vorn {

namespace {

// glibc keeps what a thread frees in that thread's arena, which the window's thread never uses:
// after a tree is freed on a pool thread, the memory goes back to the system.
void giveFreedMemoryBack()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Holds a built tree on its way to the window; freed in the background if it never arrives.
class Handover
{
public:
    explicit Handover(LineItemRoot root)
        : root(std::move(root))
    {}
    ~Handover()
    {
        if (root)
            freeLineItemTreeInBackground(std::move(root));
    }
    Handover(const Handover &) = delete;
    Handover &operator=(const Handover &) = delete;

    LineItemRoot take() { return std::move(root); }

private:
    LineItemRoot root;
};

} // namespace

void freeLineItemTreeInBackground(LineItemRoot root)
{
    if (!root)
        return;
    root->releaseLedgers();
    FinaStatDetailTemplateTreeItem *tree = root.release();
    QThreadPool::globalInstance()->start([tree] {
        delete tree;
        giveFreedMemoryBack();
    });
}

struct LineItemTreeBuild::State
{
    std::mutex mutex;
    QObject *receiver;
    bool cancelled = false;
};

LineItemTreeBuild::LineItemTreeBuild(LineItemRoot root, QByteArray page, QObject *receiver,
                                     std::function<void(LineItemRoot)> ready)
    : state(std::make_shared<State>())
{
    state->receiver = receiver;
    receiverGone = QObject::connect(receiver, &QObject::destroyed, [state = state] {
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->cancelled = true;
    });
    FinaStatDetailTemplateTreeItem *tree = root.release();
    QThreadPool::globalInstance()->start(
        [state = state, tree, page, ready = std::move(ready)]() mutable {
            LineItemRoot built(tree);
            // Parsed here too: the parse takes as long as the build, and what it allocates is
            // freed on this thread, beside the tree's own memory.
            const QJsonArray items = QJsonDocument::fromJson(std::exchange(page, QByteArray()))
                                         .object()
                                         .value(QLatin1String("results"))
                                         .toArray();
            buildFinaStatDetailTree(items, built.get());
            std::unique_lock<std::mutex> lock(state->mutex);
            if (state->cancelled) {
                lock.unlock();
                built.reset(); // freed here, on this thread
                giveFreedMemoryBack();
                return;
            }
            auto handover = std::make_shared<Handover>(std::move(built));
            QMetaObject::invokeMethod(
                state->receiver,
                [state, handover, ready] {
                    {
                        const std::lock_guard<std::mutex> lock(state->mutex);
                        if (state->cancelled)
                            return;
                    }
                    ready(handover->take());
                },
                Qt::QueuedConnection);
        });
}

LineItemTreeBuild::~LineItemTreeBuild()
{
    cancel();
    QObject::disconnect(receiverGone);
}

void LineItemTreeBuild::cancel()
{
    const std::lock_guard<std::mutex> lock(state->mutex);
    state->cancelled = true;
}

} // namespace vorn
