#include <gtest/gtest.h>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <memory>
#include <optional>

#include "shared/agent/AsyncQueue.h"

using namespace velmor;

namespace {

template <typename Handler>
auto waiterFor(Handler handler) {
    return std::make_unique<detail::HandlerWaiter<std::optional<int>, Handler>>(std::move(handler));
}

}  // namespace

// A thread that completes a waiter can be the last to let go of it, after the context ran the
// handler and was destroyed (a child's reaper thread at a session's end). A strand's state still
// held then is freed into a service already gone, which the sanitizers report. Both a bound
// handler and a coroutine's keep the strand.
TEST(AsyncQueueWaiter, ACompletedWaiterOutlivesItsContext) {
    for (bool coroutine : {false, true}) {
        auto io = std::make_unique<asio::io_context>();
        std::optional<int> got;
        std::unique_ptr<detail::Waiter<std::optional<int>>> waiter;
        {
            auto strand = asio::make_strand(io->get_executor());
            if (coroutine) {
                auto wait = [&]() -> asio::awaitable<void> {
                    got = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                        void(std::optional<int>)>(
                        [&](auto handler) { waiter = waiterFor(std::move(handler)); }, asio::use_awaitable);
                };
                asio::co_spawn(strand, wait, asio::detached);
                io->poll();  // to the wait
            } else {
                waiter =
                    waiterFor(asio::bind_executor(strand, [&](std::optional<int> value) { got = value; }));
            }
        }
        ASSERT_TRUE(waiter) << coroutine;
        waiter->complete(7);
        io->run();  // returns once the handler ran: the waiter counts no work any more
        io.reset();
        EXPECT_EQ(got, 7) << coroutine;
        waiter.reset();
    }
}

// A waiter dropped without an answer (its queue went away) lets the handler go while its context
// still counts the work, then gives the count back.
TEST(AsyncQueueWaiter, AnUnansweredWaiterKeepsItsContextBusyUntilDropped) {
    asio::io_context io;
    bool ran = false;
    auto waiter = waiterFor(
        asio::bind_executor(asio::make_strand(io.get_executor()), [&](std::optional<int>) { ran = true; }));
    io.poll();
    EXPECT_FALSE(io.stopped());  // counted: run() would wait for it
    waiter.reset();
    EXPECT_EQ(io.run(), 0u);
    EXPECT_FALSE(ran);
}
