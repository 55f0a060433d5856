#pragma once
// Time and one-shot timers for the app's models: the island's countdowns, debounces and prewarm,
// the board's notices and sweeps, the places' hand-edit debounce. They run over this seam so that
// tests drive them with a FakeClock instead of waiting. Main thread only.

#include <cstdint>
#include <functional>

namespace velmor {

class Clock {
public:
    // 0 means "no timer".
    using Ticket = std::uint64_t;

    virtual ~Clock() = default;
    // Seconds on a monotonic scale; only differences mean anything.
    virtual double now() const = 0;
    // Runs `work` once, `seconds` from now, on the main thread.
    virtual Ticket callAfter(double seconds, std::function<void()> work) = 0;
    // Cancelling a fired, cancelled or zero ticket does nothing.
    virtual void cancel(Ticket ticket) = 0;
};

}  // namespace velmor
