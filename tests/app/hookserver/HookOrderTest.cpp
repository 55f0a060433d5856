#include <gtest/gtest.h>

#include "Velmor/hookserver/HookOrder.h"
#include "tests/app/board/BoardFixture.h"

using namespace velmor;
using namespace velmor::test;

TEST(HookOrderTest, RunsInSequenceWhateverTheArrivalOrder) {
    HookOrder order(std::chrono::milliseconds(100));
    std::vector<int> ran;
    order.deliver(2, [&] { ran.push_back(2); });
    order.deliver(0, [&] { ran.push_back(0); });
    EXPECT_EQ(ran, std::vector<int>{0});
    order.deliver(1, [&] { ran.push_back(1); });
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(order.waitingCount(), 0u);
}

TEST(HookOrderTest, AMissingNumberHoldsBackOneGapThenLateArrivalRunsAtOnce) {
    // The gap is a real QTimer: long enough that the drain below ends well inside it.
    HookOrder order(std::chrono::milliseconds(500));
    std::vector<int> ran;
    order.deliver(1, [&] { ran.push_back(1); });
    order.deliver(2, [&] { ran.push_back(2); });
    drainEvents();
    EXPECT_TRUE(ran.empty());
    VELMOR_WAIT_TRUE(ran.size() == 2, 30000);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    order.deliver(0, [&] { ran.push_back(0); });
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 0}));
    order.deliver(3, [&] { ran.push_back(3); });
    EXPECT_EQ(ran.back(), 3);
}

TEST(HookOrderTest, TwoMissingNumbersCostTwoGaps) {
    HookOrder order(std::chrono::milliseconds(60));
    std::vector<int> ran;
    QElapsedTimer timer;
    timer.start();
    order.deliver(2, [&] { ran.push_back(2); });
    VELMOR_WAIT_TRUE(ran.size() == 1, 30000);
    EXPECT_GE(timer.elapsed(), 120);
}
