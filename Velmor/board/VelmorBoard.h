#pragma once
// The application's one live record of the user's Claude Code terminal sessions and of everything
// that waits for the person about them. Lives on the main thread; every member is called there.
// Observers follow the change signals; the writers of each value are fixed:
//   sessions        record (hook events), waiting and sweep
//   approval        the hook server only (the head of its queue)
//   question        the hook server only (the open AskUserQuestion)
//   cards           the helper link only (replaced whole, emptied when the link drops)
//   finished, note  the notice operations below
//   heard           record

#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Velmor/board/BoardApproval.h"
#include "Velmor/board/BoardCard.h"
#include "Velmor/board/BoardFinished.h"
#include "Velmor/board/BoardPayload.h"
#include "Velmor/board/BoardQuestion.h"
#include "Velmor/board/BoardRow.h"
#include "Velmor/board/BoardSession.h"
#include "Velmor/board/SessionLog.h"
#include "Velmor/core/Clock.h"
#include "shared/hook/HookEvent.h"

namespace velmor {

class VelmorBoard : public QObject {
    Q_OBJECT
public:
    using Session = BoardSession;
    using Row = BoardRow;
    // Makes one plain sentence of a reply, later; answers nothing when it cannot. The board's
    // default has none (no language model here), so only the lead sentence is used.
    using SummaryEngine =
        std::function<void(const std::string& reply, std::function<void(std::optional<std::string>)> done)>;

    struct Deps {
        std::function<BoardTime()> clock;  // system clock when empty
        // Runs the notice, note, summary and sweep timers; a QtClock of the board's own when null.
        Clock* timers = nullptr;
        std::chrono::milliseconds noticeLife{9000};
        std::chrono::milliseconds noticeRecheck{1500};
        std::chrono::milliseconds noteLife{3000};
        std::chrono::milliseconds minSweepDelay{1000};
        std::string sessionLogPath;  // SessionLog::defaultPath() when empty
        SummaryEngine summaryEngine;
        // A summary that has not come back by then is dropped.
        std::chrono::milliseconds summaryTimeLimit{20000};
    };

    enum class AppliedKind { Nothing, Failed, Finished };
    struct Applied {
        AppliedKind kind = AppliedKind::Nothing;
        std::string reply;
    };

    VelmorBoard();
    explicit VelmorBoard(Deps options, QObject* parent = nullptr);
    ~VelmorBoard() override;

    const std::map<std::string, Session>& sessions() const { return m_sessions; }
    const std::optional<BoardApproval>& approval() const { return m_approval; }
    const std::optional<BoardQuestion>& question() const { return m_question; }
    const std::vector<BoardCard>& cards() const { return m_cards; }
    const std::optional<BoardFinished>& finished() const { return m_finished; }
    const std::optional<std::string>& note() const { return m_note; }
    bool heard() const { return m_heard; }
    bool noticeHeld() const { return m_noticeHeld; }

    void setApproval(std::optional<BoardApproval> approval);
    void setQuestion(std::optional<BoardQuestion> question);
    void setCards(std::vector<BoardCard> cards);
    // Takes every card with this id off the board at once (the person answered it).
    void removeCard(const std::string& id);
    void setNoticeHeld(bool held) { m_noticeHeld = held; }

    std::vector<Session> ordered() const;
    // The first `limit` sessions of `ordered` that have not ended, without copying the rest.
    std::vector<Session> newestLive(std::size_t limit) const;
    int needsCount() const;
    bool working() const;
    bool holdsCard() const;

