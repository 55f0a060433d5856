/*
 * Opens hosted sessions, tracks them in the ledger and takes them down again. start() finds the
 * turn's claim by its place, startWork() builds a spec of its own, and both meet in open(), which
 * sets up hookup, door, push hold and guard before it launches and wraps the session. The end of
 * the wrapped stream, or a failed launch, leads to ended(), which closes those parts and clears
 * the ledger. The ledger's lock is taken in short blocks and let go before anything is awaited.
 */
#include "velmor_helper/chat/ChatSessions.h"

#include <dirent.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <mutex>

#include "shared/chat/ChatWire.h"
#include "shared/link/HelperWire.h"
#include "velmor_helper/chat/GitFolderAsk.h"
#include "velmor_helper/chat/SessionPlaces.h"
#include "velmor_helper/door/ScopedDoorService.h"
#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/guard/ApprovalCardDesk.h"
#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/GuardedSession.h"
#include "velmor_helper/guard/SessionGuardBook.h"
#include "velmor_helper/hold/PushHold.h"
#include "velmor_helper/records/TalkID.h"

namespace velmor {

namespace {

constexpr const char* kFolderGone = "That folder is not there any more.";

asio::awaitable<void> stopTalk(std::shared_ptr<SessionHost> host, TalkID talk) {
    co_await host->stop(std::move(talk));
}

// The id is copied first because stop() takes its own by move. The session is stopped before the
// host is told to forget it.
asio::awaitable<void> handOffTalk(std::shared_ptr<SessionHost> host, TalkID talk) {
    TalkID again = talk;
    co_await host->stop(std::move(talk));
    co_await host->forgetSession(std::move(again));
}

}  // namespace

// ---- Opening and ending hosted sessions.

asio::awaitable<SessionHost::Started> ChatSessions::start(SessionSpec spec, std::optional<SessionID> resume) {
    // The spec carries no talk id, so the place key is the link back to the turn:
    // ChatTurns::pass() files its claim under the key of the spec it sends, and the claim gives
    // the talk and the words.
    const std::string key = SessionPlaces::placeKey(spec);
    std::optional<ChatLedger::Launching> claim;
    std::optional<Notes> notes;
    bool known = false;
    {
        ChatLedger& ledger = m_deps.ledger;
        std::lock_guard hold(ledger.lock);
        if (auto found = ledger.launching.find(key); found != ledger.launching.end()) {
            claim = found->second;
            if (auto last = ledger.lastTurn.find(claim->talk); last != ledger.lastTurn.end()) {
                known = true;
                const auto& turn = last->second;
                // The notes go along only when all three folders are named; with one of them empty
                // the session gets none.
                if (!turn.data.empty() && !turn.engine.empty() && !turn.skills.empty())
                    notes = Notes{turn.data, turn.engine, turn.skills};
            }
        }
    }
    // A claim alone is not enough: the talk must also have a last turn in the ledger.
    if (!claim || !known) co_return std::string("a session Velmor did not ask for");
    auto opened = co_await open(std::move(spec), std::move(resume), claim->talk, claim->words, notes);
    if (auto* error = std::get_if<AgentSeamError>(&opened))
        co_return error->kind() == AgentSeamError::Case::startFailed ? error->text() : error->description();
    co_return std::get<std::shared_ptr<AgentSession>>(opened);
}

asio::awaitable<ChatSetup::Started> ChatSessions::open(SessionSpec spec, std::optional<SessionID> resume,
                                                       std::string talk, std::string words,
                                                       std::optional<Notes> notes) {
    const ChatSetup& setup = m_deps.setup;
    const ChatServices& services = m_deps.services;
    ChatLedger& ledger = m_deps.ledger;
    const bool acting = spec.kind == SessionSpec::Kind::acting;
    const std::string id = HelperWire::hex(HelperWire::randomBytes(16));
    // The hookup comes first because nothing is open yet at this point, so a failure can return
    // without any clean-up.
    auto hookup = services.shims->issue(id);
    if (!hookup) co_return AgentSeamError::startFailed(hookup.status().message());

    // The clean-up runs once, whoever calls it first: a failed start or the end of the stream.
    struct Once {
        std::mutex lock;
        bool done = false;
    };
    // The flag is shared because endAction gets copied into a std::function, and each copy must
    // see that another one has already run.
    auto once = std::make_shared<Once>();
    auto endAction = [once, life = m_deps.life, this, id] {
        {
            std::lock_guard hold(once->lock);
            if (once->done) return;
            once->done = true;
        }
        // `this` is a bare pointer, so the chat host's life is held while ended() runs. If the
        // host is already gone, the call is skipped. The flag's lock is free again by now.
        if (auto keep = life.lock()) ended(id);
    };

    const std::string work = SessionPlaces::realOr(spec.folder);
    std::optional<std::vector<std::string>> hidden;
    {
        // A talk maps to its newest session: a second session of the same talk overwrites the
        // first here, and ended() allows for that when the first one closes later.
        std::lock_guard hold(ledger.lock);
        ledger.sessionTalk[id] = talk;
        ledger.talkSession[talk] = id;
        ledger.sessionWork[id] = work;
        if (auto last = ledger.lastTurn.find(talk); last != ledger.lastTurn.end())
            hidden = last->second.hiddenNeeds;
    }
    std::optional<ShimHookup> door;
    // Chat turns set handsTool for talking sessions, so those get a door even without notes; a
    // working session needs notes for one.
    if (services.doors && (notes || spec.handsTool)) {
        DoorScope scope;
        scope.session = id;
        scope.life = spec.life.rawValue;
        if (notes) {
            scope.data = notes->data;
            scope.engine = notes->engine;
            scope.skills = notes->skills;
        }
        scope.record = m_deps.kept.record().file();
        scope.userWords = SessionPlaces::cutBytes(words, SessionPlaces::kWordsBytes);
        std::vector<std::string> roots;
        if (notes) roots = {notes->data, notes->engine, notes->skills};
        scope.closed = SessionPlaces::first(SessionPlaces::doorClosed(spec.edges.denyRead, roots),
                                            SessionPlaces::kMostClosed);
        if (hidden) scope.hidden = SessionPlaces::first(*hidden, SessionPlaces::kMostHidden);
        // Only a scope the door service accepts gives the session a door and a ledger entry.
        // ChatTurns::pass() later rewrites that entry when the session is used again for another
        // turn.
        if (services.doors->set(scope)) {
            door = hookup.value();
            std::lock_guard hold(ledger.lock);
            ledger.scopes[id] = scope;
        }
    }
    std::optional<std::string> holdFolder;
    if (acting && setup.hold) {
        auto opened = setup.hold->open(id, spec.folder);
        if (opened) holdFolder = opened.value();
    }
    if (acting && services.book) {
        GuardSetup guard;
        guard.denied = spec.edges.denyRead;
        guard.deniedWrite = spec.edges.denyWrite;
        // The helper's own folders are closed to reading and writing in the guard, whatever the
        // spec's edges say.
        for (const auto& helper : setup.starter.helperFolders) {
            guard.denied.push_back(helper);
            guard.deniedWrite.push_back(helper);
        }
        guard.chosen = spec.edges.networkAllow;
        guard.home = setup.home;
        guard.project = spec.folder;
        guard.writeRoots = spec.edges.writeRoots;
        // The prefix must stand at position 0. With the piece noted in the book,
        // ChatTurns::followed() can still find it through pieceOf() after the ledger has dropped
        // the session.
        if (talk.rfind(ChatLedger::kWorkTalk, 0) == 0) guard.piece = talk;
        if (holdFolder) {
            guard.writeRoots.push_back(*holdFolder);
            auto routes = GuardRules::pushRouteInConfig(spec.folder, std::nullopt);
            // Set only when the route is known and false; an unknown route leaves it off, as a
            // true one does.
            guard.holdsPushes = routes.has_value() && !*routes;
            guard.holdFolder = SessionPlaces::realOr(*holdFolder);
        }
        services.book->open(id, guard);
    }
    // What the session's tools do to git folders is looked at after each of them; the sandbox binds
    // only what was there at the start.
    std::shared_ptr<GitFolderAsk> gitAsk;
    if (acting && services.book && services.desk) {
        // The working folder comes first, then each write root by its real path, once. A turn on
        // folders A and B has A as its working folder and both as write roots, which gives A, B
        // and not A, A, B.
        std::vector<std::string> roots{work};
        for (const auto& root : spec.edges.writeRoots)
            if (auto real = SessionPlaces::realOr(root);
                std::find(roots.begin(), roots.end(), real) == roots.end())
                roots.push_back(real);
        GitFolderAsk::Deps deps{
            .book = services.book,
            .desk = services.desk,
            .undoer =
                [life = m_deps.life, &copies = m_deps.copies](const std::string& session) {
                    // `copies` is a bare reference into the chat host, so the host's life is held
                    // while it is used; with the host gone, the answer is an empty function.
                    auto keep = life.lock();
                    return keep ? copies.undoer(session) : std::function<void()>();
                },
            .say =
                [log = services.log](const std::string& line) {
                    if (log) log->say("chat: " + line);
                }};
        gitAsk = GitFolderAsk::make(std::move(deps), id, spec.folder, std::move(roots));
    }
    // Door, guard and ask share the one hookup issued above for this session id.
    spec.door = door;
    if (acting) {
        spec.guardHookup = hookup.value();
        spec.askHookup = hookup.value();
    }
    spec.heldPushes = holdFolder;
    {
        std::lock_guard hold(ledger.lock);
        ledger.sessionActing[id] = acting;
    }
    auto launched = setup.launch ? setup.launch(services.executor, spec, resume)
                                 : setup.starter.start(services.executor, spec, resume);
    if (auto* error = std::get_if<AgentSeamError>(&launched)) {
        // Hookup, ledger entries, door, hold and guard may already be in place, so a failed launch
        // goes through the same clean-up as an ended session. No live entry exists yet, and
        // erasing a missing one does nothing.
        endAction();
        co_return *error;
    }
    std::shared_ptr<AgentSession> session = std::get<std::shared_ptr<AgentSession>>(launched);
    if (acting && services.book) {
        // Without a hold folder the pointer stays null, and afterTool then leaves the push hold
        // alone.
        std::shared_ptr<PushHold> hold = holdFolder ? setup.hold : nullptr;
        std::function<void(const std::string&)> afterTool = [hold, gitAsk, id](const std::string& tool) {
            if (hold) hold->look(id);
            if (gitAsk) gitAsk->afterTool(tool);
        };
        session = GuardedSession::make(services.executor, session, services.book, id, 1.0, setup.canaryWait,
                                       afterTool);
    }
    services.say(std::string("chat: a ") + (acting ? "working" : "talking") + " session " + id.substr(0, 8) +
                 " started" + (resume ? ", resumed" : ""));
    // The chat wrapper goes around the guarded session, so the clean-up waits for the end of the
    // guarded stream, not just of the launched one.
    auto wrapped = ChatSession::make(services.executor, id, session, endAction);
    {
        std::lock_guard hold(ledger.lock);
        ledger.liveSessions[id] = wrapped;
    }
    co_return std::shared_ptr<AgentSession>(wrapped);
}

void ChatSessions::ended(const std::string& session) {
    // These parts are closed before the ledger's lock is taken, because the guard book must not be
    // called under it.
    const ChatServices& services = m_deps.services;
    if (m_deps.setup.hold) m_deps.setup.hold->closed(session);
    if (services.book) services.book->close(session);
    if (services.shims) services.shims->revoke(session);
    if (services.doors) services.doors->revoke(session);
    {
        ChatLedger& ledger = m_deps.ledger;
        std::lock_guard hold(ledger.lock);
        // The talk's entry goes only if it still names this session. If a talk moved from session
        // A to session B, the late end of A leaves the entry for B standing.
        if (auto talk = ledger.sessionTalk.find(session); talk != ledger.sessionTalk.end()) {
            if (auto current = ledger.talkSession.find(talk->second);
                current != ledger.talkSession.end() && current->second == session)
                ledger.talkSession.erase(current);
            ledger.sessionTalk.erase(talk);
        }
        ledger.scopes.erase(session);
        ledger.sessionWork.erase(session);
        ledger.sessionActing.erase(session);
        ledger.liveSessions.erase(session);
        ledger.handsPending.erase(session);
        // The list holds weak pointers, so waiters that have gone are passed over. It is emptied
        // after ringing: an alarm rings for one session end and has to be added again for the
        // next.
        for (const auto& weak : ledger.sessionEnds)
            if (auto alarm = weak.lock()) alarm->ring();
        ledger.sessionEnds.clear();
    }
    services.say("chat: session " + session.substr(0, 8) + " closed");
}

std::size_t ChatSessions::live() const {
    // A session counts from the end of open() until ended() clears it, so one still being launched
    // is not included.
    std::lock_guard hold(m_deps.ledger.lock);
    return m_deps.ledger.liveSessions.size();
}

// ---- Stopping, hand-off and shut-down.

void ChatSessions::stop(const std::string& talk) {
    auto id = TalkID::make(talk);
    if (!id) return;
    {
        ChatLedger& ledger = m_deps.ledger;
        std::lock_guard hold(ledger.lock);
        // With the queue dropped, ChatTurns::finished() finds no follow-up to start. The stop mark
        // is set only for a running talk: startIfIdle() does not clear marks, so one left on an
        // idle talk would end its next follow-up.
        ledger.follows.erase(talk);
        if (ledger.running.count(talk)) ledger.stopped.insert(talk);
    }
    asio::co_spawn(m_deps.services.executor, stopTalk(m_deps.host, *id), asio::detached);
}

void ChatSessions::handedOff(const std::string& talk) {
    auto id = TalkID::make(talk);
    if (!id) return;
    // Unlike stop(), this leaves queued follow-ups and stop marks as they are.
    asio::co_spawn(m_deps.services.executor, handOffTalk(m_deps.host, *id), asio::detached);
}

asio::awaitable<void> ChatSessions::stopAll() {
    {
        ChatLedger& ledger = m_deps.ledger;
        std::lock_guard hold(ledger.lock);
        // Marks and queues change in one locked step, so a turn that ends during the shut-down
        // finds no queued follow-up from before it.
        ledger.stopped.insert(ledger.running.begin(), ledger.running.end());
        ledger.follows.clear();
    }
    auto host = m_deps.host;
    co_await host->stopAll();
}

// ---- Background work.

std::optional<std::string> ChatSessions::workRefusal(const std::string& folder,
                                                     const std::vector<std::string>& appClosed) {
    const std::string real = SessionPlaces::realOr(folder);
    if (!SessionPlaces::isFolderNoFollow(real)) return std::string(kFolderGone);
    const std::string home = SessionPlaces::realOr(m_deps.setup.home);
    auto closed = SessionPlaces::closedList(appClosed, "", m_deps.setup.closing());
    // The scratch folder itself is added here so that it counts as closed when the wanted folder
    // is tested; ChatTurns::run() does the same for a turn's folders.
    closed.push_back(SessionPlaces::realOr(m_deps.setup.scratch));
    return ChatWire::folderRefusal(real, home, closed);
}

asio::awaitable<ChatHost::WorkStarted> ChatSessions::startWork(ChatHost::WorkLaunch launch) {
    const ChatSetup& setup = m_deps.setup;
    // The piece's conversation id must be one the session host can key and keep.
    auto talk = TalkID::make(ChatLedger::kWorkTalk + launch.id);
    if (!talk) co_return AgentSeamError::startFailed("a piece id Velmor cannot use as a conversation id");
    auto program = setup.programToRun();
    if (const auto* refusal = std::get_if<std::string>(&program))
        co_return AgentSeamError::startFailed(*refusal);
    static const std::string kBackground = "Background work";
    auto closed = SessionPlaces::closedList(launch.appClosed, kBackground, setup.closing());
    // The real path is used if there is one, and the plain path otherwise, for instance before the
    // folder exists.
    auto background = SessionPlaces::realPath(setup.scratch + "/" + kBackground);
    const std::string pieces = background ? *background : setup.scratch + "/" + kBackground;
    // Each piece is kept out of its neighbours' folders: with a, b and c present, a launch of b
    // closes a and c. A folder that cannot be opened adds nothing, and entries made after this
    // point are not in the list.
    if (DIR* dir = ::opendir(pieces.c_str())) {
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != ".." && name != launch.id) names.push_back(name);
        }
        ::closedir(dir);
        // readdir() promises no order; sorting makes the same folders give the same list.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) closed.push_back(pieces + "/" + name);
    }
    SessionSpec spec;
    spec.kind = SessionSpec::Kind::acting;
    spec.program = std::get<AgentProgram>(program);
    spec.life = LifeID{launch.life};
    spec.folder = launch.folder;
    spec.edges.writeRoots = {launch.folder, launch.own};
    spec.edges.denyRead = closed;
    spec.edges.denyWrite = closed;
    spec.persona =
        InstructionText{SessionPlaces::persona(true, {launch.folder}, std::chrono::system_clock::now())};
    spec.brake.timeLimit = launch.timeLimit;
    spec.model = launch.model;
    std::optional<SessionID> resume;
    if (launch.resume) resume = SessionID{*launch.resume};
    // A piece has neither the person's chat words nor notes folders, so both are passed empty.
    auto opened = co_await open(std::move(spec), resume, talk->rawValue(), "", std::nullopt);
    co_return opened;
}

}  // namespace velmor
