#pragma once
// The one event stream of an agent session. The session pushes from its strand; the one reader
// takes events in order, either by co_await next() on any Asio executor or, off Asio, with
// nextFor(). Nothing is ever dropped and a push never blocks: a slow reader makes events wait in
// memory. finish() ends the stream after the events already pushed; later pushes are refused.
// Thread-safe.

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "shared/agent/AgentEvent.h"

namespace velmor {

class AgentEventStream {
public:
    AgentEventStream() = default;
    AgentEventStream(const AgentEventStream&) = delete;
    AgentEventStream& operator=(const AgentEventStream&) = delete;

    // False once the stream has finished; the event is then dropped.
    bool push(AgentEvent event) {
        std::unique_ptr<Waiter> waiter;
        {
            std::lock_guard lock(m_mutex);
            if (m_finished) return false;
            if (m_waiter && m_items.empty()) {
                waiter = std::move(m_waiter);
            } else {
                m_items.push_back(std::move(event));
                m_ready.notify_one();
                return true;
            }
        }
        waiter->complete(std::optional<AgentEvent>(std::move(event)));
        return true;
    }

    void finish() {
        std::unique_ptr<Waiter> waiter;
        {
            std::lock_guard lock(m_mutex);
            if (m_finished) return;
            m_finished = true;
            if (m_items.empty()) waiter = std::move(m_waiter);
        }
        m_ready.notify_all();
        if (waiter) waiter->complete(std::nullopt);
    }

    bool finished() const {
        std::lock_guard lock(m_mutex);
        return m_finished;
    }

    template <typename Token>
    auto asyncNext(Token&& token) {
        return asio::async_initiate<Token, void(std::optional<AgentEvent>)>(
            [this](auto handler) {
                std::unique_lock lock(m_mutex);
                if (!m_items.empty() || m_finished) {
                    auto item = takeLocked();
                    lock.unlock();
                    HandlerWaiter<decltype(handler)>(std::move(handler)).complete(std::move(item));
                    return;
                }
                m_waiter = std::make_unique<HandlerWaiter<decltype(handler)>>(std::move(handler));
            },
            token);
    }

    // The next event; nothing once the stream has finished and every event was read. One reader.
    asio::awaitable<std::optional<AgentEvent>> next() { return asyncNext(asio::use_awaitable); }

    // Blocking form for threads outside Asio: waits up to `timeout`; nothing on time-out or once
    // finished and drained (tell them apart with finished()).
    template <typename Rep, typename Period>
    std::optional<AgentEvent> nextFor(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, timeout, [&] { return m_finished || !m_items.empty(); });
        return takeLocked();
    }

    std::size_t waiting() const {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

private:
    struct Waiter {
        virtual ~Waiter() = default;
        virtual void complete(std::optional<AgentEvent> item) = 0;
    };

    // Holds the reader's handler and keeps its executor busy until the handler has run there.
    template <typename Handler>
    struct HandlerWaiter : Waiter {
        explicit HandlerWaiter(Handler h)
            : handler(std::move(h)), work(asio::make_work_guard(asio::get_associated_executor(handler))) {}
        void complete(std::optional<AgentEvent> item) override {
            auto executor = work.get_executor();
            asio::post(executor, [h = std::move(handler), item = std::move(item)]() mutable {
                std::move(h)(std::move(item));
            });
            work.reset();
        }
        Handler handler;
        asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
    };

    std::optional<AgentEvent> takeLocked() {
        if (m_items.empty()) return std::nullopt;
        AgentEvent item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

    // Shared between the session and its reader; guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<AgentEvent> m_items;
    std::unique_ptr<Waiter> m_waiter;
    bool m_finished = false;
};

}  // namespace velmor
