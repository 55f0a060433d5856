#pragma once
// A multi-producer queue that can be closed. Producers push from any thread; a consumer pops,
// waiting until an item arrives or the queue is closed and drained. After close() pushes are
// refused, and the items already queued are still handed out in order.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace velmor {

template <typename T>
class ClosableQueue {
public:
    // False once the queue is closed; the item is then dropped.
    bool push(T item) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) return false;
            m_items.push_back(std::move(item));
        }
        m_ready.notify_one();
        return true;
    }

    // Waits for the next item; nullopt once closed and empty.
    std::optional<T> pop() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return m_closed || !m_items.empty(); });
        return takeLocked();
    }

    // As pop, but gives up after `timeout` (nullopt also on time-out).
    template <typename Rep, typename Period>
    std::optional<T> popFor(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, timeout, [&] { return m_closed || !m_items.empty(); });
        return takeLocked();
    }

    std::optional<T> tryPop() {
        std::lock_guard lock(m_mutex);
        return takeLocked();
    }

    void close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

    bool closed() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

    std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

private:
    std::optional<T> takeLocked() {
        if (m_items.empty()) return std::nullopt;
        T item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

    // Shared between producers and consumers; guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_items;
    bool m_closed = false;
};

}  // namespace velmor
