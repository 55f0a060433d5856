#pragma once
// Time and one-shot timers for the island's models. The island's timing (close countdowns,
// debounces, view resets, prewarm) runs over this seam so that tests can drive it with a fake
// clock instead of waiting. Main thread only.

#include <cstdint>
#include <functional>

namespace velmor {

class IslandClock {
public:
    // 0 means "no timer".
    using Ticket = std::uint64_t;

    virtual ~IslandClock() = default;
    // Seconds on a monotonic scale; only differences mean anything.
    virtual double now() const = 0;
    // Runs `work` once, `seconds` from now, on the main thread.
    virtual Ticket callAfter(double seconds, std::function<void()> work) = 0;
    // Cancelling a fired, cancelled or zero ticket does nothing.
    virtual void cancel(Ticket ticket) = 0;
};

}  // namespace velmor
