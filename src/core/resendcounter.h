#pragma once

namespace vorn {

// "At most two silent re-sends per kind of request": one counter per kind, back to 0 only when a
// reply of that kind succeeds, so after a final failure the next failure is reported at once.
class ResendCounter
{
public:
    static constexpr int maxResends = 2;

    // waitMs: how long a re-send waits first; the wait blocks the calling thread.
    explicit ResendCounter(int waitMs = 0)
        : waitMs(waitMs)
    {}

    // After a failed reply: true when the caller re-sends (the counter has counted it and the
    // wait has passed), false when the failure must be reported.
    bool mayResend();
    void succeeded() { resends = 0; }

    int count() const { return resends; }
    void setWaitMs(int ms) { waitMs = ms; }

private:
    int resends = 0;
    int waitMs;
};

} // namespace vorn