    // Marks the session waiting on the person or back; `event` makes a session the board has not
    // seen yet.
    void waiting(bool on, const std::string& session, const HookEvent* event);
    // Its Claude Code asks the person in its terminal now (the card went or never came): it waits
    // there until its next event shows it moved on. `event` as for `waiting`.
    void askedInTerminal(const std::string& session, const HookEvent* event);
    // Live sessions that ask in their terminals.
    int askingInTerminal() const { return m_inTerminalCount; }
    void sweep(BoardTime now);
    // A session written from outside the hook events (the runner's agent list), stored as given;
    // published only when anything changed.
    void put(const Session& session);
    // The session has ended (its SessionEnd, or its process is gone): kept as ended, then dropped
    // by the sweep; logged.
    void end(const std::string& id);
    void record(const HookEvent& event);
    static Applied apply(const HookEvent& event, Session& session, BoardTime now);
    // The turn events of `apply`, for callers that hold the fields rather than a hook event (the
    // transcript replay). `apply` calls these.
    struct ToolCall {
        const std::string& tool;
        const nlohmann::json& input;  // an object
        const std::string* useId;     // the tool_use_id, when given
    };
    static void promptSubmitted(Session& session, std::string_view prompt, bool fromAgent, BoardTime now);
    static void toolStarted(Session& session, const ToolCall& call, bool fromAgent, BoardTime now);
    // `output` is the response's text; `ok` whether it succeeded.
    static void toolFinished(Session& session, const ToolCall& call, std::string_view output, bool ok,
                             bool fromAgent, BoardTime now);
    static void toolFailed(Session& session, const ToolCall& call, std::string_view output, bool fromAgent,
                           BoardTime now);
    static Applied stopped(Session& session, std::string reply, bool fromAgent, BoardTime now);
    // The absolute file a finished file tool changed, as the board counts it; none for other tools.
    static std::optional<std::string> changedFile(const std::string& tool, const nlohmann::json& input);
    std::optional<ClaudeHost> hostCarried(const HookEvent& event) const;

    void showNote(const std::string& text);
    void noticeTimeUp(BoardTime at);
    void dismissFinished(BoardTime at);
    static std::string speaker(const std::string& name, const std::optional<ClaudeHost>& host, bool failed);

    BoardTime now() const;
    // The delay of the one pending sweep, for tests.
    std::optional<std::chrono::milliseconds> pendingSweepDelay() const;

signals:
    void sessionsChanged();
    void approvalChanged();
    void questionChanged();
    void cardsChanged();
    void finishedChanged();
    // A line just added to the session log, so its readers keep up without reading the file.
    void recordSaved(const std::string& line);
    void noteChanged();
    void heardChanged();

private:
    // Newest work first; equal times by id.
    struct NewestFirst {
        bool operator()(const std::pair<BoardTime, std::string>& a,
                        const std::pair<BoardTime, std::string>& b) const {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        }
    };
    using WorkIndex = std::set<std::pair<BoardTime, std::string>, NewestFirst>;

    void store(const Session& session);
    void store(Session&& session);
    // Every change of m_sessions goes through these two, which keep the indexes below in step.
    void unindex(const Session& session);
    void index(const Session& session);
    static BoardTime deadline(const Session& session);
    // Cancels, keeps or re-arms the one pending sweep for the earliest deadline.
    void armSweep(BoardTime now);
    BoardTime showFinished(const Session& session, bool failed);
    void armNotice(std::chrono::milliseconds delay, BoardTime at);
    void summarize(const std::string& reply, const std::string& session,
                   const std::optional<std::string>& shown, std::optional<BoardTime> noticeAt);
    void saveRecord(const Session& session);
    // Runs `work` after `delay` on the board's timers while the board lives.
    void later(std::chrono::milliseconds delay, std::function<void()> work);

    Deps m_options;
    SessionLog m_log;
    std::map<std::string, Session> m_sessions;
    std::optional<BoardApproval> m_approval;
    std::optional<BoardQuestion> m_question;
    std::vector<BoardCard> m_cards;
    std::optional<BoardFinished> m_finished;
    std::optional<std::string> m_note;
    bool m_heard = false;
    bool m_noticeHeld = false;
    std::unique_ptr<Clock> m_ownTimers;
    Clock& m_timers;
    Clock::Ticket m_sweepTicket = 0;
    Clock::Ticket m_noticeTicket = 0;  // the timer of the notice on show
    // What the pending sweep was armed for, the time it fires and the last sweep's time.
    std::optional<BoardTime> m_armedDeadline;
    BoardTime m_armedFire{};
    BoardTime m_lastSweep{};
    // The next idle or drop time of every session, earliest first, so that a sweep touches only
    // the sessions whose time has come.
    std::set<std::pair<BoardTime, std::string>> m_deadlines;
    WorkIndex m_byWork;
    WorkIndex m_liveByWork;     // sessions that have not ended
    int m_workingCount = 0;     // working and not ended
    int m_inTerminalCount = 0;  // asking in their terminals and not ended
    // Bumped when the board goes; a late summary checks it before touching anything.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace velmor
