#pragma once
// The box through which the chat host's push reaches the link host, which is made after it. Holds
// the link host weakly; an event before it is set, or after it is gone, is dropped. Any thread.

#include <memory>
#include <mutex>

#include "shared/chat/ChatEventWire.h"

namespace velmor {

class HelperHost;

class ChatOut {
public:
    void set(const std::shared_ptr<HelperHost>& host) {
        std::lock_guard guard(m_lock);
        m_host = host;
    }
    std::shared_ptr<HelperHost> host() const {
        std::lock_guard guard(m_lock);
        return m_host.lock();
    }
    // The chat push: the event to the link host's pushChat, or nowhere.
    void push(const ChatEventWire& event) const;

private:
    mutable std::mutex m_lock;
    std::weak_ptr<HelperHost> m_host;
};

}  // namespace velmor
