#pragma once
// The application's one model of scheduled jobs. The list lives in the runner's jobs.json and is
// read only through the runner ("scheduled list --json"). While the application is open, due jobs
// run one at a time through the runner verb "job"; after a wake, a launch or any read with
// checking, each job whose due time passed since its covered moment runs once, however many of
// its times were missed. A job's covered moment is written to disk before its run starts and put
// back when the run does not start, so a due run is never lost and a crash never runs it twice.
// A `then` chain never runs a job twice. jobs.json and its folder are watched; a real change
// reads the list again without running anything.
//
// Main thread only. What the scheduler needs of the rest of the application comes in through
// Dependencies, so tests drive it with a fake clock, timer, watch and runner.

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unicode/timezone.h>

#include "Velmor/core/Clock.h"
#include "Velmor/runner/RunnerProcess.h"
#include "Velmor/runner/VelmorRunHandle.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/runner/VelmorSettingResult.h"
#include "Velmor/schedule/DueTimer.h"
#include "Velmor/schedule/VelmorScheduleState.h"
#include "Velmor/schedule/VelmorScheduledJob.h"
#include "platform/watch/FileWatch.h"

class QSettings;

namespace velmor {

class VelmorScheduler : public QObject {
    Q_OBJECT
public:
    using Words = std::vector<std::string>;

    struct Deps {
        // Starts a runner verb; false when nothing started (then no callback comes). The handle, when
        // given, lets the scheduler end a run it gave up on.
        std::function<bool(const Words& args, RunnerLineCallback onLine, RunnerDoneCallback onDone,
                           std::shared_ptr<VelmorRunHandle> handle)>
            run;
        Clock* clock = nullptr;                                // debounce and watchdog; required
        std::function<double()> wallNow;                       // seconds since 1970
        std::function<std::unique_ptr<icu::TimeZone>()> zone;  // the system's zone when not given
        QSettings* settings = nullptr;                         // required
        std::unique_ptr<DueTimer> timer;                       // required
        std::unique_ptr<FileWatch> watch;                      // may be null
        std::function<std::optional<std::string>()> dataFolder;
        // jobs.json's object when it reads cleanly through the runner's guards.
        std::function<std::optional<nlohmann::json>(const std::string& path)> readSettingsFile;
        std::function<VelmorHelperState::Kind()> runnerState;  // Ready when not given
        // The guarded read-edit-write of jobs.json through the runner's setting verb: a sentence when
        // nothing was written, else the outcome comes to `done` (queued, then written or failed).
        std::function<std::optional<std::string>(const std::string& path,
                                                 const std::function<void(nlohmann::json&)>& edit,
                                                 std::function<void(VelmorSettingResult)> done)>
            updateJobsFile;
        std::function<void()> afterAction;
        std::function<void(const std::string&)> log;  // appendAppLog when not given
    };

    // A time chosen for a job and not yet seen in jobs.json. Both absent: back to its own time.
    struct PendingTime {
        std::optional<std::vector<VelmorScheduledJob::CalendarEntry>> calendar;
        std::optional<std::int64_t> interval;
        bool operator==(const PendingTime&) const = default;
    };

    struct Ended {
        std::string name;
        bool ok = false;
        bool stopped = false;
    };

    static constexpr double kReadOverdue = 60.0;
    static constexpr double kWatchdog = 61.0;
    static constexpr double kDebounce = 0.5;
    static constexpr double kFirstRetry = 2.0;
    static constexpr double kLongestRetry = 60.0;
    static constexpr double kSettle = 0.8;

    explicit VelmorScheduler(Deps deps, QObject* parent = nullptr);
    ~VelmorScheduler() override;

    // Once per launch: the first read with checking.
    void start();
    // A wake from sleep: read, then run what was missed.
    void wake();
    void reload(bool thenCheck, std::function<void()> then = {});
    void check(double now);
    void runNow(const std::string& name);
    void setOn(const std::string& name, bool on);
    bool isOn(const std::string& name) const;
    void remove(const std::string& name);
    void loadLog(const std::string& name);
    void loadChangedTimes();

    // Time overrides, written into jobs.json's "settings" through the runner.
    void setTime(const VelmorScheduledJob& job, int hour, int minute);
    void settle(const std::string& name, const PendingTime& time);
    void resetTime(const VelmorScheduledJob& job);
    // The schedule text shown for a job, in the application's words when it carries an override.
    std::string whenText(const VelmorScheduledJob& job) const;
    const std::map<std::string, PendingTime>& pendingTime() const { return m_pendingTime; }

