#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace vorn {

// Every message box of the client goes through showMessage(), so that tests can record the texts
// instead of blocking on a modal box. Texts are always shown as plain text.
struct MessageRequest
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget *parent = nullptr;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

using MessageHandler = std::function<QMessageBox::StandardButton(const MessageRequest &)>;

QMessageBox::StandardButton showMessage(const MessageRequest &request);

// A parentless box without a title of its own and an OK button, run modally.
void showPlainMessage(const std::string &utf8Text);
void showPlainMessage(const QString &text);

// Yes/No question on a parent; true only for Yes.
bool askYesNo(QWidget *parent, const QString &title, const QString &text);

// True while a box is open, from anywhere: it runs events inside the slot that opened it (see
// childwindow.h for what may not happen then).
bool messageBoxOpen();

// Replaces the handler (an empty one restores the real box); returns the previous one.
MessageHandler setMessageHandler(MessageHandler handler);

} // namespace vorn
