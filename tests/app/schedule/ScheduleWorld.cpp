/*
 * Simulates the surroundings of a scheduler so that its timing can be tested without real waiting
 * or a real runner. launch() wires a new scheduler to this object, and the scheduler's runner
 * calls then arrive in run(), which records them and queues scripted answers on the fake clock.
 * Wall time can jump apart from that clock, so the wall timer keeps its absolute moment and works
 * out its delay again after a jump. Job lists, settings results and refusals are plain state that
 * steers the answers.
 */
#include "tests/app/schedule/ScheduleWorld.h"

#include <algorithm>

namespace velmor::test {

void WallTimer::arm(double unixSeconds, std::function<void()> fire) {
    cancel();
    m_at = unixSeconds;
    m_fire = std::move(fire);
    resync();
}

void WallTimer::cancel() {
    m_world.clock.cancel(m_ticket);
    m_ticket = 0;
    m_fire = nullptr;
}

// Turns the absolute moment into a delay on the fake clock, replacing the callback queued before.
// With m_at at 1000 and the wall at 940 the delay is 60; if the wall then jumps to 1040, it is 0
// and not -40, so an overdue moment fires as soon as the clock runs.
void WallTimer::resync() {
    if (!m_fire) return;
    m_world.clock.cancel(m_ticket);
    m_ticket = m_world.clock.callAfter(std::max(0.0, m_at - m_world.wall()), [this] {
        m_ticket = 0;
        // The callback is moved out and the timer left disarmed before the call, because the
        // callback may arm this same timer again. Clearing afterwards would wipe the new moment.
        auto fire = std::move(m_fire);
        m_fire = nullptr;
        if (fire) fire();
    });
}

// Moves the wall base and leaves the fake clock alone, so answers already queued keep their
// remaining delay while the wall timer comes closer to firing.
void ScheduleWorld::suspend(double seconds) {
    m_wallBase += seconds;
    if (timer) timer->resync();
}

int ScheduleWorld::count(const std::vector<std::string>& prefix) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const RunnerCall& call) {
        // The size check comes first so that std::equal cannot read past a shorter call. An empty
        // prefix counts every call.
        return call.args.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), call.args.begin());
    }));
}

std::vector<RunnerCall> ScheduleWorld::jobRuns(const std::string& name) const {
    std::vector<RunnerCall> out;
    for (const auto& call : calls)
        if (call.args.size() == 2 && call.args[0] == "job" && call.args[1] == name) out.push_back(call);
    return out;
}

bool ScheduleWorld::run(const std::vector<std::string>& args, RunnerLineCallback onLine,
                        RunnerDoneCallback onDone) {
    // A start that fails returns false, is not recorded in `calls`, and never reaches either
    // callback.
    if (!installed) return false;
    RunnerCall call{args, wall()};
    if (refuseStart && refuseStart(call)) return false;
    calls.push_back(call);
    // Held weakly so that a queued answer does not itself keep the generation alive; once the
    // owner lets go of it, the answer is dropped.
    std::weak_ptr<int> generation = m_generation;
    auto deliver = [generation, onLine, onDone](std::vector<std::string> lines, int status,
                                                std::vector<std::string> runnerLines = {}) {
        return [generation, onLine, onDone, lines, status, runnerLines] {
            // A runner run does not outlive the application that started it.
            if (!generation.lock()) return;
            for (const auto& line : lines) onLine(line);
            VelmorRunnerEnding ending;
            ending.status = status;
            ending.runnerLines = runnerLines;
            onDone(ending);
        };
    };
    if (args[0] == "scheduled" && args[1] == "list") {
        // The call is already recorded and reported as started, but nothing is queued, so onDone
        // never comes.
        if (listHangs) return true;
        if (listRefused) {
            clock.callAfter(listSeconds, deliver({"velmor-runner: REFUSED " + *listRefused}, 3,
                                                 {"velmor-runner: REFUSED " + *listRefused}));
            return true;
        }
        // The jobs are copied now, so a change made before listSeconds have passed does not show
        // in this answer. A plain line precedes the JSON, which the reader has to get past.
        nlohmann::json list{{"jobs", jobs}};
        clock.callAfter(listSeconds, deliver({"reading", list.dump()}, 0));
    } else if (args[0] == "job" && folderHeld && folderHeld(args[1])) {
        // The refusal travels only in the ending's runnerLines with status 3; onLine gets nothing.
        // Whether the folder is held is asked at the start, not when the answer is due.
        clock.callAfter(0.3, deliver({}, 3,
                                     {"velmor-runner: REFUSED a run holds the Velmor folder; the job runs "
                                      "when it ends"}));
    } else if (args[0] == "job") {
        clock.callAfter(jobSeconds, deliver({"worked on " + args[1]}, jobStatus));
    } else if (args[0] == "scheduled" && args[1] == "log") {
        clock.callAfter(0.1, deliver(runLog, 0));
    } else if (args[0] == "scheduled" && (args[1] == "on" || args[1] == "off")) {
        // The flag flips at once, 0.1 seconds before the caller hears of it. An unknown name
        // changes nothing and still ends with status 0.
        for (auto& job : jobs)
            if (job["name"] == args[2]) job["on"] = args[1] == "on";
        clock.callAfter(0.1, deliver({}, 0));
    } else {
        clock.callAfter(0.1, deliver({}, 0));
    }
    return true;
}

