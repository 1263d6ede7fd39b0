#include "messagerecorder.h"

#include <QEventLoop>
#include <QtGlobal>

namespace testing {

MessageRecorder::MessageRecorder()
{
    previous = vorn::setMessageHandler([this](const vorn::MessageRequest &request) {
        recorded.push_back(request);
        recordedTexts << request.text;
        if (duringBox)
            runAsBoxLoop(request);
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

// As QMessageBox::exec() does, the box's events run in an event loop of its own, a level above the
// slot that opened it: what that slot handed to deleteLater() stays until it has returned, even
// when the hook waits with QTRY_* or qWait (which send the deletes of the level they run at).
void MessageRecorder::runAsBoxLoop(const vorn::MessageRequest &request)
{
    QEventLoop box;
    bool ran = false;
    QMetaObject::invokeMethod(
        &box,
        [&] {
            ran = true;
            duringBox(request);
            box.quit();
        },
        Qt::QueuedConnection);
    box.exec();
    if (!ran)
        qFatal("the box's event loop did not run: the application was told to quit");
}

void MessageRecorder::setDuringBox(std::function<void(const vorn::MessageRequest &)> action)
{
    duringBox = std::move(action);
}

} // namespace testing
