/*
 * Runs the scheduled jobs through the runner, one at a time, and keeps the list, state and
 * messages that the interface shows. A reload reads the job list, meet reconciles the stored state
 * with it, check queues what is due, runNext starts the front of the queue, and arm sets the timer
 * for the next due time, which begins with a reload again. The end of a run may queue a follower
 * and leads to another read. Time changes take a path of their own: they settle briefly, are
 * written to jobs.json, and are confirmed by the write's result or by the file watch.
 */
#include "Velmor/schedule/VelmorScheduler.h"

#include <sys/stat.h>
#include <unicode/smpdtfmt.h>
#include <QDateTime>
#include <QSettings>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "Velmor/core/AppLog.h"
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/runner/VelmorChatStream.h"
#include "Velmor/runner/VelmorRunnerEnding.h"
#include "Velmor/schedule/VelmorSchedule.h"
#include "Velmor/schedule/VelmorScheduledList.h"
#include "shared/text/Counted.h"
#include "shared/time/LocalZone.h"

namespace velmor {

namespace {

constexpr const char* kPrefix = "Velmor scheduled: ";

// rfind with position 0 can match only at the very start, so the rest of the text is not searched.
bool startsWith(const std::string& text, std::string_view prefix) {
    return text.rfind(prefix, 0) == 0;
}

// A name the runner could read as one of its options never reaches it.
bool usableName(const std::string& name) {
    return !name.empty() && name.front() != '-';
}

}  // namespace

// The callbacks given out below hold a weak pointer to m_alive and test it before they touch a
// member, because a runner call or a timer can outlast this object.
VelmorScheduler::VelmorScheduler(Deps deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)), m_alive(std::make_shared<bool>(true)) {
    m_state = VelmorScheduleState::load(*m_deps.settings);
    if (m_deps.watch) {
        std::weak_ptr<bool> alive = m_alive;
        m_deps.watch->setHandler([this, alive](const std::string& path) {
            if (alive.lock()) watchEvent(path);
        });
    }
}

// The token goes first, so that a callback arriving during the teardown finds it gone and does
// nothing.
VelmorScheduler::~VelmorScheduler() {
    m_alive.reset();
    m_deps.clock->cancel(m_watchdog);
    m_deps.clock->cancel(m_jobsEdit);
    for (const auto& [name, ticket] : m_pendingWrite) m_deps.clock->cancel(ticket);
    m_deps.timer->cancel();
    if (m_deps.watch) m_deps.watch->setHandler({});
}