    // Read-only questions for the Schedule page, the Today home and the island.
    // When the job runs next: its own next time or, earlier, that of a switched-on parent whose
    // `then` names it. A ring of parents stops where it began.
    std::optional<double> nextRun(const VelmorScheduledJob& job, double now) const;
    // Jobs whose last run failed within the day before `now`, in list order.
    std::vector<VelmorScheduledJob> recentFailures(double now) const;
    double runsPerDay(const VelmorScheduledJob& job) const;
    // The expected spending in dollars of one day of the switched-on jobs.
    double dayEstimate() const;

    // "inode size mtime" of a file, for change detection only.
    static std::optional<std::string> stamp(const std::string& path);
    // The last meaningful line a run printed.
    static std::optional<std::string> said(const std::vector<std::string>& lines);

    const std::vector<VelmorScheduledJob>& jobs() const { return m_jobs; }
    const VelmorScheduleState& state() const { return m_state; }
    const std::optional<std::string>& running() const { return m_running; }
    const std::vector<std::string>& queue() const { return m_queue; }
    const std::optional<std::string>& problem() const { return m_problem; }
    bool loaded() const { return m_loaded; }
    const std::map<std::string, std::vector<std::string>>& logs() const { return m_logs; }
    const std::map<std::string, std::string>& lines() const { return m_lines; }
    const std::optional<Ended>& ended() const { return m_ended; }
    const std::set<std::string>& changedTime() const { return m_changedTime; }
    const VelmorScheduledJob* job(const std::string& name) const;

    // Told when a reminder job falls due, with its due time.
    std::function<void(const VelmorScheduledJob&, double due)> onRemind;

signals:
    void changed();
    // A run ended; ended() tells how.
    void endedChanged();

private:
    struct Again {
        bool check = false;
        std::vector<std::function<void()>> then;
    };

    void arm();
    void runNext();
    void watchJobs();
    void watchEvent(const std::string& path);
    void react(const std::string& path, bool incomplete, bool fromFile);
    void finishRead(std::uint64_t token, const std::function<void()>& then);
    void listEnded(std::uint64_t token, bool thenCheck, const std::vector<std::string>& collected,
                   const VelmorRunnerEnding& ending, const std::function<void()>& then);
    void jobEnded(const std::string& name, double startedAt, const std::vector<std::string>& collected,
                  const VelmorRunnerEnding& ending);
    // A job the runner refused because another run holds the folder.
    // Puts the covered time back as it was before a run that did not happen, and frees the slot.
    void uncover(const std::string& name, std::optional<double> before);
    static bool folderHeld(const VelmorRunnerEnding& ending);
    void waitForFolder(const std::string& name, std::optional<double> before,
                       const VelmorRunnerEnding& ending);
    void save();
    void log(const std::string& text) const;
    double now() const;
    std::unique_ptr<icu::TimeZone> zone() const;
    // A run log line "<UTC stamp><tab>how it went" with the stamp as local "yyyy-MM-dd HH:mm".
    static std::string localRunStamp(const std::string& line, const icu::TimeZone& here);
    std::optional<std::string> jobsPath() const;
    bool queued(const std::string& name) const;
    void writeTime(const std::string& name, const PendingTime& time, std::function<void()> then);
    std::optional<double> nextRun(const VelmorScheduledJob& job, const icu::TimeZone& zone,
                                  std::set<std::string>& visited) const;

    Deps m_deps;
    std::shared_ptr<bool> m_alive;

    std::vector<VelmorScheduledJob> m_jobs;
    VelmorScheduleState m_state;
    std::optional<std::string> m_running;
    std::vector<std::string> m_queue;
    std::optional<std::string> m_problem;
    bool m_loaded = false;
    std::map<std::string, std::vector<std::string>> m_logs;
    std::map<std::string, std::string> m_lines;
    std::optional<Ended> m_ended;
    std::set<std::string> m_changedTime;

    bool m_started = false;
    bool m_reloading = false;
    std::uint64_t m_readToken = 0;
    double m_readStarted = 0;
    std::optional<Again> m_again;
    Clock::Ticket m_watchdog = 0;
    // The list read under way; ended when a newer read replaces it.
    std::shared_ptr<VelmorRunHandle> m_readRun;

    // The jobs run in the current `then` chain, and the chained job queued in front, if any.
    std::set<std::string> m_chain;
    std::optional<std::string> m_chained;
    // While a queued job waits for the runner's update, reads back off.
    double m_retry = kFirstRetry;

    std::optional<std::string> m_jobsWatched;
    int m_watchCount = 0;
    Clock::Ticket m_jobsEdit = 0;
    std::optional<std::string> m_jobsStamp;
    std::map<std::string, PendingTime> m_pendingTime;
    std::map<std::string, Clock::Ticket> m_pendingWrite;
};

}  // namespace velmor
