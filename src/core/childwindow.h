#pragma once

#include "helpers.h"
#include "messagebox.h"
#include "request.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <type_traits>
#include <utility>

namespace vorn {

// How windows, their writes and what they point into (a tree's items, a list's rows) live
// together:
// - A write (POST, PUT, DELETE) is a Write object (write.h), made by sendPostRequest & co. or
//   Write::send. It lives under the one write manager, not under its window, and is counted by
//   its window (writeOut, a count) until it is answered or the transfer limit passes, and by the
//   target it writes into (a statement: statementWrites; a list: PagedListWindow's target, handed
//   to its add and edit windows as TargetWriters) until it has really ended. A window takes part
//   by sending its writes that way; nothing else is to remember.
// - While any write of a window is out, the window is busy (buttons disabled, rows open nothing:
//   openRowsWhenIdle), its text fields are read-only, and a framed window refuses every close.
// - Writes into one target go out one at a time, each built when it goes, once the reply of the
//   one before has been taken into the view; a run that writes by other means (an import) takes
//   its turn the same way (RunTurn). A view of the target holds its items while any is out and
//   reads the target back once they have settled.
// - A write with no answer in time (or a lost connection) has an unknown outcome: it is never
//   re-sent nor taken as refused (nothing put back), and the user is told
//   (msgWriteOutcomeUnknown). It still listens for its late answer, up to
//   Write::lateAnswerLimitMs, and keeps its place in its target meanwhile: later writes into it
//   wait, a list into which it went opens and starts nothing, and the target's views read back
//   what the service holds once it has settled. An opener that is no target's view learns of it
//   through whenWriteOutcomeUnknown. Re-sends are for refusals and for requests that never
//   reached the service.
// - A message box is a nested event loop: while it is open, replies, timers and finished runs are
//   handled inside the slot that opened it, and that slot goes on once the box is closed.
// - A window is in use while it is busy and while any box is open. What a window in use points
//   into is neither replaced nor freed, and the window is not let go: whoever would do so waits
//   until whenWindowUseEnds() says so and nothing is in use any more, then loads afresh.
// - A window is let go with letGo (deleteLater), never from under its own slot; replace and reset
//   delete at once, as openers call them from their own slots and destructors only, but a window
//   whose write is out is hidden instead (retireWindow) and goes once its reply is handled.
// - A slot keeps ids, not pointers, across a box or a request, and looks them up again after.
// - Busy marks only the widget's own window: a box it is the parent of stays answerable.

// Runs action (on context's thread, while context lives) each time a window may have stopped
// being in use: a box was closed, a window was given back. It comes once the slot that did so
// has returned.
QMetaObject::Connection whenWindowUseEnds(QObject *context, std::function<void()> action);
// Called by the message seam and setWidgetIdle.
void windowUseMayHaveEnded();

// Runs action (on context's thread, while context lives) each time a write sent for window got no
// answer, so that it may or may not have been made. It comes once the reply slot has returned.
QMetaObject::Connection whenWriteOutcomeUnknown(const QWidget *window, QObject *context,
                                                std::function<void()> action);
// Called by the requests.
void writeOutcomeUnknown(QWidget *window);

// Hides a window and deletes it once no write of its is out: its reply is still handled.
void retireWindow(QWidget *window);
// Windows retired while a write of theirs was out and not yet gone.
bool retiredWindowWriting();

// One child window of a kind, owned by the window that opened it: the previous one is deleted
// before the next is made, and the last one goes with the holder.
template<typename Window> class ChildWindow
{
public:
    ChildWindow() = default;
    ~ChildWindow() { delete window.data(); }
    ChildWindow(const ChildWindow &) = delete;
    ChildWindow &operator=(const ChildWindow &) = delete;

    // The previous child goes as in letGo when a write of its is out, else at once. The new one
    // is a Made, a Window or a kind of it.
    template<typename Made = Window, typename... Args> Made *replace(Args &&...args)
    {
        static_assert(std::is_base_of_v<Window, Made>);
        if (window && writeOut(window.data()))
            letGo();
        reset();
        auto *made = new Made(std::forward<Args>(args)...);
        window = made;
        return made;
    }

    // Replaces the child and shows the new one centred and modal.
    template<typename... Args> Window *openModal(Args &&...args)
    {
        Window *next = replace(std::forward<Args>(args)...);
        showCentered(next, true);
        return next;
    }

    // What an opener does with a child that reports back: replaces it, connects its `signal` to
    // the opener's `slot` (a refresh, mostly) and shows it centred and modal.
    template<typename Signal, typename Receiver, typename Slot, typename... Args>
    Window *replaceAndShow(Signal signal, Receiver *receiver, Slot slot, Args &&...args)
    {
        Window *next = replace(std::forward<Args>(args)...);
        QObject::connect(next, signal, receiver, slot);
        // A slot that takes what the signal carries has nothing to reload with. Tied to the child,
        // so that it goes with it, and the opener may be gone before a child still writing.
        const QPointer<Receiver> opener(receiver);
        if constexpr (std::is_invocable_v<Slot &, Receiver *>)
            whenWriteOutcomeUnknown(next, next, [opener, slot] {
                if (opener)
                    std::invoke(slot, opener.data());
            });
        else if constexpr (std::is_invocable_v<Slot &>)
            whenWriteOutcomeUnknown(next, next, [opener, slot] {
                if (opener)
                    slot();
            });
        showCentered(next, true);
        return next;
    }

    // Hides the child and deletes it once the event loop is back and no write of its is out.
    void letGo()
    {
        if (Window *gone = window.data()) {
            window.clear();
            retireWindow(gone);
        }
    }

    // Deletes the child at once.
    void reset()
    {
        delete window.data();
        window.clear();
    }

    // A request of the child's is out: its reply slot is still to come.
    bool busy() const { return window && widgetBusy(window.data()); }

    Window *get() const { return window.data(); }
    Window *operator->() const { return window.data(); }
    explicit operator bool() const { return !window.isNull(); }

private:
    QPointer<Window> window;
};

// Whether what the windows point into must stay as it is: a box is open, one of them is busy, or
// a window let go still waits on a write.
template<typename... Windows> bool inUse(const ChildWindow<Windows> &...windows)
{
    return messageBoxOpen() || retiredWindowWriting() || (windows.busy() || ...);
}

} // namespace vorn