// Wall time in seconds since 1970, the scale of due and covered moments. The age of a list read is
// measured on m_deps.clock instead.
double VelmorScheduler::now() const {
    if (m_deps.wallNow) return m_deps.wallNow();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::unique_ptr<icu::TimeZone> VelmorScheduler::zone() const {
    if (m_deps.zone) return m_deps.zone();
    return localZone();
}

void VelmorScheduler::log(const std::string& text) const {
    if (m_deps.log)
        m_deps.log(text);
    else
        appendAppLog(text);
}

std::optional<std::string> VelmorScheduler::jobsPath() const {
    auto data = m_deps.dataFolder ? m_deps.dataFolder() : std::nullopt;
    if (!data) return std::nullopt;
    return *data + "/jobs.json";
}

// The pointer goes into m_jobs, which each successful list read replaces, so it must not be kept
// beyond the current step.
const VelmorScheduledJob* VelmorScheduler::job(const std::string& name) const {
    for (const auto& job : m_jobs)
        if (job.name == name) return &job;
    return nullptr;
}

bool VelmorScheduler::queued(const std::string& name) const {
    return std::find(m_queue.begin(), m_queue.end(), name) != m_queue.end();
}

// Answers from the stored state, not from the job's own listed flag; a switch made here therefore
// counts before the runner has confirmed it.
bool VelmorScheduler::isOn(const std::string& name) const {
    auto it = m_state.on.find(name);
    return it != m_state.on.end() && it->second;
}

void VelmorScheduler::save() {
    m_state.save(*m_deps.settings);
}

void VelmorScheduler::start() {
    if (m_started) return;
    m_started = true;
    reload(true);
}

void VelmorScheduler::wake() {
    log(std::string(kPrefix) + "wake, checking for missed runs");
    reload(true);
}

// Only one list read is current at a time. A call made during a read is folded into m_again, which
// finishRead turns into a single further read; `thenCheck` asks for due jobs to be queued after
// the read, and `then` runs once it has ended. An overdue read does not block a new one: it is
// stopped and its token goes stale.
void VelmorScheduler::reload(bool thenCheck, std::function<void()> then) {
    if (!then) then = [] {};
    if (m_reloading) {
        if (m_deps.clock->now() - m_readStarted > kReadOverdue) {
            log(std::string(kPrefix) + "a list read has run over a minute; reading again");
        } else {
            Again again = m_again.value_or(Again{});
            // One caller asking for a check is enough for the merged read to make it, and each
            // caller's handler is kept.
            again.check = again.check || thenCheck;
            again.then.push_back(std::move(then));
            m_again = std::move(again);
            return;
        }
    }
    // A read given up on keeps no runner process behind.
    if (m_readRun) m_readRun->stop();
    m_readRun = std::make_shared<VelmorRunHandle>();
    m_reloading = true;
    m_readStarted = m_deps.clock->now();
    // The number tells this read from later ones: the end of a superseded read carries an old
    // token, so its list is ignored and it cannot clear m_reloading for the newer read.
    const std::uint64_t token = ++m_readToken;
    std::weak_ptr<bool> alive = m_alive;
    m_deps.clock->cancel(m_watchdog);
    // Without this, a runner that never ends would leave m_reloading set and each later reload
    // waiting in m_again. The reload made here still has to pass the age test above. m_again stays
    // in place, so its handlers are served after the new read.
    m_watchdog = m_deps.clock->callAfter(kWatchdog, [this, alive, token] {
        if (!alive.lock() || !m_reloading || m_readToken != token) return;
        m_watchdog = 0;
        reload(m_again ? m_again->check : false);
    });
    auto collected = std::make_shared<std::vector<std::string>>();
    bool started = m_deps.run(
        {"scheduled", "list", "--json"}, [collected](const std::string& line) { collected->push_back(line); },
        [this, alive, token, thenCheck, collected, then](const VelmorRunnerEnding& ending) {
            if (!alive.lock()) return;
            if (token == m_readToken) m_readRun.reset();
            listEnded(token, thenCheck, *collected, ending, then);
        },
        m_readRun);
    if (!started) {
        m_problem = "Scheduled needs Velmor's helper. Install it in Getting started.";
        m_loaded = true;
        // The read ends here without a list, so m_loaded is set for the interface to show the
        // problem, and finishRead frees the way for the next reload.
        emit changed();
        finishRead(token, then);
    }
}

void VelmorScheduler::listEnded(std::uint64_t token, bool thenCheck,
                                const std::vector<std::string>& collected, const VelmorRunnerEnding& ending,
                                const std::function<void()>& then) {
    // A late answer from a superseded read changes nothing in the list, but its caller still gets
    // its handler run.
    if (token != m_readToken) {
        finishRead(token, then);
        return;
    }
    std::string text;
    for (std::size_t i = 0; i < collected.size(); ++i) text += (i ? "\n" : "") + collected[i];
    watchJobs();
    // The stamp marks the state of jobs.json that this list belongs to; react compares against it
    // to see whether a further read is needed.
    if (auto path = jobsPath()) m_jobsStamp = stamp(*path);
    if (auto list = VelmorScheduledList::parse(text)) {
        loadChangedTimes();
        m_jobs = std::move(list->jobs);
        m_problem.reset();
        // meet must see the new list before check or arm below, since both rely on each job having
        // its on flag and covered moment.
        if (m_state.meet(m_jobs, now())) save();
    } else {
        // A failed read leaves m_jobs as it was, so the check or arm below goes on with the last
        // good list.
        std::string sentence;
        for (const auto& line : collected) {
            const VelmorChatLine parsed = VelmorChatStream::parse(line);
            const auto* runner = parsed.as<VelmorChatLine::Runner>();
            if (runner && runner->key == "REFUSED") {
                // The person reads the runner's sentence, not its status word.
                sentence = VelmorRunnerEnding::shown(runner->value);
                break;
            }
        }
        // With no refusal line among the output, exit 3 is told as an outdated helper and any
        // other status as a passing failure.
        if (sentence.empty())
            sentence = ending.status == 3
                           ? std::string("The helper needs updating first. Click Update the Helper.")
                           : "Could not read the job list. Try again in a moment.";
        m_problem = sentence;
        log(std::string(kPrefix) + "list failed, exit " + std::to_string(ending.status) + ": " + sentence);
    }
    m_loaded = true;
    emit changed();
    if (thenCheck)
        check(now());
    else
        arm();
    finishRead(token, then);
}

// Ends a read and starts the one that was asked for meanwhile. The handler runs while m_reloading
// is still set, so a reload it makes is normally collected in m_again and picked up below. It may
// also destroy this object, which is why m_alive is looked at again before any member.
void VelmorScheduler::finishRead(std::uint64_t token, const std::function<void()>& then) {
    std::weak_ptr<bool> alive = m_alive;
    if (then) then();
    if (!alive.lock() || token != m_readToken) return;
    m_reloading = false;
    m_deps.clock->cancel(m_watchdog);
    m_watchdog = 0;
    if (m_again) {
        // m_again is emptied before the reload, so that requests arriving during the new read
        // start a fresh collection instead of being mixed with those already being served.
        Again again = std::move(*m_again);
        m_again.reset();
        reload(again.check, [handlers = std::move(again.then)] {
            for (const auto& handler : handlers) handler();
        });
    }
}

// Queues each due job once, leaving out one that runs or waits already. The covered moment does
// not move here but in runNext, so a job that is still queued when the application quits is due
// again at the next start.
void VelmorScheduler::check(double moment) {
    auto here = zone();
    for (const auto& name : m_state.due(m_jobs, moment, *here)) {
        if (m_running == name || queued(name)) continue;
        m_queue.push_back(name);
        log(std::string(kPrefix) + name + " due");
        const auto* found = job(name);
        auto covered = m_state.covered.find(name);
        if (found && found->isReminder() && covered != m_state.covered.end() && onRemind) {
            // The reminder is given the time it was due, not the present. This has to happen
            // before runNext moves the covered moment: covered to 08:00 and checked at 09:30, a
            // 09:00 reminder reports 09:00.
            if (auto due = VelmorSchedule::next(*found, covered->second, *here)) onRemind(*found, *due);
        }
    }
    emit changed();
    // runNext goes before arm, so that arm sees which job is running and whether a queue is still
    // waiting.
    runNext();
    arm();
}

// Sets the one timer to the earliest next time of the jobs that are on, replacing what was armed
// before. With nothing ahead and no waiting queue the timer stays off until a later reload arms
// it.
void VelmorScheduler::arm() {
    m_deps.timer->cancel();
    auto here = zone();
    std::optional<double> earliest;
    for (const auto& job : m_jobs) {
        // A job that runs or waits in the queue is taken up when the run before it ends; arming for
        // it would only read the list again and again meanwhile.
        if (!isOn(job.name) || m_running == job.name || queued(job.name)) continue;
        auto covered = m_state.covered.find(job.name);
        if (covered == m_state.covered.end()) continue;
        auto next = VelmorSchedule::next(job, covered->second, *here);
        if (next && (!earliest || *next < *earliest)) earliest = next;
    }
    const double moment = now();
    // A queue that waits for the runner's update is looked at again, less often each time.
    if (!m_queue.empty() && !m_running) {
        double retry = moment + m_retry;
        // The wait doubles with each arm that finds a stalled queue, up to kLongestRetry. A run
        // that ends without meeting a held folder sets it back to kFirstRetry.
        m_retry = std::min(m_retry * 2, kLongestRetry);
        if (!earliest || retry < *earliest) earliest = retry;
    }
    if (!earliest) return;
    // The timer fires one second after the due time and at least two seconds from now, so an
    // overdue time cannot make it spin. At moment 990, a due time of 1000 gives 1001, while one of
    // 900 gives 992.
    const double fire = std::max(*earliest, moment + 1) + 1;
    std::weak_ptr<bool> alive = m_alive;
    m_deps.timer->arm(fire, [this, alive] {
        // The list is read again before the check, so a job switched off or changed by other means
        // is not run from an old copy.
        if (alive.lock()) reload(true);
    });
}

// Works for a job that is switched off too, since neither the queue nor runNext looks at the on
// flag. The job goes to the back of the queue and waits for a run in progress.
void VelmorScheduler::runNow(const std::string& name) {
    if (m_running == name || queued(name)) return;
    m_queue.push_back(name);
    // A reminder run by hand shows now as it does at its time; the run alone only logs a line.
    if (const auto* found = job(name); found && found->isReminder() && onRemind) onRemind(*found, now());
    emit changed();
    runNext();
}

// Takes the front job off the queue and starts it, unless a run is in progress or the helper needs
// its update; in that last case the queue is kept and arm looks again later. It is called wherever
// the queue grows or a run ends, so calling it once too often does no harm.
void VelmorScheduler::runNext() {
    if (m_running || m_queue.empty()) return;
    auto state = m_deps.runnerState ? m_deps.runnerState() : VelmorHelperState::Kind::Ready;
    if (state == VelmorHelperState::Kind::NeedsUpdate) {
        log(std::string(kPrefix) + std::to_string(m_queue.size()) + " waiting for the helper's update");
        return;
    }
    const std::string name = m_queue.front();
    m_queue.erase(m_queue.begin());
    if (!usableName(name)) {
        m_lines[name] = "Velmor cannot run a job whose name begins with \"-\".";
        emit changed();
        // Goes on with the next name; the refused one has left the queue, so the recursion ends
        // with the queue at the latest.
        runNext();
        return;
    }
    // m_chained names the follower that jobEnded put at the front. If this is that job, it joins
    // the chain so far, otherwise a new chain starts. For A then B then A the set grows from {A}
    // to {A, B}, and the second A is refused in jobEnded.
    if (m_chained == name)
        m_chain.insert(name);
    else
        m_chain = {name};
    m_chained.reset();

    // The covered moment is on disk before the run starts, so a crash never runs it twice.
    std::optional<double> before;
    // The earlier covered moment is kept so that uncover can put it back if nothing ran.
    if (auto it = m_state.covered.find(name); it != m_state.covered.end()) before = it->second;
    const double startedAt = now();
    m_state.covered[name] = startedAt;
    save();
    m_running = name;
    log(std::string(kPrefix) + name + " started");
    auto collected = std::make_shared<std::vector<std::string>>();
    std::weak_ptr<bool> alive = m_alive;
    bool started = m_deps.run(
        {"job", name}, [collected](const std::string& line) { collected->push_back(line); },
        [this, alive, name, startedAt, before, collected](const VelmorRunnerEnding& ending) {
            if (!alive.lock()) return;
            if (folderHeld(ending)) {
                waitForFolder(name, before, ending);
                return;
            }
            m_retry = kFirstRetry;
            jobEnded(name, startedAt, *collected, ending);
        },
        nullptr);
    if (!started) {
        // Nothing ran, so nothing was covered: the due run stays due.
        uncover(name, before);
        m_lines[name] = "The helper is not installed.";
        // The other queued jobs would fail in the same way. The due ones are not lost: their
        // covered moments have not moved, so a later check finds them again.
        m_queue.clear();
    }
    emit changed();
}

// Undoes the start of a run that did not take place: the covered moment returns to its old value,
// or to having none, on disk as well, and m_running is freed.
void VelmorScheduler::uncover(const std::string& name, std::optional<double> before) {
    if (before)
        m_state.covered[name] = *before;
    else
        m_state.covered.erase(name);
    save();
    m_running.reset();
}

// Exit 3 alone is not enough, because listEnded takes the same status for a helper that needs
// updating; the wording of the refusal tells them apart.
bool VelmorScheduler::folderHeld(const VelmorRunnerEnding& ending) {
    const auto refused = ending.line("REFUSED");
    return ending.status == 3 && refused && startsWith(*refused, "a run holds the Velmor folder");
}

void VelmorScheduler::waitForFolder(const std::string& name, std::optional<double> before,
                                    const VelmorRunnerEnding& ending) {
    // Another run holds the folder, so nothing ran: the due run stays due, at the front of the
    // queue, and is tried again when the retry timer fires, less often each time.
    uncover(name, before);
    m_queue.insert(m_queue.begin(), name);
    // A chained job tried again is still part of its chain, so a ring stays broken.
    if (m_chain.size() > 1) m_chained = name;
    m_lines[name] = ending.note().value_or("");
    log(std::string(kPrefix) + name + " waits: another run holds the folder");
    emit changed();
    // uncover has cleared m_running and the name is queued again, so arm takes its branch for a
    // waiting queue and sets the retry.
    arm();
}

// Closes a run: keeps its message, switches off a one-shot, queues the follower of a successful
// run and lets the queue move on. m_running is cleared before runNext, which would otherwise
// return at once.
void VelmorScheduler::jobEnded(const std::string& name, double startedAt,
                               const std::vector<std::string>& collected, const VelmorRunnerEnding& ending) {
    std::string text;
    if (ending.status == 0) {
        text = said(collected).value_or("Done.");
    } else {
        text = ending.note().value_or(VelmorRunnerEnding::kSilentStop);
    }
    m_lines[name] = text;
    char seconds[32];
    // A wall clock set back during the run would give a negative length, which is shown as 0.
    std::snprintf(seconds, sizeof seconds, "%.0f", std::max(0.0, now() - startedAt));
    log(std::string(kPrefix) + name + " ended, exit " + std::to_string(ending.status) + ", " + seconds +
        " s: " + text);
    m_running.reset();
    // By shell convention a process ended by a signal exits with 128 plus its number: 130 is
    // SIGINT, 137 is SIGKILL and 143 is SIGTERM. Such a run is marked as stopped.
    const bool stopped = ending.status == 130 || ending.status == 137 || ending.status == 143;
    m_ended = Ended{name, ending.status == 0, stopped};
    const VelmorScheduledJob* found = job(name);
    // Copied out of the list, so that the follower's name does not depend on a pointer into m_jobs
    // during the calls below.
    std::optional<std::string> then = found ? found->then : std::nullopt;
    // A one-shot has had its turn whatever its exit status, so it is switched off after a failure
    // too.
    if (found && found->at) setOn(name, false);
    // Only a log that has been loaded before is refreshed, now that it has a new entry.
    if (m_logs.count(name)) loadLog(name);
    // A chain never comes back to a job it has already run.
    if (ending.status == 0 && then && isOn(*then) && !queued(*then) && !m_chain.count(*then) &&
        *then != name) {
        // The follower goes ahead of the jobs already waiting, so it runs directly after its
        // predecessor.
        m_queue.insert(m_queue.begin(), *then);
        m_chained = *then;
    }
    emit changed();
    emit endedChanged();
    if (m_deps.afterAction) m_deps.afterAction();
    reload(false);
    // The queue moves on without waiting for the list read just started.
    runNext();
}

// Changes the stored state first, so the interface follows at once, and then tells the runner. A
// job already running is not stopped by switching it off; it only leaves the queue.
void VelmorScheduler::setOn(const std::string& name, bool on) {
    m_state.on[name] = on;
    if (on) {
        // Switching on starts afresh from now, so times missed while the job was off do not run.
        m_state.covered[name] = now();
    } else {
        m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), name), m_queue.end());
    }
    save();
    emit changed();
    if (!usableName(name)) return;
    auto collected = std::make_shared<std::vector<std::string>>();
    std::weak_ptr<bool> alive = m_alive;
    bool started = m_deps.run(
        {"scheduled", on ? "on" : "off", name},
        [collected](const std::string& line) { collected->push_back(line); },
        [this, alive, name, on, collected](const VelmorRunnerEnding& ending) {
            if (!alive.lock()) return;
            if (ending.status != 0) {
                auto reason = ending.note();
                if (!reason) reason = said(*collected);
                if (reason) m_lines[name] = "Not switched. " + *reason;
            }
            log(std::string(kPrefix) + name + " switched " + (on ? "on" : "off") + ", exit " +
                std::to_string(ending.status));
            emit changed();
            // The reread list settles the matter: meet takes over the flag it carries, so a switch
            // the runner refused falls back to the listed state.
            reload(false);
        },
        nullptr);
    if (!started) {
        m_lines[name] = "The helper is not installed.";
        emit changed();
        reload(false);
    }
}

