/*
 * Holds at most one approval and answers the rest of the board's interface with fixed, empty
 * values, so a benchmark controls what the island has to show. A caller passes an approval to
 * set(), which stores it and then signals; a reader then gets it back through approval() and
 * needsCount().
 */
#pragma once
// A minimal in-memory board for the island's benchmarks.

#include "Velmor/island/IslandBoard.h"

namespace velmor::bench {

class IslandBenchBoard : public IslandBoard {
public:
    // Assigning this directly emits no signal; go through set() when listeners must hear of the
    // change.
    std::optional<BoardApproval> value;

    std::optional<BoardApproval> approval() const override { return value; }
    std::optional<BoardQuestion> question() const override { return std::nullopt; }
    std::optional<BoardFinished> finished() const override { return std::nullopt; }
    std::optional<std::string> note() const override { return std::nullopt; }
    std::vector<IslandHelperCard> cards() const override { return {}; }
    int needsCount() const override { return value ? 1 : 0; }
    bool working() const override { return false; }
    bool heard() const override { return true; }
    std::vector<IslandSessionRow> orderedSessions() const override { return {}; }
    std::optional<IslandNoticeSession> noticeSession(const std::string&) const override {
        return std::nullopt;
    }
    bool noticeHeld() const override { return false; }
    void setNoticeHeld(bool) override {}
    // Deciding leaves the approval in place: it stays until set(std::nullopt) clears it.
    void decide(HookAnswer, const std::string&) override {}
    void answer(const std::vector<std::vector<std::string>>&) override {}
    void closeQuestion() override {}
    void answerHelperCard(const std::string&, CardChoice) override {}
    void dismissFinished(BoardTime) override {}
    void takeMeTo(const std::string&) override {}
    void activateHost(const ClaudeHost&) override {}

    void set(std::optional<BoardApproval> approval) {
        // Stored before the signals, so a directly connected slot that calls approval() already
        // reads the new state.
        value = std::move(approval);
        emit cardsChanged();
        emit changed();
    }
};

}  // namespace velmor::bench
