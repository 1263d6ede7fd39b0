#pragma once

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
