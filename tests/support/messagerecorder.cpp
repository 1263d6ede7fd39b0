#include "messagerecorder.h"

namespace testing {

MessageRecorder::MessageRecorder()
{
    previous = vorn::setMessageHandler([this](const vorn::MessageRequest &request) {
        recorded.push_back(request);
        recordedTexts << request.text;
        if (duringBox)
            duringBox(request);
        if (!answers.empty()) {
            const QMessageBox::StandardButton button = answers.front();
            answers.pop_front();
            return button;
        }
        return (request.buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });
}

MessageRecorder::~MessageRecorder()
{
    vorn::setMessageHandler(std::move(previous));
}

void MessageRecorder::clear()
{
    recorded.clear();
    recordedTexts.clear();
}

void MessageRecorder::setDuringBox(std::function<void(const vorn::MessageRequest &)> action)
{
    duringBox = std::move(action);
}

} // namespace testing
