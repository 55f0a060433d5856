#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <chrono>
#include <limits>

#include "Velmor/schedule/DueTimer.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(RealtimeDueTimer, FiresAtItsWallClockMomentAndNotWhenCancelled) {
    auto timer = makeRealtimeDueTimer();
    int fired = 0;
    double firedAt = 0;
    const double moment = wallNow() + 0.3;
    timer->arm(moment, [&] {
        ++fired;
        firedAt = wallNow();
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, 3000));
    EXPECT_GE(firedAt, moment);

    timer->arm(wallNow() - 10, [&] { ++fired; });  // a moment in the past fires at once
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired == 2; }, 3000));

    // A cancelled moment stays silent: a second timer armed a little later has fired, so the
    // first one's moment has passed too.
    timer->arm(wallNow() + 0.2, [&] { ++fired; });
    timer->cancel();
    auto later = makeRealtimeDueTimer();
    bool laterFired = false;
    later->arm(wallNow() + 0.3, [&] { laterFired = true; });
    VELMOR_WAIT_TRUE(laterFired, 5000);
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, 2);
}

// A job with an enormous interval is due at a moment no time_t holds: arming for it replaces the
// moment armed before, and waits.
TEST(RealtimeDueTimer, AMomentBeyondAnyDateWaits) {
    const double beyond[] = {9223372036854775807.0 + wallNow(), 1e300,
                             std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    for (double moment : beyond) {
        auto far = makeRealtimeDueTimer();
        auto near = makeRealtimeDueTimer();
        bool farFired = false;
        bool nearFired = false;
        far->arm(wallNow() + 0.1, [&] { farFired = true; });
        far->arm(moment, [&] { farFired = true; });
        near->arm(wallNow() + 0.3, [&] { nearFired = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return nearFired; }, 5000)) << moment;
        QCoreApplication::processEvents();
        EXPECT_FALSE(farFired) << moment;
    }
}

}  // namespace
}  // namespace velmor
