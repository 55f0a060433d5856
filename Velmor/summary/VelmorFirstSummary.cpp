#include "Velmor/summary/VelmorFirstSummary.h"

#include "Velmor/summary/VelmorStore.h"

namespace velmor {

VelmorFirstSummary::VelmorFirstSummary(Deps deps) : m_deps(std::move(deps)) {}

void VelmorFirstSummary::check() {
    if (m_running || !m_deps.store || !m_deps.top || !m_deps.run) return;
    const auto top = m_deps.top();
    // A folder with either summary file has been read already.
    if (!top || m_deps.store->forYou() || m_deps.store->summary() || m_asked.count(*top)) return;
    m_running = true;
    const std::string folder = *top;
    VelmorStore* store = m_deps.store;
    auto log = m_deps.log;
    std::weak_ptr<bool> alive = m_alive;
    const bool started = m_deps.run([this, alive, store, log](bool succeeded) {
        if (alive.expired()) return;
        m_running = false;
        if (log)
            log(std::string("Velmor summary: first reading of the folder ") +
                (succeeded ? "done" : "failed"));
        store->startSoon();
    });
    if (!started) {
        m_running = false;
        return;
    }
    m_asked.insert(folder);
    if (log) log("Velmor summary: reading the folder for its first summary");
}

}  // namespace velmor
