#pragma once
// A clock that keeps counting while the machine sleeps (CLOCK_BOOTTIME), and a timer on it. The
// timer's traits cap each underlying wait at 1 s, because the reactor waits on the monotonic clock,
// which stops during sleep: a long wait then still ends on time after a resume.

#include <time.h>
#include <asio/basic_waitable_timer.hpp>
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
