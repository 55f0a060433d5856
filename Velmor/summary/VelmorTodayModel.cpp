/*
 * Runs one page rewrite at a time and turns its output and ending into a reloaded page, a failure
 * text and change signals. `refresh` records the run and gives the runner two callbacks: `handle`
 * follows the lines and may note a failure, and `finish` settles the result and reads the page
 * back through `load`. The first `appear` with a store connects its signals, after which a new
 * summary may start a run by itself. State is updated before `changed` is emitted, so listeners
 * can read it at once.
 */
#include "Velmor/summary/VelmorTodayModel.h"

#include <csignal>
#include <cstring>
#include <nlohmann/json.hpp>

#include "Velmor/core/AppLog.h"
#include "Velmor/docs/VelmorMarkdown.h"
#include "Velmor/runner/VelmorChatStream.h"
#include "Velmor/runner/VelmorRunnerEnding.h"
#include "Velmor/sheet/SheetFileRead.h"
#include "Velmor/summary/VelmorStore.h"
#include "shared/text/LineFeeds.h"

namespace velmor {
namespace {

std::string signalName(int n) {
    switch (n) {
        case SIGINT:
            return "SIGINT";
        case SIGKILL:
            return "SIGKILL";
        case SIGTERM:
            return "SIGTERM";
        case SIGSEGV:
            return "SIGSEGV";
        case SIGABRT:
            return "SIGABRT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(n);
    }
}

}  // namespace

// The run takes its log from `m_s`, as `services` has been moved from by then; this relies on
// `m_s` being declared before `m_run`.
VelmorTodayModel::VelmorTodayModel(Deps services, QObject* parent)
    : QObject(parent), m_s(std::move(services)), m_run("today", m_s.log) {}

VelmorTodayModel::Time VelmorTodayModel::now() const {
    return m_s.wallNow ? m_s.wallNow() : std::chrono::system_clock::now();
}

void VelmorTodayModel::log(const std::string& line) const {
    if (m_s.log) {
        m_s.log(line);
    } else {
        appendAppLog(line);
    }
}

// The pointer refers to the model's own storage, so a later `load` of the same target can change
// or remove what it points to.
const VelmorTodayModel::Page* VelmorTodayModel::page(const Target& target) const {
    if (target.isDay()) return m_day ? &*m_day : nullptr;
    const auto it = m_tasks.find(*target.task);
    return it == m_tasks.end() ? nullptr : &it->second;
}

bool VelmorTodayModel::runnerReady() const {
    // An absent callback reads as not ready, which makes `refresh` do nothing.
    return m_s.runnerReady && m_s.runnerReady();
}

void VelmorTodayModel::load(const Target& target) {
    const auto root = m_s.root ? m_s.root() : std::nullopt;
    const auto path = target.path();
    if (!root || !path) {
        // Recorded before `set`, because `set` emits `changed` and listeners may look at the
        // missing pages right away.
        m_missing.insert(target);
        set(target, std::nullopt);
        return;
    }
    auto read = SheetFileRead::document(*root, *path, kPageLimit);
    if (read.refusal != SheetFileRead::Refusal::None) {
        m_missing.insert(target);
        set(target, std::nullopt);
        return;
    }
    m_missing.erase(target);
    Page page;
    // Line feeds are made plain first: a carriage return left after "-->" would stop
    // `VelmorToday::head` from recognising the head line.
    page.head = VelmorToday::head(plainLineFeeds(std::move(read.text)));
    page.doc = m_s.parse ? m_s.parse(page.head.body, *path) : VelmorMarkdown::parse(page.head.body);
    set(target, std::move(page));
}

void VelmorTodayModel::set(const Target& target, std::optional<Page> page) {
    if (target.isDay()) {
        m_day = std::move(page);
    } else if (page) {
        m_tasks[*target.task] = std::move(*page);
    } else {
        m_tasks.erase(*target.task);
    }
    emit changed();
}

void VelmorTodayModel::appear() {
    if (m_s.writeDay) m_s.writeDay();
    // Connects once however often the page appears; repeated connections would reload everything
    // several times per change.
    if (!m_seen && m_s.store) {
        m_seen = true;
        // One turn later, as the store's own observers see the change first.
        connect(m_s.store, &VelmorStore::revisionChanged, this, [this] {
            QMetaObject::invokeMethod(
                this, [this] { reloadAll(); }, Qt::QueuedConnection);
        });
        connect(m_s.store, &VelmorStore::summaryChanged, this, [this] {
            QMetaObject::invokeMethod(
                this, [this] { summaryChanged(); }, Qt::QueuedConnection);
        });
    }
    if (m_s.checkRunner) m_s.checkRunner();
    load(Target::day());
}

void VelmorTodayModel::reloadAll() {
    load(Target::day());
    // The ids are copied because `load` can erase a task whose file is gone, which would break a
    // loop over the map itself.
    std::vector<std::string> ids;
    for (const auto& [id, page] : m_tasks) ids.push_back(id);
    for (const auto& id : ids) load(Target::forTask(id));
    // Copied for the same reason, as `load` changes this set. Pages missing earlier get another
    // try here, so one written since then appears.
    const std::set<Target> missing = m_missing;
    for (const Target& t : missing) {
        if (!t.isDay() && !m_tasks.count(*t.task)) load(t);
    }
}

void VelmorTodayModel::summaryChanged() {
    const VelmorStore* store = m_s.store;
    if (!store || !store->summary() || !m_seen || m_running || !runnerReady()) return;
    // Runs started by hand count too, and the time is measured from the start of the last run: at
    // 599 s nothing happens, at 600 s a run may start.
    if (m_lastRun && std::chrono::duration<double>(now() - *m_lastRun).count() < kAutoEverySeconds) return;
    const auto written = m_day ? m_day->head.written : std::nullopt;
    const auto event = VelmorToday::reportAfter(*store->summary(), written);
    if (!event) return;
    // Marked as seen before the run, so a failed rewrite is not repeated for the same report.
    // Because the time limit is checked earlier, a report held back by it stays unmarked and can
    // still be taken at a later summary change.
    if (!m_reportsSeen.insert(VelmorToday::key(*event)).second) return;
    log("Velmor today: " + event->line);
    refresh(Target::day(), true);
}

void VelmorTodayModel::refresh(const Target& target, bool automatic) {
    if (m_running || !runnerReady()) return;
    // The id becomes part of a runner argument, so one that is not a valid name ends here with a
    // failure text and no run.
    if (!target.isDay() && !Target::validTaskId(*target.task)) {
        log("Velmor today: refused a task id that is not a plain name");
        m_failure[target] = "This task's id cannot name a page.";
        emit changed();
        return;
    }
    m_route = m_s.route ? m_s.route() : VelmorRoute::ClaudeLogin;
    // The run state is complete before the runner is called, so callbacks find the new target,
    // start time and generation even if they come at once.
    m_running = target;
    m_runStarted = now();
    m_lastRun = m_runStarted;
    m_runFailed.reset();
    m_run.reset();
    m_failure.erase(target);
    const std::uint64_t generation = ++m_generation;
    log("Velmor today: refresh " + target.name() + (automatic ? " (auto)" : ""));
    Words args{"skill", "today"};
    if (!target.isDay()) args.push_back("--for=" + *target.task);
    emit changed();
    // The callbacks may outlive the model; the guarded pointer turns them into no-ops then, and
    // the generation does the same for lines of an earlier run.
    QPointer<VelmorTodayModel> self(this);
    const bool taken = m_s.run && m_s.run(
                                      args, m_route,
                                      [self, generation](const std::string& line) {
                                          if (self && self->m_generation == generation) self->handle(line);
                                      },
                                      [self, generation](const VelmorRunnerEnding& ending) {
                                          if (self && self->m_generation == generation) self->finish(ending);
                                      },
                                      m_run.handle());
    // A run that could not start gets an ending of its own, so `finish` clears the state and
    // reports it like any other failure.
    if (!taken) {
        VelmorRunnerEnding ending;
        ending.status = 127;
        ending.errorText = VelmorRunnerEnding::kNotStarted;
        m_runFailed = VelmorRunnerEnding::kNotStarted;
        finish(ending);
    }
}

void VelmorTodayModel::handle(const std::string& line) {
    const VelmorChatLine parsed = VelmorChatStream::parse(line, m_s.root ? m_s.root() : std::nullopt);
    if (const auto* runner = parsed.as<VelmorChatLine::Runner>()) {
        if (runner->key == "REFUSED") {
            // Kept until the ending arrives, where it makes the run a failure even with exit
            // status 0.
            m_runFailed = "Refused by the runner: " + VelmorRunnerEnding::shown(runner->value);
            log("Velmor today: REFUSED " + runner->value);
        } else if (runner->key == "AUTH") {
            log("Velmor today: AUTH " + runner->value);
        }
        return;
    }
    const auto* started = parsed.as<VelmorChatLine::Started>();
    if (!started) return;
    log("Velmor today: started session " + started->session + " apiKeySource=" + started->apiKeySource +
        " model=" + started->model);
    if (const auto wrong = wrongKey(started->apiKeySource, m_route)) {
        // Set before stopping, so `finish` shows this reason instead of "Stopped.".
        m_runFailed = *wrong;
        if (m_running && !m_run.stopAsked()) m_run.stop();
    }
}

std::optional<std::string> VelmorTodayModel::wrongKey(const std::string& source, VelmorRoute route) {
    // Only the login route is checked, and there any source but "none" counts as wrong, an empty
    // one included.
    if (route != VelmorRoute::ClaudeLogin || source == "none") return std::nullopt;
    return "Stopped: Claude Code said it was using an API key (" + VelmorRunnerEnding::shown(source) +
           "), not your Claude login.";
}

void VelmorTodayModel::stop() {
    // The run stays current until its ending arrives, so a new `refresh` is still ignored after
    // this call.
    if (m_running && !m_run.stopAsked()) m_run.stop();
}

void VelmorTodayModel::finish(const VelmorRunnerEnding& ending) {
    // A second ending of the same run carries the same generation and would pass that check, so it
    // is dropped here.
    if (!m_running) return;
    const Target target = *m_running;
    const double seconds = m_runStarted ? std::chrono::duration<double>(now() - *m_runStarted).count() : 0.0;
    m_running.reset();
    // Read now, because `m_run` is reset before the result is reported.
    const bool asked = m_run.stopAsked();
    bool stopped = false;
    // A run that ended well counts as written even if a stop was asked for just before; the
    // request then only silences the beat.
    if (ending.status == 0 && !m_runFailed) {
        m_failure.erase(target);
        stopped = asked;
    } else if (asked) {
        // Only a stop the user asked for reads as "Stopped."; a kill from elsewhere is a failure.
        m_failure[target] = m_runFailed.value_or("Stopped.");
        stopped = true;
    } else if (ending.status > 128 && ending.status < 160 && !m_runFailed) {
        // A status of 128 plus a number means an end by that signal: 143 gives 15, SIGTERM. The
        // bounds admit signals 1 to 31.
        m_failure[target] = "It was ended by " + signalName(ending.status - 128) + " before it finished.";
    } else {
        m_failure[target] =
            m_runFailed ? *m_runFailed : ending.note().value_or(VelmorRunnerEnding::kSilentStop);
    }
    m_run.reset();
    // Read again after failures too, since the file may have changed; `load` leaves the failure
    // text alone.
    load(target);
    const auto failed = m_failure.find(target);
    log("Velmor today: " + target.name() + " " +
        (failed != m_failure.end() ? "failed (" + failed->second + ")" : std::string("written")) + " in " +
        std::to_string(static_cast<long long>(seconds)) + " s, exit " + std::to_string(ending.status));
    if (target.isDay() && !stopped && m_s.play)
        m_s.play(failed != m_failure.end() ? Moment::Failed : Moment::Letter);
    emit changed();
}

}  // namespace velmor
