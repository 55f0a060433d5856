#pragma once
// A closable queue whose one reader awaits items on any Asio executor (co_await next()) or, off
// Asio, blocks with nextFor(). Producers push from any thread; pushing never blocks unless the
// producer asks to wait for room (waitForRoom), which is how a reader thread holds back input
// while too much waits. finish() ends the queue after the items already pushed; later pushes are
// refused and producers waiting for room wake up. Thread-safe.

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velmor {

namespace detail {

// One waiting reader's completion handler, kept busy on its executor until it has run there.
template <typename Value>
struct Waiter {
    virtual ~Waiter() = default;
    virtual void complete(Value value) = 0;
};

template <typename Value, typename Handler>
struct HandlerWaiter : Waiter<Value> {
    using Tracked =
        std::decay_t<typename asio::prefer_result<const asio::associated_executor_t<Handler>&,
                                                  asio::execution::outstanding_work_t::tracked_t>::type>;
    explicit HandlerWaiter(Handler h)
        : work(asio::prefer(asio::get_associated_executor(h), asio::execution::outstanding_work.tracked)),
          handler(std::move(h)) {}
    // The thread that completes a waiter may be the last to let go of it, after the context has
    // run the handler and been destroyed: once complete() returns, nothing here refers to the
    // executor. Hence one tracked executor and no work guard (a guard keeps a second copy of its
    // executor, a strand's state among it, after it gives back its count), and the handler's
    // moved-from shell (a bound handler keeps its executor) goes before the count.
    void complete(Value value) override {
        asio::post(*work, [h = std::move(*handler), value = std::move(value)]() mutable {
            std::move(h)(std::move(value));
        });
        handler.reset();
        work.reset();
    }
    // Declared first so that a waiter dropped unanswered also lets its handler go while the work
    // is still counted.
    std::optional<Tracked> work;
    std::optional<Handler> handler;
};

}  // namespace detail

template <typename T>
class AsyncQueue {
public:
    AsyncQueue() = default;
    AsyncQueue(const AsyncQueue&) = delete;
    AsyncQueue& operator=(const AsyncQueue&) = delete;

    // False once finished; the item is then dropped. `weight` counts toward waitForRoom's limit
    // (bytes of a line, say).
    bool push(T item, std::size_t weight = 1) {
        std::unique_ptr<detail::Waiter<std::optional<T>>> waiter;
        {
            std::lock_guard lock(m_mutex);
            if (m_finished) return false;
            if (m_waiter && m_items.empty()) {
                waiter = std::move(m_waiter);
            } else {
                m_items.push_back({std::move(item), weight});
                m_weight += weight;
                m_ready.notify_all();
                return true;
            }
        }
        waiter->complete(std::optional<T>(std::move(item)));
        return true;
    }

    // Several items under one lock and one wake-up, in order; false once finished.
    bool pushAll(std::vector<std::pair<T, std::size_t>> items) {
        if (items.empty()) return !finished();
        std::unique_ptr<detail::Waiter<std::optional<T>>> waiter;
        std::optional<T> first;
        {
            std::lock_guard lock(m_mutex);
            if (m_finished) return false;
            std::size_t at = 0;
            if (m_waiter && m_items.empty()) {
                waiter = std::move(m_waiter);
                first.emplace(std::move(items[0].first));
                at = 1;
            }
            for (; at < items.size(); ++at) {
                m_weight += items[at].second;
                m_items.push_back({std::move(items[at].first), items[at].second});
            }
        }
        m_ready.notify_all();
        if (waiter) waiter->complete(std::move(first));
        return true;
    }

    void finish() {
        std::unique_ptr<detail::Waiter<std::optional<T>>> waiter;
        {
            std::lock_guard lock(m_mutex);
            if (m_finished) return;
            m_finished = true;
            if (m_items.empty()) waiter = std::move(m_waiter);
        }
        m_ready.notify_all();
        m_room.notify_all();
        if (waiter) waiter->complete(std::nullopt);
    }

    bool finished() const {
        std::lock_guard lock(m_mutex);
        return m_finished;
    }

    // Blocks a producer thread while more than `limit` weight waits; false once finished.
    bool waitForRoom(std::size_t limit) {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_finished || m_weight <= limit; });
        return !m_finished;
    }

    template <typename Token>
    auto asyncNext(Token&& token) {
        return asio::async_initiate<Token, void(std::optional<T>)>(
            [this](auto handler) {
                std::unique_lock lock(m_mutex);
                if (!m_items.empty() || m_finished) {
                    auto item = takeLocked();
                    lock.unlock();
                    m_room.notify_all();
                    detail::HandlerWaiter<std::optional<T>, decltype(handler)>(std::move(handler))
                        .complete(std::move(item));
                    return;
                }
                m_waiter = std::make_unique<detail::HandlerWaiter<std::optional<T>, decltype(handler)>>(
                    std::move(handler));
            },
            token);
    }

    // The next item; nothing once finished and every item was read. One reader.
    asio::awaitable<std::optional<T>> next() { return asyncNext(asio::use_awaitable); }

    // The next item when one is waiting; never waits.
    std::optional<T> tryNext() {
        std::unique_lock lock(m_mutex);
        auto item = takeLocked();
        lock.unlock();
        if (item) m_room.notify_all();
        return item;
    }

    // Blocking form for threads outside Asio: waits up to `timeout`; nothing on time-out or once
    // finished and drained (tell them apart with finished()).
    template <typename Rep, typename Period>
    std::optional<T> nextFor(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, timeout, [&] { return m_finished || !m_items.empty(); });
        auto item = takeLocked();
        lock.unlock();
        m_room.notify_all();
        return item;
    }

    std::size_t waiting() const {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

    std::size_t waitingWeight() const {
        std::lock_guard lock(m_mutex);
        return m_weight;
    }

private:
    struct Entry {
        T item;
        std::size_t weight;
    };

    std::optional<T> takeLocked() {
        if (m_items.empty()) return std::nullopt;
        Entry entry = std::move(m_items.front());
        m_items.pop_front();
        m_weight -= entry.weight;
        return std::move(entry.item);
    }

    // Shared between producers and the reader; guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::deque<Entry> m_items;
    std::size_t m_weight = 0;
    std::unique_ptr<detail::Waiter<std::optional<T>>> m_waiter;
    bool m_finished = false;
};

}  // namespace velmor
