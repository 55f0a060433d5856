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

VelmorBoard::VelmorBoard() : VelmorBoard(Options{}) {}

VelmorBoard::VelmorBoard(Options options, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_log(m_options.sessionLogPath.empty() ? SessionLog::defaultPath() : m_options.sessionLogPath),
      m_ownTimers(m_options.timers ? nullptr : std::make_unique<QtClock>()),
      m_timers(m_options.timers ? *m_options.timers : *m_ownTimers) {}

VelmorBoard::~VelmorBoard() {
    *m_alive = false;
    m_timers.cancel(m_sweepTicket);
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
    for (const auto& [id, s] : m_sessions) out.push_back(s);
    std::stable_sort(out.begin(), out.end(), [](const Session& a, const Session& b) {
        return a.lastWork.value_or(a.updated) > b.lastWork.value_or(b.updated);
    });
    return out;
}

int VelmorBoard::needsCount() const {
    return (m_approval ? m_approval->waiting : 0) + (m_question ? 1 : 0) + int(m_cards.size());
}

bool VelmorBoard::working() const {
    for (const auto& [id, s] : m_sessions)
        if (s.status == SessionStatus::Working && !s.ended) return true;
    return false;
}

bool VelmorBoard::holdsCard() const {
    return m_approval || m_question || !m_cards.empty();
}

void VelmorBoard::store(const Session& s) {
    m_sessions[s.id] = s;
    emit sessionsChanged();
}

void VelmorBoard::put(const Session& s) {
    auto it = m_sessions.find(s.id);
    if (it != m_sessions.end() && it->second == s) return;
    store(s);
}

void VelmorBoard::remove(const std::set<std::string>& ids) {
    bool changed = false;
    for (const auto& id : ids) changed = m_sessions.erase(id) > 0 || changed;
    if (changed) emit sessionsChanged();
}

void VelmorBoard::waiting(bool on, const std::string& id, const Json* payload) {
    auto it = m_sessions.find(id);
    BoardTime t = now();
    Session s;
    if (it == m_sessions.end()) {
        if (!payload) return;
        s = Session::make(id, BoardPayload::text(*payload, "cwd").value_or(""), t);
        s.host = BoardPayload::host(*payload);
    } else {
        s = it->second;
    }
    if (on)
        s.status = SessionStatus::Waiting;
    else if (s.status == SessionStatus::Waiting)
        s.status = SessionStatus::Working;
    s.updated = t;
    store(s);
    sweep(now());
}

void VelmorBoard::sweep(BoardTime t) {
    std::map<std::string, Session> kept;
    std::optional<BoardTime> next;
    auto earlier = [&](BoardTime x) {
        if (!next || x < *next) next = x;
    };
    for (const auto& [id, s0] : m_sessions) {
        BoardTime drop = s0.updated + (s0.ended ? kDropEnded : kDropOther);
        if (t >= drop) continue;
        earlier(drop);
        Session s = s0;
        if (s.status == SessionStatus::Working && !s.ended) {
            bool open =
                !s.activity.steps.empty() && !s.activity.steps.back().done && !s.activity.steps.back().failed;
            BoardTime idle = s.updated + (open ? kIdleAfterOpenStep : kIdleAfter);
            if (t >= idle)
                s.status = SessionStatus::Idle;
            else
                earlier(idle);
        }
        kept.emplace(id, std::move(s));
    }
    if (kept != m_sessions) {
        m_sessions = std::move(kept);
        emit sessionsChanged();
    }
    m_timers.cancel(m_sweepTicket);
    m_sweepTicket = 0;
    m_sweepDelay.reset();
    if (next) {
        auto delay = duration_cast<milliseconds>(*next - t);
        if (delay < m_options.minSweepDelay) delay = m_options.minSweepDelay;
        m_sweepDelay = delay;
        m_sweepTicket = m_timers.callAfter(duration<double>(delay).count(), [this] {
            m_sweepTicket = 0;
            sweep(now());
        });
    }
}

std::optional<std::chrono::milliseconds> VelmorBoard::pendingSweepDelay() const {
    return m_sweepDelay;
}

std::optional<ClaudeHost> VelmorBoard::hostCarried(const Json& payload) const {
    std::optional<ClaudeHost> h = BoardPayload::host(payload);
    if (!h) return h;
    auto it = m_sessions.find(BoardPayload::sessionId(payload));
    if (it != m_sessions.end() && it->second.host && it->second.host->bundleId == h->bundleId) {
        if (!h->tty) h->tty = it->second.host->tty;
        if (!h->cwd) h->cwd = it->second.host->cwd;
        if (!h->pid) h->pid = it->second.host->pid;
    }
    return h;
}

void VelmorBoard::record(const std::string& event, const Json& payload) {
    m_heard = true;
    emit heardChanged();
    // A line that names no session, or the end of a turn of a session never seen, would leave a
    // row that no later event can clear.
    if (BoardPayload::text(payload, "session_id").value_or("").empty()) return;
    const std::string id = BoardPayload::sessionId(payload);
    const std::string cwd = BoardPayload::text(payload, "cwd").value_or("");
    if ((event == "Stop" || event == "StopFailure") && !m_sessions.count(id)) return;

    if (event == "Notification" &&
        BoardPayload::text(payload, "notification_type").value_or("").rfind("agent_", 0) == 0)
        return;

    if (event == "SessionEnd") {
        auto it = m_sessions.find(id);
        if (it != m_sessions.end()) {
            Session s = it->second;
            if (s.status != SessionStatus::Finished && s.status != SessionStatus::Failed)
                s.status = SessionStatus::Ended;
            BoardTime t = now();
            s.ended = true;
            s.endedAt = t;
            s.updated = t;
            store(s);
            saveRecord(s);
        }
        sweep(now());
        return;
    }

    BoardTime t = now();
    auto it = m_sessions.find(id);
    Session s = it != m_sessions.end() ? it->second : Session::make(id, cwd, t);
    s.fromAgentList = false;
    if (!cwd.empty()) s.cwd = cwd;
    std::string name = BoardPayload::text(payload, "velmor_name").value_or("");
    std::string title = BoardPayload::text(payload, "velmor_title").value_or("");
    if (!name.empty()) {
        s.title = Graphemes::prefix(name, 120);
        s.named = true;
    } else if (!s.named && !title.empty()) {
        s.title = Graphemes::prefix(title, 120);
    }
    if (auto h = hostCarried(payload)) s.host = std::move(h);
    if (auto dir = BoardPayload::configDir(BoardPayload::text(payload, "transcript_path")))
        s.configDir = std::move(dir);
    s.updated = t;
    if (event == "UserPromptSubmit") {
        ReplySummarizer::prewarm();
        s.heardTurn = true;
    }
    bool notify = s.personTurn && BoardPayload::text(payload, "agent_id").value_or("").empty();
    Applied result = apply(event, payload, s, t);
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

VelmorBoard::Applied VelmorBoard::apply(const std::string& event, const Json& payload, Session& s,
                                        BoardTime t) {
    const bool fromAgent = !BoardPayload::text(payload, "agent_id").value_or("").empty();
    const bool quiet =
        fromAgent && (s.status == SessionStatus::Finished || s.status == SessionStatus::Failed ||
                      s.status == SessionStatus::Idle || s.status == SessionStatus::Ended);
    const std::string tool = BoardPayload::text(payload, "tool_name").value_or("");
    const Json input = BoardPayload::object(payload, "tool_input");
    if (event == "UserPromptSubmit" || event == "PreToolUse" || event == "PostToolUse" ||
        event == "PostToolUseFailure" || event == "Stop" || event == "StopFailure") {
        if (!s.lastWork || *s.lastWork < t) s.lastWork = t;
    }
    auto busy = [&] {
        if (!quiet && s.status != SessionStatus::Waiting) s.status = SessionStatus::Working;
    };
    auto idsMatch = [&] {
        auto id = BoardPayload::text(payload, "tool_use_id");
        return !id || !s.lastRun->toolUseId || *id == *s.lastRun->toolUseId;
    };
    const Json* response = nullptr;
    if (payload.is_object()) {
        auto r = payload.find("tool_response");
        if (r != payload.end()) response = &*r;
    }

    if (event == "SessionStart") {
        s.started = t;
        // A session resumed under the same id is alive again.
        s.ended = false;
        if (s.status == SessionStatus::Ended) s.status = SessionStatus::Idle;
        return {};
    }
    if (event == "UserPromptSubmit") {
        std::string prompt = BoardPayload::text(payload, "prompt").value_or("");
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
        return {};
    }
    if (event == "PreToolUse") {
        if (tool == "AskUserQuestion") return {};
        s.activity.started(tool, BoardPayload::step(tool, input), t, fromAgent);
        auto command = BoardPayload::text(input, "command");
        if (tool == "Bash" && command && !fromAgent) {
            VelmorSessionRun run;
            run.command = BoardPayload::oneLine(*command, 200);
            run.toolUseId = BoardPayload::text(payload, "tool_use_id");
            if (auto about = BoardPayload::text(input, "description")) {
                std::string line = BoardPayload::oneLine(*about, 120);
                if (!line.empty()) run.about = line;
            }
            s.lastRun = std::move(run);
        }
        busy();
        return {};
    }
    if (event == "PostToolUse") {
        auto [added, removed] = BoardPayload::lineCounts(tool, input);
        s.activity.finished(tool, added, removed);
        if (tool == "Write" || tool == "Edit" || tool == "MultiEdit" || tool == "NotebookEdit") {
            auto path = BoardPayload::text(input, "file_path");
            if (!path) path = BoardPayload::text(input, "notebook_path");
            if (path && !path->empty() && (*path)[0] == '/') {
                s.changedFiles.insert(*path);
                if (auto change = VelmorSessionChange::of(tool, input)) {
                    std::vector<std::string> lines;
                    for (const auto& l : change->lines) {
                        const char* mark = l.kind == VelmorSessionChange::Kind::Added     ? "+ "
                                           : l.kind == VelmorSessionChange::Kind::Removed ? "- "
                                                                                          : "  ";
                        lines.push_back(mark + l.text);
                    }
                    if (!fromAgent) s.lastChange = *change;
                    s.activity.note(tool, lines);
                }
            }
        }
        if (tool == "Bash") {
            std::vector<std::string> tail = VelmorSessionRun::tail(VelmorSessionRun::outputText(response));
            s.activity.note(tool, tail);
            if (!fromAgent && s.lastRun && idsMatch()) {
                s.lastRun->output = tail;
                s.lastRun->ok = VelmorSessionRun::succeeded(response);
            }
        }
        busy();
        return {};
    }
    if (event == "PostToolUseFailure") {
        s.activity.failed(tool, fromAgent);
        std::string text = VelmorSessionRun::outputText(response);
        if (text.empty()) text = BoardPayload::text(payload, "error").value_or("");
        std::vector<std::string> tail = VelmorSessionRun::tail(text);
        s.activity.note(tool, tail);
        if (tool == "Bash" && !fromAgent && s.lastRun && idsMatch()) {
            s.lastRun->output = tail;
            s.lastRun->ok = false;
        }
        return {};
    }
    if (event == "Stop") {
        if (!fromAgent) s.personTurn = false;
        std::string reply = BoardPayload::text(payload, "last_assistant_message")
                                .value_or(BoardPayload::text(payload, "message").value_or(""));
        s.activity.ended(t);
        s.status = SessionStatus::Finished;
        s.endedAt = t;
        if (auto lead = ReplySummarizer::lead(reply))
            s.finalLine = lead;
        else
            s.finalLine = BoardPayload::firstLine(reply);
        return {AppliedKind::Finished, reply};
    }
    if (event == "StopFailure") {
        if (!fromAgent) s.personTurn = false;
        s.activity.ended(t);
        s.status = SessionStatus::Failed;
        s.endedAt = t;
        s.errorLine = BoardPayload::stopFailureLine(payload);
        return {AppliedKind::Failed, {}};
    }
    return {};
}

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
    later(m_options.noticeLife, [this, at] { noticeTimeUp(at); });
    return at;
}

void VelmorBoard::noticeTimeUp(BoardTime at) {
    if (!m_finished || m_finished->at != at) return;
    if (m_noticeHeld) {
        later(m_options.noticeRecheck, [this, at] { noticeTimeUp(at); });
        return;
    }
    m_finished.reset();
    m_noticeHeld = false;
    emit finishedChanged();
}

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

std::string VelmorBoard::speaker(const std::string& name, const std::optional<ClaudeHost>& host,
                                 bool failed) {
    std::string out = name;
    if (host) out += host->isBackground() ? " \u00b7 background" : " \u00b7 " + host->name;
    out += failed ? " stopped on an error" : " finished";
    return out;
}

void VelmorBoard::saveRecord(const Session& s) {
    if (Status st = m_log.append(s, now()); !st) appendAppLog("Board: could not save terminal record");
}

}  // namespace velmor
