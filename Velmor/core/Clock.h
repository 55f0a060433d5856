#pragma once
// Time and one-shot timers for the app's models: the island's countdowns, debounces and prewarm,
// the board's notices and sweeps, the places' hand-edit debounce. They run over this seam so that
// tests drive them with a FakeClock instead of waiting. Main thread only.

#include <chrono>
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

// The real clocks' readings in seconds, for the seams that take a plain `now`.
inline double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
inline double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace velmor
