/*
 * Turns hook events into the board's sessions and notices. record works on a copy of the event's
 * session through apply and its helpers, then store puts the copy back; a finished or failed turn
 * goes on to the session log and may raise a notice, and a finished one may be summarized.
 * Sessions live in m_sessions, with indexes by deadline and last work and two counters, all kept
 * in step by index and unindex. One timer wakes sweep for the earliest deadline, which idles or
 * drops sessions. Callbacks that have no ticket check m_alive before they touch the board.
 */
#include "Velmor/board/VelmorBoard.h"

#include <nlohmann/json.hpp>

#include "Velmor/board/BoardPayload.h"
#include "Velmor/board/BoardText.h"
#include "Velmor/board/Graphemes.h"
#include "Velmor/board/ReplySummarizer.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/core/QtClock.h"

namespace velmor {

namespace {

using Json = nlohmann::json;
using namespace std::chrono;

constexpr auto kIdleAfter = seconds(900);
constexpr auto kIdleAfterOpenStep = seconds(7200);
constexpr auto kDropEnded = seconds(1800);
constexpr auto kDropOther = seconds(86400);

std::string first8(const std::string& s) {
    return s.substr(0, 8);
}

}  // namespace

VelmorBoard::VelmorBoard() : VelmorBoard(Deps{}) {}

// The initialisers read m_options, since options has been moved from by then. m_timers is a
// reference that may bind to m_ownTimers, so the members must stay declared with m_options first
// and m_ownTimers before m_timers.
VelmorBoard::VelmorBoard(Deps options, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_log(m_options.sessionLogPath.empty() ? SessionLog::defaultPath() : m_options.sessionLogPath),
      m_ownTimers(m_options.timers ? nullptr : std::make_unique<QtClock>()),
      m_timers(m_options.timers ? *m_options.timers : *m_ownTimers) {}

// Both tickets are cancelled because their callbacks hold a bare this. The shared flag goes false
// as well, for work from later and for summary answers, which have no ticket to cancel.
VelmorBoard::~VelmorBoard() {
    *m_alive = false;
    m_timers.cancel(m_sweepTicket);
    m_timers.cancel(m_noticeTicket);
}

void VelmorBoard::later(std::chrono::milliseconds delay, std::function<void()> work) {
    // A timer that outlives the board finds it gone and does nothing.
    std::weak_ptr<bool> alive = m_alive;
    m_timers.callAfter(duration<double>(delay).count(), [alive, work = std::move(work)] {
        if (auto a = alive.lock(); a && *a) work();
    });
}

BoardTime VelmorBoard::now() const {
    return m_options.clock ? m_options.clock() : system_clock::now();
}

void VelmorBoard::setApproval(std::optional<BoardApproval> a) {
    if (m_approval == a) return;
    m_approval = std::move(a);
    emit approvalChanged();
}

void VelmorBoard::setQuestion(std::optional<BoardQuestion> q) {
    m_question = std::move(q);
    emit questionChanged();
}

void VelmorBoard::setCards(std::vector<BoardCard> cards) {
    m_cards = std::move(cards);
    emit cardsChanged();
}

void VelmorBoard::removeCard(const std::string& id) {
    auto end = std::remove_if(m_cards.begin(), m_cards.end(), [&](const BoardCard& c) { return c.id == id; });
    if (end == m_cards.end()) return;
    m_cards.erase(end, m_cards.end());
    emit cardsChanged();
}

std::vector<BoardSession> VelmorBoard::ordered() const {
    std::vector<Session> out;
    out.reserve(m_sessions.size());
    for (const auto& [key, id] : m_byWork) out.push_back(m_sessions.at(id));
    return out;
}

std::vector<BoardSession> VelmorBoard::newestLive(std::size_t limit) const {
    std::vector<Session> out;
    for (auto it = m_liveByWork.begin(); it != m_liveByWork.end() && out.size() < limit; ++it)
        out.push_back(m_sessions.at(it->second));
    return out;
}

// The approval brings its own waiting count, while a question adds one and so does each card: an
// approval with 2 waiting, a question and 3 cards make 6.
int VelmorBoard::needsCount() const {
    return (m_approval ? m_approval->waiting : 0) + (m_question ? 1 : 0) + int(m_cards.size());
}

bool VelmorBoard::working() const {
    return m_workingCount > 0;
}

bool VelmorBoard::holdsCard() const {
    return m_approval || m_question || !m_cards.empty();
}

// Gives the time of the next automatic change. Only the newest step is looked at, so a working
// session updated at 1000 s is due at 8200 s if that step is open, and at 1900 s if it is done or
// there is none. Sessions that aren't working have only a drop time.
BoardTime VelmorBoard::deadline(const Session& s) {
    if (s.status == SessionStatus::Working && !s.ended) {
        bool open =
            !s.activity.steps.empty() && !s.activity.steps.back().done && !s.activity.steps.back().failed;
        return s.updated + (open ? kIdleAfterOpenStep : kIdleAfter);
    }
    return s.updated + (s.ended ? kDropEnded : kDropOther);
}

// The keys and counters here are derived from the session's fields. A session must therefore be
// taken out with unindex before its status, times, steps or flags change, and put back with index
// afterwards.
void VelmorBoard::index(const Session& s) {
    m_deadlines.emplace(deadline(s), s.id);
    const BoardTime work = s.lastWork.value_or(s.updated);
    m_byWork.emplace(work, s.id);
    if (!s.ended) m_liveByWork.emplace(work, s.id);
    if (s.status == SessionStatus::Working && !s.ended) ++m_workingCount;
    if (s.asksInTerminal && !s.ended) ++m_inTerminalCount;
}

// Needs the session exactly as index saw it. With a changed updated or lastWork the erase would
// miss the old key, and a stale id in m_deadlines could later send sweep to a session that is
// gone.
void VelmorBoard::unindex(const Session& s) {
    m_deadlines.erase({deadline(s), s.id});
    const BoardTime work = s.lastWork.value_or(s.updated);
    m_byWork.erase({work, s.id});
    if (!s.ended) m_liveByWork.erase({work, s.id});
    if (s.status == SessionStatus::Working && !s.ended) --m_workingCount;
    if (s.asksInTerminal && !s.ended) --m_inTerminalCount;
}

void VelmorBoard::store(const Session& s) {
    store(Session(s));
}

void VelmorBoard::store(Session&& s) {
    auto it = m_sessions.find(s.id);
    if (it != m_sessions.end()) {
        unindex(it->second);
        it->second = std::move(s);
    } else {
        // The id is copied first, because s is moved in the same call and its id can't be relied
        // on once that has begun.
        std::string id = s.id;
        it = m_sessions.emplace(std::move(id), std::move(s)).first;
    }
    index(it->second);
    emit sessionsChanged();
}

void VelmorBoard::put(const Session& s) {
    auto it = m_sessions.find(s.id);
    if (it != m_sessions.end() && it->second == s) return;
    store(s);
}

void VelmorBoard::end(const std::string& id) {
    auto it = m_sessions.find(id);
    if (it == m_sessions.end()) return;
    Session s = it->second;
    // A session that had finished or failed keeps that word in the log line written below; from
    // another status it becomes ended. The ended flag, not the status, moves it to the 30-minute
    // drop time.
    if (s.status != SessionStatus::Finished && s.status != SessionStatus::Failed)
        s.status = SessionStatus::Ended;
    const BoardTime t = now();
    s.asksInTerminal = false;
    s.ended = true;
    s.endedAt = t;
    s.updated = t;
    store(s);
    saveRecord(s);
}

// Without an event an unknown id is ignored, since there is no folder or host to build a row from.
// Turning the wait off returns the session to work only when the terminal is not asking too.
void VelmorBoard::waiting(bool on, const std::string& id, const HookEvent* event) {
    auto it = m_sessions.find(id);
    BoardTime t = now();
    Session s;
    if (it == m_sessions.end()) {
        if (!event) return;
        s = Session::make(id, event->cwd, t);
        s.host = BoardPayload::host(*event);
    } else {
        s = it->second;
    }
    if (on)
        s.status = SessionStatus::Waiting;
    else if (s.status == SessionStatus::Waiting && !s.asksInTerminal)
        s.status = SessionStatus::Working;
    s.updated = t;
    store(s);
    sweep(now());
}

void VelmorBoard::askedInTerminal(const std::string& id, const HookEvent* event) {
    auto it = m_sessions.find(id);
    if (it != m_sessions.end() && it->second.ended) return;
    waiting(true, id, event);
    // Looked up again because waiting may have added the session, or left it unknown when there
    // was no event, and its sweep can erase entries.
    it = m_sessions.find(id);
    if (it == m_sessions.end() || it->second.asksInTerminal) return;
    Session s = it->second;
    s.asksInTerminal = true;
    store(std::move(s));
}

void VelmorBoard::sweep(BoardTime t) {
    // Only sessions whose idle or drop time has come change, so an event costs the same however
    // many sessions the board holds.
    m_lastSweep = t;
    bool changed = false;
    // Each pass takes out the earliest deadline and either drops the session or gives it a later
    // one, so the loop ends. A working session updated at 0 s with no open step turns idle at 900
    // s and is due again at 86400 s; if the sweep comes only after that, it is dropped at once.
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= t) {
        auto it = m_sessions.find(m_deadlines.begin()->second);
        Session& s = it->second;
        unindex(s);
        changed = true;
        if (t >= s.updated + (s.ended ? kDropEnded : kDropOther)) {
            m_sessions.erase(it);
            continue;
        }
        s.status = SessionStatus::Idle;  // a working session whose idle time has come
        index(s);
    }
    if (changed) emit sessionsChanged();
    armSweep(t);
}

void VelmorBoard::armSweep(BoardTime t) {
    if (m_deadlines.empty()) {
        m_timers.cancel(m_sweepTicket);
        m_sweepTicket = 0;
        m_armedDeadline.reset();
        return;
    }
    const BoardTime next = m_deadlines.begin()->first;
    // The pending sweep already fires at or after this deadline: re-arming it on every event would
    // cost a timer per event for the same outcome.
    if (m_sweepTicket && m_armedDeadline == next) return;
    m_timers.cancel(m_sweepTicket);
    auto delay = duration_cast<milliseconds>(next - t);
    // The cast drops fractions, so 0.4 ms becomes 0; minSweepDelay then sets the shortest pause.
    // Deadlines that fall within that pause are handled by the same sweep.
    if (delay < m_options.minSweepDelay) delay = m_options.minSweepDelay;
    m_armedDeadline = next;
    m_armedFire = t + delay;
    m_sweepTicket = m_timers.callAfter(duration<double>(delay).count(), [this] {
        // Cleared before sweep runs, or armSweep could take this spent ticket for a pending one
        // and set no new timer.
        m_sweepTicket = 0;
        m_armedDeadline.reset();
        sweep(now());
    });
}

// Counts from the last sweep rather than from the present: a timer due at 900 s, after a sweep at
// 600 s, gives 300 s.
std::optional<std::chrono::milliseconds> VelmorBoard::pendingSweepDelay() const {
    if (!m_sweepTicket) return std::nullopt;
    auto left = duration_cast<milliseconds>(m_armedFire - m_lastSweep);
    return left < milliseconds(0) ? milliseconds(0) : left;
}

// Fills in only what the event lacks, and only from a stored host with the same bundle id, so a
// session that moved to another application doesn't keep the old one's tty or pid.
std::optional<ClaudeHost> VelmorBoard::hostCarried(const HookEvent& event) const {
    std::optional<ClaudeHost> h = BoardPayload::host(event);
    if (!h) return h;
    auto it = m_sessions.find(event.sessionKey());
    if (it != m_sessions.end() && it->second.host && it->second.host->bundleId == h->bundleId) {
        if (!h->tty) h->tty = it->second.host->tty;
        if (!h->cwd) h->cwd = it->second.host->cwd;
        if (!h->pid) h->pid = it->second.host->pid;
    }
    return h;
}

void VelmorBoard::record(const HookEvent& event) {
    using Name = HookEvent::Name;
    m_heard = true;
    emit heardChanged();
    // A line that names no session, or the end of a turn of a session never seen, would leave a
    // row that no later event can clear.
    if (event.sessionId.empty()) return;
    const std::string& id = event.sessionId;
    const std::string& cwd = event.cwd;
    if ((event.name == Name::Stop || event.name == Name::StopFailure) && !m_sessions.count(id)) return;

    // Tested before the session is looked up, so these notifications neither create a row nor push
    // back a deadline by renewing updated.
    if (event.name == Name::Notification && event.notificationType.rfind("agent_", 0) == 0) return;

    if (event.name == Name::SessionEnd) {
        end(id);
        sweep(now());
        return;
    }

    BoardTime t = now();
    auto it = m_sessions.find(id);
    Session s = it != m_sessions.end() ? it->second : Session::make(id, cwd, t);
    s.fromAgentList = false;
    if (!cwd.empty()) s.cwd = cwd;
    const std::string name = event.jobName.value_or("");
    const std::string title = event.title.value_or("");
    // A job name outranks a title and sets named, after which titles from later events no longer
    // replace it. Until then the newest title wins; empty strings count as absent.
    if (!name.empty()) {
        s.title = Graphemes::prefix(name, 120);
        s.named = true;
    } else if (!s.named && !title.empty()) {
        s.title = Graphemes::prefix(title, 120);
    }
    if (auto h = hostCarried(event)) s.host = std::move(h);
    if (auto dir = BoardPayload::configDir(event.transcriptPath)) s.configDir = std::move(dir);
    if (event.permissionMode) s.permissionMode = event.permissionMode;
    s.updated = t;
    if (event.name == Name::UserPromptSubmit) {
        ReplySummarizer::prewarm();
        s.heardTurn = true;
    }
    // Whatever it does next, past its own permission prompt, shows the terminal was answered.
    if (s.asksInTerminal && event.name != Name::Notification && event.name != Name::PermissionRequest) {
        // This is where such a wait ends: busy leaves a waiting session as it is, so without this
        // step the next tool event would not return it to work.
        s.asksInTerminal = false;
        if (s.status == SessionStatus::Waiting) s.status = SessionStatus::Working;
    }
    // Read before apply, because a stop clears personTurn. An agent's own stop raises no notice.
    bool notify = s.personTurn && !event.fromAgent();
    Applied result = apply(event, s, t);
    // The session goes back before anything is announced: an engine that answers at once finds it
    // by id and compares its final line, and would otherwise see the state from before this event.
    store(s);

    if (result.kind == AppliedKind::Failed) {
        saveRecord(s);
        if (notify) showFinished(s, true);
    } else if (result.kind == AppliedKind::Finished) {
        saveRecord(s);
        std::optional<BoardTime> noticeAt;
        if (notify) noticeAt = showFinished(s, false);
        summarize(result.reply, id, s.finalLine, noticeAt);
    }
    sweep(now());
}

namespace {

// A turn event marks the session's last work.
void worked(BoardSession& s, BoardTime t) {
    if (!s.lastWork || *s.lastWork < t) s.lastWork = t;
}

// Working again, unless an agent's event reaches a session at rest or one waits on the person.
void busy(BoardSession& s, bool fromAgent) {
    const bool quiet =
        fromAgent && (s.status == SessionStatus::Finished || s.status == SessionStatus::Failed ||
                      s.status == SessionStatus::Idle || s.status == SessionStatus::Ended);
    if (!quiet && s.status != SessionStatus::Waiting) s.status = SessionStatus::Working;
}

// Requires lastRun to be set. A missing id on either side counts as a match, so a result without
// an id goes to the latest run; two ids that differ reject it.
bool idsMatch(const BoardSession& s, const VelmorBoard::ToolCall& call) {
    return !call.useId || !s.lastRun->toolUseId || *call.useId == *s.lastRun->toolUseId;
}

}  // namespace

VelmorBoard::Applied VelmorBoard::apply(const HookEvent& event, Session& s, BoardTime t) {
    using Name = HookEvent::Name;
    const bool fromAgent = event.fromAgent();
    if (event.name == Name::SessionStart) {
        s.started = t;
        // A session resumed under the same id is alive again.
        s.ended = false;
        if (s.status == SessionStatus::Ended) s.status = SessionStatus::Idle;
        return {};
    }
    if (event.name == Name::UserPromptSubmit) {
        promptSubmitted(s, event.prompt ? std::string_view(*event.prompt) : std::string_view(), fromAgent, t);
        return {};
    }
    if (event.name == Name::Stop) {
        std::string reply = event.lastAssistantMessage.value_or(event.message.value_or(""));
        return stopped(s, std::move(reply), fromAgent, t);
    }
    if (event.name == Name::StopFailure) {
        worked(s, t);
        if (!fromAgent) s.personTurn = false;
        s.activity.ended(t);
        s.status = SessionStatus::Failed;
        s.endedAt = t;
        s.errorLine = BoardPayload::stopFailureLine(event);
        return {AppliedKind::Failed, {}};
    }
    if (event.name != Name::PreToolUse && event.name != Name::PostToolUse &&
        event.name != Name::PostToolUseFailure)
        return {};

    const ToolResponse response = event.toolResponse.value_or(ToolResponse{});
    // useId points into the event and is null when it has none, so the call must not be kept
    // beyond the event's life.
    const ToolCall call{event.tool, event.toolInput, event.toolUseId ? &*event.toolUseId : nullptr};
    if (event.name == Name::PreToolUse) {
        toolStarted(s, call, fromAgent, t);
    } else if (event.name == Name::PostToolUse) {
        const bool bash = event.tool == "Bash";
        // Only Bash hands on its output and its ok flag; other tools arrive here with no text and
        // count as succeeded.
        toolFinished(s, call, bash ? response.text : std::string(), !bash || response.ok, fromAgent, t);
    } else {
        std::string text = response.text;
        if (text.empty()) text = event.error.value_or("");
        toolFailed(s, call, text, fromAgent, t);
    }
    return {};
}

// A person's prompt opens a new turn and wipes what the last one left, including the ended flag.
// An agent's prompt leaves the turn's record alone. Both set Working outright, even over a wait
// that busy would respect.
void VelmorBoard::promptSubmitted(Session& s, std::string_view prompt, bool fromAgent, BoardTime t) {
    worked(s, t);
    if (!fromAgent) {
        s.personTurn = BoardPayload::personPrompt(prompt);
        s.activity.begin(prompt, t);
        s.lastRun.reset();
        s.lastChange.reset();
        s.finalLine.reset();
        s.errorLine.reset();
        s.endedAt.reset();
        s.ended = false;
    }
    s.status = SessionStatus::Working;
}

void VelmorBoard::toolStarted(Session& s, const ToolCall& call, bool fromAgent, BoardTime t) {
    worked(s, t);
    const std::string& tool = call.tool;
    if (tool == "AskUserQuestion") return;
    s.activity.started(tool, BoardPayload::step(tool, call.input), t, fromAgent);
    auto command = BoardPayload::text(call.input, "command");
    if (tool == "Bash" && command && !fromAgent) {
        VelmorSessionRun run;
        run.command = BoardPayload::oneLine(*command, 200);
        if (call.useId) run.toolUseId = *call.useId;
        if (auto about = BoardPayload::text(call.input, "description")) {
            std::string line = BoardPayload::oneLine(*about, 120);
            if (!line.empty()) run.about = line;
        }
        s.lastRun = std::move(run);
    }
    busy(s, fromAgent);
}

// Gives a path only for these four tools and only when it is absolute: /src/a.cpp is returned,
// src/a.cpp is not. file_path is tried first, then notebook_path.
std::optional<std::string> VelmorBoard::changedFile(const std::string& tool, const Json& input) {
    if (tool != "Write" && tool != "Edit" && tool != "MultiEdit" && tool != "NotebookEdit")
        return std::nullopt;
    auto path = BoardPayload::text(input, "file_path");
    if (!path) path = BoardPayload::text(input, "notebook_path");
    if (!path || path->empty() || (*path)[0] != '/') return std::nullopt;
    return path;
}

void VelmorBoard::toolFinished(Session& s, const ToolCall& call, std::string_view output, bool ok,
                               bool fromAgent, BoardTime t) {
    worked(s, t);
    const std::string& tool = call.tool;
    const Json& input = call.input;
    auto [added, removed] = BoardPayload::lineCounts(tool, input);
    // Must come before the notes below: note looks for the newest step already done, and finished
    // is what closes this one.
    s.activity.finished(tool, added, removed);
    if (auto path = changedFile(tool, input)) {
        s.changedFiles.insert(*path);
        if (auto change = VelmorSessionChange::of(tool, input)) {
            std::vector<std::string> lines;
            for (const auto& l : change->lines) {
                const char* mark = l.kind == VelmorSessionChange::Kind::Added     ? "+ "
                                   : l.kind == VelmorSessionChange::Kind::Removed ? "- "
                                                                                  : "  ";
                lines.push_back(mark + l.text);
            }
            // An agent's edit still goes into changedFiles and the step's detail, but not into
            // lastChange. The step keeps at most 12 lines, lastChange the whole change.
            if (!fromAgent) s.lastChange = *change;
            s.activity.note(tool, lines);
        }
    }
    if (tool == "Bash") {
        std::vector<std::string> tail = VelmorSessionRun::tail(output);
        s.activity.note(tool, tail);
        // An older command's result must not land on a newer run: with run b stored, a result for
        // a fails the match and only a step gets its tail.
        if (!fromAgent && s.lastRun && idsMatch(s, call)) {
            s.lastRun->output = tail;
            s.lastRun->ok = ok;
        }
    }
    busy(s, fromAgent);
}

void VelmorBoard::toolFailed(Session& s, const ToolCall& call, std::string_view output, bool fromAgent,
                             BoardTime t) {
    worked(s, t);
    s.activity.failed(call.tool, fromAgent);
    std::vector<std::string> tail = VelmorSessionRun::tail(output);
    s.activity.note(call.tool, tail);
    if (call.tool == "Bash" && !fromAgent && s.lastRun && idsMatch(s, call)) {
        s.lastRun->output = tail;
        s.lastRun->ok = false;
    }
}

VelmorBoard::Applied VelmorBoard::stopped(Session& s, std::string reply, bool fromAgent, BoardTime t) {
    worked(s, t);
    // An agent's stop leaves personTurn set, so the stop of the person's own turn can still raise
    // a notice.
    if (!fromAgent) s.personTurn = false;
    s.activity.ended(t);
    s.status = SessionStatus::Finished;
    s.endedAt = t;
    if (auto lead = ReplySummarizer::lead(reply))
        s.finalLine = lead;
    else
        s.finalLine = BoardPayload::firstLine(reply);
    return {AppliedKind::Finished, std::move(reply)};
}

// The time returned doubles as the notice's identity: the timer, dismissFinished and the summary
// all compare it, so each acts only on the notice it was made for.
BoardTime VelmorBoard::showFinished(const Session& s, bool failed) {
    BoardFinished f;
    f.sessionId = s.id;
    f.name = s.displayName();
    f.host = s.host;
    f.line = failed ? s.errorLine : s.finalLine;
    f.failed = failed;
    f.at = now();
    // Two notices raised within one clock tick must still differ.
    if (m_finished && f.at <= m_finished->at) f.at = m_finished->at + BoardTime::duration(1);
    BoardTime at = f.at;
    m_finished = std::move(f);
    m_noticeHeld = false;
    emit finishedChanged();
    armNotice(m_options.noticeLife, at);
    return at;
}

void VelmorBoard::armNotice(std::chrono::milliseconds delay, BoardTime at) {
    // Only the notice on show has a timer: an earlier one's would find it replaced and do nothing,
    // and a burst of finished turns would leave a timer behind for each.
    m_timers.cancel(m_noticeTicket);
    m_noticeTicket = m_timers.callAfter(duration<double>(delay).count(), [this, at] {
        m_noticeTicket = 0;
        noticeTimeUp(at);
    });
}

void VelmorBoard::noticeTimeUp(BoardTime at) {
    if (!m_finished || m_finished->at != at) return;
    // A held notice is not dropped but looked at again after noticeRecheck, and so on until it is
    // let go.
    if (m_noticeHeld) {
        armNotice(m_options.noticeRecheck, at);
        return;
    }
    m_finished.reset();
    m_noticeHeld = false;
    emit finishedChanged();
}

// A time from a notice already replaced does nothing. The dismissed notice's timer is left to run,
// since it will find no notice with its time.
void VelmorBoard::dismissFinished(BoardTime at) {
    if (!m_finished || m_finished->at != at) return;
    m_finished.reset();
    m_noticeHeld = false;
    emit finishedChanged();
}

void VelmorBoard::summarize(const std::string& reply, const std::string& id,
                            const std::optional<std::string>& shown, std::optional<BoardTime> noticeAt) {
    const SummaryEngine& engine = m_options.summaryEngine;
    bool longEnough = Graphemes::count(BoardText::trimmed(reply, true)) >= ReplySummarizer::kShortestReply;
    if (!longEnough) return;
    if (ReplySummarizer::lead(reply)) return;  // already the session's final line
    if (!engine) return;

    // The answer lands only while the turn it was made for is still the session's latest, only in
    // the notice raised for that turn, and only within the time limit.
    auto settled = std::make_shared<bool>(false);
    std::weak_ptr<bool> alive = m_alive;
    // This timer holds only the shared flag and not the board, so it needs no cancelling. Once it
    // fires, a late answer is ignored; the first answer sets the same flag, which turns a second
    // one away.
    m_timers.callAfter(duration<double>(m_options.summaryTimeLimit).count(), [settled] { *settled = true; });
    engine(reply, [this, alive, settled, id, shown, noticeAt](std::optional<std::string> summary) {
        auto a = alive.lock();
        if (!a || !*a || *settled) return;
        *settled = true;
        if (!summary || summary->empty()) return;
        auto it = m_sessions.find(id);
        if (it == m_sessions.end() || it->second.status != SessionStatus::Finished ||
            it->second.finalLine != shown)
            return;
        Session s = it->second;
        s.finalLine = *summary;
        store(s);
        // noticeAt is empty when no notice was raised, as for an agent's stop; the session's line
        // is still updated then.
        if (m_finished && noticeAt && m_finished->at == *noticeAt && m_finished->sessionId == id) {
            m_finished->line = *summary;
            emit finishedChanged();
        }
        // The summary is the AI's words about the user's work: log its size, not its text.
        appendAppLog("Board: summary for " + first8(id) + " (" + std::to_string(Graphemes::count(*summary)) +
                     " characters)");
    });
}

void VelmorBoard::showNote(const std::string& text) {
    m_note = text;
    emit noteChanged();
    later(m_options.noteLife, [this, text] {
        if (m_note && *m_note == text) {
            m_note.reset();
            emit noteChanged();
        }
    });
}

// With the name api and a host called Shell this gives "api · Shell finished"; a background host
// that failed gives "api · background stopped on an error".
std::string VelmorBoard::speaker(const std::string& name, const std::optional<ClaudeHost>& host,
                                 bool failed) {
    std::string out = name;
    if (host) out += host->isBackground() ? " \u00b7 background" : " \u00b7 " + host->name;
    out += failed ? " stopped on an error" : " finished";
    return out;
}

// A session without a folder is accepted by append but writes nothing, so line stays empty and
// recordSaved isn't emitted. A failed write is only logged; the session on the board is
// unaffected.
void VelmorBoard::saveRecord(const Session& s) {
    std::string line;
    if (Status st = m_log.append(s, now(), &line); !st) {
        appendAppLog("Board: could not save terminal record");
        return;
    }
    if (!line.empty()) emit recordSaved(line);
}

}  // namespace velmor