// Refuses a job that is still on, and otherwise leaves the removal to the runner. The job leaves
// m_jobs only through the list read that follows.
void VelmorScheduler::remove(const std::string& name) {
    if (isOn(name)) {
        m_lines[name] = "Switch it off first, then remove it.";
        emit changed();
        return;
    }
    if (!usableName(name)) return;
    auto collected = std::make_shared<std::vector<std::string>>();
    std::weak_ptr<bool> alive = m_alive;
    bool started = m_deps.run(
        {"scheduled", "remove", name}, [collected](const std::string& line) { collected->push_back(line); },
        [this, alive, name, collected](const VelmorRunnerEnding& ending) {
            if (!alive.lock()) return;
            if (ending.status == 0) {
                m_lines[name] = "Removed.";
            } else {
                std::optional<std::string> reason;
                if (auto line = said(*collected)) {
                    std::string cleaned = *line;
                    const std::string refused = "scheduled: REFUSED ";
                    // Each occurrence of the runner's marker is cut out, and a full stop is added:
                    // "scheduled: REFUSED no such job" becomes "no such job.".
                    for (std::size_t at; (at = cleaned.find(refused)) != std::string::npos;)
                        cleaned.erase(at, refused.size());
                    reason = cleaned + ".";
                }
                if (!reason) reason = ending.note();
                m_lines[name] = "Not removed. " + reason.value_or("");
            }
            log(std::string(kPrefix) + "remove " + name + ", exit " + std::to_string(ending.status));
            emit changed();
            reload(false);
        },
        nullptr);
    if (!started) {
        m_lines[name] = "The helper is not installed.";
        emit changed();
    }
}

