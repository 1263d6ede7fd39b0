#pragma once

#include <QByteArray>
#include <QMetaObject>

#include <functional>
#include <memory>

class FinaStatDetailTemplateTreeItem;
class QObject;

namespace vorn {

// A line-item tree, owned through its root.
using LineItemRoot = std::unique_ptr<FinaStatDetailTemplateTreeItem>;

// Every item made or freed writes a log line, so a large tree is built and freed off the window's
// thread and the window answers meanwhile: built on one thread kept for building, for a pool
// thread that waits for it, and freed on a pool thread. The application waits for the pool
// before it ends.

// Called once at start-up. glibc raises its mmap threshold each time a large block is freed; from
// then on replies and parsed lists of tens of MB come from the heap, and their memory stays there
// once freed. A fixed threshold keeps such blocks mapped apart, given back as soon as they go.
void mapLargeBlocksApart();

// Frees the tree on a pool thread. Nothing may see the tree any more, no model nor window; the
// updates of its amounts are told here that their items are gone. A window that closes for good
// gives the memory back to the system at once (giveBack); otherwise it goes back once no tree
// has been freed for a second, so that a burst of reloads keeps it for the next tree.
void freeLineItemTreeInBackground(LineItemRoot root, bool giveBack = false);

// Parses a list page and reads its "results" into the empty tree below root on another thread,
// then hands the whole tree to ready on receiver's thread. Cancelled, or with receiver gone, the
// tree is freed off that thread instead.
class LineItemTreeBuild
{
public:
    LineItemTreeBuild(LineItemRoot root, QByteArray page, QObject *receiver,
                      std::function<void(LineItemRoot)> ready);
    ~LineItemTreeBuild();
    LineItemTreeBuild(const LineItemTreeBuild &) = delete;
    LineItemTreeBuild &operator=(const LineItemTreeBuild &) = delete;

    // After it returns, ready is not called.
    void cancel();

private:
    struct State;
    std::shared_ptr<State> state;
    QMetaObject::Connection receiverGone;
};

} // namespace vorn
