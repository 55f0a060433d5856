#pragma once
// Hands work from the link's threads to the main thread, in the order it is handed over. Once the
// receiver is gone (disconnect()), posts are dropped, so a thread that outlives the link never
// touches it. Any thread may post.

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <mutex>

namespace velmor {

class MainThreadPoster {
public:
    explicit MainThreadPoster(QObject* receiver) : m_receiver(receiver) {}

    void post(std::function<void()> work) {
        std::lock_guard guard(m_lock);
        if (m_receiver) QMetaObject::invokeMethod(m_receiver, std::move(work), Qt::QueuedConnection);
    }
    // Called by the receiver before it is destroyed; queued work for it is dropped with it.
    void disconnect() {
        std::lock_guard guard(m_lock);
        m_receiver = nullptr;
    }

private:
    std::mutex m_lock;
    QObject* m_receiver;
};

}  // namespace velmor