VelmorScheduler& ScheduleWorld::launch() {
    quit();
    VelmorScheduler::Deps deps;
    deps.run = [this](const std::vector<std::string>& args, RunnerLineCallback onLine,
                      RunnerDoneCallback onDone, std::shared_ptr<VelmorRunHandle> handle) {
        if (handle) handles.push_back(handle);
        return run(args, std::move(onLine), std::move(onDone));
    };
    deps.clock = &clock;
    deps.wallNow = [this] { return wall(); };
    deps.zone = [this] { return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(m_zone)); };
    deps.settings = &settings;
    auto dueTimer = std::make_unique<WallTimer>(*this);
    // The scheduler takes ownership of the timer and the file watch; these raw pointers only let
    // the test reach them and are valid no longer than their owner.
    timer = dueTimer.get();
    deps.timer = std::move(dueTimer);
    auto fileWatch = std::make_unique<FakeFileWatch>();
    watch = fileWatch.get();
    deps.watch = std::move(fileWatch);
    deps.dataFolder = [this] { return dataFolder; };
    deps.runnerState = [this] { return runnerState; };
    deps.updateJobsFile = [this](
                              const std::string&, const std::function<void(nlohmann::json&)>& edit,
                              std::function<void(VelmorSettingResult)> done) -> std::optional<std::string> {
        if (settingRefusal) return settingRefusal;
        // The edit works on a copy, which is logged in `writes` whatever the outcome. `jobsFile`
        // takes it over only on a Written result, and `done` runs once for each scripted result,
        // in order.
        nlohmann::json object = jobsFile;
        edit(object);
        writes.push_back(object);
        auto results = settingResults;
        clock.callAfter(0.2, [this, object, results, done] {
            for (const auto& result : results) {
                if (result.kind == VelmorSettingResult::Kind::Written) jobsFile = object;
                done(result);
            }
        });
        return std::nullopt;
    };
    deps.readSettingsFile = [this](const std::string&) -> std::optional<nlohmann::json> { return jobsFile; };
    deps.log = [this](const std::string& line) { logLines.push_back(line); };
    scheduler = std::make_unique<VelmorScheduler>(std::move(deps));
    scheduler->onRemind = [this](const VelmorScheduledJob& job, double due) {
        reminded.emplace_back(job.name, due);
    };
    return *scheduler;
}

// `name` and `on` are the fields that run() matches and flips when a job is switched.
nlohmann::json hourly(const std::string& name, bool on) {
    return nlohmann::json{{"name", name},    {"description", "d"}, {"when", "hourly"},
                          {"runs", "skill"}, {"on", on},           {"interval", 3600}};
}

}  // namespace velmor::test
