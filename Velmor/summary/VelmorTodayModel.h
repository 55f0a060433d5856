#pragma once
// The model behind the Today page, the task pages and their write-again controls. It reads the
// runner-written page files (never writes them), splits off their head line and parses the
// Markdown below; asks the runner ("skill today", "skill today --for=ID") to write a page again;
// follows the run's lines; turns its end into a failure text or none; and rewrites the Today page
// by itself when a report lands that is newer than the page, at most once every 600 s and once
// per report. One run at a time for all pages: a second request while one runs is ignored.
// Main thread only.

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmor/core/Clock.h"
#include "Velmor/docs/VelmorDoc.h"
#include "Velmor/runner/RunnerProcess.h"
#include "Velmor/runner/VelmorRoute.h"
#include "Velmor/runner/VelmorRunnerEnding.h"
#include "Velmor/runner/VelmorStoppableRun.h"
#include "Velmor/summary/VelmorToday.h"
#include "Velmor/summary/VelmorTodayTarget.h"

namespace velmor {

class VelmorStore;
class VelmorRunHandle;

class VelmorTodayModel : public QObject {
    Q_OBJECT
public:
    using Time = std::chrono::system_clock::time_point;
    using Target = VelmorTodayTarget;
    using Words = std::vector<std::string>;

    static constexpr double kAutoEverySeconds = 600.0;
    // Page files bigger than this read as missing.
    static constexpr std::size_t kPageLimit = 2 * 1024 * 1024;

    struct Page {
        VelmorToday::Head head;
        VelmorDoc doc;
        bool operator==(const Page&) const = default;
    };

    enum class Moment { Letter, Failed };

    struct Deps {
        VelmorStore* store = nullptr;
        Clock* clock = nullptr;
        std::function<Time()> wallNow;
        // The root of the user's documents (the sheet's override, else the store's data folder).
        std::function<std::optional<std::string>()> root;
        // Parses a page's Markdown with the sheet's links for a document at that path; plain
        // parsing when empty.
        std::function<VelmorDoc(const std::string& text, const std::string& path)> parse;
        // Starts a runner run; false when the runner cannot be started at all.
        std::function<bool(const Words& args, std::optional<VelmorRoute> route, RunnerLineCallback onLine,
                           RunnerDoneCallback onDone, std::shared_ptr<VelmorRunHandle> handle)>
            run;
        std::function<VelmorRoute()> route;
        // The runner files are installed and need no update.
        std::function<bool()> runnerReady;
        // Writes the day file for the runner (calendar).
        std::function<void()> writeDay;
        // Refreshes the chat model's runner state, its version check at most once a run.
        std::function<void()> checkRunner;
        // The stage's beat when the Today page was written or failed.
        std::function<void(Moment)> play;
        std::function<void(const std::string&)> log;
    };

    explicit VelmorTodayModel(Deps services, QObject* parent = nullptr);

    void appear();
    void load(const Target& target);
    // Ignored while any run is in flight or while the runner is not ready.
    void refresh(const Target& target, bool automatic = false);
    void stop();
    bool runnerReady() const;

    const std::optional<Page>& day() const { return m_day; }
    const std::map<std::string, Page>& tasks() const { return m_tasks; }
    const std::set<Target>& missing() const { return m_missing; }
    const std::optional<Target>& running() const { return m_running; }
    const std::optional<Time>& runStarted() const { return m_runStarted; }
    const std::map<Target, std::string>& failure() const { return m_failure; }
    const Page* page(const Target& target) const;

    // The failure text when the agent names an API key although the route is the Claude login.
    static std::optional<std::string> wrongKey(const std::string& source, VelmorRoute route);

signals:
    // A page, the run state or a failure changed.
    void changed();

private:
    void reloadAll();
    void summaryChanged();
    void set(const Target& target, std::optional<Page> page);
    void handle(const std::string& line);
    void finish(const VelmorRunnerEnding& ending);
    void log(const std::string& line) const;
    Time now() const;

    Deps m_s;
    std::optional<Page> m_day;
    std::map<std::string, Page> m_tasks;
    std::set<Target> m_missing;
    std::optional<Target> m_running;
    std::optional<Time> m_runStarted;
    std::map<Target, std::string> m_failure;
    std::optional<Time> m_lastRun;
    bool m_seen = false;
    VelmorStoppableRun m_run;
    std::optional<std::string> m_runFailed;
    std::set<std::string> m_reportsSeen;
    VelmorRoute m_route = VelmorRoute::ClaudeLogin;
    // Bumped at every start, so an ending of an earlier run changes nothing.
    std::uint64_t m_generation = 0;
};

}  // namespace velmor
