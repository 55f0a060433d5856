#pragma once
// An awaitable wait with a deadline for an operation that runs elsewhere (the work host's
// strand). The operation is started at once and never cancelled: when the deadline passes first,
// the wait gives nothing and the operation finishes in its own time, its result dropped. The value
// and the timer live on one strand, so a result that lands just as the wait begins is never lost.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmor {

template <typename T>
asio::awaitable<std::optional<T>> boundedWait(asio::any_io_executor executor, double seconds,
                                              std::function<asio::awaitable<T>()> operation) {
    struct State {
        explicit State(asio::strand<asio::any_io_executor> s) : strand(s), timer(s) {}
        asio::strand<asio::any_io_executor> strand;
        asio::steady_timer timer;
        std::optional<T> value;
    };
    auto state = std::make_shared<State>(asio::make_strand(executor));
    state->timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds)));
    asio::co_spawn(
        executor,
        [state, operation = std::move(operation)]() -> asio::awaitable<void> {
            T value = co_await operation();
            asio::post(state->strand, [state, value = std::move(value)]() mutable {
                state->value = std::move(value);
                state->timer.cancel();
            });
        },
        asio::detached);
    co_await asio::post(state->strand, asio::use_awaitable);
    if (!state->value) co_await state->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    co_return std::move(state->value);
}

}  // namespace velmor
