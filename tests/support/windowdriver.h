#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QString>
#include <QWidget>

namespace testing {

// A window's child by its object name. A missing one ends the run: no later step could go on.
template<typename T> T *child(QWidget *window, const char *name)
{
    T *found = window->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// The visible top-level window of that class, or null.
template<typename Form> Form *onlyVisible()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *form = qobject_cast<Form *>(w); form && form->isVisible())
            return form;
    }
    return nullptr;
}

// Waits until the window's button can be pressed: the window is given back after its requests.
bool waitPressable(QWidget *window, const char *button, int timeoutMs = 20000);

// The first row whose column shows the text, or -1.
int rowShowing(const QAbstractItemView *view, int column, const QString &text);

// Picks the entry that shows the text as a user does: made current, then `activated` emitted.
bool choose(QComboBox *combo, const QString &text);

} // namespace testing
