#pragma once
// The first summary of a chosen folder. The runner writes ".summary" after the runs that change
// the folder; a folder chosen as it is (made elsewhere, or by an older Velmor) has none until
// then, and every page says Velmor has not read it. So once the store has read a folder and found
// no for-you record, the runner's `summary` verb (no AI, only the folder's files) runs once for
// that folder. A run that could not start (no runner yet) is tried again at the next check.
// Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace velmor {

class VelmorStore;

class VelmorFirstSummary {
public:
    struct Deps {
        VelmorStore* store = nullptr;
        // The chosen folder, as the store adopts it.
        std::function<std::optional<std::string>()> top;
        // Starts `summary` on the chosen folder; calls done(succeeded) at its end. False when
        // nothing started (then done is never called).
        std::function<bool(std::function<void(bool succeeded)> done)> run;
        std::function<void(const std::string&)> log;
    };

    explicit VelmorFirstSummary(Deps deps);

    // Runs the summary when the store holds neither summary record for the chosen folder and none
    // was asked for it yet in this run of the app.
    void check();
    // The project places changed (`places` names them): the summary runs again for the chosen
    // folder, as the runner writes a page for each new project there and the Projects page lists
    // it. Once per change; a change while a run goes runs once that run ends.
    void placesChanged(const std::string& places);
    bool running() const { return m_running; }

private:
    bool start(const std::string& why);

    Deps m_deps;
    std::set<std::string> m_asked;
    std::map<std::string, std::string> m_placesRead;  // folder -> the places its summary saw
    std::optional<std::string> m_placesWaiting;
    bool m_running = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace velmor
