/*
 * Builds up the answer being shown while the agent works. Streamed words gather in m_unapplied and
 * reach the reply through applyStreamed; most other events copy m_live, edit the copy and hand it
 * to set, which drops leftovers when the reply id changes. The open step and the helper's cards
 * are held beside the reply, as together they decide the status line.
 */
#include "Velmor/chat/VelmorThreadLive.h"

#include <utility>

#include "shared/text/UnicodeText.h"

namespace velmor {

namespace {

// Counts graphemes, so a cut does not split a character. The ellipsis uses one place: with a limit
// of 60, 61 graphemes become 59 and the ellipsis.
std::string cut(const std::string& t, int64_t limit) {
    if (text::graphemeCount(t) <= limit) return t;
    return text::graphemePrefix(t, limit - 1) + "\u2026";
}

}  // namespace

VelmorThreadLive::VelmorThreadLive(Deps deps) : m_deps(std::move(deps)) {}

VelmorThreadLive::~VelmorThreadLive() {
    *m_alive = false;
}

void VelmorThreadLive::set(std::optional<VelmorLive> live) {
    const auto oldID = m_live && m_live->reply ? std::optional<std::string>(m_live->reply->id) : std::nullopt;
    const auto newID = live && live->reply ? std::optional<std::string>(live->reply->id) : std::nullopt;
    m_live = std::move(live);
    // Edits that keep the reply id keep the waiting words and the open step. Without the reset on
    // a new id, the old answer's last words would be added to the new one.
    if (oldID != newID) {
        m_unapplied.clear();
        m_openStep.reset();
    }
    m_deps.changed();
}

void VelmorThreadLive::text(const ChatEventRecord& e) {
    if (!e.text) return;
    if (m_live && m_live->status) {
        auto live = *m_live;
        live.status.reset();
        m_live = std::move(live);
        m_deps.changed();
    }
    m_unapplied += *e.text;
    // m_appliedAt starts far in the past, so the first words show at once. Words coming 0.02
    // seconds after a batch wait the other 0.03, and more arriving meanwhile join them behind the
    // same timer.
    const double wait = kBatchSeconds - (m_deps.clock->now() - m_appliedAt);
    if (wait <= 0) {
        applyStreamed();
    } else if (!m_applyQueued) {
        m_applyQueued = true;
        std::weak_ptr<bool> alive = m_alive;
        m_deps.clock->callAfter(wait, [this, alive] {
            if (!alive.expired()) applyStreamed();
        });
    }
}

void VelmorThreadLive::thinking(const ChatEventRecord& e) {
    if (!e.text || e.text->empty() || !m_live) return;
    auto live = *m_live;
    if (live.reply) {
        const std::string current = live.reply->thinking.value_or("");
        // A text has at least as many bytes as graphemes, so short ones skip the slower count. The
        // piece that crosses the limit is added whole; later ones are dropped.
        if (current.size() < kMaxThinking || text::graphemeCount(current) < int64_t(kMaxThinking))
            live.reply->thinking = current + *e.text;
    }
    if (!live.status && (!live.reply || live.reply->text.empty())) live.status = "Thinking\u2026";
    set(std::move(live));
}

void VelmorThreadLive::step(const ChatEventRecord& e) {
    if (!e.step || !m_live) return;
    auto live = *m_live;
    if (live.reply) {
        auto steps = live.reply->steps.value_or(std::vector<VelmorChatStep>{});
        // A step heard twice stops here, before it could become the open step again and bring its
        // status back.
        for (const auto& s : steps) {
            if (s.id == e.step->id) return;
        }
        VelmorChatStep step;
        step.id = e.step->id;
        step.tool = e.step->tool;
        step.kind = toolKindOfStep(e.step->kind.value_or(ChatStepKind::Other));
        step.text = agentStepText(*e.step);
        step.detail = e.step->tool;
        step.started = m_deps.now();
        steps.push_back(std::move(step));
        live.reply->steps = std::move(steps);
    }
    m_openStep = *e.step;
    live.status = stepStatus(*e.step);
    set(std::move(live));
}

void VelmorThreadLive::stepEnd(const ChatEventRecord& e) {
    // Done before the checks below, so the open step closes even when no reply is left. The end of
    // a different step leaves it open.
    if (e.step && m_openStep && m_openStep->id == e.step->id) m_openStep.reset();
    if (!e.step || !m_live || !m_live->reply || !m_live->reply->steps) return;
    auto live = *m_live;
    for (auto& s : *live.reply->steps) {
        if (s.id != e.step->id) continue;
        s.ended = m_deps.now();
        s.failed = e.failed.value_or(false);
        set(std::move(live));
        return;
    }
}

void VelmorThreadLive::handedOver(const std::optional<std::string>& line) {
    // Waiting words go first, or the queued batch would put them back into the emptied reply.
    m_unapplied.clear();
    if (!m_live) return;
    auto live = *m_live;
    if (live.reply) live.reply->text.clear();
    live.status = line;
    set(std::move(live));
}

void VelmorThreadLive::applyStreamed() {
    m_applyQueued = false;
    if (m_unapplied.empty()) return;
    m_appliedAt = m_deps.clock->now();
    // Taken out before set runs, since set calls changed and the words must not be found waiting
    // and applied twice.
    std::string taken = std::move(m_unapplied);
    m_unapplied.clear();
    if (m_live && m_live->reply) {
        auto live = *m_live;
        live.reply->text += taken;
        set(std::move(live));
    }
}

std::string VelmorThreadLive::stepStatus(const ChatStepRecord& step) const {
    // A card about this step's tool asks the person; the step waits on it, not running yet.
    for (const CardFacts& card : m_helperCards) {
        // Cards are matched by tool name, and the first with a detail wins. Line breaks turn into
        // spaces to keep the status on one line.
        if (card.tool == step.tool && !card.detail.empty()) {
            std::string command;
            for (char ch : card.detail) command.push_back(ch == '\n' || ch == '\r' ? ' ' : ch);
            return kWaitingForOK + cut(command, 300);
        }
    }
    return agentStatus(step);
}

void VelmorThreadLive::helperCards(const std::vector<CardFacts>& cards) {
    // Kept even with nothing live, as step reads them later. When the card closes, stepStatus
    // falls back to the plain wording, which takes the waiting line away.
    m_helperCards = cards;
    if (!m_live || !m_openStep) return;
    auto live = *m_live;
    const std::string status = stepStatus(*m_openStep);
    if (live.status == status) return;
    live.status = status;
    set(std::move(live));
}

// With the target "a.txt" a read gives "Read a.txt", with none "Read a file". A step without a
// kind counts as Other.
std::string VelmorThreadLive::agentStepText(const ChatStepRecord& step) {
    const ChatStepKind kind = step.kind.value_or(ChatStepKind::Other);
    const std::string t =
        cut(kind == ChatStepKind::Command ? ChatStepRecord::commandName(step.target) : step.target, 60);
    const bool has = !t.empty();
    switch (kind) {
        case ChatStepKind::Read:
            return has ? "Read " + t : "Read a file";
        case ChatStepKind::Write:
            return has ? "Change " + t : "Change a file";
        case ChatStepKind::Command:
            return has ? "Run " + t : "Run a command";
        case ChatStepKind::Web:
            return has ? "Fetch " + t : "Search the web";
        case ChatStepKind::Search:
            return has ? "Look in " + t : "Look through your files";
        case ChatStepKind::Door:
            return "Look in your notes";
        case ChatStepKind::Server:
            return has ? "Use " + t : "Use an add-on";
        case ChatStepKind::Agent:
            return "Hand a part to a helper";
        case ChatStepKind::Other:
            break;
    }
    return "Another step";
}

// The same cases as agentStepText, worded as under way and cut at 40; a new kind needs its words
// in both.
std::string VelmorThreadLive::agentStatus(const ChatStepRecord& step) {
    const ChatStepKind kind = step.kind.value_or(ChatStepKind::Other);
    const std::string t =
        cut(kind == ChatStepKind::Command ? ChatStepRecord::commandName(step.target) : step.target, 40);
    const bool has = !t.empty();
    const std::string e = "\u2026";
    switch (kind) {
        case ChatStepKind::Read:
            return has ? "Reading " + t + e : "Reading a file" + e;
        case ChatStepKind::Write:
            return has ? "Changing " + t + e : "Changing a file" + e;
        case ChatStepKind::Command:
            return has ? "Running " + t + e : "Running a command" + e;
        case ChatStepKind::Web:
            return has ? "Reading " + t + e : "Searching the web" + e;
        case ChatStepKind::Search:
            return has ? "Searching " + t + e : "Searching your files" + e;
        case ChatStepKind::Door:
            return "Searching your notes" + e;
        case ChatStepKind::Server:
            return has ? "Using " + t + e : "Using an add-on" + e;
        case ChatStepKind::Agent:
            return "Handing a part to a helper" + e;
        case ChatStepKind::Other:
            break;
    }
    return "Working on it" + e;
}

}  // namespace velmor
