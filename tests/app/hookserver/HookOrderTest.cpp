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

TEST(HookOrderTest, TakingASessionsEarlierJobsLeavesTheirNumbersConsumed) {
    // Number 0 is still being read, so 1 to 4 wait; a card of session "a" numbered 5 takes a's.
    HookOrder order(std::chrono::milliseconds(100000));
    std::vector<int> ran;
    std::vector<HookOrder::Handed> batch;
    const char* sessions[] = {"", "a", "b", "a", "b"};
    for (int i = 1; i <= 4; ++i)
        batch.push_back(
            HookOrder::Handed{std::uint64_t(i), [&ran, i] { ran.push_back(i); }, true, sessions[i]});
    order.deliver(std::move(batch));
    std::vector<HookOrder::Handed> taken = order.takeBefore(5, "a");
    std::vector<std::uint64_t> numbers;
    for (const HookOrder::Handed& h : taken) numbers.push_back(h.seq);
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 3}));
    EXPECT_TRUE(order.takeBefore(5, "a").empty());
    EXPECT_TRUE(order.takeBefore(2, "b").empty());
    // When 0 comes, only b's jobs are left to run, and the order moves past the taken numbers.
    order.deliver(0, [&] { ran.push_back(0); });
    EXPECT_EQ(ran, (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(order.next(), 5u);
    EXPECT_EQ(order.waitingCount(), 0u);
}
