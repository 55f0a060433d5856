/*
 * Holds notices until their wall-clock date, then hands them to the desktop's notification server.
 * A notice goes from pending through retrying to delivered: its timer calls due, which asks the
 * arrived handler how to present it and posts it, and a nonzero answer files it as delivered under
 * its server id. Clicks, closings and replacements are matched by that id. Timers and post answers
 * check m_alive first, so one that comes after destruction does nothing.
 */
#include "Velmor/reminders/PendingNotices.h"

#include <algorithm>

namespace velmor {
namespace {

constexpr double kRetrySeconds = 2;
constexpr double kRetryForSeconds = 3600;  // a server away longer than this is not coming back

}  // namespace

PendingNotices::PendingNotices(Clock* clock, std::function<double()> now, Deps desktop)
    : m_clock(clock), m_now(std::move(now)), m_desktop(std::move(desktop)) {}

PendingNotices::~PendingNotices() {
    *m_alive = false;
    for (auto& [id, entry] : m_pending) m_clock->cancel(entry.ticket);
    for (auto& [id, retry] : m_retrying) m_clock->cancel(retry.ticket);
}

VelmorNoticeAccess PendingNotices::access() {
    return m_desktop.present() ? VelmorNoticeAccess::Granted : VelmorNoticeAccess::Denied;
}

std::vector<std::string> PendingNotices::pendingIDs() {
    std::vector<std::string> out;
    for (const auto& [id, entry] : m_pending) out.push_back(id);
    return out;
}

std::vector<VelmorDeliveredNotice> PendingNotices::delivered() {
    std::vector<VelmorDeliveredNotice> out;
    for (const auto& [id, shown] : m_delivered) out.push_back({id, shown.date});
    return out;
}

std::vector<VelmorNotice> PendingNotices::pending() const {
    std::vector<VelmorNotice> out;
    for (const auto& [id, entry] : m_pending) out.push_back(entry.notice);
    // The map yields notices in id order, and the stable sort keeps that order among equal dates.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
    return out;
}

// An id that is already pending gets the new notice and a new timer in the same entry, so an id
// never has two timers.
void PendingNotices::add(const VelmorNotice& notice) {
    Entry& entry = m_pending[notice.id];
    m_clock->cancel(entry.ticket);
    entry.notice = notice;
    arm(entry);
}

void PendingNotices::arm(Entry& entry) {
    m_clock->cancel(entry.ticket);
    std::weak_ptr<bool> alive = m_alive;
    const std::string id = entry.notice.id;
    // A date already past gives a delay of 0: due at 100 with the clock at 130 fires at once
    // instead of asking for -30 seconds.
    entry.ticket = m_clock->callAfter(std::max(entry.notice.date - m_now(), 0.0), [this, alive, id] {
        if (alive.expired() || !*alive.lock()) return;
        due(id);
    });
}

void PendingNotices::rearm() {
    for (auto& [id, entry] : m_pending) arm(entry);
}

void PendingNotices::remove(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        if (auto it = m_pending.find(id); it != m_pending.end()) {
            m_clock->cancel(it->second.ticket);
            m_pending.erase(it);
        }
        // A notice that came due but is not yet posted is withdrawn too; a post answer still on
        // its way then finds no entry and is dropped.
        if (auto it = m_retrying.find(id); it != m_retrying.end()) {
            m_clock->cancel(it->second.ticket);
            m_retrying.erase(it);
        }
    }
}

void PendingNotices::removeDelivered(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        if (auto it = m_delivered.find(id); it != m_delivered.end()) {
            const unsigned serverId = it->second.serverId;
            // Forgotten before the close, so a closed signal for this server id finds nothing left
            // to erase.
            m_delivered.erase(it);
            m_desktop.close(serverId);
        }
    }
}

void PendingNotices::due(const std::string& id) {
    auto it = m_pending.find(id);
    if (it == m_pending.end()) return;
    // Copied and erased before the handler runs, so the handler can add the same id again without
    // losing the new entry.
    const VelmorNotice notice = it->second.notice;
    m_pending.erase(it);
    const auto answer = m_arrived ? m_arrived(id, notice.body) : VelmorReminderPlan::Presentation{true, true};
    if (!answer.banner || !m_desktop.post) return;
    VelmorNotice shown = notice;
    if (!answer.sound) shown.sound.reset();
    // Entered before posting, because the answer looks for this entry and may come before post
    // returns.
    m_retrying[id] = {shown, m_now(), 0};
    post(id, shown);
}

void PendingNotices::post(const std::string& id, VelmorNotice shown) {
    const unsigned replaces = m_delivered.count(id) ? m_delivered[id].serverId : 0;
    std::weak_ptr<bool> alive = m_alive;
    m_desktop.post(shown, replaces, [this, alive, id](unsigned serverId) {
        if (alive.expired() || !*alive.lock()) return;
        auto retry = m_retrying.find(id);
        if (retry == m_retrying.end()) return;  // taken back meanwhile
        if (serverId != 0) {
            m_retrying.erase(retry);
            m_delivered[id] = {serverId, m_now()};
            if (m_reached) m_reached(id);
            return;
        }
        // Not posted: it was already counted as arrived, so it must not be lost now.
        if (m_now() - retry->second.since > kRetryForSeconds) {
            // The start time stays that of the first post: for a notice due at 1000, a failure at
            // 4600 is still tried again, one at 4601 ends it.
            m_retrying.erase(retry);
            return;
        }
        m_clock->cancel(retry->second.ticket);
        retry->second.ticket = m_clock->callAfter(kRetrySeconds, [this, alive, id] {
            if (alive.expired() || !*alive.lock()) return;
            if (auto again = m_retrying.find(id); again != m_retrying.end()) post(id, again->second.shown);
        });
    });
}

std::string PendingNotices::idOf(unsigned serverId) const {
    for (const auto& [id, shown] : m_delivered) {
        if (shown.serverId == serverId) return id;
    }
    return {};
}

// A click leaves the notice among the delivered; only serverClosed or removeDelivered takes it
// out.
bool PendingNotices::serverClicked(unsigned serverId) {
    const std::string id = idOf(serverId);
    if (id.empty()) return false;
    if (m_clicked) m_clicked(id);
    return true;
}

void PendingNotices::serverClosed(unsigned serverId) {
    const std::string id = idOf(serverId);
    if (!id.empty()) m_delivered.erase(id);
}

}  // namespace velmor
