#pragma once
// The island's view of the real sessions board: hands on VelmorBoard's records, the island's own
// records made from the board's, and sends the cards' answers to the hook server (approvals, questions) and
// to the helper link (helper cards). Main thread only; the board and the hook server must outlive it.

#include <functional>
#include <string>

#include "Velmor/island/IslandBoard.h"
#include "shared/cards/CardChoice.h"

namespace velmor {

class VelmorBoard;
class VelmorHook;
struct ClaudeHost;

class BoardIslandSource final : public IslandBoard {
    Q_OBJECT
public:
    // Answers a helper card; the application passes the helper link's answer.
    using HelperAnswer = std::function<void(const std::string& cardId, CardChoice choice)>;
    // Brings a host's window forward (ClaudeHost::activate over the application's desktop).
    using Activate = std::function<void(const ClaudeHost& host)>;
    // The note "Take me to it" leaves when the session's terminal is not known.
    static constexpr const char* kNoTerminalNote =
        "Velmor does not know this session's terminal; find it there.";

    struct Deps {
        VelmorBoard& board;
        VelmorHook& hook;
        HelperAnswer helperAnswer;
        Activate activate;
        // Who goes to a session for the finished card; without one the session's host is raised.
        std::function<void(const std::string& sessionId)> takeMeTo;
        // Whether the hook entries are installed: the home then speaks of no session open, not of a
        // hook still to turn on, before the first event of this launch.
        std::function<bool()> hookOn;
    };

    explicit BoardIslandSource(Deps deps, QObject* parent = nullptr);

    std::optional<BoardApproval> approval() const override;
    std::optional<BoardQuestion> question() const override;
    std::optional<BoardFinished> finished() const override;
    std::optional<std::string> note() const override;
    std::vector<IslandHelperCard> cards() const override;
    int needsCount() const override;
    bool working() const override;
    bool heard() const override;
    std::vector<IslandSessionRow> orderedSessions() const override;
    std::vector<IslandSessionRow> newestLiveSessions(std::size_t limit) const override;
    std::optional<IslandNoticeSession> noticeSession(const std::string& sessionId) const override;

    bool noticeHeld() const override;
    void setNoticeHeld(bool held) override;

    void decide(HookAnswer answer, const std::string& approvalId) override;
    void answer(const std::vector<std::vector<std::string>>& picks) override;
    void closeQuestion() override;
    void answerHelperCard(const std::string& cardId, CardChoice choice) override;
    void dismissFinished(BoardTime at) override;
    void takeMeTo(const std::string& sessionId) override;
    void activateHost(const ClaudeHost& host) override;

private:
    void bringForward(const ClaudeHost& host) const;
    // Announces the board's changes on the next turn of the event loop, once however many came
    // before it: `cardsChanged` when a card value changed among them, then `changed`.
    void publishSoon(bool cards);

    VelmorBoard& m_board;
    VelmorHook& m_hook;
    HelperAnswer m_helperAnswer;
    Activate m_activate;
    std::function<void(const std::string&)> m_takeMeTo;
    std::function<bool()> m_hookOn;
    bool m_publishPending = false;
    bool m_cardsPending = false;
};

}  // namespace velmor
