#pragma once

#include "helpers.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace vorn {

// One child window of a kind, owned by the window that opened it: the previous one is deleted
// before the next is made, and the last one goes with the holder.
template<typename Window> class ChildWindow
{
public:
    ChildWindow() = default;
    ~ChildWindow() { delete window.data(); }
    ChildWindow(const ChildWindow &) = delete;
    ChildWindow &operator=(const ChildWindow &) = delete;

    template<typename... Args> Window *replace(Args &&...args)
    {
        reset();
        window = new Window(std::forward<Args>(args)...);
        return window.data();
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
        showCentered(next, true);
        return next;
    }

    void reset()
    {
        delete window.data();
        window.clear();
    }

    Window *get() const { return window.data(); }
    Window *operator->() const { return window.data(); }
    explicit operator bool() const { return !window.isNull(); }

private:
    QPointer<Window> window;
};

} // namespace vorn
