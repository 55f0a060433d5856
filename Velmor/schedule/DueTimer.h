#pragma once
// A one-shot timer at a wall-clock moment (seconds since 1970). Unlike a countdown it fires on
// time after a suspend, and it fires early when the system clock is set, so its owner can look
// again. Main thread only.

#include <functional>
#include <memory>

namespace velmor {

class DueTimer {
public:
    virtual ~DueTimer() = default;
    // Replaces any armed moment.
    virtual void arm(double unixSeconds, std::function<void()> fire) = 0;
    virtual void cancel() = 0;
};

// An absolute CLOCK_REALTIME timerfd, cancelled (and so fired) when the clock is set.
std::unique_ptr<DueTimer> makeRealtimeDueTimer();

}  // namespace velmor
