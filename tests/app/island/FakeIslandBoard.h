/*
 * Lets a test play both sides of the island: the board it reads from and the window it steers. A
 * test fills the board's public fields and publishes them, and the commands that come back are
 * noted as text in the order they arrive. Those commands mostly leave the state alone, so a
 * decided approval stays until the test clears it. The window keeps flags, geometry and the last
 * timer settings without opening anything or running a timer.
 */
#pragma once
// An in-memory board and window for the island's tests: fields set directly, answers recorded.

#include <QPointF>
#include <QRectF>
#include <chrono>
#include <string>
#include <vector>

#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/IslandWindowPort.h"

namespace velmor::test {

// Counts from the clock's epoch, so tests can name fixed moments and compare them exactly.
inline BoardTime atSecond(long seconds) {
    return BoardTime{std::chrono::seconds(seconds)};
}
// A moment far ahead of the wall clock: a notice raised then waits out its whole time-up.
inline const BoardTime kAheadOfTheWall = atSecond(4'000'000'000);

// Setting a field announces nothing by itself. Listeners hear of it through publish(), or through
// the approval helpers that call it.
class FakeIslandBoard : public IslandBoard {
public:
    std::optional<BoardApproval> approvalValue;
    std::optional<BoardQuestion> questionValue;
    std::optional<BoardFinished> finishedValue;
    std::optional<std::string> noteValue;
    std::vector<IslandHelperCard> cardList;
    int needs = 0;
    bool isWorking = false;
    bool hasHeard = false;
    bool held = false;
    std::vector<IslandSessionRow> sessions;
    std::optional<IslandNoticeSession> session;
    std::vector<std::string> calls;
    // Holds the picks of the latest answer only; earlier ones are overwritten.
    std::vector<std::vector<std::string>> lastPicks;

    std::optional<BoardApproval> approval() const override { return approvalValue; }
    std::optional<BoardQuestion> question() const override { return questionValue; }
    std::optional<BoardFinished> finished() const override { return finishedValue; }
    std::optional<std::string> note() const override { return noteValue; }
    std::vector<IslandHelperCard> cards() const override { return cardList; }
    int needsCount() const override { return needs; }
    bool working() const override { return isWorking; }
    bool heard() const override { return hasHeard; }
    std::vector<IslandSessionRow> orderedSessions() const override { return sessions; }
    // Gives the same session whatever id is asked for, so a test sets the one it needs.
    std::optional<IslandNoticeSession> noticeSession(const std::string&) const override { return session; }
    bool noticeHeld() const override { return held; }
    void setNoticeHeld(bool h) override { held = h; }
    // Notes the answer's text and the id with a space between, without checking the id against
    // approvalValue.
    void decide(HookAnswer answer, const std::string& id) override {
        calls.push_back(std::string(hookAnswerText(answer)) + " " + id);
    }
    void answer(const std::vector<std::vector<std::string>>& picks) override {
        lastPicks = picks;
        calls.push_back("answer");
    }
    void closeQuestion() override { calls.push_back("closeQuestion"); }
    void answerHelperCard(const std::string& card, CardChoice choice) override {
        calls.push_back("helper " + card + " " + std::string(cardChoiceName(choice)));
    }
    void dismissFinished(BoardTime at) override {
        // The call is noted even when the moment does not match. Only a matching moment clears the
        // notice and emits cardsChanged; `changed` is not sent.
        calls.push_back("dismiss");
        if (finishedValue && finishedValue->at == at) {
            finishedValue.reset();
            emit cardsChanged();
        }
    }
    void takeMeTo(const std::string& id) override { calls.push_back("takeMeTo " + id); }
    void activateHost(const ClaudeHost& host) override { calls.push_back("activate " + host.name); }

    // Publishes a change the way the board does.
    void publish() {
        emit cardsChanged();
        emit changed();
    }
    // Sets needs to the same number as waiting, so the two agree without further work. The other
    // fields, such as a question, stay as they were.
    void setApproval(std::string id, int waiting = 1) {
        BoardApproval a;
        a.id = std::move(id);
        a.tool = "Bash";
        a.detail = "ls -la";
        a.folder = "proj";
        a.waiting = waiting;
        approvalValue = a;
        needs = waiting;
        publish();
    }
    void clearApproval() {
        approvalValue.reset();
        // Drops to zero even if a question is still set, so a test with both has to set needs
        // again.
        needs = 0;
        publish();
    }
};

class FakeIslandWindow : public IslandWindowPort {
public:
    bool window = true;
    // Starts far outside the frame below, which spans 520 to 1400 across and 0 to 620 down.
    QPointF cursor{5000, 5000};
    QRectF frame{520, 0, 880, 620};
    bool ignores = true;
    bool shown = true;
    bool key = false;
    bool cancelTaken = false;
    // Zero stands for a stopped timer.
    double timerInterval = 0;
    bool movesMatter = false;
    // Grows with each start and is not lowered by a stop, so a test can tell a restart from a
    // timer left running.
    int timerStarts = 0;
    int fronts = 0;  // times brought to the top
    std::vector<QPointF> follows;

    bool hasWindow() const override { return window; }
    QPointF cursorPos() const override { return cursor; }
    QRectF panelFrame() const override { return frame; }
    bool ignoresMouse() const override { return ignores; }
    void setIgnoresMouse(bool ignore) override { ignores = ignore; }
    void orderOut() override { shown = false; }
    void orderFront() override {
        shown = true;
        ++fronts;
    }
    void makeKey() override { key = true; }
    void resignKey() override { key = false; }
    bool isKey() const override { return key; }
    // Answers with whatever the test put in cancelTaken.
    bool offerCancel() override { return cancelTaken; }
    void startPollTimer(double interval, bool matter) override {
        timerInterval = interval;
        movesMatter = matter;
        ++timerStarts;
    }
    void stopPollTimer() override {
        timerInterval = 0;
        movesMatter = false;
    }
    void followMouse(const QPointF& p) override { follows.push_back(p); }

    // A point inside the island rectangle (the island hangs from the top centre of the panel).
    QPointF islandCentre(double islandHeight = 16) const {
        // With the default frame this gives x = 520 + 880 / 2 = 960 and y = 0 + 16 = 16.
        return {frame.center().x(), frame.top() + islandHeight};
    }
};

}  // namespace velmor::test
