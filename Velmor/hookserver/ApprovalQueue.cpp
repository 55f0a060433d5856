/*
 * Searches the waiting requests from front to back, by request id or by session, and works out
 * which of them a later event has settled. resolved only reports; the caller takes entries out
 * through remove.
 */
#include "Velmor/hookserver/ApprovalQueue.h"

namespace velmor {

bool ApprovalQueue::contains(const std::string& id) const {
    for (const auto& e : m_entries)
        if (e.id == id) return true;
    return false;
}

bool ApprovalQueue::hasEntries(const std::string& sessionId) const {
    for (const auto& e : m_entries)
        if (e.sessionId == sessionId) return true;
    return false;
}

std::optional<QueuedApproval> ApprovalQueue::remove(const std::string& id) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->id == id) {
            // Moved out before erase destroys the element; returning at once avoids using the
            // invalidated iterator.
            QueuedApproval e = std::move(*it);
            m_entries.erase(it);
            return e;
        }
    }
    return std::nullopt;
}

std::vector<QueuedApproval> ApprovalQueue::resolved(HookEvent::Name event, const std::string& sessionId,
                                                    const std::string& tool,
                                                    const std::string& inputKey) const {
    using Name = HookEvent::Name;
    std::vector<QueuedApproval> out;
    const bool toolEvent = event == Name::PostToolUse || event == Name::PostToolUseFailure;
    // These events settle everything the session has waiting, whatever the tool.
    const bool turnEvent = event == Name::Stop || event == Name::StopFailure ||
                           event == Name::UserPromptSubmit || event == Name::SessionEnd;
    if (!toolEvent && !turnEvent) return out;
    for (const auto& e : m_entries) {
        if (e.sessionId != sessionId) continue;
        // After a tool event both tool and input must match, so another waiting call of the same
        // tool stays queued.
        if (turnEvent || (e.tool == tool && e.inputKey == inputKey)) out.push_back(e);
    }
    return out;
}

}  // namespace velmor
