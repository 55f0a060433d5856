#include <sys/timerfd.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include "Velmor/schedule/DueTimer.h"
#include "shared/files/UniqueFd.h"

namespace velmor {

namespace {

// Past this (the year 5138) a moment is as good as never; the clamp also keeps the cast to time_t
// defined for any double a job's interval can make, infinity and NaN included.
constexpr double kNeverSeconds = 1e11;

class RealtimeDueTimer final : public DueTimer {
public:
    RealtimeDueTimer() : m_fd(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC)) {
        if (!m_fd) return;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { ready(); });
    }

    void arm(double unixSeconds, std::function<void()> fire) override {
        m_fire = std::move(fire);
        if (!m_fd) return;
        itimerspec spec{};
        if (std::isnan(unixSeconds)) unixSeconds = kNeverSeconds;
        unixSeconds = std::clamp(unixSeconds, 0.0, kNeverSeconds);
        double whole = std::floor(unixSeconds);
        spec.it_value.tv_sec = static_cast<time_t>(whole);
        spec.it_value.tv_nsec = static_cast<long>((unixSeconds - whole) * 1e9);
        if (spec.it_value.tv_sec <= 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
        ::timerfd_settime(m_fd.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
    }

    void cancel() override {
        m_fire = nullptr;
        if (!m_fd) return;
        itimerspec off{};
        ::timerfd_settime(m_fd.get(), 0, &off, nullptr);
    }

private:
    void ready() {
        std::uint64_t count = 0;
        // ECANCELED: the clock was set; the owner looks again as if the moment had come.
        ssize_t got = ::read(m_fd.get(), &count, sizeof count);
        if (got < 0 && errno == EAGAIN) return;
        auto fire = std::move(m_fire);
        m_fire = nullptr;
        if (fire) fire();
    }

    UniqueFd m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_fire;
};

}  // namespace

std::unique_ptr<DueTimer> makeRealtimeDueTimer() {
    return std::make_unique<RealtimeDueTimer>();
}

}  // namespace velmor
