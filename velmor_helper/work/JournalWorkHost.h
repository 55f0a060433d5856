#pragma once
// The helper's background work host: plans where a piece may run (its project folder, or a private
// git copy when other work runs there), records it in the work journal, opens its acting session
// through the chat host, follows the session to its report, lists the pieces, hands a piece over
// to the person's terminal and stops everything when the link closes.
//
// An actor: every operation runs on one thread of its own, one at a time, though an operation
// that awaits (a session's start or stop, git work) lets others run meanwhile; the later checks
// decide. Git work runs on a pool beside it. Refusals the person must read are Status::denied with
// the sentence; journal failures are other statuses.

#include <asio/thread_pool.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "shared/agent/AgentSession.h"
#include "shared/work/WorkItem.h"
#include "shared/work/WorkListWire.h"
#include "shared/work/WorkPlanWire.h"
#include "shared/work/WorkStartWire.h"
#include "velmor_helper/services/WorkHost.h"
#include "velmor_helper/work/WorkCopy.h"
#include "velmor_helper/work/WorkJournal.h"

namespace velmor {

class JournalWorkHost final : public WorkHost, public std::enable_shared_from_this<JournalWorkHost> {
public:
    // Opens the acting session of a piece: id, working folder, own folder, the start record, and
    // the piece's session to take up again, if any.
    using Launch = std::function<asio::awaitable<Result<std::shared_ptr<AgentSession>>>(
        const std::string& id, const std::string& folder, const std::string& own, const WorkStartWire& start,
        const std::optional<std::string>& resume)>;
    using Rule =
        std::function<std::optional<std::string>(const std::string&, const std::vector<std::string>&)>;

    // Looks for something planted in a piece's copy (WorkCopy::planted): the copy, the piece's own
    // folder, the folders above, the prints made with the copy, and when to give up.
    using Planted = std::function<std::optional<std::string>(
        const std::string& copy, const std::string& own, const std::vector<std::string>& above,
        const std::optional<std::string>& config, const std::optional<std::string>& loaded,
        WorkCopy::Until until, bool* late)>;

    struct Setup {
        std::string folder;  // the journal's folder
        std::string root;    // every piece's own folder lies below it
        std::string home;
        Rule rule;
        Launch launch;
        std::function<void()> changed;
        std::function<double()> now;  // seconds since 2001; the system clock when not given
        WorkJournal::FileCalls files;
        Planted planted;  // WorkCopy::planted when not given
    };

    // The refusal sentences.
    static constexpr const char* kChanged =
        "Things changed since the card was shown. Look at it again, then Start.";
    static constexpr const char* kOneAtATime =
        "Other work runs in this folder, and Velmor cannot make a copy of it here (a copy needs git, and a "
        "project folder with a commit and its own git folder). One piece of work runs at a time here. Start "
        "this "
        "one when the other ends.";
    static constexpr const char* kAlreadyStarted = "That piece of work was started already.";
    static constexpr const char* kNotWorking =
        "That piece of work is not running, so there is nothing to take over.";
    static constexpr const char* kNotUnknown = "Only a piece Velmor lost track of needs that.";
    static constexpr const char* kLate = "Velmor's helper was slow, so it did not stop the work. Try again.";
    static constexpr const char* kCheckedLate =
        "The work stopped and is yours now, but Velmor could not finish checking its copy in time, so no "
        "terminal opened. Open it again from its row.";
    // The link waits 4.8 s for a hand-over, whose lead is 1.5 s: the look at the copy after the
    // session stopped ends this long after the lead, with time left to answer.
    static constexpr double kCheckAfterStop = 2.5;
    static constexpr const char* kClosed = "Stopped when Velmor closed.";
    static constexpr const char* kStillRunning = "Background work is running. Let it end first.";
    static constexpr const char* kNoCopy = "Velmor could not make the copy, so this piece did not start.";
    // Said on a piece's row when a card answer can no longer reach it.
    static constexpr const char* kAnswerCannotAct =
        "Your answer on its card came when this piece could no longer go on, so nothing was done with it.";
    static constexpr const char* kAnswerAfterHandOver =
        "Your answer on its card came after you took this piece over, so allow the step in your terminal.";
    static constexpr const char* kClosedBeforeAnswer =
        "Stopped when Velmor closed, before it could act on your answer on its card.";
    static constexpr double kOutputEvery = 60;
    static constexpr double kQuietAfter = 1800;

