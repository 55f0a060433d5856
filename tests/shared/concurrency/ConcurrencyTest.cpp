/*
 * Runs the queue, the one-shot value, the delayed task and the boot-clock waits with real threads
 * and real io_contexts. The thread tests join their threads before reading plain counters, which
 * is why those counters need no lock. The asio tests drive the context from the test's own thread
 * and restart it between runs, because a context that has run out of work stays stopped. The two
 * boot-clock tests also compare the number of open descriptors before and after a block, so the
 * context and its sleepers must be destroyed inside that block.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <filesystem>

#include "shared/concurrency/BootSleep.h"
#include "shared/concurrency/ClosableQueue.h"
#include "shared/concurrency/DelayedTask.h"
#include "shared/concurrency/OneShot.h"
#include "tests/support/Eventually.h"

using namespace velmor;
using namespace std::chrono_literals;

TEST(ClosableQueue, ManyProducersOneConsumerLoseNothingAndCloseDrains) {
    ClosableQueue<int> q;
    constexpr int kProducers = 6, kEach = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            // Producers get separate number ranges, so a value alone tells who sent it: with kEach
            // 2000, producer 2 pushes 4000 to 5999, and 4500 / 2000 gives back 2.
            for (int i = 0; i < kEach; ++i) q.push(p * kEach + i);
        });
    // -1 lies below every pushed value, so producer 0's first item, 0, also passes the
    // strictly-greater check.
    std::vector<int> lastSeen(kProducers, -1);
    int count = 0;
    std::thread consumer([&] {
        while (auto v = q.pop()) {
            int p = *v / kEach;
            EXPECT_GT(*v, lastSeen[p]);  // each producer's items keep their order
            lastSeen[p] = *v;
            ++count;
        }
    });
    // Joining before close means no producer can meet a closed queue and have its push refused.
    // Items still queued at that point must reach the consumer, or the count falls short of 12000.
    for (auto& t : producers) t.join();
    q.close();
    consumer.join();
    EXPECT_EQ(count, kProducers * kEach);
    EXPECT_FALSE(q.push(1));
    EXPECT_FALSE(q.popFor(1ms));
}

TEST(ClosableQueue, CloseWakesAWaitingConsumer) {
    ClosableQueue<int> q;
    std::atomic<pid_t> consumerTid{0};
    std::thread consumer([&] {
        consumerTid = ::gettid();
        EXPECT_FALSE(q.pop());
    });
    // Waits until the consumer is asleep in the kernel, so close meets a blocked pop and not one
    // that has yet to begin. The id is 0 until the thread has stored it, and testing it first
    // keeps 0 from being looked up.
    ASSERT_TRUE(test::eventually([&] { return consumerTid && test::sleepingInKernel(consumerTid); }));
    q.close();
    consumer.join();
}

TEST(OneShot, FirstSetWinsAcrossThreadsAndCallbacksRunOnce) {
    OneShot<int> shot;
    std::atomic<int> calls{0};
    shot.onSet([&](const int&) { ++calls; });
    std::atomic<int> winners{0};
    std::vector<std::thread> setters;
    for (int i = 0; i < 8; ++i)
        setters.emplace_back([&, i] {
            // Scheduling decides which of the eight values wins, so the test counts winners and
            // names none.
            if (shot.set(i)) ++winners;
        });
    for (auto& t : setters) t.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(calls.load(), 1);
    int late = -1;
    // The value is already there, so the callback must run before onSet returns: late is read
    // without a wait. No setter offers -1.
    shot.onSet([&](const int& v) { late = v; });
    EXPECT_EQ(late, *shot.peek());
    EXPECT_FALSE(OneShot<int>().waitFor(1ms));
}

TEST(DelayedTask, CancelledOrRescheduledTaskNeverRuns) {
    asio::io_context io;
    DelayedTask task(io.get_executor());
    int runs = 0;
    std::string which;
    task.schedule(5ms, [&] { ++runs, which = "first"; });
    // Replaces the task set above. Had both run, runs would be 2; had the earlier one survived,
    // which would read "first".
    task.schedule(10ms, [&] { ++runs, which = "second"; });
    EXPECT_TRUE(task.pending());
    io.run();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(which, "second");
    EXPECT_FALSE(task.pending());

    // Without the restart the next run would return at once, and the test would pass even if
    // cancel did nothing.
    io.restart();
    task.schedule(5ms, [&] { ++runs; });
    task.cancel();
    io.run();
    EXPECT_EQ(runs, 1);
}

namespace {
// Counts the entries of /proc/self/fd, Linux's list of this process's open descriptors. The
// descriptor that reads the folder is in the list too, but it is there in both counts and cancels
// out.
std::size_t openFileCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}
}  // namespace

TEST(SleepOnBootClock, EndsNoSoonerThanAskedAndLeavesNoFileOpen) {
    const std::size_t filesBefore = openFileCount();
    {
        asio::io_context io;
        std::vector<BootClock::duration> slept;
        for (const BootClock::duration wait : {BootClock::duration::zero(), BootClock::duration(30ms)}) {
            asio::co_spawn(
                io,
                [&slept, wait]() -> asio::awaitable<void> {
                    const auto start = BootClock::now();
                    co_await sleepOnBootClock(wait);
                    slept.push_back(BootClock::now() - start);
                    EXPECT_GE(slept.back(), wait);
                },
                asio::detached);
        }
        io.run();
        EXPECT_EQ(slept.size(), 2u);
    }
    {
        // A long sleep cut short by the end of its context.
        asio::io_context io;
        asio::co_spawn(
            io, []() -> asio::awaitable<void> { co_await sleepOnBootClock(std::chrono::hours(1)); },
            asio::detached);
        // Returns after about 10 ms with the coroutine still suspended; destroying the context
        // then has to release what the sleep held.
        io.run_for(10ms);
    }
    EXPECT_EQ(openFileCount(), filesBefore);
}

TEST(BootAlarm, EndsAtItsMomentOrWhenRungAndWithoutAMomentOnlyWhenRung) {
    const std::size_t filesBefore = openFileCount();
    {
        asio::io_context io;
        BootAlarm alarm(io.get_executor());
        int ended = 0;
        auto waitOnce = [&](std::optional<BootClock::duration> wait) {
            // co_spawn gets the lambda itself and not the awaitable it returns, so asio keeps the
            // closure and its copy of wait alive until the coroutine ends.
            asio::co_spawn(
                io,
                [&alarm, &ended, wait]() -> asio::awaitable<void> {
                    const auto start = BootClock::now();
                    co_await alarm.wait(wait);
                    if (wait) {
                        EXPECT_GE(BootClock::now() - start, *wait);
                    }
                    ++ended;
                },
                asio::detached);
        };
        // Armed for its moment: it ends there by itself.
        waitOnce(BootClock::duration(30ms));
        io.run();
        io.restart();
        EXPECT_EQ(ended, 1);

        // Without a moment nothing is armed: everything ready has run and it still waits.
        waitOnce(std::nullopt);
        // poll runs what is ready and returns; run would block here, as the coroutine is still
        // waiting.
        io.poll();
        io.restart();
        EXPECT_EQ(ended, 1);
        // Rung from another thread, it ends.
        std::thread([&alarm] { alarm.ring(); }).join();
        io.run();
        io.restart();
        EXPECT_EQ(ended, 2);

        // A ring while nobody waits ends the next wait at once, even a long one.
        alarm.ring();
        waitOnce(std::nullopt);
        io.poll();
        io.restart();
        EXPECT_EQ(ended, 3);
        // And only that one.
        waitOnce(std::nullopt);
        // The earlier ring is used up, so this coroutine is still suspended when the block ends,
        // and the descriptor count below covers a wait that is cut off as well.
        io.poll();
        EXPECT_EQ(ended, 3);
    }
    EXPECT_EQ(openFileCount(), filesBefore);
}