// Rewrites the part before the first tab and keeps the rest, tab included. In a zone one hour
// ahead of UTC, a stamp of 08:00 UTC reads 09:00. A line that does not begin with a readable
// date-time comes back unchanged.
std::string VelmorScheduler::localRunStamp(const std::string& line, const icu::TimeZone& here) {
    // The ledger keeps each run's time in UTC; the person reads it on their own clock.
    const std::size_t tab = line.find('\t');
    const QDateTime at = QDateTime::fromString(QString::fromStdString(line.substr(0, tab)), Qt::ISODate);
    if (!at.isValid()) return line;
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString("yyyy-MM-dd HH:mm"), icu::Locale::getEnglish(), status);
    if (U_FAILURE(status)) return line;
    format.setTimeZone(here);
    icu::UnicodeString shown;
    format.format(static_cast<UDate>(at.toMSecsSinceEpoch()), shown);
    std::string text;
    shown.toUTF8String(text);
    return tab == std::string::npos ? text : text + line.substr(tab);
}

// Fetches a job's log for display and replaces the one held. The lines are stored whatever the
// exit status, and the presence of the entry in m_logs is what makes jobEnded refresh it later.
void VelmorScheduler::loadLog(const std::string& name) {
    if (!usableName(name)) return;
    auto collected = std::make_shared<std::vector<std::string>>();
    std::weak_ptr<bool> alive = m_alive;
    m_deps.run(
        {"scheduled", "log", name}, [collected](const std::string& line) { collected->push_back(line); },
        [this, alive, name, collected](const VelmorRunnerEnding&) {
            if (!alive.lock()) return;
            std::vector<std::string> lines;
            const auto here = zone();
            for (std::string line : *collected) {
                line = localRunStamp(line, *here);
                // Tabs are widened only after localRunStamp, which needs the first one to find
                // where the stamp ends.
                for (std::size_t at; (at = line.find('\t')) != std::string::npos;) line.replace(at, 1, "  ");
                lines.push_back(std::move(line));
            }
            m_logs[name] = std::move(lines);
            emit changed();
        },
        nullptr);
}

