#pragma once
// A cancellable one-shot task on the steady clock, run by an Asio executor (a strand, for an
// actor). cancel() before the deadline guarantees the task never runs; rescheduling cancels the
// pending run first. Use from the executor that owns it.

#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace velmor {

class DelayedTask {
public:
    template <typename Executor>
    explicit DelayedTask(const Executor& executor) : m_timer(executor) {}

    ~DelayedTask() { cancel(); }
    DelayedTask(const DelayedTask&) = delete;
    DelayedTask& operator=(const DelayedTask&) = delete;

    void schedule(std::chrono::steady_clock::duration delay, std::function<void()> task) {
        cancel();
        auto token = std::make_shared<bool>(true);
        m_token = token;
        m_timer.expires_after(delay);
        m_timer.async_wait([token, task = std::move(task)](const std::error_code& ec) {
            if (!ec && *token) {
                *token = false;
                task();
            }
        });
    }

    void cancel() {
        if (m_token) *m_token = false;
        m_token.reset();
        m_timer.cancel();
    }

    bool pending() const { return m_token && *m_token; }

private:
    asio::steady_timer m_timer;
    // The token outlives a cancelled wait that was already queued, so it cannot fire late.
    std::shared_ptr<bool> m_token;
};

}  // namespace velmor
