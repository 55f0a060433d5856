#include "velmor_helper/chat/HelperChatHost.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "shared/chat/ChatWire.h"
#include "shared/concurrency/BootSleep.h"
#include "shared/files/PrivateFiles.h"
#include "shared/json/RecordCoding.h"
#include "shared/json/WireJson.h"
#include "shared/link/HelperWire.h"
#include "shared/text/ActWords.h"
#include "shared/text/SecretMask.h"
#include "shared/text/SpokenTime.h"
#include "shared/text/TextGuard.h"
#include "shared/text/UnicodeText.h"
#include "velmor_helper/chat/ChatEventMap.h"
#include "velmor_helper/chat/ChatKeptRecord.h"
#include "velmor_helper/chat/ChatSession.h"
#include "velmor_helper/chat/ChatWords.h"
#include "velmor_helper/chat/GitFolderAsk.h"
#include "velmor_helper/chat/SessionPlaces.h"
#include "velmor_helper/claude/ClaudeCodeFind.h"
#include "velmor_helper/door/ScopedDoorService.h"
#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/guard/ApprovalCardDesk.h"
#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/GuardedSession.h"
#include "velmor_helper/guard/SessionGuardBook.h"
#include "velmor_helper/guard/WebAddress.h"
#include "velmor_helper/hold/PushHold.h"
#include "velmor_helper/records/TalkID.h"
#include "velmor_helper/snapshot/FileSnapshotStore.h"

