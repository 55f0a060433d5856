#pragma once
// Runs blocking work (a write to a pipe, a sweep that waits on a child) on a thread of its own and
// resumes the awaiting coroutine on its own executor with the result, so no executor thread ever
// blocks. The awaiting executor is kept busy until the result is delivered.

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <thread>

#include "shared/agent/AsyncQueue.h"

namespace velmor {

template <typename T>
asio::awaitable<T> onOwnThread(const std::function<T()>& job) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
        [work = job](auto handler) mutable {
            auto waiter = std::make_shared<detail::HandlerWaiter<T, decltype(handler)>>(std::move(handler));
            std::thread([waiter, work = std::move(work)]() mutable { waiter->complete(work()); }).detach();
        },
        asio::use_awaitable);
}

}  // namespace velmor
