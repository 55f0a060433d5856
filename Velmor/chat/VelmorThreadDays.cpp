// Loading the days of the thread: the full load, refreshes of today, reloading one day, paging to
// older days and the legacy conversations placed under their days.
#include "Velmor/chat/VelmorThread.h"

#include <QSettings>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Velmor/chat/VelmorAgentActs.h"
#include "Velmor/chat/VelmorAgentChat.h"
#include "Velmor/chat/VelmorChatHistory.h"
#include "Velmor/chat/VelmorChatLines.h"
#include "Velmor/chat/VelmorDayKeys.h"
#include "Velmor/chat/VelmorThreadCards.h"
#include "shared/files/PrivateFiles.h"
#include "shared/time/WireDate.h"

namespace velmor {

using N = VelmorNote;

void VelmorThread::fetch(
    const std::string& day,
    std::function<void(std::optional<std::vector<VelmorEntry>>, std::optional<std::string>)> done) {
    if (!m_deps.runner.record) return done(std::nullopt, std::nullopt);
    Token alive = token();
    m_deps.runner.record(day, [this, alive, day, done](ChatRunner::Reply<std::vector<VelmorEntry>> reply) {
        if (!reply.value) return done(std::nullopt, reply.why);
        if (alive.expired() || !m_deps.agent) return done(reply.value, std::nullopt);
        auto runnerEntries = std::move(*reply.value);
        m_deps.agent->entries(day, [runnerEntries, done](std::vector<VelmorEntry> agent) {
            done(VelmorAgentChat::merge(runnerEntries, std::move(agent)), std::nullopt);
        });
    });
}

void VelmorThread::reloadAll() {
    const auto generation = ++m_generation;
    const auto path = m_deps.folderTop ? m_deps.folderTop() : std::nullopt;
    if (m_phase == Phase::Idle || path != m_notes->folder()) {
        // Notes made before the first load (an act's line while the runner was still being
        // checked) belong to this folder too: they stay beside its kept cards.
        const bool firstLoad = m_phase == Phase::Idle && (!m_notes->folder() || path == m_notes->folder());
        m_notes->openFolder(
            path, firstLoad,
            VelmorDayKeys::dayKey(now() - std::chrono::hours(24 * VelmorThreadCards::kKeepDays)));
    }
    // Refreshes still on their way are dropped by this load; their waiters hear of it instead.
    for (auto& w : m_refreshWaiters) m_fullLoadWaiters.push_back(std::move(w));
    m_refreshWaiters.clear();
    m_todayKey = todayNow();
    m_phase = Phase::Loading;
    m_phaseFailure.clear();
    m_older = Older::Idle;
    m_days.clear();
    m_introDay.reset();
    m_oldShown.clear();

    m_oldInfos.clear();
    for (auto& info : VelmorChatHistory::list(m_deps.supportDir + "/velmor-chats"))
        m_oldInfos.push_back({info.id, info.title, info.created, info.updated});
    emit changed();

    Token alive = token();
    const std::string key = m_todayKey;
    fetch(key, [this, alive, generation, key](std::optional<std::vector<VelmorEntry>> entries,
                                              std::optional<std::string> why) {
        if (alive.expired() || generation != m_generation) return;
        if (entries) {
            m_days = {makeDay(key, std::move(*entries))};
            m_phase = Phase::Loaded;
            if (m_unsettledTurn) settleTurn(*m_unsettledTurn);
        } else {
            m_phase = Phase::Failed;
            m_phaseFailure = why.value_or("The conversation could not be read.");
        }
        emit changed();
        // A refresh that asked for this load hears of it now that the day is here.
        auto waiters = std::move(m_fullLoadWaiters);
        m_fullLoadWaiters.clear();
        for (auto& w : waiters) w(entries.has_value());
    });
}

void VelmorThread::agentLinkPaired() {
    // A relaunch reads today before the helper has paired, so the day held only the runner's
    // lines; the helper keeps the conversation itself.
    if (m_phase == Phase::Idle || !available()) return;
    if (m_phase == Phase::Loaded) {
        reloadToday();
    } else {
        reloadAll();
    }
}

void VelmorThread::reloadToday(std::function<void(bool)> then) {
    if (!available()) {
        if (then) then(false);
        return;
    }
    const auto path = m_deps.folderTop();
    // A first load that failed left no day to refresh: the next refresh reads everything again.
    if (m_phase == Phase::Idle || m_phase == Phase::Failed || path != m_notes->folder() ||
        m_todayKey != todayNow()) {
        if (then) m_fullLoadWaiters.push_back(std::move(then));
        reloadAll();
        return;
    }
    const auto number = ++m_refreshes;
    const auto generation = m_generation;
    const std::string key = m_todayKey;
    Token alive = token();
    fetch(key, [this, alive, number, generation, key, then](std::optional<std::vector<VelmorEntry>> entries,
                                                            std::optional<std::string> why) {
        if (alive.expired() || generation != m_generation) return;
        const bool current = number == m_refreshes;
        if (!current) {
            // Only the newest refresh's lines are taken: whoever waits on this one (a turn's end
            // anchoring its rows) hears once those lines are in the day.
            if (m_refreshLanded == m_refreshes) {
                if (then) then(true);
            } else if (then) {
                m_refreshWaiters.push_back(std::move(then));
            }
            return;
        }
        m_refreshLanded = number;
        auto waiters = std::move(m_refreshWaiters);
        m_refreshWaiters.clear();
        if (then) waiters.push_back(std::move(then));
        if (entries) {
            for (auto& d : m_days) {
                if (d.id != key) continue;
                d.entries = std::move(*entries);
                if (m_phase != Phase::Loaded) m_phase = Phase::Loaded;
                emit changed();
                break;
            }
            if (m_unsettledTurn) settleTurn(*m_unsettledTurn);
        } else {
            m_notes->add(N::Line{"The conversation could not be refreshed: " +
                                 VelmorAgentActs::withStop(why.value_or("it could not be read"))},
                         std::nullopt);
        }
        for (auto& w : waiters) w(entries.has_value());
    });
}

void VelmorThread::reloadDay(const std::string& key) {
    const auto generation = m_generation;
    Token alive = token();
    fetch(key, [this, alive, generation, key](std::optional<std::vector<VelmorEntry>> entries,
                                              std::optional<std::string>) {
        if (alive.expired() || generation != m_generation || !entries) return;
        for (auto& d : m_days) {
            if (d.id != key) continue;
            d.entries = std::move(*entries);
            emit changed();
            return;
        }
    });
}

VelmorThreadDay VelmorThread::makeDay(const std::string& key, std::vector<VelmorEntry> entries) {
    std::vector<const OldInfo*> candidates;
    for (const auto& info : m_oldInfos) {
        if (VelmorDayKeys::dayKey(info.created) == key && !m_oldShown.count(info.id))
            candidates.push_back(&info);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const OldInfo* a, const OldInfo* b) { return a->created < b->created; });
    VelmorThreadDay day{key, std::move(entries), {}};
    for (const auto* info : candidates) {
        auto conversation = VelmorChatHistory::read(m_deps.supportDir + "/velmor-chats", info->id);
        if (!conversation) continue;
        std::vector<VelmorChatMessage> decoded = std::move(conversation->messages);
        m_oldShown.insert(info->id);
        day.old.push_back({info->id, info->title, std::move(decoded)});
    }
    if (!day.old.empty() && !m_introDay) m_introDay = key;
    return day;
}

