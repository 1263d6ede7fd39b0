/*
 * Sends every message box through one replaceable handler: showMessage hands the request to the
 * installed handler, or, with none installed, runs a real modal QMessageBox that shows plain text.
 * The plain and yes/no helpers only fill a MessageRequest and call showMessage. A file-wide
 * counter, raised and lowered by an OpenBox guard around each showMessage call, answers
 * messageBoxOpen, and each box that ends calls windowUseMayHaveEnded.
 */
#include "messagebox.h"

#include "childwindow.h"

namespace vorn {

namespace {

QMessageBox::StandardButton showRealBox(const MessageRequest &request)
{
    QMessageBox box(request.icon, request.title, request.text, request.buttons, request.parent);
    box.setTextFormat(Qt::PlainText);
    if (request.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(request.defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// Counts nested boxes: a box opened from the event loop of another takes it to 2, and
// messageBoxOpen stays true until both have returned.
int boxesOpen = 0;

// Counts the box as open for as long as it runs, whatever leaves it.
class OpenBox
{
public:
    OpenBox() { ++boxesOpen; }
    ~OpenBox()
    {
        --boxesOpen;
        windowUseMayHaveEnded();
    }
    OpenBox(const OpenBox &) = delete;
    OpenBox &operator=(const OpenBox &) = delete;
};

MessageHandler &handlerSlot()
{
    static MessageHandler handler;
    return handler;
}

} // namespace

QMessageBox::StandardButton showMessage(const MessageRequest &request)
{
    // Copied so that a handler replacing itself while it runs stays alive.
    const MessageHandler handler = handlerSlot();
    const OpenBox open;
    return handler ? handler(request) : showRealBox(request);
}

void showPlainMessage(const std::string &utf8Text)
{
    showPlainMessage(QString::fromStdString(utf8Text));
}

void showPlainMessage(const QString &text)
{
    MessageRequest request;
    request.text = text;
    showMessage(request);
}

bool askYesNo(QWidget *parent, const QString &title, const QString &text)
{
    MessageRequest request;
    request.icon = QMessageBox::Question;
    request.parent = parent;
    request.title = title;
    request.text = text;
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    return showMessage(request) == QMessageBox::Yes;
}

bool messageBoxOpen()
{
    return boxesOpen > 0;
}

MessageHandler setMessageHandler(MessageHandler handler)
{
    // Moved out before the new handler goes in, so the caller gets back the old one and can
    // restore it later.
    MessageHandler previous = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return previous;
}

} // namespace vorn
