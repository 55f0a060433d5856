#pragma once
// The waiting permission requests in arrival order; the first is the head the card shows. Main
// thread only. The size limit is enforced by the caller on arrival.

#include <optional>
#include <string>
#include <vector>

#include "Velmor/hookserver/QueuedApproval.h"
#include "shared/hook/HookEvent.h"

namespace velmor {

class ApprovalQueue {
public:
    const std::vector<QueuedApproval>& entries() const { return m_entries; }
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const QueuedApproval* head() const { return m_entries.empty() ? nullptr : &m_entries.front(); }

    void append(QueuedApproval entry) { m_entries.push_back(std::move(entry)); }
    bool contains(const std::string& id) const;
    bool hasEntries(const std::string& sessionId) const;
    std::optional<QueuedApproval> remove(const std::string& id);
    // The entries an event shows to be settled, in queue order.
    std::vector<QueuedApproval> resolved(HookEvent::Name event, const std::string& sessionId,
                                         const std::string& tool, const std::string& inputKey) const;

private:
    std::vector<QueuedApproval> m_entries;
};

}  // namespace velmor