// Collects the names of jobs whose settings entry in jobs.json has a calendar or an interval of
// its own; whenText uses the set to mark a time as the person's. A file that cannot be read gives
// an empty set.
void VelmorScheduler::loadChangedTimes() {
    std::set<std::string> names;
    auto path = jobsPath();
    std::optional<nlohmann::json> object;
    if (path && m_deps.readSettingsFile) object = m_deps.readSettingsFile(*path);
    if (object && object->is_object()) {
        auto settings = object->find("settings");
        if (settings != object->end() && settings->is_object()) {
            // One settings value that is not an object voids the whole set, so names are never
            // drawn from a partly malformed section.
            bool allObjects = true;
            for (const auto& value : *settings) allObjects = allObjects && value.is_object();
            if (allObjects)
                for (auto it = settings->begin(); it != settings->end(); ++it)
                    if (it->contains("calendar") || it->contains("interval")) names.insert(it.key());
        }
    }
    // changed is emitted only for a real difference, as this runs with each successful list read
    // and each settled file event.
    if (names != m_changedTime) {
        m_changedTime = std::move(names);
        emit changed();
    }
}

// Watches the folder as well as the file, since a file that does not exist yet, or is replaced,
// can only be noticed through its folder. Each list read calls this, so a watch that failed for
// want of the file is tried again.
void VelmorScheduler::watchJobs() {
    auto path = jobsPath();
    if (!path || !m_deps.watch) return;
    // A count of 2 means that both watches were accepted for this path.
    if (m_jobsWatched == *path && m_watchCount > 1) return;
    m_deps.watch->clear();
    m_jobsWatched = *path;
    m_watchCount = 0;
    const std::string folder = path->substr(0, path->rfind('/'));
    if (m_deps.watch->add(folder)) ++m_watchCount;
    if (m_deps.watch->add(*path)) ++m_watchCount;
}

