#pragma once
// A sleep on the boot clock (it keeps counting while the machine sleeps) in one kernel wait: a
// CLOCK_BOOTTIME timer file watched by the reactor. A BootTimer wakes each second to look at the
// clock; a long sleep through this one does not wake until it ends, and still ends on time after
// the machine resumes.

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>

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

// A boot-clock alarm for one waiting task: each wait is armed for its moment, or not armed at all,
// and ring() ends it early from any thread. A ring that comes while no wait runs ends the next
// one at once, so no change is missed between a look and the wait after it. Where no timer file
// can be made it looks each second, as a BootTimer does.
class BootAlarm {
public:
    explicit BootAlarm(asio::any_io_executor executor)
        : m_fd(::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC)), m_file(executor) {
        if (m_fd >= 0) m_file.assign(m_fd);  // the descriptor closes the file
    }
    BootAlarm(const BootAlarm&) = delete;
    BootAlarm& operator=(const BootAlarm&) = delete;

    // Any thread.
    void ring() {
        m_rings.fetch_add(1);
        fire(BootClock::duration(1));
    }

    // Ends after `wait`, when rung, or (with no wait) only when rung.
    asio::awaitable<void> wait(std::optional<BootClock::duration> wait) {
        if (heard()) co_return;
        if (m_fd < 0) {
            co_await sleepOnBootClock(std::min<BootClock::duration>(wait.value_or(std::chrono::seconds(1)),
                                                                    std::chrono::seconds(1)));
            co_return;
        }
        if (wait && *wait <= BootClock::duration::zero()) co_return;
        fire(wait.value_or(BootClock::duration::zero()));
        // A ring between the look above and the arming was overwritten by it.
        if (heard()) co_return;
        for (;;) {
            auto [error] = co_await m_file.async_wait(asio::posix::stream_descriptor::wait_read,
                                                      asio::experimental::as_tuple(asio::use_awaitable));
            if (error) co_return;
            std::uint64_t expired = 0;
            const ssize_t n = ::read(m_fd, &expired, sizeof expired);
            if (n == sizeof expired || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        }
        // Rings until now are answered by the look that follows this wait.
        (void)heard();
    }

private:
    // Whether a ring came since the last wait ended; the waiter's side only.
    bool heard() {
        const std::uint64_t rings = m_rings.load();
        const bool fresh = rings != m_seen;
        m_seen = rings;
        return fresh;
    }

    // Arms the timer file `after` from now; zero disarms it.
    void fire(BootClock::duration after) {
        if (m_fd < 0) return;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(after);
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(seconds.count());
        when.it_value.tv_nsec = static_cast<long>((after - seconds).count());
        (void)::timerfd_settime(m_fd, 0, &when, nullptr);
    }

    const int m_fd;
    asio::posix::stream_descriptor m_file;
    std::atomic<std::uint64_t> m_rings{0};
    std::uint64_t m_seen = 0;
};

}  // namespace velmor
