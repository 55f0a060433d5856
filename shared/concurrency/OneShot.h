#pragma once
// A value delivered once. The first set() wins and later ones are ignored (they report false),
// so a reply and a time-out racing each other settle exactly one outcome. Waiters block with a
// deadline; a callback registered with onSet runs once, on the thread that sets the value (or at
// once when the value is already there).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmor {

template <typename T>
class OneShot {
public:
    bool set(T value) {
        std::vector<std::function<void(const T&)>> callbacks;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->value) return false;
            m_state->value.emplace(std::move(value));
            callbacks.swap(m_state->callbacks);
        }
        m_state->ready.notify_all();
        for (auto& cb : callbacks) cb(*m_state->value);
        return true;
    }

    bool isSet() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->value.has_value();
    }

    std::optional<T> peek() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->value;
    }

    template <typename Rep, typename Period>
    std::optional<T> waitFor(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait_for(lock, timeout, [&] { return m_state->value.has_value(); });
        return m_state->value;
    }

    void onSet(std::function<void(const T&)> callback) {
        std::unique_lock lock(m_state->mutex);
        if (!m_state->value) {
            m_state->callbacks.push_back(std::move(callback));
            return;
        }
        lock.unlock();
        callback(*m_state->value);
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable ready;
        std::optional<T> value;
        std::vector<std::function<void(const T&)>> callbacks;
    };
    // Copies share one state, so a copy handed to another thread settles the same value.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace velmor
