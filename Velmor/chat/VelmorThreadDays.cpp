// Loading the days of the thread: the full load, refreshes of today, reloading one day, paging to
// older days and the legacy conversations placed under their days.
#include "Velmor/chat/VelmorThreadDays.h"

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
#include "shared/files/PrivateFiles.h"
#include "shared/time/WireDate.h"

namespace velmor {

VelmorThreadDays::VelmorThreadDays(Deps deps) : m_deps(std::move(deps)) {}

// Answers still on their way hold a weak pointer to m_alive and test it before they touch this
// object, so they may arrive after it is gone.
VelmorThreadDays::~VelmorThreadDays() {
    *m_alive = false;
}

// The day by the clock right now. m_todayKey is the day of the last full load, and a difference
// between the two is how a passed midnight is noticed.
std::string VelmorThreadDays::todayNow() const {
    return VelmorDayKeys::dayKey(m_deps.now());
}

// Picks the cheapest load that is still right: everything when nothing was read yet or the folder
// or the day has changed, otherwise only today. After a failed load reloadToday() itself turns to
// the full one.
void VelmorThreadDays::appear() {
    if (m_phase == Phase::Idle || m_deps.folderTop() != m_deps.shownFolder() || m_todayKey != todayNow()) {
        reloadAll();
    } else if (m_phase != Phase::Loading) {
        // A load on its way brings today's lines as they are now.
        reloadToday();
    }
}

// Asks the runner for the day first and then the helper, and hands `done` the two merged. A runner
// failure ends it with the reason; without a helper the runner's lines go out alone. `done` can
// run before fetch() returns, and also after this object is gone, so each caller tests `alive` in
// its own callback.
void VelmorThreadDays::fetch(
    const std::string& day,
    std::function<void(std::optional<std::vector<VelmorEntry>>, std::optional<std::string>)> done) {
    if (!m_deps.runner->record) return done(std::nullopt, std::nullopt);
    std::weak_ptr<bool> alive = m_alive;
    m_deps.runner->record(day, [this, alive, day, done](ChatRunner::Reply<std::vector<VelmorEntry>> reply) {
        if (!reply.value) return done(std::nullopt, reply.why);
        if (alive.expired() || !m_deps.agent) return done(reply.value, std::nullopt);
        auto runnerEntries = std::move(*reply.value);
        m_deps.agent->entries(day, [runnerEntries, done](std::vector<VelmorEntry> agent) {
            done(VelmorAgentChat::merge(runnerEntries, std::move(agent)), std::nullopt);
        });
    });
}

void VelmorThreadDays::reloadAll() {
    // Every answer compares the generation it was asked under with the current one, so raising it
    // here makes the answers to earlier loads, refreshes and paging steps void.
    const auto generation = ++m_generation;
    const auto path = m_deps.folderTop ? m_deps.folderTop() : std::nullopt;
    if (m_phase == Phase::Idle || path != m_deps.shownFolder()) {
        // Notes made before the first load (an act's line while the runner was still being
        // checked) belong to this folder too: they stay beside its kept cards.
        const auto shown = m_deps.shownFolder();
        m_deps.openFolder(path, m_phase == Phase::Idle && (!shown || path == shown));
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
    // Forgotten together with the days, or makeDay() would take the old conversations for already
    // placed and leave them out of the rebuilt days.
    m_oldShown.clear();

    m_oldInfos.clear();
    for (auto& info : VelmorChatHistory::list(m_deps.supportDir + "/velmor-chats"))
        m_oldInfos.push_back({info.id, info.title, info.created, info.updated});
    // Announced before the fetch so that the emptied, loading thread can be shown while the answer
    // is awaited.
    m_deps.changed();

    std::weak_ptr<bool> alive = m_alive;
    const std::string key = m_todayKey;
    fetch(key, [this, alive, generation, key](std::optional<std::vector<VelmorEntry>> entries,
                                              std::optional<std::string> why) {
        // A load overtaken by a newer one leaves m_fullLoadWaiters untouched; the newer load's
        // answer calls them.
        if (alive.expired() || generation != m_generation) return;
        if (entries) {
            m_days = {makeDay(key, std::move(*entries))};
            m_phase = Phase::Loaded;
            m_deps.todayRead();
        } else {
            m_phase = Phase::Failed;
            m_phaseFailure = why.value_or("The conversation could not be read.");
        }
        m_deps.changed();
        // A refresh that asked for this load hears of it now that the day is here.
        auto waiters = std::move(m_fullLoadWaiters);
        // The list is emptied before the calls because a waiter may ask for another load, which
        // adds to this same list.
        m_fullLoadWaiters.clear();
        for (auto& w : waiters) w(entries.has_value());
    });
}

void VelmorThreadDays::linkPaired() {
    // A relaunch reads today before the helper has paired, so the day held only the runner's
    // lines; the helper keeps the conversation itself.
    if (m_phase == Phase::Idle || !m_deps.available()) return;
    if (m_phase == Phase::Loaded) {
        reloadToday();
    } else {
        // Also taken while a load is under way: the new generation drops that load's answer, which
        // may hold the runner's lines alone.
        reloadAll();
    }
}

// Refreshes today's lines in place, or hands over to reloadAll() when there is no matching day to
// refresh. `then` hears whether the lines were read, and hears false at once when nothing is
// available to ask.
void VelmorThreadDays::reloadToday(std::function<void(bool)> then) {
    if (!m_deps.available()) {
        if (then) then(false);
        return;
    }
    const auto path = m_deps.folderTop();
    // A first load that failed left no day to refresh: the next refresh reads everything again.
    if (m_phase == Phase::Idle || m_phase == Phase::Failed || path != m_deps.shownFolder() ||
        m_todayKey != todayNow()) {
        if (then) m_fullLoadWaiters.push_back(std::move(then));
        reloadAll();
        return;
    }
    // Numbers the refreshes within a generation, so that answers arriving out of order can be told
    // apart. With 4 and 5 under way, an answer to 4 that comes first finds m_refreshes at 5 and
    // parks its waiter until 5 answers; if 5 came first, m_refreshLanded is already 5 and the
    // waiter of 4 is called at once.
    const auto number = ++m_refreshes;
    const auto generation = m_generation;
    const std::string key = m_todayKey;
    std::weak_ptr<bool> alive = m_alive;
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
        // Takes the waiters parked by older refreshes along with this one's own, and empties the
        // list before any of them can start another refresh.
        auto waiters = std::move(m_refreshWaiters);
        m_refreshWaiters.clear();
        if (then) waiters.push_back(std::move(then));
        if (entries) {
            for (auto& d : m_days) {
                if (d.id != key) continue;
                // Only the lines are replaced; the old conversations placed under the day stay.
                d.entries = std::move(*entries);
                if (m_phase != Phase::Loaded) m_phase = Phase::Loaded;
                m_deps.changed();
                break;
            }
            m_deps.todayRead();
        } else {
            // A failed refresh keeps the lines already shown and only adds a note.
            m_deps.note("The conversation could not be refreshed: " +
                        VelmorAgentActs::withStop(why.value_or("it could not be read")));
        }
        for (auto& w : waiters) w(entries.has_value());
    });
}

