#pragma once

namespace vorn::tool {

// SIGTERM, as the client sends when its window closes. A tool with nothing on disk to undo ends at
// once; one inside an UndoOnTermination scope is only asked to stop: it notices
// terminationRequested(), undoes what it wrote, and calls endTerminated().
void handleTermination();
bool terminationRequested();

// Ends the process by SIGTERM itself, so the parent sees the run as ended by the signal.
[[noreturn]] void endTerminated();

// While one lives, SIGTERM only sets the request; when it ends, a request left unanswered ends the
// process.
class UndoOnTermination
{
public:
    UndoOnTermination();
    ~UndoOnTermination();
    UndoOnTermination(const UndoOnTermination &) = delete;
    UndoOnTermination &operator=(const UndoOnTermination &) = delete;
};

} // namespace vorn::tool