void VelmorScheduler::watchEvent(const std::string& eventPath) {
    auto path = jobsPath();
    if (!path) return;
    const bool incomplete = m_watchCount < 2;
    const bool fromFile = eventPath == *path;
    // After an event on the file itself the path may name a new file, so forgetting it makes the
    // next watchJobs set both watches anew.
    if (fromFile) m_jobsWatched.reset();
    m_deps.clock->cancel(m_jobsEdit);
    std::weak_ptr<bool> alive = m_alive;
    // A burst of events ends in one react, because each event cancels the wait before it. The
    // flags of the last event are the ones passed on; an earlier change to the file still shows in
    // its stamp.
    m_jobsEdit = m_deps.clock->callAfter(kDebounce, [this, alive, path = *path, incomplete, fromFile] {
        if (!alive.lock()) return;
        m_jobsEdit = 0;
        react(path, incomplete, fromFile);
    });
}

// Handles a settled change around jobs.json: refreshes the set of changed times, confirms pending
// times the file now holds, and reads the list again if something relevant changed. An event for
// another file in the folder normally meets none of the conditions and costs no runner call.
void VelmorScheduler::react(const std::string& path, bool incomplete, bool fromFile) {
    const auto before = m_changedTime;
    loadChangedTimes();
    if (m_deps.readSettingsFile && !m_pendingTime.empty()) {
        auto object = m_deps.readSettingsFile(path);
        const nlohmann::json* settings = nullptr;
        if (object && object->is_object() && object->contains("settings") &&
            (*object)["settings"].is_object())
            settings = &(*object)["settings"];
        for (auto it = m_pendingTime.begin(); settings && it != m_pendingTime.end();) {
            PendingTime found;
            if (settings->contains(it->first) && (*settings)[it->first].is_object()) {
                const auto& entry = (*settings)[it->first];
                if (entry.contains("calendar") && entry["calendar"].is_array()) {
                    try {
                        found.calendar =
                            entry["calendar"].get<std::vector<VelmorScheduledJob::CalendarEntry>>();
                    } catch (...) {
                    }
                }
                if (entry.contains("interval") && entry["interval"].is_number_integer())
                    found.interval = entry["interval"].get<std::int64_t>();
            }
            // Only an exact match of calendar and interval confirms the time, so a value written
            // earlier does not clear a newer choice.
            if (found == it->second) {
                m_lines[it->first] = "New time saved.";
                it = m_pendingTime.erase(it);
                emit changed();
            } else {
                ++it;
            }
        }
    }
    struct stat info {};
    // If a watch was lacking when the event came and the file is there now, it has probably just
    // been created; the reload then completes the watches through watchJobs.
    const bool appeared = incomplete && ::stat(path.c_str(), &info) == 0;
    auto fresh = stamp(path);
    const bool stampChanged = fresh != m_jobsStamp;
    m_jobsStamp = fresh;
    if (fromFile || appeared || before != m_changedTime || stampChanged) reload(false);
}

// Changes only the hour and minute of the first calendar entry and keeps its other fields: weekday
// 1 at 09:00 set to 10:30 stays on weekday 1. The result is a single entry, which replaces the
// job's whole calendar and its interval.
void VelmorScheduler::setTime(const VelmorScheduledJob& job, int hour, int minute) {
    VelmorScheduledJob::CalendarEntry entry;
    if (job.calendar && !job.calendar->empty()) entry = job.calendar->front();
    entry["Hour"] = hour;
    entry["Minute"] = minute;
    settle(job.name, PendingTime{std::vector<VelmorScheduledJob::CalendarEntry>{entry}, std::nullopt});
}

