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
            QueuedApproval e = std::move(*it);
            m_entries.erase(it);
            return e;
        }
    }
    return std::nullopt;
}

std::vector<QueuedApproval> ApprovalQueue::resolved(const std::string& event, const std::string& sessionId,
                                                    const std::string& tool,
                                                    const std::string& inputKey) const {
    std::vector<QueuedApproval> out;
    bool toolEvent = event == "PostToolUse" || event == "PostToolUseFailure";
    bool turnEvent =
        event == "Stop" || event == "StopFailure" || event == "UserPromptSubmit" || event == "SessionEnd";
    if (!toolEvent && !turnEvent) return out;
    for (const auto& e : m_entries) {
        if (e.sessionId != sessionId) continue;
        if (turnEvent || (e.tool == tool && e.inputKey == inputKey)) out.push_back(e);
    }
    return out;
}

}  // namespace velmor
