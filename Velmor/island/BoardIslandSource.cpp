#include "Velmor/island/BoardIslandSource.h"

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/hookserver/VelmorHook.h"
#include "Velmor/link/CardWords.h"
#include "shared/cards/CardFacts.h"

namespace velmor {

namespace {

std::optional<double> secondsOf(const std::optional<BoardTime>& t) {
    if (!t) return std::nullopt;
    return unixSeconds(*t);
}

}  // namespace

BoardIslandSource::BoardIslandSource(Deps deps, QObject* parent)
    : IslandBoard(parent),
      m_board(deps.board),
      m_hook(deps.hook),
      m_helperAnswer(std::move(deps.helperAnswer)),
      m_activate(std::move(deps.activate)),
      m_takeMeTo(std::move(deps.takeMeTo)),
      m_hookOn(std::move(deps.hookOn)) {
    // The island's two signals, each gathered per turn of the event loop: the cards' changes and
    // every change at all. A burst of hook events then makes the island's cards and rows once per
    // turn, for what it shows at the end of the turn, instead of once per event.
    for (auto signal : {&VelmorBoard::approvalChanged, &VelmorBoard::questionChanged,
                        &VelmorBoard::cardsChanged, &VelmorBoard::finishedChanged, &VelmorBoard::noteChanged})
        connect(&m_board, signal, this, [this] { publishSoon(true); });
    connect(&m_board, &VelmorBoard::sessionsChanged, this, [this] { publishSoon(false); });
    connect(&m_board, &VelmorBoard::heardChanged, this, [this] { publishSoon(false); });
}

void BoardIslandSource::publishSoon(bool cards) {
    m_cardsPending = m_cardsPending || cards;
    if (m_publishPending) return;
    m_publishPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            const bool cardsToo = m_cardsPending;
            m_publishPending = false;
            m_cardsPending = false;
            if (cardsToo) emit cardsChanged();
            emit changed();
        },
        Qt::QueuedConnection);
}

std::optional<BoardApproval> BoardIslandSource::approval() const {
    std::optional<BoardApproval> a = m_board.approval();
    // A question waiting behind the approvals counts among them: the card is all the person sees.
    if (a && m_board.question()) ++a->waiting;
    return a;
}

std::optional<BoardQuestion> BoardIslandSource::question() const {
    return m_board.question();
}

std::optional<BoardFinished> BoardIslandSource::finished() const {
    return m_board.finished();
}

std::optional<std::string> BoardIslandSource::note() const {
    return m_board.note();
}

std::vector<IslandHelperCard> BoardIslandSource::cards() const {
    std::vector<IslandHelperCard> out;
    for (const BoardCard& card : m_board.cards()) {
        IslandHelperCard shown{card.id, "Velmor asks", {}, {}};
        const CardFacts& facts = card.facts;
        shown.title = CardWords::title(facts);
        shown.detail = facts.detail;
        for (CardChoice choice : facts.choices)
            shown.choices.push_back({choice, CardWords::button(choice, facts)});
        if (!facts.choices.empty()) shown.facts = facts;
        // A card without choices still counts and can be refused.
        if (shown.choices.empty()) shown.choices.push_back({CardChoice::No, "Don't Allow"});
        out.push_back(std::move(shown));
    }
    return out;
}

int BoardIslandSource::needsCount() const {
    return m_board.needsCount();
}
bool BoardIslandSource::working() const {
    return m_board.working();
}
bool BoardIslandSource::heard() const {
    return m_board.heard() || (m_hookOn && m_hookOn());
}

namespace {

IslandSessionRow rowOf(const BoardSession& s) {
    IslandSessionRow row;
    row.id = s.id;
    // Rows name a session by its title or folder, so two projects can be told apart.
    row.name = s.name();
    row.status = s.status;
    if (s.status == SessionStatus::Finished || s.status == SessionStatus::Failed)
        row.headline = VelmorBoard::speaker(s.name(), s.host, s.status == SessionStatus::Failed);
    row.finalLine = s.finalLine;
    row.errorLine = s.errorLine;
    row.ended = s.ended;
    row.decidesForItself = s.decidesForItself();
    return row;
}

}  // namespace

std::vector<IslandSessionRow> BoardIslandSource::orderedSessions() const {
    std::vector<IslandSessionRow> out;
    for (const BoardSession& s : m_board.ordered()) out.push_back(rowOf(s));
    return out;
}

std::vector<IslandSessionRow> BoardIslandSource::newestLiveSessions(std::size_t limit) const {
    std::vector<IslandSessionRow> out;
    for (const BoardSession& s : m_board.newestLive(limit)) out.push_back(rowOf(s));
    return out;
}

std::optional<IslandNoticeSession> BoardIslandSource::noticeSession(const std::string& sessionId) const {
    auto it = m_board.sessions().find(sessionId);
    if (it == m_board.sessions().end()) return std::nullopt;
    const BoardSession& s = it->second;
    return IslandNoticeSession{s.displayName(),
                               s.resultLine(),
                               s.changedWords(),
                               s.host,
                               int(s.activity.stepCount),
                               secondsOf(s.activity.turnStarted),
                               secondsOf(s.activity.turnEnded)};
}

bool BoardIslandSource::noticeHeld() const {
    return m_board.noticeHeld();
}
void BoardIslandSource::setNoticeHeld(bool held) {
    m_board.setNoticeHeld(held);
}

void BoardIslandSource::decide(HookAnswer answer, const std::string& approvalId) {
    m_hook.decide(answer, approvalId);
}

void BoardIslandSource::answer(const std::vector<std::vector<std::string>>& picks) {
    m_hook.answer(picks);
}

void BoardIslandSource::closeQuestion() {
    m_hook.closeQuestion(std::nullopt);
}

void BoardIslandSource::answerHelperCard(const std::string& cardId, CardChoice choice) {
    if (!m_helperAnswer) return;
    m_helperAnswer(cardId, choice);
}

void BoardIslandSource::dismissFinished(BoardTime at) {
    m_board.dismissFinished(at);
}

void BoardIslandSource::takeMeTo(const std::string& sessionId) {
    if (m_takeMeTo) {
        m_takeMeTo(sessionId);
        return;
    }
    auto it = m_board.sessions().find(sessionId);
    if (it != m_board.sessions().end() && it->second.host) return bringForward(*it->second.host);
    // Nothing to bring forward: say so, rather than let the card go without a word.
    m_board.showNote(kNoTerminalNote);
}

void BoardIslandSource::activateHost(const ClaudeHost& host) {
    // Only a host the board still holds is brought forward, with the board's own window facts.
    auto same = [&](const std::optional<ClaudeHost>& h) {
        return h && h->bundleId == host.bundleId && h->name == host.name;
    };
    if (const auto& a = m_board.approval(); a && same(a->host)) return bringForward(*a->host);
    if (const auto& q = m_board.question(); q && same(q->host)) return bringForward(*q->host);
    if (const auto& f = m_board.finished(); f && same(f->host)) return bringForward(*f->host);
    for (const BoardSession& s : m_board.ordered())
        if (same(s.host)) return bringForward(*s.host);
}

void BoardIslandSource::bringForward(const ClaudeHost& host) const {
    if (m_activate) m_activate(host);
}

}  // namespace velmor
