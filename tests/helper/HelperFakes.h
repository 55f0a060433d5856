/*
 * Answers service calls with fixed or preset values and keeps the arguments, so a test can drive
 * the code that makes the calls and then look at what arrived. Calls may come from other threads
 * than the test's, so the recording lists are filled under a mutex that each fake owns. A Gate
 * blocks a call at a chosen point, and a GateOpener releases it at the end of a scope. The work
 * host's operations are mostly coroutines that wait on a timer, record, and then answer.
 */
#pragma once
// Stand-ins for the helper's neighbour services, recording what they are asked, and small
// helpers shared by the helper's tests.

#include <dirent.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "velmor_helper/services/CardDesk.h"
#include "velmor_helper/services/ChatHost.h"
#include "velmor_helper/services/DoorService.h"
#include "velmor_helper/services/GuardBook.h"
#include "velmor_helper/services/ProjectStore.h"
#include "velmor_helper/services/WorkHost.h"

namespace velmor::testing {

// Binary mode hands the bytes back unchanged. A file that cannot be opened gives an empty string,
// just like an empty file, so a test that cares has to check that the file is there.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number includes the entries . and .. and the descriptor opendir itself holds, so 5 open
// descriptors give 8. Compare two results with each other; 0 means the folder could not be opened.
inline int openDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

class FakeGuardBook final : public GuardBook {
public:
    bool canary(const std::string& session) override {
        std::lock_guard g(lock);
        canaries.push_back(session);
        return session == known;
    }
    GuardVerdict decide(const std::string& session, const GuardRequest& request) override {
        std::lock_guard g(lock);
        decided.emplace_back(session, request);
        return verdict;
    }
    ProjectStore* store() override { return nullptr; }

    std::mutex lock;
    std::string known;
    GuardVerdict verdict = GuardVerdict::allow();
    std::vector<std::string> canaries;
    std::vector<std::pair<std::string, GuardRequest>> decided;
};

class FakeCardDesk final : public CardDesk {
public:
    void setOnChange(Change change) override {
        std::lock_guard g(lock);
        onChange = std::move(change);
    }
    std::vector<CardFacts> open() override {
        // The hook runs before the lock is taken, so a test can block in it while answer(),
        // approve() or change() still go through from other threads.
        if (onOpen) onOpen();  // set before the host runs; lets a test hold a "cards" mid-call
        std::lock_guard g(lock);
        return cards;
    }
    bool answer(const CardAnswerWire& answer) override {
        std::lock_guard g(lock);
        answers.push_back(answer);
        // card-1 is the one card this desk knows. An answer to card-2 is recorded as well, but
        // reported as not taken.
        return answer.card == "card-1";
    }
    ApproveReply approve(const std::string& session, const GuardRequest& request) override {
        std::lock_guard g(lock);
        approvals.emplace_back(session, request);
        return reply;
    }
    void closeSession(const std::string& session) override {
        std::lock_guard g(lock);
        closed.push_back(session);
    }
    double wait() const override { return 180; }

    // Stores the new list first, so a listener that asks open() already sees it. The callback is
    // copied under the lock and called after its release: open() locks the same mutex, and one
    // thread cannot take a std::mutex twice.
    void change(std::vector<CardFacts> now) {
        Change callback;
        {
            std::lock_guard g(lock);
            cards = now;
            callback = onChange;
        }
        if (callback) callback(now);
    }