// Shows the new time as pending at once but writes it only after kSettle without a further change,
// so stepping through several times costs one write.
void VelmorScheduler::settle(const std::string& name, const PendingTime& time) {
    m_pendingTime[name] = time;
    if (auto it = m_pendingWrite.find(name); it != m_pendingWrite.end()) m_deps.clock->cancel(it->second);
    std::weak_ptr<bool> alive = m_alive;
    m_pendingWrite[name] = m_deps.clock->callAfter(kSettle, [this, alive, name] {
        if (!alive.lock()) return;
        auto pending = m_pendingTime.find(name);
        if (pending == m_pendingTime.end()) return;
        m_pendingWrite.erase(name);
        // A copy, because the person may choose another time while this one is being written; the
        // comparison in the handler then keeps the newer one pending.
        const PendingTime written = pending->second;
        writeTime(name, written, [this, alive, name, written] {
            if (!alive.lock()) return;
            auto now = m_pendingTime.find(name);
            if (now != m_pendingTime.end() && now->second == written) {
                m_pendingTime.erase(now);
                emit changed();
            }
        });
    });
    emit changed();
}

void VelmorScheduler::resetTime(const VelmorScheduledJob& job) {
    // A write still waiting would otherwise put the chosen time back after the reset.
    if (auto it = m_pendingWrite.find(job.name); it != m_pendingWrite.end()) {
        m_deps.clock->cancel(it->second);
        m_pendingWrite.erase(it);
    }
    m_pendingTime.erase(job.name);
    writeTime(job.name, PendingTime{}, [] {});
}

// Stores a time for one job in jobs.json, where an empty `time` takes the job's own calendar and
// interval away. `then` runs when no folder is known, or after the list read that follows a
// completed or refused write. A queued write does not call it.
void VelmorScheduler::writeTime(const std::string& name, const PendingTime& time,
                                std::function<void()> then) {
    auto path = jobsPath();
    if (!path) {
        m_lines[name] = VelmorConfig::kNoFolder;
        m_pendingTime.erase(name);
        emit changed();
        then();
        return;
    }
    const bool onHere = isOn(name);
    // Everything is captured by value, so the editor does not depend on this object when it is
    // applied. It changes only this job's times and keeps the entry's other members and the other
    // jobs' settings.
    auto editor = [name, time, onHere](nlohmann::json& object) {
        if (!object.is_object()) object = nlohmann::json::object();
        nlohmann::json settings = object.contains("settings") && object["settings"].is_object()
                                      ? object["settings"]
                                      : nlohmann::json::object();
        // A job without an entry gets one that carries its present on state along with the new
        // time.
        nlohmann::json entry = settings.contains(name) && settings[name].is_object()
                                   ? settings[name]
                                   : nlohmann::json{{"on", onHere}};
        entry.erase("calendar");
        entry.erase("interval");
        if (time.calendar) entry["calendar"] = *time.calendar;
        if (time.interval) entry["interval"] = *time.interval;
        settings[name] = std::move(entry);
        object["settings"] = std::move(settings);
        object["jobs"] = object.contains("jobs") ? object["jobs"] : nlohmann::json::array();
    };
    std::weak_ptr<bool> alive = m_alive;
    const bool back = !time.calendar && !time.interval;
    auto refused =
        m_deps.updateJobsFile
            ? m_deps.updateJobsFile(*path, editor,
                                    [this, alive, name, back, then](VelmorSettingResult result) {
                                        if (!alive.lock()) return;
                                        switch (result.kind) {
                                            case VelmorSettingResult::Kind::Written:
                                                m_lines[name] =
                                                    back ? "Back to its own time." : "New time saved.";
                                                emit changed();
                                                reload(false, then);
                                                break;
                                            // The handler is not called here, so the time stays
                                            // pending until react finds it in the file.
                                            case VelmorSettingResult::Kind::Queued:
                                                m_lines[name] =
                                                    "Saved. It takes effect when the current run "
                                                    "finishes.";
                                                emit changed();
                                                break;
                                            case VelmorSettingResult::Kind::Failed:
                                                m_lines[name] = result.sentence;
                                                loadChangedTimes();
                                                emit changed();
                                                reload(false, then);
                                                break;
                                        }
                                    })
            : std::optional<std::string>("The helper is not installed. Install it, then try again.");
    if (refused) {
        m_lines[name] = *refused;
        emit changed();
        reload(false, then);
        return;
    }
    m_lines[name] = "Saving\u2026";
    std::string what = "default";
    if (time.calendar)
        what = nlohmann::json(*time.calendar).dump();
    else if (time.interval)
        what = "every " + std::to_string(*time.interval) + " s";
    log(std::string(kPrefix) + name + " time " + what);
    emit changed();
}

