/*
 * Runs conversations through the chat host on two threads of its own, with agent sessions that
 * play a script. The host asks launch() for a session; a turn sent to that session calls the
 * script, which pushes agent events into the session's stream, and what the host makes of them
 * arrives in `events`. The test's thread and the executor's threads share `events` and `launched`
 * under `lock`. A test takes a turn, waits with waitEnded(), then reads copies through eventsOf()
 * and opened().
 */
#pragma once
// A chat host over the real guard book, card desk, door service, shim door, snapshot store and
// session host, with scripted agent sessions in place of Claude Code. Events pushed to the
// application are recorded; tests wait for a conversation's "ended" events.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <condition_variable>
#include <thread>

#include "tests/helper/guard/GuardTestSupport.h"
#include "tests/helper/host/HostFakes.h"
#include "tests/support/Eventually.h"
#include "velmor_helper/chat/HelperChatHost.h"
#include "velmor_helper/door/ScopedDoorService.h"
#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/guard/ApprovalCardDesk.h"
#include "velmor_helper/guard/SessionGuardBook.h"
#include "velmor_helper/snapshot/FileSnapshotStore.h"

namespace velmor::chattest {

using namespace std::chrono_literals;
using hosttest::FakeSession;

struct Opened {
    SessionSpec spec;
    std::string id;  // the chat host's session id
    std::shared_ptr<FakeSession> session;
};

class ChatHarness {
public:
    using Script = std::function<void(ChatHarness&, const Opened&, FakeSession&, const Turn&)>;

    explicit ChatHarness(bool withProgram = true) {
        home = dir.folder("home");
        // The work guard is a member and so exists before this body runs; without it run() could
        // return at once, as nothing is queued yet. With two threads, a script that blocks one
        // leaves the other for the rest.
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
        log = std::make_shared<HelperLog>(dir.folder("logs"));
        snapshots = std::make_shared<FileSnapshotStore>(
            dir.folder("snapshots"), FileSnapshotStore::kSizeLimit, std::vector<std::string>{});
        book = std::make_shared<SessionGuardBook>([] { return std::chrono::system_clock::now(); }, snapshots,
                                                  nullptr);
        desk = std::make_shared<ApprovalCardDesk>(book, 5.0);
        doors = std::make_shared<ScopedDoorService>();
        shims = ShimDoor::open(dir / "helper", log, book, desk, doors).value();

        HelperChatHost::Setup setup;
        setup.folder = dir / "helper";
        setup.starter.helperFolders = {dir / "helper"};
        setup.starter.sessionsFolder = dir / "helper/sessions";
        // The program is not started, as launch() stands in for that step. What counts is whether
        // one is found: without it a turn ends refused.
        if (withProgram)
            setup.program = [] { return std::optional<AgentProgram>(AgentProgram{"/bin/true", "9.9.9"}); };
        else
            setup.program = [] { return std::optional<AgentProgram>(); };
        setup.tooOld = [](const AgentProgram&) { return std::optional<std::string>(); };
        setup.scratch = home + "/Velmor Scratch";
        setup.home = home;
        setup.canaryWait = 2.0;
        setup.handsWait = 200ms;
        setup.launch = [this](asio::any_io_executor, const SessionSpec& spec,
                              const std::optional<SessionID>&) { return launch(spec); };
        HelperChatHost::Services services;
        services.executor = io.get_executor();
        services.shims = shims;
        services.book = book;
        services.desk = desk;
        services.doors = doors;
        services.snapshots = snapshots;
        services.log = log;
        services.push = [this](const ChatEventWire& event) {
            std::lock_guard hold(lock);
            events.push_back(event);
            changed.notify_all();
        };
        chat = HelperChatHost::make(std::move(setup), std::move(services)).value();
    }

    // The order matters. stopAll() needs the threads still running the executor, and its wait is
    // bounded so that a stuck host cannot hold it for ever. settle() lets what it queued run. The
    // threads are joined before the host is let go, so no handler runs on them while it is
    // destroyed, and the shim door closes last.
    ~ChatHarness() {
        if (chat) asio::co_spawn(io, chat->stopAll(), asio::use_future).wait_for(10s);
        test::settle(io);
        work.reset();
        io.stop();
        for (auto& thread : threads) thread.join();
        chat.reset();
        shims->close();
    }

