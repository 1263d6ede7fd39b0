#pragma once

#include "messagebox.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace testing {

// Answers the next real QMessageBox, with no handler in the seam, once it is the active modal
// window: runs during (if any) from the box's own event loop, then presses the button. Keeps
// what the box showed. Gives up quietly when destroyed first.
class ModalBoxAnswer : public QObject
{
public:
    explicit ModalBoxAnswer(QMessageBox::StandardButton button,
                            std::function<void(QMessageBox &)> during = {});

    bool answered() const { return done; }
    // The box as it was shown: icon, parent, title, text and buttons.
    const vorn::MessageRequest &shown() const { return seen; }
    Qt::TextFormat textFormat() const { return format; }
    QMessageBox::StandardButton defaultButton() const { return defaultShown; }

private:
    void look();

    QMessageBox::StandardButton button;
    std::function<void(QMessageBox &)> during;
    QTimer poll;
    bool done = false;
    vorn::MessageRequest seen;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::StandardButton defaultShown = QMessageBox::NoButton;
};

} // namespace testing
