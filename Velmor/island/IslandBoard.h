#pragma once
// What the island reads of the sessions board and the answers it sends back. The board's owner
// implements this over VelmorBoard and the hook server; tests hand in a fake. Main thread only.
//
// `cardsChanged` must be emitted after every change of the approval, question, finished notice,
// note or helper cards; `changed` after any change of the board at all (sessions, needs, working).
// Changes made within one turn of the event loop may be announced once, after the last of them.

#include <QObject>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/island/IslandBoardRecords.h"
#include "shared/hook/HookAnswer.h"

namespace velmor {

class IslandBoard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The head of the queue; `waiting` also counts an open question behind it.
    virtual std::optional<BoardApproval> approval() const = 0;
    virtual std::optional<BoardQuestion> question() const = 0;
    virtual std::optional<BoardFinished> finished() const = 0;
    virtual std::optional<std::string> note() const = 0;
    virtual std::vector<IslandHelperCard> cards() const = 0;
    // Waiting approvals + 1 for an open question + helper cards.
    virtual int needsCount() const = 0;
    // A session is working and not ended.
    virtual bool working() const = 0;
    // The board has heard from the hook since launch.
    virtual bool heard() const = 0;
    // Live sessions, most recent work first.
    virtual std::vector<IslandSessionRow> orderedSessions() const = 0;
    // The first `limit` of those that have not ended: what the home view shows. A board that can
    // answer without going through every session overrides it.
    virtual std::vector<IslandSessionRow> newestLiveSessions(std::size_t limit) const {
        std::vector<IslandSessionRow> out;
        for (IslandSessionRow& row : orderedSessions()) {
            if (out.size() == limit) break;
            if (!row.ended) out.push_back(std::move(row));
        }
        return out;
    }
    virtual std::optional<IslandNoticeSession> noticeSession(const std::string& sessionId) const = 0;

    // The pointer rests on the finished card: the board's own time-up waits.
    virtual bool noticeHeld() const = 0;
    virtual void setNoticeHeld(bool held) = 0;

    // The person's answer to the approval with this id.
    virtual void decide(HookAnswer answer, const std::string& approvalId) = 0;
    // One list of picked labels per question.
    virtual void answer(const std::vector<std::vector<std::string>>& picks) = 0;
    // Closes the question without a reply, so Claude Code asks in its terminal.
    virtual void closeQuestion() = 0;
    virtual void answerHelperCard(const std::string& cardId, CardChoice choice) = 0;
    // Drops the notice only while it is still the one raised at `at`.
    virtual void dismissFinished(BoardTime at) = 0;
    virtual void takeMeTo(const std::string& sessionId) = 0;
    // Brings the terminal or editor of a host forward.
    virtual void activateHost(const ClaudeHost& host) = 0;

    // An approval, a question or a helper card waits.
    bool holdsCard() const { return approval().has_value() || question().has_value() || !cards().empty(); }

signals:
    void cardsChanged();
    void changed();
};

}  // namespace velmor
