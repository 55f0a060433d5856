/*
 * Starts summary runs one at a time, for a folder not yet summarised or for changed project
 * places. Both entry points go through start(), whose completion callback frees the slot, prompts
 * the store and replays a change that came in meanwhile.
 */
#include "Velmor/summary/VelmorFirstSummary.h"

#include <utility>

#include "Velmor/summary/VelmorStore.h"

namespace velmor {

VelmorFirstSummary::VelmorFirstSummary(Deps deps) : m_deps(std::move(deps)) {}

void VelmorFirstSummary::check() {
    if (m_running || !m_deps.store || !m_deps.top || !m_deps.run) return;
    const auto top = m_deps.top();
    // A folder with either summary file has been read already.
    if (!top || m_deps.store->forYou() || m_deps.store->summary() || m_asked.count(*top)) return;
    const std::string folder = *top;
    if (!start("first reading of the folder")) return;
    // Recorded only once a run has started, yet kept if that run fails, so check() does not repeat
    // a failed one.
    m_asked.insert(folder);
    if (m_deps.log) m_deps.log("Velmor summary: reading the folder for its first summary");
}

void VelmorFirstSummary::placesChanged(const std::string& places) {
    if (!m_deps.store || !m_deps.top || !m_deps.run) return;
    const auto top = m_deps.top();
    if (!top) return;
    if (auto read = m_placesRead.find(*top); read != m_placesRead.end() && read->second == places) return;
    if (m_running) {
        // Only the latest change is kept: three during one run cost a single further run.
        m_placesWaiting = places;
        return;
    }
    const std::string folder = *top;
    if (!start("reading after the project folders changed")) return;
    m_placesRead[folder] = places;
    if (m_deps.log) m_deps.log("Velmor summary: the project folders changed; reading the folder again");
}

bool VelmorFirstSummary::start(const std::string& why) {
    // Set before the call, so the callback finds it set even if it comes at once.
    m_running = true;
    VelmorStore* store = m_deps.store;
    auto log = m_deps.log;
    std::weak_ptr<bool> alive = m_alive;
    const bool started = m_deps.run([this, alive, store, log, why](bool succeeded) {
        // The callback can outlive this object; m_alive dies with it, so this test must come
        // before any member is touched.
        if (alive.expired()) return;
        m_running = false;
        if (log) log("Velmor summary: " + why + " " + (succeeded ? "done" : "failed"));
        store->startSoon();
        // Emptied before the call, since placesChanged may store a new waiting value.
        if (auto waiting = std::exchange(m_placesWaiting, std::nullopt)) placesChanged(*waiting);
    });
    if (!started) m_running = false;
    return started;
}

}  // namespace velmor