    HelperChatHost::Started launch(const SessionSpec& spec) {
        auto session = std::make_shared<FakeSession>();
        Opened opened;
        {
            std::lock_guard hold(lock);
            // A failed launch leaves no entry in `launched`, so opened() counts only the sessions
            // that came up.
            if (failLaunch) return AgentSeamError::startFailed(*failLaunch);
            session->id = SessionID{"cc-" + std::to_string(launched.size() + 1)};
            // A session with a door takes its id from there, otherwise from the guard hookup; with
            // neither, the id is empty.
            opened = Opened{spec,
                            spec.door          ? spec.door->session
                            : spec.guardHookup ? spec.guardHookup->session
                                               : "",
                            session};
            launched.push_back(opened);
        }
        // Copied at launch: a script set later reaches new sessions, while one already open keeps
        // playing its own.
        Script play = script;
        // The script gets the session as `self`: a copy holding it here would keep it alive for good.
        Opened seen = opened;
        seen.session.reset();
        session->onSend = [this, seen, play](FakeSession& self, const Turn& turn) {
            if (play) play(*this, seen, self, turn);
        };
        // The guard hooks of an acting run show up at once.
        if (spec.guardHookup) book->canary(spec.guardHookup->session);
        return std::shared_ptr<AgentSession>(session);
    }

    // Answers each turn at once with one text piece.
    static Script answering(std::string text = "hello back") {
        return [text](ChatHarness&, const Opened&, FakeSession& session, const Turn&) {
            session.stream->push(AgentEvent::Started{*session.id, std::nullopt});
            session.stream->push(AgentEvent::Text{text});
            session.stream->push(AgentEvent::Ended{TurnEnd{session.id, TurnEnd::Reason::done(), text}});
            session.running = false;
        };
    }

    // The life is home unless a test changes it. Two conversations of one life compete for the
    // same place, so tests that run several at once give them different lives.
    ChatTurnWire turn(const std::string& talk, const std::string& text,
                      std::vector<std::string> folders = {}) {
        ChatTurnWire out;
        out.talk = talk;
        out.turn = "turn-" + std::to_string(++turns);
        out.text = text;
        out.folders = std::move(folders);
        out.life = "home";
        return out;
    }

    // Returns a copy in the order of arrival, so a test can go through it without the lock while
    // more events come in.
    std::vector<ChatEventWire> eventsOf(const std::string& talk) {
        std::lock_guard hold(lock);
        std::vector<ChatEventWire> out;
        for (const auto& event : events)
            if (event.talk == talk) out.push_back(event);
        return out;
    }
    static std::vector<std::string> kinds(const std::vector<ChatEventWire>& list) {
        std::vector<std::string> out;
        for (const auto& event : list) out.push_back(std::string(chatEventKindName(event.kind)));
        return out;
    }
    // Waits until the conversation has `count` "ended" events and is idle again.
    bool waitEnded(const std::string& talk, std::size_t count = 1, std::chrono::milliseconds wait = 10s) {
        // `count` is the total since the harness was made, not the number still to come: after a
        // second turn, ask for 2.
        auto until = std::chrono::steady_clock::now() + wait;
        std::unique_lock hold(lock);
        auto ended = [&] {
            std::size_t n = 0;
            for (const auto& event : events) n += event.talk == talk && event.kind == ChatEventKind::Ended;
            return n >= count;
        };
        if (!changed.wait_until(hold, until, ended)) return false;
        // Released before polling: the host may have to push a further event before it is idle,
        // and push takes this lock.
        hold.unlock();
        return test::eventually([&] { return !chat->running().count(talk); });
    }
    bool waitFor(const std::function<bool()>& done) { return test::eventually(done); }
    std::vector<Opened> opened() {
        std::lock_guard hold(lock);
        return launched;
    }

    test::TempFolder dir;
    std::string home;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    std::shared_ptr<HelperLog> log;
    std::shared_ptr<FileSnapshotStore> snapshots;
    std::shared_ptr<SessionGuardBook> book;
    std::shared_ptr<ApprovalCardDesk> desk;
    std::shared_ptr<ScopedDoorService> doors;
    std::shared_ptr<ShimDoor> shims;
    std::shared_ptr<HelperChatHost> chat;

    std::mutex lock;
    std::condition_variable changed;
    std::vector<ChatEventWire> events;
    std::vector<Opened> launched;
    std::optional<std::string> failLaunch;
    Script script = answering();
    int turns = 0;
};

}  // namespace velmor::chattest