    static std::string plantedSentence(const std::string& found);

    // Opens the journal and marks pieces that were running when the helper stopped as lost.
    static Result<std::shared_ptr<JournalWorkHost>> open(Setup setup);
    ~JournalWorkHost() override;

    asio::awaitable<Result<WorkPlanWire>> check(WorkCheckWire check) override;
    asio::awaitable<Result<WorkItem>> start(WorkStartWire start) override;
    asio::awaitable<Result<WorkListWire>> listWire() override;
    asio::awaitable<Result<Arguments>> handOver(std::string id,
                                                std::chrono::steady_clock::time_point before) override;
    asio::awaitable<Result<Arguments>> reopen(std::string id) override;
    asio::awaitable<Status> looked(std::string id) override;
    asio::awaitable<Status> freshRecord() override;
    asio::awaitable<Result<std::vector<std::string>>> quiet() override;
    asio::awaitable<Result<std::optional<double>>> quietDue() override;
    asio::awaitable<void> stopAll() override;
    void follow(const std::string& id, const std::string& text) override;

    WorkListWire list() const;

private:
    explicit JournalWorkHost(Setup setup, std::unique_ptr<WorkJournal> journal);

    template <typename T>
    asio::awaitable<T> onActor(std::function<asio::awaitable<T>()> body);
    template <typename T>
    asio::awaitable<T> offActor(std::function<T()> body);

    asio::awaitable<WorkPlanWire> plan(const std::string& project, const std::vector<std::string>& closed);
    Result<bool> busy(const std::string& path) const;
    asio::awaitable<Result<WorkItem>> startOnActor(WorkStartWire start);
    asio::awaitable<void> launchNow(WorkItem item, WorkStartWire start, std::string report,
                                    std::uint64_t generation);
    asio::awaitable<void> watch(std::string id, std::shared_ptr<AgentSession> session, std::string text,
                                std::string report);
    asio::awaitable<void> followOnActor(std::string id, std::string text);
    // Runs the first card answer waiting for a piece whose turn has ended, on its session taken up
    // again; the rest follow as that session's next turns.
    asio::awaitable<void> takeUp(std::string id);
    // Drops the piece's waiting answers and says so on its row.
    void cannotAct(const std::string& id);
    void learnt(const std::string& id, const std::string& session);
    void heardFrom(const std::string& id);
    void finished(const std::string& id, const TurnEnd::Reason& reason, const std::string& report);
    asio::awaitable<std::optional<std::string>> plantedIn(const WorkItem& item,
                                                          WorkCopy::Until until = std::nullopt,
                                                          bool* late = nullptr);
    Arguments terminal(const WorkItem& item) const;
    // Seconds from `at` until a working piece not yet told goes quiet (at most 0 once it has);
    // none for any other piece.
    std::optional<double> quietIn(const WorkItem& item, double at) const;
    void failStart(const std::string& id, const std::string& why);
    double now() const;
    void changed() const;

    Setup m_setup;
    std::unique_ptr<WorkJournal> m_journal;
    std::map<std::string, std::shared_ptr<AgentSession>> m_running;
    std::map<std::string, double> m_heard;
    std::set<std::string> m_drivenAway;
    // Card answers waiting for the turn under way to end, by piece.
    std::map<std::string, std::deque<std::string>> m_follows;
    std::set<std::string> m_resuming;
    // What each piece of this run was started with, so its session can be taken up again.
    struct Started {
        WorkStartWire start;
        std::string report;
    };
    std::map<std::string, Started> m_started;
    std::uint64_t m_linkGeneration = 0;
    // Last: they are joined first when the host goes.
    // Shared so that a host whose last holder is one of its own tasks can leave its pools to be
    // joined by another thread: the finishing task still uses its pool after the host is gone.
    std::shared_ptr<asio::thread_pool> m_git = std::make_shared<asio::thread_pool>(2);
    std::shared_ptr<asio::thread_pool> m_actor = std::make_shared<asio::thread_pool>(1);
};

}  // namespace velmor
