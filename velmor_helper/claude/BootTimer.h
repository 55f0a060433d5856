#pragma once
// A waitable timer on CLOCK_BOOTTIME, which keeps counting while the machine sleeps, so a turn's
// time limit is wall time the person lived through. Each underlying wait is capped at 1 s, so a
// sleep and resume is noticed within a second of waking.

#include <time.h>

#include <asio/basic_waitable_timer.hpp>
#include <asio/wait_traits.hpp>
#include <chrono>

namespace velmor {

struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        timespec ts{};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
};

struct BootWaitTraits {
    static BootClock::duration to_wait_duration(const BootClock::duration& d) {
        return d > std::chrono::seconds(1) ? std::chrono::seconds(1) : d;
    }
    static BootClock::duration to_wait_duration(const BootClock::time_point& t) {
        return to_wait_duration(t - BootClock::now());
    }
};

using BootTimer = asio::basic_waitable_timer<BootClock, BootWaitTraits>;

}  // namespace velmor
