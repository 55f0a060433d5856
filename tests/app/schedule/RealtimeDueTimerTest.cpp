#include <gtest/gtest.h>

#include <QTest>
#include <chrono>

#include "Velmor/schedule/DueTimer.h"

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

    timer->arm(wallNow() + 0.2, [&] { ++fired; });
    timer->cancel();
    QTest::qWait(500);
    EXPECT_EQ(fired, 2);
}

}  // namespace
}  // namespace velmor
