#pragma once

#include "messagebox.h"

#include <QStringList>

#include <deque>

namespace testing {

// Records every message box instead of showing it; answers with scripted buttons (default OK,
// or Yes for questions).
class MessageRecorder
{
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    QStringList texts() const { return recordedTexts; }
    const std::vector<vorn::MessageRequest> &requests() const { return recorded; }
    int count() const { return static_cast<int>(recorded.size()); }
    void clear();

    // Next answers, consumed in order.
    void answerNext(QMessageBox::StandardButton button) { answers.push_back(button); }
    // Called while a box is "open", from an event loop of the box's own as a real box runs one;
    // lets a test act during the modal wait.
    void setDuringBox(std::function<void(const vorn::MessageRequest &)> action);

private:
    void runAsBoxLoop(const vorn::MessageRequest &request);

    std::vector<vorn::MessageRequest> recorded;
    QStringList recordedTexts;
    std::deque<QMessageBox::StandardButton> answers;
    std::function<void(const vorn::MessageRequest &)> duringBox;
    vorn::MessageHandler previous;
};

} // namespace testing
