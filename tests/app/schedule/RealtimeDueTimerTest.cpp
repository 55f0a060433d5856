#include <gtest/gtest.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "Velmor/schedule/DueTimer.h"
#include "shared/files/UniqueFd.h"

namespace velmor {
namespace {

double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// These timers fire early, by design, when the system clock is set, and a machine's clock can be
// stepped under a test (a time sync, a resumed virtual machine). This tells whether that happened
// since it was made, so a check that ran across a step is run again rather than failed.
class ClockSetWatch {
public:
    ClockSetWatch() : m_fd(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC)) {
        itimerspec far{};
        far.it_value.tv_sec = static_cast<time_t>(wallNow()) + 365 * 24 * 3600;
        ::timerfd_settime(m_fd.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr);
    }
    bool clockWasSet() const {
        std::uint64_t count = 0;
        return ::read(m_fd.get(), &count, sizeof count) < 0 && errno == ECANCELED;
    }

private:
    UniqueFd m_fd;
};

// Runs `check` until one pass ran with the clock left alone; the check reports through its result.
template <typename Check>
auto onSteadyClock(Check check) {
    for (int attempt = 1;; ++attempt) {
        ClockSetWatch watch;
        auto result = check();
        if (!watch.clockWasSet() || attempt == 5) return result;
    }
}

struct FiredAt {
    int fired = 0;
    double moment = 0;
    double firedAt = 0;
    bool firstCame = false;
    bool pastCame = false;
    bool laterCame = false;
};

TEST(RealtimeDueTimer, FiresAtItsWallClockMomentAndNotWhenCancelled) {
    const FiredAt seen = onSteadyClock([] {
        FiredAt s;
        auto timer = makeRealtimeDueTimer();
        s.moment = wallNow() + 0.3;
        timer->arm(s.moment, [&] {
            ++s.fired;
            s.firedAt = wallNow();
        });
        s.firstCame = QTest::qWaitFor([&] { return s.fired == 1; }, 3000);

        timer->arm(wallNow() - 10, [&] { ++s.fired; });  // a moment in the past fires at once
        s.pastCame = QTest::qWaitFor([&] { return s.fired == 2; }, 3000);

        // A cancelled moment stays silent: a second timer armed a little later has fired, so the
        // first one's moment has passed too.
        timer->arm(wallNow() + 0.2, [&] { ++s.fired; });
        timer->cancel();
        auto later = makeRealtimeDueTimer();
        later->arm(wallNow() + 0.3, [&] { s.laterCame = true; });
        (void)QTest::qWaitFor([&] { return s.laterCame; }, 5000);
        QCoreApplication::processEvents();
        return s;
    });
    EXPECT_TRUE(seen.firstCame);
    EXPECT_GE(seen.firedAt, seen.moment);
    EXPECT_TRUE(seen.pastCame);
    EXPECT_TRUE(seen.laterCame);
    EXPECT_EQ(seen.fired, 2);
}

// A job with an enormous interval is due at a moment no time_t holds: arming for it replaces the
// moment armed before, and waits.
TEST(RealtimeDueTimer, AMomentBeyondAnyDateWaits) {
    const double beyond[] = {9223372036854775807.0 + wallNow(), 1e300,
                             std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    for (double moment : beyond) {
        const auto [nearFired, farFired] = onSteadyClock([moment] {
            auto far = makeRealtimeDueTimer();
            auto near = makeRealtimeDueTimer();
            bool farCame = false;
            bool nearCame = false;
            far->arm(wallNow() + 0.1, [&] { farCame = true; });
            far->arm(moment, [&] { farCame = true; });
            near->arm(wallNow() + 0.3, [&] { nearCame = true; });
            (void)QTest::qWaitFor([&] { return nearCame; }, 5000);
            QCoreApplication::processEvents();
            return std::pair{nearCame, farCame};
        });
        EXPECT_TRUE(nearFired) << moment;
        EXPECT_FALSE(farFired) << moment;
    }
}

}  // namespace
}  // namespace velmor
