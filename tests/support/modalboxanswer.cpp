/*
 * Polls every 10 ms for a visible QMessageBox that is the active modal widget. The first one found
 * stops the poll, and its icon, parent, title, text, buttons, text format and default button are
 * copied. The optional callback then runs inside the box's own exec loop before the scripted
 * button is pressed.
 */
#include "modalboxanswer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

namespace testing {

ModalBoxAnswer::ModalBoxAnswer(QMessageBox::StandardButton button,
                               std::function<void(QMessageBox &)> during)
    : button(button)
    , during(std::move(during))
{
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, &ModalBoxAnswer::look);
    poll.start();
}

void ModalBoxAnswer::look()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    poll.stop();
    seen.icon = box->icon();
    seen.parent = box->parentWidget();
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.buttons = box->standardButtons();
    format = box->textFormat();
    if (QPushButton *chosen = box->defaultButton())
        defaultShown = box->standardButton(chosen);
    if (during)
        during(*box);
    // Set before the click, because the click ends the box's loop and hands control back to the
    // code that showed it.
    done = true;
    if (QAbstractButton *pressed = box->button(button))
        pressed->click();
    else
        box->reject(); // not offered: closed as its title bar's close button would
}

} // namespace testing
