#pragma once
// The process-wide "the work list changed" hook: the background work host calls it after every
// change; the chat side wiring fills it with the work-list push once the link host exists. A
// change before then finds nothing to call. Any thread; the callback runs outside the lock.

#include <functional>
#include <mutex>

namespace velmor {

class WorkChanged {
public:
    void set(std::function<void()> callback) {
        std::lock_guard guard(m_lock);
        m_callback = std::move(callback);
    }
    void operator()() const {
        std::function<void()> callback;
        {
            std::lock_guard guard(m_lock);
            callback = m_callback;
        }
        if (callback) callback();
    }

private:
    mutable std::mutex m_lock;
    std::function<void()> m_callback;
};

}  // namespace velmor