void VelmorThread::showOlder() {
    if (m_older == Older::Loading || m_older == Older::Nothing || m_days.empty()) return;
    m_older = Older::Loading;
    emit changed();
    olderStep(m_days.back().id, 0, m_generation);
}

void VelmorThread::olderStep(const std::string& key, int tried, std::int64_t generation) {
    auto prev = VelmorDayKeys::dayBefore(key);
    if (!prev) {
        m_older = Older::Nothing;
        emit changed();
        return;
    }
    bool hasOld = false;
    for (const auto& info : m_oldInfos) {
        if (VelmorDayKeys::dayKey(info.created) == *prev && !m_oldShown.count(info.id)) hasOld = true;
    }
    Token alive = token();
    const std::string day = *prev;
    fetch(day, [this, alive, generation, day, tried, hasOld](std::optional<std::vector<VelmorEntry>> entries,
                                                             std::optional<std::string> why) {
        if (alive.expired() || generation != m_generation) return;
        if (!entries) {
            m_older = Older::Failed;
            m_olderFailure = why.value_or("That day could not be read.");
        } else if (!entries->empty() || hasOld) {
            m_days.push_back(makeDay(day, std::move(*entries)));
            m_older = Older::Idle;
        } else if (tried + 1 < kOlderDaysPerCall) {
            olderStep(day, tried + 1, generation);
            return;
        } else {
            std::optional<std::string> best;
            for (const auto& info : m_oldInfos) {
                if (m_oldShown.count(info.id)) continue;
                const auto k = VelmorDayKeys::dayKey(info.created);
                if (k < day && (!best || k > *best)) best = k;
            }
            if (best) {
                m_days.push_back(makeDay(*best, {}));
                m_older = Older::Idle;
            } else {
                m_older = Older::Nothing;
            }
        }
        emit changed();
    });
}

bool VelmorThread::emptyToday() const {
    if (m_days.size() > 1) return false;
    if (!m_days.empty() && (!m_days[0].entries.empty() || !m_days[0].old.empty())) return false;
    if (m_reply->live()) return false;
    if (m_notes->anyLoose()) return false;
    return !(m_deps.timelineHasLines && m_deps.timelineHasLines(m_todayKey));
}

const std::vector<VelmorEntry>* VelmorThread::todayEntries() const {
    for (const auto& d : m_days) {
        if (d.id == m_todayKey) return &d.entries;
    }
    return nullptr;
}

}  // namespace velmor
