/*
 * Turns SIGTERM into a request while any UndoOnTermination scope is live, counted in undoScopes,
 * and into an immediate death by the signal otherwise; the last scope to end answers a request
 * that is still pending.
 */
#include "termination.h"

#include <csignal>
#include <cstdlib>

namespace vorn::tool {

namespace {

volatile std::sig_atomic_t undoScopes = 0;
volatile std::sig_atomic_t requested = 0;

void onTerminate(int)
{
    requested = 1;
    // Only async-signal-safe calls here: signal() and raise().
    if (undoScopes == 0) {
        std::signal(SIGTERM, SIG_DFL);
        std::raise(SIGTERM);
    }
}

} // namespace

void handleTermination()
{
    std::signal(SIGTERM, onTerminate);
}

bool terminationRequested()
{
    return requested != 0;
}

void endTerminated()
{
    std::signal(SIGTERM, SIG_DFL);
    std::raise(SIGTERM);
    // Reached only if raise returns; the status follows the shell's 128-plus-signal convention.
    std::_Exit(128 + SIGTERM);
}

UndoOnTermination::UndoOnTermination()
{
    undoScopes = undoScopes + 1;
}

UndoOnTermination::~UndoOnTermination()
{
    undoScopes = undoScopes - 1;
    if (undoScopes == 0 && requested)
        endTerminated();
}

} // namespace vorn::tool