// A job with a changed time is described from its calendar or interval, since the runner's own
// text is used only for unchanged ones or when neither can be put into words.
std::string VelmorScheduler::whenText(const VelmorScheduledJob& job) const {
    if (!m_changedTime.count(job.name)) return VelmorScheduledJob::plainWhen(job.when);
    // Whole minutes, rounded down: 5400 s gives 90 minutes.
    if (job.interval)
        return "every " + counted(static_cast<std::size_t>(*job.interval / 60), "minute", "minutes") +
               " (your time)";
    if (job.calendar && !job.calendar->empty() && job.calendar->front().count("Hour")) {
        const auto& entry = job.calendar->front();
        char clock[16];
        auto minute = entry.count("Minute") ? entry.at("Minute") : 0;
        std::snprintf(clock, sizeof clock, "%02lld:%02lld", static_cast<long long>(entry.at("Hour")),
                      static_cast<long long>(minute));
        static const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
        std::string days = "daily ";
        // The remainder by 7 makes both 0 and 7 Sunday. Weekday 1 at 9 with no minute reads
        // "Mondays 09:00 (your time)", and without a weekday it reads "daily 09:00 (your time)".
        if (auto weekday = entry.find("Weekday"); weekday != entry.end()) {
            // A negative weekday names no day: the time is shown without one.
            days = weekday->second >= 0 ? std::string(kDays[weekday->second % 7]) + "s " : "";
        }
        return days + clock + " (your time)";
    }
    return job.when;
}

// Counts from the covered moment, not from the present, so a run that is overdue gives a time in
// the past.
std::optional<double> VelmorScheduler::nextRun(const VelmorScheduledJob& job, double) const {
    std::set<std::string> visited;
    return nextRun(job, *zone(), visited);
}

// The earlier of the job's own next time and that of the first switched-on job which has it as its
// follower: 18:00 of its own and 09:00 through the other gives 09:00. `visited` stops the
// recursion when followers form a ring.
std::optional<double> VelmorScheduler::nextRun(const VelmorScheduledJob& job, const icu::TimeZone& zone,
                                               std::set<std::string>& visited) const {
    if (!isOn(job.name) || !visited.insert(job.name).second) return std::nullopt;
    std::optional<double> own;
    if (auto covered = m_state.covered.find(job.name); covered != m_state.covered.end())
        own = VelmorSchedule::next(job, covered->second, zone);
    std::optional<double> parent;
    for (const auto& other : m_jobs) {
        if (other.then == job.name && isOn(other.name)) {
            parent = nextRun(other, zone, visited);
            break;
        }
    }
    if (own && parent) return std::min(*own, *parent);
    return own ? own : parent;
}

std::vector<VelmorScheduledJob> VelmorScheduler::recentFailures(double now) const {
    std::vector<VelmorScheduledJob> out;
    for (const auto& job : m_jobs) {
        if (!job.exit || *job.exit == 0 || !job.lastRun) continue;
        auto last = VelmorSchedule::date(*job.lastRun);
        // A failure counts for 24 hours (86400 s) after its last run; a last run whose text has no
        // readable date is left out.
        if (last && *last > now - 86400) out.push_back(job);
    }
    return out;
}

// An average: a calendar entry with a weekday counts as one seventh and any other as one, so one
// of each gives about 1.14. An interval of 21600 s adds 4, and each switched-on job that has this
// one as its follower adds 1.
double VelmorScheduler::runsPerDay(const VelmorScheduledJob& job) const {
    double runs = 0;
    if (job.calendar)
        for (const auto& entry : *job.calendar) runs += entry.count("Weekday") ? 1.0 / 7 : 1.0;
    if (job.interval && *job.interval > 0) runs += 86400.0 / static_cast<double>(*job.interval);
    for (const auto& other : m_jobs)
        if (other.then == job.name && isOn(other.name)) runs += 1;
    return runs;
}

double VelmorScheduler::dayEstimate() const {
    double total = 0;
    for (const auto& job : m_jobs) {
        if (!isOn(job.name)) continue;
        if (job.usesModel) {
            std::string lowered = *job.usesModel;
            for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lowered == "no") continue;
        }
        if (job.runs == "skill") {
            // A recorded cost of 0.01 or less is taken as no useful figure, and 0.7 stands in for
            // it. A skill with a cost of 0.35 that runs once a week adds 0.05 a day.
            const double perRun = job.costUsd && *job.costUsd > 0.01 ? *job.costUsd : 0.7;
            total += runsPerDay(job) * perRun;
        } else {
            total += std::max(0.2, job.costUsd.value_or(0.2));
        }
    }
    return total;
}

// Joins inode, size and modification time, so a file replaced by another of equal size still gives
// a new stamp. A missing file gives no value, which also differs from any stamp, so appearing and
// vanishing count as changes.
std::optional<std::string> VelmorScheduler::stamp(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    char text[96];
    double modified = static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;
    std::snprintf(text, sizeof text, "%llu %lld %.9f", static_cast<unsigned long long>(info.st_ino),
                  static_cast<long long>(info.st_size), modified);
    return std::string(text);
}

// Searches from the end for the last line meant for a person, passing over blank lines, the
// runner's own status lines and JSON.
std::optional<std::string> VelmorScheduler::said(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (startsWith(*it, "velmor-runner: ") || startsWith(*it, "{")) continue;
        if (it->find_first_not_of(" \t") != std::string::npos) return *it;
    }
    return std::nullopt;
}

}  // namespace velmor
