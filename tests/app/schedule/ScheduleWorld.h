#pragma once
// A small world for the scheduler: a fake monotonic clock with a wall clock that can jump (a
// suspend), an absolute due timer on that wall clock, a runner that answers the list from a job
// table and runs jobs for a while, and a settings file that outlives scheduler instances.

#include <QSettings>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/core/FakeClock.h"
#include "Velmor/schedule/VelmorScheduler.h"
#include "platform/watch/FakeFileWatch.h"
#include "tests/support/TempFolder.h"

namespace velmor::test {

class ScheduleWorld;

class WallTimer final : public DueTimer {
public:
    explicit WallTimer(ScheduleWorld& world) : m_world(world) {}
    ~WallTimer() override { cancel(); }
    void arm(double unixSeconds, std::function<void()> fire) override;
    void cancel() override;
    // After the wall clock jumped: fire at once when the moment has passed.
    void resync();
    std::optional<double> armedAt() const { return m_fire ? std::optional<double>(m_at) : std::nullopt; }

private:
    ScheduleWorld& m_world;
    double m_at = 0;
    std::function<void()> m_fire;
    Clock::Ticket m_ticket = 0;
};

struct RunnerCall {
    std::vector<std::string> args;
    double wallAt = 0;
};

class ScheduleWorld {
public:
    explicit ScheduleWorld(double wallStart, const char* zone = "Europe/London")
        : m_wallBase(wallStart - clock.now()),
          m_zone(zone),
          settings(QString::fromStdString(temp.path() + "/Velmor.conf"), QSettings::IniFormat) {}

    FakeClock clock;
    double wall() const { return m_wallBase + clock.now(); }
    // The machine sleeps: the wall clock moves on, the monotonic one does not.
    void suspend(double seconds);
    void advance(double seconds) { clock.advance(seconds); }

    // The job table the runner lists.
    std::vector<nlohmann::json> jobs;
    // Runner behaviour.
    bool installed = true;
    std::function<bool(const RunnerCall&)> refuseStart;  // true: this run does not start
    double listSeconds = 1;
    double jobSeconds = 30;
    int jobStatus = 0;
    // While true for a job, its run is refused because another run holds the folder.
    std::function<bool(const std::string& name)> folderHeld;
    bool listHangs = false;
    std::optional<std::string> listRefused;  // the runner's REFUSED sentence for a list read
    VelmorHelperState::Kind runnerState = VelmorHelperState::Kind::Ready;

    // jobs.json as the runner's setting verb would leave it, and how each write ends.
    nlohmann::json jobsFile = nlohmann::json::object();
    std::vector<nlohmann::json> writes;
    std::vector<VelmorSettingResult> settingResults{VelmorSettingResult::written()};
    std::optional<std::string> settingRefusal;

    std::vector<RunnerCall> calls;
    // The holds the scheduler kept on its runs, in the order they started.
    std::vector<std::shared_ptr<VelmorRunHandle>> handles;
    std::vector<std::string> logLines;
    // What the runner's "scheduled log" prints.
    std::vector<std::string> runLog;
    std::vector<std::pair<std::string, double>> reminded;
    int count(const std::vector<std::string>& prefix) const;
    std::vector<RunnerCall> jobRuns(const std::string& name) const;

    // A scheduler on this world; the old one (if any) is dropped first, as by a restart.
    VelmorScheduler& launch();
    void quit() {
        scheduler.reset();
        timer = nullptr;
        watch = nullptr;
        m_generation = std::make_shared<int>(0);
    }
    std::unique_ptr<VelmorScheduler> scheduler;
    FakeFileWatch* watch = nullptr;
    WallTimer* timer = nullptr;
    std::optional<std::string> dataFolder;

    TempFolder temp{"velmor-schedule"};

private:
    bool run(const std::vector<std::string>& args, RunnerLineCallback onLine, RunnerDoneCallback onDone);

    double m_wallBase;
    const char* m_zone;
    std::shared_ptr<int> m_generation = std::make_shared<int>(0);

public:
    QSettings settings;
};

nlohmann::json hourly(const std::string& name, bool on = true);

}  // namespace velmor::test
