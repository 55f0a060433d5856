/*
 * Turns a verb, an id and the user's words into one runner run and keeps a record of it under a
 * key. send checks the input, stores a Working record, starts the run and then sets the time
 * limit; the done callback later makes the record Done or Failed, logs it and calls afterRun.
 * Output lines gather in a stream that the callbacks share, as they outlive the call to send. Each
 * change to the records emits runsChanged, and a Working record blocks both a second send and
 * clear for its key.
 */
#include "Velmor/docs/VelmorActions.h"

#include <chrono>
#include <cstdio>

#include "Velmor/core/AppLog.h"
#include "Velmor/docs/VelmorActionStream.h"
#include "Velmor/runner/VelmorRunHandle.h"
#include "shared/text/UnicodeText.h"

namespace velmor {

namespace {

struct VerbInfo {
    VelmorActions::Verb verb;
    const char* raw;
    const char* progress;
};

// Each verb needs its row here: raw, verb and the progress line all read this table, and info
// falls back to the first row for a verb without one.
constexpr VerbInfo kVerbs[] = {
    {VelmorActions::Verb::Readback, "readback", "Velmor is filing your read-back"},
    {VelmorActions::Verb::Accept, "accept", "Velmor is recording your accept"},
    {VelmorActions::Verb::Reject, "reject", "Velmor is recording your reject"},
    {VelmorActions::Verb::Idea, "idea", "Velmor is saving your idea"},
    {VelmorActions::Verb::File, "file", "Velmor is filing it"},
    {VelmorActions::Verb::ScheduleNew, "schedule-new", "Velmor is making the job"},
    {VelmorActions::Verb::StillRight, "still-right", "Velmor is recording that it is still right"},
    {VelmorActions::Verb::ChangeIt, "change-it",
     "Velmor is filing your change and drafting the new decision"},
};

const VerbInfo& info(VelmorActions::Verb verb) {
    for (const VerbInfo& i : kVerbs) {
        if (i.verb == verb) return i;
    }
    return kVerbs[0];
}

// An empty string never enters the loop and counts as blank. For " ok" the loop passes the space,
// then the "o" hands the whole text to the Unicode trim.
bool blank(const std::string& words) {
    for (char c : words) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
            // Any other character, Unicode white space aside, makes the words count.
            return trimmedText(words).empty();
        }
    }
    return true;
}

bool fourDigits(const std::string& id, std::size_t at) {
    if (id.size() < at + 4) return false;
    for (std::size_t i = at; i < at + 4; ++i) {
        if (id[i] < '0' || id[i] > '9') return false;
    }
    return true;
}

}  // namespace