    std::mutex lock;
    Change onChange;
    std::function<void()> onOpen;
    std::vector<CardFacts> cards;
    std::vector<CardAnswerWire> answers;
    std::vector<std::pair<std::string, GuardRequest>> approvals;
    std::vector<std::string> closed;
    ApproveReply reply{true, ""};
};

class FakeDoorService final : public DoorService {
public:
    bool set(const DoorScope& scope) override {
        std::lock_guard g(lock);
        scopes.push_back(scope);
        return !scope.session.empty();
    }
    DoorReply call(const std::string& session, const DoorCall& call) override {
        std::lock_guard g(lock);
        calls.emplace_back(session, call);
        return {true, "found 2 notes", "notes"};
    }
    void revoke(const std::string& session) override {
        std::lock_guard g(lock);
        revoked.push_back(session);
    }
    std::mutex lock;
    std::vector<DoorScope> scopes;
    std::vector<std::pair<std::string, DoorCall>> calls;
    std::vector<std::string> revoked;
};

class FakeStore final : public ProjectStore {
public:
    ServerSwitchList switches() override {
        std::lock_guard g(lock);
        return list;
    }
    void setAsk(const std::string& server, bool ask) override {
        std::lock_guard g(lock);
        // Adds an entry without looking for the server first, so two calls for one server leave
        // two entries, in the order of the calls.
        list.servers.push_back({server, ask});
    }
    std::mutex lock;
    ServerSwitchList list;
};

// A door a fake's call waits at until the test opens it, so a test holds a verb mid-call and acts
// behind it. Any thread.
class Gate {
public:
    // The gate cannot be shut again: calls waiting now are released together, and a later pass()
    // goes straight through.
    void open() {
        {
            std::lock_guard g(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // Counts itself before it blocks, so a test can poll waiting() until it is 1 and know that the
    // call is held. Passing an open gate keeps the lock throughout and never shows as waiting. The
    // predicate covers spurious wakeups and an open() that came first.
    void pass() {
        std::unique_lock g(m_lock);
        ++m_waiting;
        m_changed.wait(g, [this] { return m_open; });
        --m_waiting;
    }
    int waiting() const {
        std::lock_guard g(m_lock);
        return m_waiting;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

// Opens the gate when the test ends, however it ends, so a held call lets its thread go.
struct GateOpener {
    // Only a reference, so the gate must outlive the opener. Locals are destroyed in reverse
    // order: declare the opener after whatever joins the held thread, or that join would wait on a
    // gate that is still shut.
    Gate& gate;
    ~GateOpener() { gate.open(); }
};

class FakeChatHost final : public ChatHost {
public:
    // A turn in `heldTalk` waits at `gate` between "take" and "took".
    std::optional<std::string> take(const ChatTurnWire& turn) override {
        note("take " + turn.talk);
        // No lock is held here, so stop() and the other calls are still recorded while the turn
        // waits. With heldTalk t1 and a stop in between, called() gives take t1, stop t1, took t1.
        if (!heldTalk.empty() && turn.talk == heldTalk) gate.pass();
        note("took " + turn.talk);
        std::lock_guard g(lock);
        turns.push_back(turn);
        return refusal;
    }
    void stop(const std::string& talk) override {
        note("stop " + talk);
        std::lock_guard g(lock);
        stops.push_back(talk);
    }
    void handedOff(const std::string& talk) override {
        note("handedOff " + talk);
        std::lock_guard g(lock);
        handOffs.push_back(talk);
    }
    std::optional<std::vector<ChatLineWire>> lines(const std::string& talk) override {
        note("lines " + talk);
        // Only conversation t1 has lines; another id gives nullopt, which is not the same as a
        // conversation with an empty list.
        if (talk != "t1") return std::nullopt;
        ChatLineWire line;
        line.at = "2026-12-18T09:00:00Z";
        line.who = "person";
        line.text = "hello";
        line.id = "l1";
        return std::vector<ChatLineWire>{line};
    }
    std::optional<ChatForgotWire> forget(const ChatForgetWire&) override {
        return ChatForgotWire{1, "One line was forgotten."};
    }
    bool replaced(const ChatReplacedWire&) override { return true; }
    std::optional<std::string> workRefusal(const std::string& folder,
                                           const std::vector<std::string>&) override {
        if (folder == "/") return "Velmor cannot use that folder.";
        return std::nullopt;
    }
    asio::awaitable<void> stopAll() override {
        note("stopAll");
        ++stopAlls;
        co_return;
    }
    asio::awaitable<WorkStarted> startWork(WorkLaunch) override {
        co_return AgentSeamError::startFailed("no sessions here");
    }
    void setWorkFollow(WorkFollow follow) override { workFollow = std::move(follow); }
    // Every call above, in the order the calls were made.
    std::vector<std::string> called() {
        std::lock_guard g(lock);
        return calls;
    }
    WorkFollow workFollow;
    std::mutex lock;
    std::optional<std::string> refusal;
    std::string heldTalk;
    Gate gate;
    std::vector<ChatTurnWire> turns;
    std::vector<std::string> stops, handOffs;
    std::atomic<int> stopAlls{0};

private:
    // Takes the lock itself, so callers note first and lock afterwards; noting with the lock held
    // would deadlock.
    void note(std::string call) {
        std::lock_guard g(lock);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> calls;
};

// A work host whose operations take `delay` on the caller's executor and then answer.
class FakeWorkHost final : public WorkHost {
public:
    void follow(const std::string& id, const std::string& text) override {
        record("follow", id + ": " + text);
    }
    // Suspends on the caller's own executor, so other work there goes on meanwhile. Even with a
    // delay of 0 the wait completes through the executor and not inline, so an operation that
    // awaits it always gives way once before it records.
    asio::awaitable<void> pause() {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(delay);
        co_await timer.async_wait(asio::use_awaitable);
    }
    asio::awaitable<Result<WorkPlanWire>> check(WorkCheckWire check) override {
        co_await pause();
        record("check", check.project);
        co_return WorkPlanWire{WorkPlanWire::Way::copy, "Runs on a private copy."};
    }
    asio::awaitable<Result<WorkItem>> start(WorkStartWire start) override {
        co_await pause();
        record("start", start.id);
        // A refused start has been recorded already, so count("start") includes it.
        if (refuse) co_return Status::denied("That piece was started already.");
        WorkItem item;
        item.id = "w1";
        co_return item;
    }
    asio::awaitable<Result<WorkListWire>> listWire() override {
        co_await pause();
        record("list", {});
        co_return WorkListWire{};
    }
    asio::awaitable<Result<Arguments>> handOver(std::string id,
                                                std::chrono::steady_clock::time_point) override {
        co_await pause();
        // The recorded names are not always the method names: handOver() is drive, listWire() is
        // list, freshRecord() is fresh and quietDue() is due. Pass these to count().
        record("drive", id);
        co_return Arguments{"terminal", "claude", "--resume", "abc"};
    }
    asio::awaitable<Result<Arguments>> reopen(std::string id) override {
        co_await pause();
        record("reopen", id);
        co_return Status::corrupt("journal line 3 is not JSON");
    }
    asio::awaitable<Status> looked(std::string id) override {
        co_await pause();
        record("looked", id);
        co_return Status::ok();
    }
    asio::awaitable<Status> freshRecord() override {
        co_await pause();
        record("fresh", {});
        co_return Status::ok();
    }
    asio::awaitable<Result<std::vector<std::string>>> quiet() override {
        co_await pause();
        record("quiet", {});
        // record() takes this same lock and gives it back, so it has to come first. No co_await
        // follows, so the mutex is not held over a suspension.
        std::lock_guard g(lock);
        co_return quietIDs;
    }
    asio::awaitable<Result<std::optional<double>>> quietDue() override {
        co_await pause();
        record("due", {});
        std::lock_guard g(lock);
        // Takes the front answer and drops it only while another follows: set to 5 and 9, three
        // calls give 5, 9, 9. The queue must hold at least one entry, as front() on an empty deque
        // is undefined.
        Result<std::optional<double>> answer = dues.front();
        if (dues.size() > 1) dues.pop_front();
        co_return answer;
    }
    asio::awaitable<void> stopAll() override {
        ++stopAlls;
        co_return;
    }
    void setQuiet(std::vector<std::string> ids) {
        std::lock_guard g(lock);
        quietIDs = std::move(ids);
    }
    // The answers of quietDue() in turn; the last one stays.
    void setDues(std::deque<Result<std::optional<double>>> answers) {
        std::lock_guard g(lock);
        dues = std::move(answers);
    }
    long count(const std::string& what) {
        auto all = called();
        return std::count(all.begin(), all.end(), what);
    }
    void record(const std::string& what, const std::string& given) {
        std::lock_guard g(lock);
        calls.emplace_back(what, given);
    }
    std::vector<std::string> called() {
        std::lock_guard g(lock);
        std::vector<std::string> out;
        for (auto& c : calls) out.push_back(c.first);
        return out;
    }

    std::chrono::milliseconds delay{0};
    bool refuse = false;
    std::vector<std::string> quietIDs;
    // One entry without a value: until setDues() is called, quietDue() succeeds and reports no due
    // time.
    std::deque<Result<std::optional<double>>> dues{std::optional<double>()};  // none works
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> calls;
    std::atomic<int> stopAlls{0};
};

}  // namespace velmor::testing
