#pragma once
// A sleep on the boot clock (it keeps counting while the machine sleeps) in one kernel wait: a
// CLOCK_BOOTTIME timer file watched by the reactor. A BootTimer wakes each second to look at the
// clock; a long sleep through this one does not wake until it ends, and still ends on time after
// the machine resumes.

#include <sys/timerfd.h>
#include <unistd.h>

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "shared/concurrency/BootClock.h"

namespace velmor {

// Ends after `wait`, or at once for a wait of none. Where no timer file can be made it falls back
// to a BootTimer.
inline asio::awaitable<void> sleepOnBootClock(BootClock::duration wait) {
    auto executor = co_await asio::this_coro::executor;
    if (wait <= BootClock::duration::zero()) co_return;
    const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        BootTimer timer(executor);
        timer.expires_after(wait);
        co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        co_return;
    }
    asio::posix::stream_descriptor timerFile(executor, fd);  // closes the file when done
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(seconds.count());
    when.it_value.tv_nsec = static_cast<long>((wait - seconds).count());
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    if (::timerfd_settime(fd, 0, &when, nullptr) != 0) co_return;
    for (;;) {
        auto [error] = co_await timerFile.async_wait(asio::posix::stream_descriptor::wait_read,
                                                     asio::experimental::as_tuple(asio::use_awaitable));
        if (error) co_return;  // cancelled
        std::uint64_t expired = 0;
        // A read that finds nothing (woken early) waits again; a failed file ends the sleep.
        const ssize_t n = ::read(fd, &expired, sizeof expired);
        if (n == sizeof expired || (n < 0 && errno != EAGAIN && errno != EINTR)) co_return;
    }
}

}  // namespace velmor