// Refreshes one day in place, without waiters or numbering. A failed read, or a day that is not
// loaded, changes nothing.
void VelmorThreadDays::reloadDay(const std::string& key) {
    const auto generation = m_generation;
    std::weak_ptr<bool> alive = m_alive;
    fetch(key, [this, alive, generation, key](std::optional<std::vector<VelmorEntry>> entries,
                                              std::optional<std::string>) {
        if (alive.expired() || generation != m_generation || !entries) return;
        for (auto& d : m_days) {
            if (d.id != key) continue;
            d.entries = std::move(*entries);
            m_deps.changed();
            return;
        }
    });
}

// Puts the day's lines together with the old conversations begun on it, oldest first, and marks
// those as shown so that no other day takes them again. One that cannot be read is skipped and
// stays unmarked.
VelmorThreadDay VelmorThreadDays::makeDay(const std::string& key, std::vector<VelmorEntry> entries) {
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
    // Days are built from today backwards, so the first one to get an old conversation is the
    // newest such day; later calls leave it alone.
    if (!day.old.empty() && !m_introDay) m_introDay = key;
    return day;
}

// Does nothing while a step is under way, once nothing older is left, or before a day is loaded. A
// failed step may be tried again and starts from the oldest day shown, which is the last in
// m_days.
void VelmorThreadDays::showOlder() {
    if (m_older == Older::Loading || m_older == Older::Nothing || m_days.empty()) return;
    m_older = Older::Loading;
    m_deps.changed();
    olderStep(m_days.back().id, 0, m_generation);
}

// Walks back day by day until one has lines or an old conversation. `tried` counts the empty days
// already passed in this call, so at most kOlderDaysPerCall days are read before the search stops
// asking. m_older stays Loading throughout, which keeps a second walk from starting.
void VelmorThreadDays::olderStep(const std::string& key, int tried, std::int64_t generation) {
    auto prev = VelmorDayKeys::dayBefore(key);
    if (!prev) {
        m_older = Older::Nothing;
        m_deps.changed();
        return;
    }
    bool hasOld = false;
    for (const auto& info : m_oldInfos) {
        if (VelmorDayKeys::dayKey(info.created) == *prev && !m_oldShown.count(info.id)) hasOld = true;
    }
    std::weak_ptr<bool> alive = m_alive;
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
            // After a run of empty days, jumps straight to the newest day before this one that has
            // an old conversation not yet shown. If there is none, paging ends until the next full
            // load resets m_older.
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
        m_deps.changed();
    });
}

// Points into m_days, so it must not be held across a load or refresh. It is null while the first
// load is under way or after it failed.
const std::vector<VelmorEntry>* VelmorThreadDays::todayEntries() const {
    for (const auto& d : m_days) {
        if (d.id == m_todayKey) return &d.entries;
    }
    return nullptr;
}

// Falls back to today for an id in no loaded day, such as a line the last refresh has not brought
// yet.
std::string VelmorThreadDays::dayOf(const std::string& id) const {
    for (const auto& d : m_days) {
        if (std::any_of(d.entries.begin(), d.entries.end(), [&](const VelmorEntry& e) { return e.id == id; }))
            return d.id;
    }
    return m_todayKey;
}

const std::vector<VelmorEntry>* VelmorThreadDays::entriesOf(const std::string& day) const {
    const std::vector<VelmorEntry>* lines = nullptr;
    for (const auto& d : m_days) {
        if (d.id == day) lines = &d.entries;
    }
    return lines;
}

// Covers the lines of the loaded days only; messages of old conversations are not included.
std::set<std::string> VelmorThreadDays::recordedIDs() const {
    std::set<std::string> ids;
    for (const auto& d : m_days) {
        for (const auto& e : d.entries) ids.insert(e.id);
    }
    return ids;
}

// Today goes through reloadToday() to keep its numbering, its waiters and its check for a changed
// day or folder; other days need none of that.
void VelmorThreadDays::reloadLineDay(const std::string& day) {
    if (day == m_todayKey)
        reloadToday();
    else
        reloadDay(day);
}

}  // namespace velmor
