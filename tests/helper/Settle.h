#pragma once
// Runs an executor until what was queued on it so far, and what that queued in turn, has run: a
// check that something did NOT happen on the helper's executor settles first, then looks. Each round
// goes behind whatever the rounds before it let run; with one thread on the executor that is all of
// it, with more it is what each of them had begun.

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

namespace velmor::test {

template <class Executor>
void settle(Executor&& executor, int rounds = 100) {
    for (int round = 0; round < rounds; ++round)
        asio::co_spawn(
            executor, []() -> asio::awaitable<void> { co_return; }, asio::use_future)
            .get();
}

}  // namespace velmor::test