VelmorActions::VelmorActions(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

std::string VelmorActions::raw(Verb verb) {
    return info(verb).raw;
}

std::optional<VelmorActions::Verb> VelmorActions::verb(const std::string& raw) {
    for (const VerbInfo& i : kVerbs) {
        if (raw == i.raw) return i.verb;
    }
    return std::nullopt;
}

bool VelmorActions::needsId(Verb verb) {
    return verb != Verb::Idea && verb != Verb::File && verb != Verb::ScheduleNew;
}

// Actions that share a key exclude each other: accept, reject, still-right and change-it on 0042
// all use "decision-0042", and an idea blocks filing while it works. A read-back on 0042 has its
// own key and can run beside them.
std::string VelmorActions::key(Verb verb, const std::optional<std::string>& id) {
    switch (verb) {
        case Verb::Readback:
            return "readback-" + id.value_or("");
        case Verb::Idea:
        case Verb::File:
            return "capture";
        case Verb::ScheduleNew:
            return "schedule-new";
        default:
            return "decision-" + id.value_or("");
    }
}

bool VelmorActions::decisionId(const std::string& id) {
    return id.size() == 4 && fourDigits(id, 0);
}

// "0042" and "0042B" pass; "0042b" and "00421" do not.
bool VelmorActions::readbackId(const std::string& id) {
    return decisionId(id) || (id.size() == 5 && fourDigits(id, 0) && id[4] >= 'A' && id[4] <= 'Z');
}

std::optional<std::vector<std::string>> VelmorActions::arguments(Verb verb,
                                                                 const std::optional<std::string>& id,
                                                                 const std::string& words) {
    // Still-right is the one verb that may go without words.
    if (verb != Verb::StillRight && blank(words)) return std::nullopt;
    if (needsId(verb)) {
        if (!id) return std::nullopt;
        if (!(verb == Verb::Readback ? readbackId(*id) : decisionId(*id))) return std::nullopt;
    }
    // "--words" comes last with no value after it: the words themselves travel as the run's input,
    // not as an argument. Reading *id below relies on the needsId check above.
    switch (verb) {
        case Verb::Readback:
            return std::vector<std::string>{"skill", "read-back", "--for", *id, "--words"};
        case Verb::Accept:
            return std::vector<std::string>{"skill", "accept", "--for", *id, "--as", "accept", "--words"};
        case Verb::Reject:
            return std::vector<std::string>{"skill", "accept", "--for", *id, "--as", "reject", "--words"};
        case Verb::StillRight:
            return std::vector<std::string>{"skill", "revisit",     "--for",  *id,
                                            "--as",  "still-right", "--words"};
        case Verb::ChangeIt:
            return std::vector<std::string>{"skill", "revisit", "--for", *id, "--as", "change-it", "--words"};
        case Verb::Idea:
            return std::vector<std::string>{"skill", "idea", "--words"};
        case Verb::File:
            return std::vector<std::string>{"skill", "file-this", "--words"};
        case Verb::ScheduleNew:
            return std::vector<std::string>{"skill", "scheduled-job", "--words"};
    }
    return std::nullopt;
}

double VelmorActions::wallNow() const {
    if (m_deps.wallTime) return m_deps.wallTime();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void VelmorActions::log(const std::string& line) const {
    if (m_deps.log) {
        m_deps.log(line);
    } else {
        appendAppLog(line);
    }
}

// Slots connected directly run inside this emit, before store returns, so the record is put in
// place first.
void VelmorActions::store(const std::string& key, Run run) {
    m_runs[key] = std::move(run);
    emit runsChanged();
}

std::optional<VelmorActions::Run> VelmorActions::run(const std::string& key) const {
    const auto it = m_runs.find(key);
    if (it == m_runs.end()) return std::nullopt;
    return it->second;
}

bool VelmorActions::anyWorking() const {
    for (const auto& [key, run] : m_runs) {
        if (run.state == Run::State::Working) return true;
    }
    return false;
}

// A Working record stays, since the done callback has yet to finish it. The signal goes out even
// when the key held nothing.
void VelmorActions::clear(const std::string& key) {
    const auto it = m_runs.find(key);
    if (it != m_runs.end() && it->second.state == Run::State::Working) return;
    if (it != m_runs.end()) m_runs.erase(it);
    emit runsChanged();
}

bool VelmorActions::send(Verb verb, const std::optional<std::string>& id, const std::string& words) {
    const std::string k = key(verb, id);
    // Returns without touching the record, so the first run's progress line stays.
    if (const auto it = m_runs.find(k); it != m_runs.end() && it->second.state == Run::State::Working) {
        return false;
    }
    const std::optional<std::vector<std::string>> args = arguments(verb, id, words);
    if (!args) {
        const char* reason = verb == Verb::StillRight ? "Needs a four-digit id."
                             : needsId(verb)          ? "Needs your words, and a four-digit id."
                                                      : "Needs your words.";
        // Refused input leaves a Failed record too, so the reason can be read under the same key.
        store(k, Run{Run::State::Failed, reason, wallNow()});
        return false;
    }
    // Stored before the start, so that a run which ends at once finds its record to finish.
    store(k, Run{Run::State::Working, info(verb).progress, wallNow()});
    auto stream = std::make_shared<VelmorActionStream>();
    auto handle = std::make_shared<VelmorRunHandle>();
    auto timedOut = std::make_shared<bool>(false);
    const double startedMono = m_deps.clock ? m_deps.clock->now() : 0;
    Clock::Ticket limit = 0;
    // Shared because onDone is built before the timer exists and reads the ticket only when the
    // run ends.
    auto limitTicket = std::make_shared<Clock::Ticket>(0);
    std::weak_ptr<bool> alive = m_alive;
    const std::string idText = id.value_or("-");
    const RunnerLineCallback onLine = [stream](const std::string& line) { stream->add(line); };
    const RunnerDoneCallback onDone = [this, alive, stream, k, verb, idText, timedOut, limitTicket,
                                       startedMono](const VelmorRunnerEnding& ending) {
        // Comes before any use of this object, which may be gone by the time the run ends.
        if (alive.expired()) return;
        if (m_deps.clock) m_deps.clock->cancel(*limitTicket);
        auto [ok, line] = stream->outcome(ending);
        // A run that succeeded just as the limit fired keeps its success.
        if (*timedOut && !ok) line = "Stopped: it ran past its time limit.";
        Run run = m_runs.count(k) ? m_runs[k] : Run{Run::State::Working, "", wallNow()};
        run.state = ok ? Run::State::Done : Run::State::Failed;
        run.line = line;
        store(k, run);
        char seconds[32];
        const double took = m_deps.clock ? m_deps.clock->now() - startedMono : 0;
        std::snprintf(seconds, sizeof seconds, "%.0f", took);
        log("Velmor action: " + raw(verb) + " " + idText + " " + (ok ? "done" : "failed") + " in " + seconds +
            " s: " + line);
        // Called after failed runs as well, with the record already updated; a send that started
        // nothing does not reach it.
        if (afterRun) afterRun();
    };
    if (!m_deps.run || !m_deps.run(*args, words, onLine, onDone, handle)) {
        store(k, Run{Run::State::Failed, "The helper is not installed. Install it in Getting started.",
                     wallNow()});
        return false;
    }
    if (m_deps.clock && m_deps.timeLimitSeconds > 0) {
        // Captures no pointer to this object. The record is not changed here: it stays Working
        // until onDone runs.
        limit = m_deps.clock->callAfter(m_deps.timeLimitSeconds, [handle, timedOut] {
            *timedOut = true;
            handle->stop();
        });
        *limitTicket = limit;
    }
    // Logs the length of the words, not the words.
    log("Velmor action: " + raw(verb) + " " + idText + " started, " +
        std::to_string(text::graphemeCount(words)) + " characters");
    return true;
}

}  // namespace velmor