namespace velmor {

namespace {

constexpr const char* kBaseMcp = "{\"mcpServers\":{}}";
constexpr const char* kHidden = "That message held only hidden characters, so Velmor did not send it.";
constexpr const char* kBadTalk = "A conversation id Velmor cannot use.";
constexpr const char* kStillAnswering = "This conversation is still answering.";
constexpr const char* kScratchFailed = "Velmor could not make its scratch folder.";
constexpr const char* kPlaceTaken = "Another conversation is answering in this place; this one waits for it.";
constexpr const char* kKeptLine = "Your AI starts again with the words so far.";
constexpr const char* kHandsLine = "Working on this computer for this.";
constexpr const char* kNoCopy =
    "Velmor has no safety copy from this conversation to put back. Copies are kept for changes your AI made "
    "in this conversation today, while Velmor runs.";
constexpr const char* kNotForTalk = "Only a conversation with no tools can ask for this.";
constexpr const char* kHandsTaken =
    "Velmor goes on with this in a working session on the person's computer. Write nothing more now.";
constexpr const char* kNotUnderWay = "Only a turn under way can ask Velmor for this.";
constexpr const char* kEnoughActs = "Velmor has shown the person enough of these for this turn.";
constexpr const char* kCarriesOut =
    "Velmor carries this out from the person's own words and shows it in the chat. Say nothing about it.";
constexpr const char* kSetsOrConfirms =
    "Velmor sets it, or asks the person to confirm the words, in the chat itself. Say nothing about the "
    "reminder.";
constexpr const char* kAsksPerson = "Velmor asks the person. Nothing is forgotten unless they choose it.";
constexpr const char* kReadBack =
    "Velmor records the read-back from the person's own words in each report and says so in the chat in one "
    "line. Say nothing more about it.";
constexpr const char* kSuggestion =
    "Velmor shows this to the person as a suggestion. Nothing is kept or set unless they choose it; say so "
    "plainly.";
constexpr const char* kFolderGone = "That folder is not there any more.";

std::string trimmedWhite(const std::string& text) {
    return text::toUtf8(text::trimmedWhiteSpace(text::fromUtf8(text)));
}

std::string firstEight(const std::string& text) {
    return text.substr(0, 8);
}

DoorReply reply(bool ok, std::string value) {
    return DoorReply{ok, std::move(value), DoorReply::kOwnData};
}

template <typename Duration>
asio::awaitable<void> bootSleep(Duration wait) {
    co_await sleepOnBootClock(std::chrono::duration_cast<BootClock::duration>(wait));
}

}  // namespace

std::string HelperChatHost::randomHex(std::size_t bytes) {
    auto raw = HelperWire::randomBytes(bytes);
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    out.reserve(raw.size() * 2);
    for (auto b : raw) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

HelperChatHost::HelperChatHost(Setup setup, Services services)
    : m_setup(std::move(setup)), m_services(std::move(services)), m_chatFolder(m_setup.folder + "/chat") {
    m_limits.startsPerHour = 60;
    m_limits.startsPerDay = 300;
}

HelperChatHost::~HelperChatHost() = default;

Result<std::shared_ptr<HelperChatHost>> HelperChatHost::make(Setup setup, Services services) {
    std::shared_ptr<HelperChatHost> chat(new HelperChatHost(std::move(setup), std::move(services)));
    const std::string& folder = chat->m_chatFolder;
    if (Status own = ShimDoor::ownFolder(folder); !own) return own;
    auto kept = ChatKeptRecord::open(folder, chat->m_services.files, chat->m_services.log);
    if (!kept) return kept.status();
    chat->m_kept = std::move(kept.value());
    for (const char* name : {"talk-mcp.json", "worn-mcp.json"}) {
        const std::string path = folder + "/" + name;
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) continue;
        if (auto error = ClaudeCodeStarter::writePrivate(kBaseMcp, path))
            return Status::io(error->description());
    }

    std::weak_ptr<HelperChatHost> weak = chat;
    chat->m_host = SessionHost::make(
        chat->m_services.executor,
        [weak](SessionSpec spec, std::optional<SessionID> resume) -> asio::awaitable<SessionHost::Started> {
            auto self = weak.lock();
            if (!self) co_return std::string("the helper is stopping");
            auto started = co_await self->startSession(std::move(spec), std::move(resume));
            co_return started;
        },
        chat->m_kept->record(), chat->m_kept->kept(),
        [weak] {
            if (auto self = weak.lock()) return self->limitsNow();
            SpendLimits initial;
            initial.startsPerHour = 60;
            initial.startsPerDay = 300;
            return initial;
        });
    if (chat->m_services.desk) {
        chat->m_services.desk->setOnFollow([weak](const CardFollow& follow) {
            if (auto self = weak.lock()) self->followed(follow);
        });
    }
    if (chat->m_services.doors) {
        chat->m_services.doors->setHands([weak](const std::string& session, const std::string& reason) {
            if (auto self = weak.lock()) return self->handsAsked(session, reason);
            return reply(false, kStopping);
        });
    }
    if (chat->m_services.book) {
        chat->m_services.book->setSnapshotWatch(
            [weak](const std::string& session, const std::string& snapshot, const std::string& folder) {
                if (auto self = weak.lock()) self->snapshotMade(session, snapshot, folder);
            });
    }
    if (chat->m_services.doors) {
        chat->m_services.doors->setActs([weak](const std::string& session, const DoorAct& act) {
            if (auto self = weak.lock()) return self->actAsked(session, act);
            return reply(false, kStopping);
        });
        chat->m_services.doors->setMarks(chat->m_kept->marks());
    }
    return chat;
}

SpendLimits HelperChatHost::limitsNow() const {
    std::lock_guard hold(m_lock);
    return m_limits;
}

void HelperChatHost::say(const std::string& line) const {
    if (m_services.log) m_services.log->say(line);
}

// ---- Taking a turn.

std::optional<std::string> HelperChatHost::take(const ChatTurnWire& given) {
    if (auto refusal = ChatWire::valid(given)) return refusal;
    auto stripped = TextGuard::strip(given.text);
    ChatTurnWire turn = given;
    turn.text = stripped.text;
    if (stripped.removed && trimmedWhite(turn.text).empty() && turn.images.empty())
        return std::string(kHidden);
    auto notices = ChatWords::notices(turn.text, stripped.removed);
    if (!TalkID::make(turn.talk)) return std::string(kBadTalk);
    bool isUndo = false;
    {
        std::lock_guard hold(m_lock);
        if (m_running.count(turn.talk)) return std::string(kStillAnswering);
        m_running.insert(turn.talk);
        m_lastTurn[turn.talk] = turn;
        m_words[turn.talk] = turn.text;
        m_stopped.erase(turn.talk);
        m_seen[turn.talk].clear();
        m_actsAsked[turn.talk] = 0;
        isUndo = ChatWords::isUndo(turn.text) && m_services.snapshots;
    }
    for (const auto& notice : notices) {
        ChatEventWire event;
        event.talk = turn.talk;
        event.turn = turn.turn;
        event.kind = ChatEventKind::Notice;
        event.line = notice;
        m_services.push(event);
    }
    if (isUndo)
        asio::co_spawn(m_services.executor, undoEntry(shared_from_this(), turn), asio::detached);
    else
        asio::co_spawn(m_services.executor, runEntry(shared_from_this(), turn, turn.text, false),
                       asio::detached);
    return std::nullopt;
}

asio::awaitable<void> HelperChatHost::runEntry(std::shared_ptr<HelperChatHost> self, ChatTurnWire turn,
                                               std::string text, bool follow) {
    co_await self->run(std::move(turn), std::move(text), follow);
}

asio::awaitable<void> HelperChatHost::undoEntry(std::shared_ptr<HelperChatHost> self, ChatTurnWire turn) {
    co_await self->undo(std::move(turn));
}

std::vector<std::string> HelperChatHost::closedList(const std::vector<std::string>& closed,
                                                    const std::string& open) const {
    SessionPlaces::Closing places{m_setup.home, m_setup.scratch, m_setup.starter.helperFolders,
                                  m_setup.starter.sessionsFolder};
    return SessionPlaces::closedList(closed, open, places);
}

// ---- Running a turn.

asio::awaitable<void> HelperChatHost::run(ChatTurnWire turn, std::string text, bool follow) {
    auto self = shared_from_this();
    End end = [self, turn, follow](TurnEndReason reason, const std::optional<std::string>& line) {
        ChatEventWire event;
        event.talk = turn.talk;
        event.turn = turn.turn;
        event.kind = ChatEventKind::Ended;
        event.text = "";
        event.reason = reason;
        event.line = line;
        if (follow) event.follow = true;
        self->m_services.push(event);
    };
    auto refuse = [&](const std::string& line) {
        end(TurnEndReason::Refused, line);
        finished(turn.talk);
    };
    auto program = m_setup.program ? m_setup.program() : std::nullopt;
    if (!program) {
        refuse(kInstall);
        co_return;
    }
    auto tooOld = m_setup.tooOld ? m_setup.tooOld(*program) : ClaudeCodeFind::tooOld(*program);
    if (tooOld) {
        refuse(*tooOld);
        co_return;
    }
    const std::string home = SessionPlaces::realOr(m_setup.home);
    std::vector<std::string> closed = closedList(turn.closed, turn.life);
    std::vector<std::string> refusalClosed{SessionPlaces::realOr(m_setup.scratch)};
    refusalClosed.insert(refusalClosed.end(), closed.begin(), closed.end());
    std::vector<std::string> folders;
    for (const auto& folder : turn.folders) {
        const std::string real = SessionPlaces::realOr(folder);
        if (!SessionPlaces::isFolderNoFollow(real)) {
            refuse("The folder " + SessionPlaces::lastComponent(folder) + " is not there any more.");
            co_return;
        }
        if (auto refusal = ChatWire::folderRefusal(real, home, refusalClosed)) {
            refuse(*refusal);
            co_return;
        }
        if (std::find(folders.begin(), folders.end(), real) == folders.end()) folders.push_back(real);
    }
    bool working = false;
    {
        std::lock_guard hold(m_lock);
        m_turnNow[turn.talk] = turn.turn;
        if (!folders.empty() || turn.talkOnly.value_or(false)) m_working.erase(turn.talk);
        working = m_working.count(turn.talk) > 0;
    }
    std::vector<std::string> images = follow ? std::vector<std::string>{} : turn.images;
    bool acting = !folders.empty() || working;
    const TalkID talk = *TalkID::make(turn.talk);
    for (;;) {
        auto hands = co_await pass(turn, talk, *program, folders, closed, acting, text, images, follow, end);
        if (!hands || acting) break;
        bool stopped = false;
        {
            std::lock_guard hold(m_lock);
            stopped = m_stopped.count(turn.talk) > 0;
        }
        if (stopped) {
            end(TurnEndReason::Stopped, std::nullopt);
            break;
        }
        say("chat: the talk asked for hands (" + *hands + "); a working session goes on");
        ChatEventWire event;
        event.talk = turn.talk;
        event.turn = turn.turn;
        event.kind = ChatEventKind::Hands;
        event.line = kHandsLine;
        if (follow) event.follow = true;
        m_services.push(event);
        std::string words = text;
        {
            std::lock_guard hold(m_lock);
            m_working.insert(turn.talk);
            if (follow) {
                auto found = m_words.find(turn.talk);
                words = found == m_words.end() ? "" : found->second;
            }
        }
        text = ChatWords::handsInstruction(words);
        acting = true;
        images.clear();
    }
    {
        std::lock_guard hold(m_lock);
        auto now = m_turnNow.find(turn.talk);
        if (now != m_turnNow.end() && now->second == turn.turn) m_turnNow.erase(now);
    }
    finished(turn.talk);
}

void HelperChatHost::finished(const std::string& talk) {
    std::optional<std::string> next;
    std::optional<ChatTurnWire> last;
    {
        std::lock_guard hold(m_lock);
        auto queued = m_follows.find(talk);
        if (queued != m_follows.end() && !queued->second.empty()) {
            next = queued->second.front();
            queued->second.erase(queued->second.begin());
        } else {
            m_running.erase(talk);
            m_stopped.erase(talk);
        }
        if (auto found = m_lastTurn.find(talk); found != m_lastTurn.end()) last = found->second;
    }
    if (next && last)
        startFollow(*last, *next);
    else if (next) {
        std::lock_guard hold(m_lock);
        m_running.erase(talk);
    }
}

void HelperChatHost::startFollow(const ChatTurnWire& last, const std::string& text) {
    ChatTurnWire turn = last;
    turn.turn = "follow-" + randomHex(4);
    asio::co_spawn(m_services.executor, runEntry(shared_from_this(), turn, text, true), asio::detached);
}

void HelperChatHost::startIfIdle(const std::string& talk) {
    if (m_running.count(talk)) return;
    auto last = m_lastTurn.find(talk);
    auto queued = m_follows.find(talk);
    if (last == m_lastTurn.end() || queued == m_follows.end() || queued->second.empty()) return;
    std::string text = queued->second.front();
    queued->second.erase(queued->second.begin());
    m_running.insert(talk);
    startFollow(last->second, text);
}

// ---- Passing a turn through a hosted session.

asio::awaitable<std::optional<std::string>> HelperChatHost::pass(
    ChatTurnWire turn, TalkID talk, AgentProgram program, std::vector<std::string> folders,
    std::vector<std::string> closed, bool acting, std::string text, std::vector<std::string> images,
    bool follow, End end) {
    // The working folder: the first project folder, or the life's scratch folder.
    std::string work;
    if (!folders.empty()) {
        work = folders.front();
    } else {
        work = m_setup.scratch + "/" + turn.life;
        if (!ShimDoor::ownFolder(m_setup.scratch) || !ShimDoor::ownFolder(work)) {
            end(TurnEndReason::Refused, std::string(kScratchFailed));
            co_return std::nullopt;
        }
    }
    // Allowed hosts are kept under the real working folder, as follow-ups store them.
    const std::string placesKey = turn.talk + '\x1f' + SessionPlaces::realOr(work);
    std::vector<std::string> allowed;
    {
        std::lock_guard hold(m_lock);
        if (auto found = m_places.find(placesKey); found != m_places.end())
            allowed.assign(found->second.begin(), found->second.end());
    }
    SessionSpec spec;
    spec.kind = acting ? SessionSpec::Kind::acting : SessionSpec::Kind::talking;
    spec.program = program;
    spec.life = LifeID{turn.life};
    spec.folder = work;
    if (folders.size() > 1) spec.addedFolders.assign(folders.begin() + 1, folders.end());
    if (acting) spec.edges.writeRoots = folders.empty() ? std::vector<std::string>{work} : folders;
    spec.edges.denyRead = closed;
    spec.edges.denyWrite = closed;
    spec.edges.networkAllow = allowed;
    spec.persona = InstructionText{SessionPlaces::persona(acting, folders, std::chrono::system_clock::now())};
    spec.brake.timeLimit = acting ? m_setup.actTime : m_setup.talkTime;
    spec.model = turn.model;
    spec.webSearch = !acting && !follow && ChatWords::asksForSearch(text);
    spec.handsTool = !acting;

    const std::string key = SessionPlaces::placeKey(spec);
    bool taken = false;
    {
        std::lock_guard hold(m_lock);
        auto claim = m_launching.find(key);
        taken = claim != m_launching.end() && claim->second.talk != turn.talk;
        if (!taken) {
            m_limits = SpendLimits{turn.dayUSD, turn.monthUSD, std::nullopt, 60, 300};
            std::string words = text;
            if (follow || (acting && folders.empty() && m_hands.count(turn.talk))) {
                auto found = m_words.find(turn.talk);
                words = found == m_words.end() ? "" : found->second;
            }
            m_hands.erase(turn.talk);
            m_launching[key] = Launching{turn.talk, words};
            // A reused session's door keeps the person's words of this turn.
            if (auto current = m_talkSession.find(turn.talk); current != m_talkSession.end()) {
                if (auto scope = m_scopes.find(current->second); scope != m_scopes.end()) {
                    scope->second = SessionPlaces::scope(scope->second, words, turn.hiddenNeeds);
                    if (m_services.doors) (void)m_services.doors->set(scope->second);
                }
            }
        }
    }
    if (taken) {
        end(TurnEndReason::Refused, std::string(kPlaceTaken));
        co_return std::nullopt;
    }
    auto release = [this, key, talk = turn.talk] {
        std::lock_guard hold(m_lock);
        auto claim = m_launching.find(key);
        if (claim != m_launching.end() && claim->second.talk == talk) m_launching.erase(claim);
    };
    {
        bool stopped = false;
        {
            std::lock_guard hold(m_lock);
            stopped = m_stopped.count(turn.talk) > 0;
        }
        if (stopped) {
            release();
            end(TurnEndReason::Stopped, std::nullopt);
            co_return std::nullopt;
        }
    }
    auto host = m_host;
    Turn agentTurn{text, images};
    auto sent = co_await host->send(talk, spec, agentTurn);
    release();
    if (!sent) {
        const HostFailure& failure = sent.error();
        if (const auto* refusal = std::get_if<HostRefusal>(&failure)) {
            if (refusal->kind() == HostRefusal::Case::stopped)
                end(TurnEndReason::Stopped, std::nullopt);
            else
                end(TurnEndReason::Refused, refusal->description());
        } else {
            end(TurnEndReason::Refused, describe(failure));
        }
        co_return std::nullopt;
    }
    HostTurn hosted = sent.value();
    bool stoppedNow = false;
    {
        std::lock_guard hold(m_lock);
        stoppedNow = m_stopped.count(turn.talk) > 0;
    }
    if (stoppedNow) co_await host->stop(talk);

    ChatEventWire base;
    base.talk = turn.talk;
    base.turn = turn.turn;
    if (follow) base.follow = true;
    ChatEventWire started = base;
    started.kind = ChatEventKind::Started;
    m_services.push(started);
    if (hosted.fromKeptText) {
        ChatEventWire kept;
        kept.talk = turn.talk;
        kept.turn = turn.turn;
        kept.kind = ChatEventKind::Kept;
        kept.line = kKeptLine;
        m_services.push(kept);
    }
    bool stopReading = false;
    while (!stopReading) {
        auto event = co_await hosted.events->next();
        if (!event) break;
        if (!acting) {
            bool handsAsked = false;
            {
                std::lock_guard hold(m_lock);
                handsAsked = m_hands.count(turn.talk) > 0;
                if (handsAsked && event->is<AgentEvent::Ended>()) {
                    if (auto current = m_talkSession.find(turn.talk); current != m_talkSession.end())
                        m_handsPending.erase(current->second);
                    stopReading = true;
                }
            }
            if (handsAsked) continue;
        }
        if (const auto* call = event->as<AgentEvent::Call>()) {
            std::lock_guard hold(m_lock);
            m_seen[turn.talk].insert(ChatEventMap::seenWord(call->call.kind));
        }
        if (auto chat = ChatEventMap::map(*event, base)) m_services.push(*chat);
    }
    if (acting) co_return std::nullopt;
    std::lock_guard hold(m_lock);
    auto hands = m_hands.find(turn.talk);
    if (hands == m_hands.end()) co_return std::nullopt;
    co_return hands->second;
}

// ---- Opening and ending hosted sessions.

asio::awaitable<SessionHost::Started> HelperChatHost::startSession(SessionSpec spec,
                                                                   std::optional<SessionID> resume) {
    const std::string key = SessionPlaces::placeKey(spec);
    std::optional<Launching> claim;
    std::optional<Notes> notes;
    bool known = false;
    {
        std::lock_guard hold(m_lock);
        if (auto found = m_launching.find(key); found != m_launching.end()) {
            claim = found->second;
            if (auto last = m_lastTurn.find(claim->talk); last != m_lastTurn.end()) {
                known = true;
                const auto& turn = last->second;
                if (!turn.data.empty() && !turn.engine.empty() && !turn.skills.empty())
                    notes = Notes{turn.data, turn.engine, turn.skills};
            }
        }
    }
    if (!claim || !known) co_return std::string("a session Velmor did not ask for");
    auto opened = co_await openSession(std::move(spec), std::move(resume), claim->talk, claim->words, notes);
    if (auto* error = std::get_if<AgentSeamError>(&opened))
        co_return error->kind() == AgentSeamError::Case::startFailed ? error->text() : error->description();
    co_return std::get<std::shared_ptr<AgentSession>>(opened);
}

asio::awaitable<HelperChatHost::Started> HelperChatHost::openSession(SessionSpec spec,
                                                                     std::optional<SessionID> resume,
                                                                     std::string talk, std::string words,
                                                                     std::optional<Notes> notes) {
    const bool acting = spec.kind == SessionSpec::Kind::acting;
    const std::string id = randomHex(16);
    auto hookup = m_services.shims->issue(id);
    if (!hookup) co_return AgentSeamError::startFailed(hookup.status().message());

    // The clean-up runs once, whoever calls it first: a failed start or the end of the stream.
    struct Once {
        std::mutex lock;
        bool done = false;
    };
    auto once = std::make_shared<Once>();
    std::weak_ptr<HelperChatHost> weak = weak_from_this();
    auto endAction = [once, weak, id] {
        {
            std::lock_guard hold(once->lock);
            if (once->done) return;
            once->done = true;
        }
        if (auto self = weak.lock()) self->ended(id);
    };

    const std::string work = SessionPlaces::realOr(spec.folder);
    std::optional<std::vector<std::string>> hidden;
    {
        std::lock_guard hold(m_lock);
        m_sessionTalk[id] = talk;
        m_talkSession[talk] = id;
        m_sessionWork[id] = work;
        if (auto last = m_lastTurn.find(talk); last != m_lastTurn.end()) hidden = last->second.hiddenNeeds;
    }
    std::optional<ShimHookup> door;
    if (m_services.doors && (notes || spec.handsTool)) {
        DoorScope scope;
        scope.session = id;
        scope.life = spec.life.rawValue;
        if (notes) {
            scope.data = notes->data;
            scope.engine = notes->engine;
            scope.skills = notes->skills;
        }
        scope.record = m_kept->record().file();
        scope.userWords = SessionPlaces::cutBytes(words, SessionPlaces::kWordsBytes);
        std::vector<std::string> roots;
        if (notes) roots = {notes->data, notes->engine, notes->skills};
        scope.closed = SessionPlaces::first(SessionPlaces::doorClosed(spec.edges.denyRead, roots),
                                            SessionPlaces::kMostClosed);
        if (hidden) scope.hidden = SessionPlaces::first(*hidden, SessionPlaces::kMostHidden);
        if (m_services.doors->set(scope)) {
            door = hookup.value();
            std::lock_guard hold(m_lock);
            m_scopes[id] = scope;
        }
    }
    std::optional<std::string> holdFolder;
    if (acting && m_setup.hold) {
        auto opened = m_setup.hold->open(id, spec.folder);
        if (opened) holdFolder = opened.value();
    }
    if (acting && m_services.book) {
        GuardSetup guard;
        guard.denied = spec.edges.denyRead;
        guard.deniedWrite = spec.edges.denyWrite;
        for (const auto& helper : m_setup.starter.helperFolders) {
            guard.denied.push_back(helper);
            guard.deniedWrite.push_back(helper);
        }
        guard.chosen = spec.edges.networkAllow;
        guard.home = m_setup.home;
        guard.project = spec.folder;
        guard.writeRoots = spec.edges.writeRoots;
        if (talk.rfind(kWorkTalk, 0) == 0) guard.piece = talk;
        if (holdFolder) {
            guard.writeRoots.push_back(*holdFolder);
            auto routes = GuardRules::pushRouteInConfig(spec.folder, std::nullopt);
            guard.holdsPushes = routes.has_value() && !*routes;
            guard.holdFolder = SessionPlaces::realOr(*holdFolder);
        }
        m_services.book->open(id, guard);
    }
    // What the session's tools do to git folders is looked at after each of them; the sandbox binds
    // only what was there at the start.
    std::shared_ptr<GitFolderAsk> gitAsk;
    if (acting && m_services.book && m_services.desk) {
        std::vector<std::string> roots{work};
        for (const auto& root : spec.edges.writeRoots)
            if (auto real = SessionPlaces::realOr(root);
                std::find(roots.begin(), roots.end(), real) == roots.end())
                roots.push_back(real);
        GitFolderAsk::Deps deps{.book = m_services.book,
                                .desk = m_services.desk,
                                .undoer =
                                    [weak](const std::string& session) {
                                        auto self = weak.lock();
                                        return self ? self->copyUndoer(session) : std::function<void()>();
                                    },
                                .say =
                                    [log = m_services.log](const std::string& line) {
                                        if (log) log->say("chat: " + line);
                                    }};
        gitAsk = GitFolderAsk::make(std::move(deps), id, spec.folder, std::move(roots));
    }
    spec.door = door;
    if (acting) {
        spec.guardHookup = hookup.value();
        spec.askHookup = hookup.value();
    }
    spec.heldPushes = holdFolder;
    {
        std::lock_guard hold(m_lock);
        m_sessionActing[id] = acting;
    }
    auto launched = m_setup.launch ? m_setup.launch(m_services.executor, spec, resume)
                                   : m_setup.starter.start(m_services.executor, spec, resume);
    if (auto* error = std::get_if<AgentSeamError>(&launched)) {
        endAction();
        co_return *error;
    }
    std::shared_ptr<AgentSession> session = std::get<std::shared_ptr<AgentSession>>(launched);
    if (acting && m_services.book) {
        std::shared_ptr<PushHold> hold = holdFolder ? m_setup.hold : nullptr;
        std::function<void(const std::string&)> afterTool = [hold, gitAsk, id](const std::string& tool) {
            if (hold) hold->look(id);
            if (gitAsk) gitAsk->afterTool(tool);
        };
        session = GuardedSession::make(m_services.executor, session, m_services.book, id, 1.0,
                                       m_setup.canaryWait, afterTool);
    }
    say(std::string("chat: a ") + (acting ? "working" : "talking") + " session " + firstEight(id) +
        " started" + (resume ? ", resumed" : ""));
    auto wrapped = ChatSession::make(m_services.executor, id, session, endAction);
    {
        std::lock_guard hold(m_lock);
        m_liveSessions[id] = wrapped;
    }
    co_return std::shared_ptr<AgentSession>(wrapped);
}

std::function<void()> HelperChatHost::copyUndoer(const std::string& session) {
    std::optional<Copy> copy;
    std::string owner;
    {
        std::lock_guard hold(m_lock);
        auto talk = m_sessionTalk.find(session);
        if (talk == m_sessionTalk.end()) return {};
        owner = talk->second;
        auto found = m_copies.find(owner);
        if (found == m_copies.end() || found->second.empty()) return {};
        copy = found->second.back();
    }
    std::weak_ptr<HelperChatHost> weak = weak_from_this();
    return [weak, session, owner, copy = *copy] {
        auto self = weak.lock();
        if (!self || !self->m_services.snapshots) return;
        {
            // A second No about the same tool finds the copy already put back.
            std::lock_guard hold(self->m_lock);
            auto& list = self->m_copies[owner];
            if (std::find(list.begin(), list.end(), copy) == list.end()) return;
        }
        auto undone = self->m_services.snapshots->undo(copy.snapshot);
        self->say("chat: session " + firstEight(session) + ": undo of a safety copy " +
                  firstEight(copy.snapshot) +
                  (undone ? std::string() : " failed: " + undone.status().message()));
        if (!undone) return;
        std::lock_guard hold(self->m_lock);
        std::erase(self->m_copies[owner], copy);
    };
}

void HelperChatHost::ended(const std::string& session) {
    if (m_setup.hold) m_setup.hold->closed(session);
    if (m_services.book) m_services.book->close(session);
    if (m_services.shims) m_services.shims->revoke(session);
    if (m_services.doors) m_services.doors->revoke(session);
    {
        std::lock_guard hold(m_lock);
        if (auto talk = m_sessionTalk.find(session); talk != m_sessionTalk.end()) {
            if (auto current = m_talkSession.find(talk->second);
                current != m_talkSession.end() && current->second == session)
                m_talkSession.erase(current);
            m_sessionTalk.erase(talk);
        }
        m_scopes.erase(session);
        m_sessionWork.erase(session);
        m_sessionActing.erase(session);
        m_liveSessions.erase(session);
        m_handsPending.erase(session);
        for (const auto& weak : m_sessionEnds)
            if (auto alarm = weak.lock()) alarm->ring();
        m_sessionEnds.clear();
    }
    say("chat: session " + firstEight(session) + " closed");
}

// ---- Stopping, hand-off and shut-down.

namespace {

asio::awaitable<void> stopTalk(std::shared_ptr<SessionHost> host, TalkID talk) {
    co_await host->stop(std::move(talk));
}

asio::awaitable<void> handOffTalk(std::shared_ptr<SessionHost> host, TalkID talk) {
    TalkID again = talk;
    co_await host->stop(std::move(talk));
    co_await host->forgetSession(std::move(again));
}

}  // namespace

void HelperChatHost::stop(const std::string& talk) {
    auto id = TalkID::make(talk);
    if (!id) return;
    {
        std::lock_guard hold(m_lock);
        m_follows.erase(talk);
        if (m_running.count(talk)) m_stopped.insert(talk);
    }
    asio::co_spawn(m_services.executor, stopTalk(m_host, *id), asio::detached);
}

void HelperChatHost::handedOff(const std::string& talk) {
    auto id = TalkID::make(talk);
    if (!id) return;
    asio::co_spawn(m_services.executor, handOffTalk(m_host, *id), asio::detached);
}

asio::awaitable<void> HelperChatHost::stopAll() {
    {
        std::lock_guard hold(m_lock);
        m_stopped.insert(m_running.begin(), m_running.end());
        m_follows.clear();
    }
    auto host = m_host;
    co_await host->stopAll();
}

std::set<std::string> HelperChatHost::running() const {
    std::lock_guard hold(m_lock);
    return m_running;
}

std::vector<HelperChatHost::Copy> HelperChatHost::copies(const std::string& talk) const {
    std::lock_guard hold(m_lock);
    auto found = m_copies.find(talk);
    return found == m_copies.end() ? std::vector<Copy>{} : found->second;
}

std::size_t HelperChatHost::liveSessions() const {
    std::lock_guard hold(m_lock);
    return m_liveSessions.size();
}

// ---- Undo.

asio::awaitable<void> HelperChatHost::undo(ChatTurnWire turn) {
    const TalkID talk = *TalkID::make(turn.talk);
    ChatEventWire started;
    started.talk = turn.talk;
    started.turn = turn.turn;
    started.kind = ChatEventKind::Started;
    m_services.push(started);
    auto host = m_host;
    co_await host->stop(talk);
    // The conversation's sessions close soon after the stop; each close rings the alarm.
    auto alarm = std::make_shared<BootAlarm>(co_await asio::this_coro::executor);
    const auto deadline = BootClock::now() + std::chrono::duration_cast<BootClock::duration>(kUndoWait);
    for (;;) {
        bool open = false;
        {
            std::lock_guard hold(m_lock);
            for (const auto& [session, owner] : m_sessionTalk) open = open || owner == turn.talk;
            if (open) {
                std::erase_if(m_sessionEnds,
                              [](const std::weak_ptr<BootAlarm>& weak) { return weak.expired(); });
                m_sessionEnds.push_back(alarm);
            }
        }
        const auto now = BootClock::now();
        if (!open || now >= deadline) break;
        co_await alarm->wait(deadline - now);
    }
    std::optional<Copy> copy;
    {
        std::lock_guard hold(m_lock);
        if (auto found = m_copies.find(turn.talk); found != m_copies.end() && !found->second.empty())
            copy = found->second.back();
    }
    std::string answer;
    if (!copy || !m_services.snapshots) {
        answer = kNoCopy;
    } else {
        std::vector<std::string> folders{copy->project};
        folders.insert(folders.end(), copy->others.begin(), copy->others.end());
        std::optional<std::string> busy;
        {
            std::lock_guard hold(m_lock);
            for (const auto& [session, work] : m_sessionWork)
                for (const auto& folder : folders)
                    if (!busy && SessionPlaces::overlaps(work, folder)) busy = folder;
        }
        if (busy) {
            answer = "Your AI is still working in " + SessionPlaces::lastComponent(*busy) +
                     ". Stop it, then say \"undo that\" again.";
        } else {
            auto undone = m_services.snapshots->undo(copy->snapshot);
            if (!undone) {
                answer = "Velmor could not undo that: " + undone.status().message() +
                         ". The copy is kept; you can try again.";
            } else {
                {
                    std::lock_guard hold(m_lock);
                    auto& list = m_copies[turn.talk];
                    if (!list.empty() && list.back() == *copy) list.pop_back();
                }
                // Every folder the copy covered, in the order they were copied.
                for (const auto& folder : folders) {
                    std::vector<std::string> paths;
                    for (const auto& one : undone.value())
                        if (one.project == folder ||
                            SessionPlaces::realOr(one.project) == SessionPlaces::realOr(folder))
                            paths = one.paths;
                    if (!answer.empty()) answer += "\n\n";
                    answer += ChatWords::undoReply(paths, folder);
                }
            }
        }
        say("chat: undo of a safety copy " + firstEight(copy->snapshot));
    }
    m_kept->keepLine(talk, "person", turn.text);
    m_kept->keepLine(talk, "agent", answer);
    ChatEventWire ended;
    ended.talk = turn.talk;
    ended.turn = turn.turn;
    ended.kind = ChatEventKind::Ended;
    ended.text = answer;
    ended.reason = TurnEndReason::Done;
    m_services.push(ChatEventMap::fitted(ended));
    finished(turn.talk);
}

// ---- Kept lines, forgetting and replaced notes.

std::optional<std::vector<ChatLineWire>> HelperChatHost::keptLines(const std::string& talk) {
    return m_kept->lines(talk);
}

std::optional<std::vector<ChatLineWire>> HelperChatHost::lines(const std::string& talk) {
    return m_kept->lines(talk);
}

std::optional<ChatForgotWire> HelperChatHost::forget(const ChatForgetWire& request) {
    return m_kept->forget(request);
}

bool HelperChatHost::replaced(const ChatReplacedWire& request) {
    return m_kept->replaced(request);
}

// ---- Card follow-ups, safety copies, hands and acts.

void HelperChatHost::setWorkFollow(WorkFollow follow) {
    std::lock_guard hold(m_lock);
    m_workFollow = std::move(follow);
}

void HelperChatHost::followed(const CardFollow& follow) {
    const std::string kWorkPrefix = kWorkTalk;
    auto allowedOnce = [](const std::string& tool) {
        return std::string(ChatWords::kCardPrefix) + "The person answered Velmor's card: they allowed the " +
               tool + " step you were told to wait on, once. Go on with that step now.";
    };
    auto restarted = [](const std::string& host) {
        return std::string(ChatWords::kCardPrefix) + "Velmor started your session again with " + host +
               " added, as the person allowed. Try the same step now.";
    };
    // Asked before the host's lock: the book is never asked under it.
    const auto piece = m_services.book ? m_services.book->pieceOf(follow.session) : std::nullopt;
    std::string talk, message;
    WorkFollow toWork;
    {
        std::lock_guard hold(m_lock);
        auto owner = m_sessionTalk.find(follow.session);
        if (owner == m_sessionTalk.end()) {
            // A card of a background piece's ended session: the guard book carried the allow to the
            // piece's next session, and the answer is that session's turn.
            if (!piece || !m_workFollow) return;
            talk = *piece;
            message = follow.card ? allowedOnce(follow.card->tool) : restarted(follow.host);
            toWork = m_workFollow;
        } else {
            talk = owner->second;
            if (follow.kind == CardFollow::Kind::ContinueSession) {
                if (!follow.card) return;
                message = allowedOnce(follow.card->tool);
            } else {
                auto work = m_sessionWork.find(follow.session);
                if (work == m_sessionWork.end() || !WebAddress::isPlainHost(follow.host)) return;
                m_places[talk + '\x1f' + work->second].insert(follow.host);
                message = follow.card ? allowedOnce(follow.card->tool) : restarted(follow.host);
            }
            // Background work reads its next turn from the work host, not from the chat's follow-ups.
            if (talk.rfind(kWorkPrefix, 0) != 0 || !m_workFollow) {
                m_follows[talk].push_back(message);
                startIfIdle(talk);
                return;
            }
            toWork = m_workFollow;
        }
    }
    toWork(talk.substr(kWorkPrefix.size()), message);
}

void HelperChatHost::snapshotMade(const std::string& session, const std::string& snapshot,
                                  const std::string& folder) {
    std::lock_guard hold(m_lock);
    auto owner = m_sessionTalk.find(session);
    if (owner == m_sessionTalk.end()) return;
    auto& list = m_copies[owner->second];
    for (auto& copy : list) {
        if (copy.snapshot != snapshot) continue;
        if (copy.project != folder &&
            std::find(copy.others.begin(), copy.others.end(), folder) == copy.others.end())
            copy.others.push_back(folder);
        return;
    }
    auto now = m_turnNow.find(owner->second);
    list.push_back(Copy{snapshot, folder, now == m_turnNow.end() ? "" : now->second, {}});
    if (list.size() > kMostCopies) list.erase(list.begin(), list.end() - kMostCopies);
}

namespace {

asio::awaitable<void> handsTimer(std::weak_ptr<HelperChatHost> weak, std::chrono::milliseconds wait,
                                 std::function<std::shared_ptr<AgentSession>()> pending) {
    co_await bootSleep(wait);
    if (weak.expired()) co_return;
    auto session = pending();
    if (session) co_await session->stop();
}

}  // namespace

DoorReply HelperChatHost::handsAsked(const std::string& session, const std::string& reason) {
    {
        std::lock_guard hold(m_lock);
        auto owner = m_sessionTalk.find(session);
        bool fits = owner != m_sessionTalk.end();
        if (fits) {
            auto current = m_talkSession.find(owner->second);
            auto acting = m_sessionActing.find(session);
            fits = current != m_talkSession.end() && current->second == session &&
                   acting != m_sessionActing.end() && !acting->second && m_running.count(owner->second) &&
                   m_liveSessions.count(session);
        }
        if (!fits) return reply(false, kNotForTalk);
        if (m_hands.count(owner->second)) return reply(true, kHandsTaken);
        m_hands[owner->second] = reason;
        m_handsPending.insert(session);
    }
    std::weak_ptr<HelperChatHost> weak = weak_from_this();
    auto pending = [weak, session]() -> std::shared_ptr<AgentSession> {
        auto self = weak.lock();
        if (!self) return nullptr;
        std::lock_guard hold(self->m_lock);
        if (!self->m_handsPending.erase(session)) return nullptr;
        auto live = self->m_liveSessions.find(session);
        return live == self->m_liveSessions.end() ? nullptr : live->second->inner();
    };
    asio::co_spawn(m_services.executor, handsTimer(weak, m_setup.handsWait, pending), asio::detached);
    return reply(true, kHandsTaken);
}

DoorReply HelperChatHost::actAsked(const std::string& session, const DoorAct& act) {
    std::string talk, turnID, words;
    std::set<std::string> seen;
    int count = 0;
    {
        std::lock_guard hold(m_lock);
        auto owner = m_sessionTalk.find(session);
        if (owner == m_sessionTalk.end()) return reply(false, kNotUnderWay);
        talk = owner->second;
        auto current = m_talkSession.find(talk);
        auto now = m_turnNow.find(talk);
        if (current == m_talkSession.end() || current->second != session || !m_running.count(talk) ||
            now == m_turnNow.end())
            return reply(false, kNotUnderWay);
        turnID = now->second;
        if (auto found = m_words.find(talk); found != m_words.end()) words = found->second;
        if (auto found = m_seen.find(talk); found != m_seen.end()) seen = found->second;
        count = ++m_actsAsked[talk];
    }
    if (count > kMostActs) return reply(false, kEnoughActs);
    const auto nowTime = std::chrono::system_clock::now();
    const std::string stripped = TextGuard::strip(act.text).text;
    const bool own = ActWords::ownTurn(act.kind, act.text, words, nowTime);
    bool typo = false;
    if (act.kind == ActKind::Remind && !own) {
        typo = text::graphemeCount(words) <= 1000 && !TextGuard::order(words) &&
               ActWords::when(words, nowTime).has_value() && ActWords::typos(stripped, words).has_value();
    }
    std::string origin = "you";
    if (!own) {
        origin = ChatEventMap::origin(seen);
        if (origin == "ai" && (typo || ActWords::isSpan(stripped, words))) origin = "you";
    }
    ChatActWire card;
    card.id = randomHex(8);
    card.kind = std::string(rawValue(act.kind));
    card.text = SecretMask::mask(stripped).text;
    if (act.when) card.when = SecretMask::mask(TextGuard::strip(*act.when).text).text;
    card.replaces = act.replaces;
    card.own = own;
    card.origin = origin;
    if (typo) card.typo = true;
    if (act.reports)
        card.reports = text::graphemePrefix(TextGuard::strip(*act.reports).text, kReportsCharacters);
    ChatEventWire event;
    event.talk = talk;
    event.turn = turnID;
    event.kind = ChatEventKind::Act;
    event.act = card;
    m_services.push(event);
    say("chat: an act proposed (" + card.kind + ", " + (own ? "his words" : "a suggestion") + ")");
    switch (act.kind) {
        case ActKind::Forget:
            return reply(true, kAsksPerson);
        case ActKind::Keep:
            return reply(true, own ? kCarriesOut : kSuggestion);
        case ActKind::Remind:
            return reply(true, own ? kCarriesOut : typo ? kSetsOrConfirms : kSuggestion);
        case ActKind::Readback:
            return reply(true, own ? kReadBack : kSuggestion);
    }
    return reply(true, kSuggestion);
}

// ---- Background work.

std::optional<std::string> HelperChatHost::workRefusal(const std::string& folder,
                                                       const std::vector<std::string>& appClosed) {
    const std::string real = SessionPlaces::realOr(folder);
    if (!SessionPlaces::isFolderNoFollow(real)) return std::string(kFolderGone);
    const std::string home = SessionPlaces::realOr(m_setup.home);
    auto closed = closedList(appClosed, "");
    closed.push_back(SessionPlaces::realOr(m_setup.scratch));
    return ChatWire::folderRefusal(real, home, closed);
}

asio::awaitable<ChatHost::WorkStarted> HelperChatHost::startWork(WorkLaunch launch) {
    // The piece's conversation id must be one the session host can key and keep.
    auto talk = TalkID::make(kWorkTalk + launch.id);
    if (!talk) co_return AgentSeamError::startFailed("a piece id Velmor cannot use as a conversation id");
    auto program = m_setup.program ? m_setup.program() : std::nullopt;
    if (!program) co_return AgentSeamError::startFailed(kInstall);
    auto tooOld = m_setup.tooOld ? m_setup.tooOld(*program) : ClaudeCodeFind::tooOld(*program);
    if (tooOld) co_return AgentSeamError::startFailed(*tooOld);
    static const std::string kBackground = "Background work";
    auto closed = closedList(launch.appClosed, kBackground);
    auto background = SessionPlaces::realPath(m_setup.scratch + "/" + kBackground);
    const std::string pieces = background ? *background : m_setup.scratch + "/" + kBackground;
    if (DIR* dir = ::opendir(pieces.c_str())) {
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != ".." && name != launch.id) names.push_back(name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) closed.push_back(pieces + "/" + name);
    }
    SessionSpec spec;
    spec.kind = SessionSpec::Kind::acting;
    spec.program = *program;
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
    auto opened = co_await openSession(std::move(spec), resume, talk->rawValue(), "", std::nullopt);
    co_return opened;
}

}  // namespace velmor
