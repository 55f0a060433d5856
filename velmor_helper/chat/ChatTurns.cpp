/*
 * Carries a person's message from its acceptance to its closing event. take() checks it, records
 * it in the ledger and spawns run(), which checks program and folders and calls pass() to send it
 * through a hosted session and relay the events. A talking pass that asks for hands is followed by
 * a working pass within the same turn. finished() then frees the talk or starts its next queued
 * follow-up; followed() queues these when a card is answered. The ledger's `running` set admits
 * one turn per talk at a time.
 */
#include "velmor_helper/chat/ChatTurns.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>

#include "shared/chat/ChatWire.h"
#include "shared/link/HelperWire.h"
#include "shared/text/TextGuard.h"
#include "shared/text/UnicodeText.h"
#include "velmor_helper/chat/ChatEventMap.h"
#include "velmor_helper/chat/ChatWords.h"
#include "velmor_helper/chat/SessionPlaces.h"
#include "velmor_helper/door/ScopedDoorService.h"
#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/guard/SessionGuardBook.h"
#include "velmor_helper/guard/WebAddress.h"

namespace velmor {

namespace {

constexpr const char* kHidden = "That message held only hidden characters, so Velmor did not send it.";
constexpr const char* kBadTalk = "A conversation id Velmor cannot use.";
constexpr const char* kStillAnswering = "This conversation is still answering.";
constexpr const char* kScratchFailed = "Velmor could not make its scratch folder.";
constexpr const char* kPlaceTaken = "Another conversation is answering in this place; this one waits for it.";
constexpr const char* kKeptLine = "Your AI starts again with the words so far.";
constexpr const char* kHandsLine = "Working on this computer for this.";

std::string trimmedWhite(const std::string& text) {
    return text::toUtf8(text::trimmedWhiteSpace(text::fromUtf8(text)));
}

}  // namespace

SpendLimits ChatTurns::limitsNow() const {
    std::lock_guard hold(m_deps.ledger.lock);
    return m_deps.ledger.limits;
}

std::set<std::string> ChatTurns::running() const {
    std::lock_guard hold(m_deps.ledger.lock);
    return m_deps.ledger.running;
}

// ---- Taking a turn.

std::optional<std::string> ChatTurns::take(const ChatTurnWire& given) {
    ChatLedger& ledger = m_deps.ledger;
    // The checks up to the talk id touch no shared state, so a turn refused by them leaves no
    // trace in the ledger. A returned text is the refusal; no value means the turn was accepted.
    if (auto refusal = ChatWire::valid(given)) return refusal;
    auto stripped = TextGuard::strip(given.text);
    ChatTurnWire turn = given;
    turn.text = stripped.text;
    // All three conditions must hold. A message that was blank from the start is not caught here,
    // and one whose hidden characters came with an image still goes on.
    if (stripped.removed && trimmedWhite(turn.text).empty() && turn.images.empty())
        return std::string(kHidden);
    auto notices = ChatWords::notices(turn.text, stripped.removed);
    if (!TalkID::make(turn.talk)) return std::string(kBadTalk);
    bool isUndo = false;
    {
        std::lock_guard hold(ledger.lock);
        // The test and the insert share one lock, so two turns for the same talk arriving together
        // cannot both get in.
        if (ledger.running.count(turn.talk)) return std::string(kStillAnswering);
        ledger.running.insert(turn.talk);
        ledger.lastTurn[turn.talk] = turn;
        ledger.words[turn.talk] = turn.text;
        // A stop mark, seen tools or a count left from the previous turn would otherwise carry
        // over into this one.
        ledger.stopped.erase(turn.talk);
        ledger.seen[turn.talk].clear();
        ledger.actsAsked[turn.talk] = 0;
        // Without a snapshot store there is nothing to undo from, so the same words go to the AI
        // as an ordinary message.
        isUndo = ChatWords::isUndo(turn.text) && m_deps.services.snapshots;
    }
    // Pushed before the turn is spawned, so the notices reach the application ahead of its started
    // event.
    for (const auto& notice : notices) {
        ChatEventWire event;
        event.talk = turn.talk;
        event.turn = turn.turn;
        event.kind = ChatEventKind::Notice;
        event.line = notice;
        m_deps.services.push(event);
    }
    if (isUndo)
        asio::co_spawn(m_deps.services.executor, undoEntry(m_deps.life.lock(), this, turn), asio::detached);
    else
        asio::co_spawn(m_deps.services.executor, runEntry(m_deps.life.lock(), this, turn, turn.text, false),
                       asio::detached);
    return std::nullopt;
}

// `life` sits unused in the coroutine's frame, where it keeps the chat host, and with it `self`,
// alive until the turn is over.
asio::awaitable<void> ChatTurns::runEntry([[maybe_unused]] std::shared_ptr<void> life, ChatTurns* self,
                                          ChatTurnWire turn, std::string text, bool follow) {
    co_await self->run(std::move(turn), std::move(text), follow);
}

asio::awaitable<void> ChatTurns::undoEntry([[maybe_unused]] std::shared_ptr<void> life, ChatTurns* self,
                                           ChatTurnWire turn) {
    // Copied because the turn is moved away on the next line, while finished() still needs its
    // talk.
    const std::string talk = turn.talk;
    co_await self->m_deps.copies.undo(std::move(turn));
    self->finished(talk);
}

// ---- Running a turn.

asio::awaitable<void> ChatTurns::run(ChatTurnWire turn, std::string text, bool follow) {
    const ChatSetup& setup = m_deps.setup;
    ChatLedger& ledger = m_deps.ledger;
    // Builds the turn's closing event. pass() gets this too, since it knows the reason for most
    // early ends; run() uses it for refusals and for a stop between two passes.
    End end = [this, turn, follow](TurnEndReason reason, const std::optional<std::string>& line) {
        ChatEventWire event;
        event.talk = turn.talk;
        event.turn = turn.turn;
        event.kind = ChatEventKind::Ended;
        event.text = "";
        event.reason = reason;
        event.line = line;
        if (follow) event.follow = true;
        m_deps.services.push(event);
    };
    // A refusal must go through finished() as well, or the talk would stay in `running` and take()
    // would turn away each later message.
    auto refuse = [&](const std::string& line) {
        end(TurnEndReason::Refused, line);
        finished(turn.talk);
    };
    auto program = setup.programToRun();
    if (const auto* refusal = std::get_if<std::string>(&program)) {
        refuse(*refusal);
        co_return;
    }
    const std::string home = SessionPlaces::realOr(setup.home);
    std::vector<std::string> closed = SessionPlaces::closedList(turn.closed, turn.life, setup.closing());
    // Scratch is added only to the list the chosen folders are tested against. It is not added to
    // `closed`, which becomes the session's own closed list, because a turn without folders works
    // inside scratch.
    std::vector<std::string> refusalClosed{SessionPlaces::realOr(setup.scratch)};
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
        // Two paths to the same real folder count once. The order is kept, because the first
        // folder becomes the working folder.
        if (std::find(folders.begin(), folders.end(), real) == folders.end()) folders.push_back(real);
    }
    bool working = false;
    {
        std::lock_guard hold(ledger.lock);
        ledger.turnNow[turn.talk] = turn.turn;
        // A talk once given hands stays a working one, so its next message without folders starts
        // acting at once. Naming folders or asking for talk only clears that mark; with folders
        // the turn acts anyway.
        if (!folders.empty() || turn.talkOnly.value_or(false)) ledger.working.erase(turn.talk);
        working = ledger.working.count(turn.talk) > 0;
    }
    // The images belonged to the person's message; a follow-up carries Velmor's own text and does
    // not send them again.
    std::vector<std::string> images = follow ? std::vector<std::string>{} : turn.images;
    bool acting = !folders.empty() || working;
    // take() has already turned away ids that give no TalkID, so there is a value here, for
    // follow-ups too, as they copy the talk.
    const TalkID talk = *TalkID::make(turn.talk);
    const AgentProgram& agent = std::get<AgentProgram>(program);
    // Runs at most twice: a talking pass that asked for hands sets `acting`, and the loop breaks
    // after an acting pass whatever it returns.
    for (;;) {
        auto hands = co_await pass(turn, talk, agent, folders, closed, acting, text, images, follow, end);
        if (!hands || acting) break;
        bool stopped = false;
        {
            std::lock_guard hold(ledger.lock);
            stopped = ledger.stopped.count(turn.talk) > 0;
        }
        // The stop may have come while the talking session was being read. pass() held back that
        // session's closing event, so the turn's end has to be sent here.
        if (stopped) {
            end(TurnEndReason::Stopped, std::nullopt);
            break;
        }
        m_deps.services.say("chat: the talk asked for hands (" + *hands + "); a working session goes on");
        ChatEventWire event;
        event.talk = turn.talk;
        event.turn = turn.turn;
        event.kind = ChatEventKind::Hands;
        event.line = kHandsLine;
        if (follow) event.follow = true;
        m_deps.services.push(event);
        std::string words = text;
        {
            std::lock_guard hold(ledger.lock);
            ledger.working.insert(turn.talk);
            // In a follow-up `text` is Velmor's note about the card, so the working session's
            // instruction is built from the person's last message instead.
            if (follow) {
                auto found = ledger.words.find(turn.talk);
                words = found == ledger.words.end() ? "" : found->second;
            }
        }
        text = ChatWords::handsInstruction(words);
        acting = true;
        images.clear();
    }
    {
        std::lock_guard hold(ledger.lock);
        // Removed only while it still names this turn, so an entry written for another turn is
        // left alone.
        auto now = ledger.turnNow.find(turn.talk);
        if (now != ledger.turnNow.end() && now->second == turn.turn) ledger.turnNow.erase(now);
    }
    finished(turn.talk);
}

void ChatTurns::finished(const std::string& talk) {
    ChatLedger& ledger = m_deps.ledger;
    std::optional<std::string> next;
    std::optional<ChatTurnWire> last;
    {
        std::lock_guard hold(ledger.lock);
        auto queued = ledger.follows.find(talk);
        // One follow-up is taken per call. With two queued, the first starts now and the second
        // waits for that one's own finished(). Meanwhile the talk stays in `running`, so take()
        // keeps refusing new messages.
        if (queued != ledger.follows.end() && !queued->second.empty()) {
            next = queued->second.front();
            queued->second.erase(queued->second.begin());
        } else {
            ledger.running.erase(talk);
            ledger.stopped.erase(talk);
        }
        if (auto found = ledger.lastTurn.find(talk); found != ledger.lastTurn.end()) last = found->second;
    }
    if (next && last)
        startFollow(*last, *next);
    else if (next) {
        // A follow-up without a last turn has no folders, life or model to run with, so the talk
        // is freed instead.
        std::lock_guard hold(ledger.lock);
        ledger.running.erase(talk);
    }
}

void ChatTurns::startFollow(const ChatTurnWire& last, const std::string& text) {
    // The follow-up keeps the last turn's folders, model and limits, and gets a turn id of its own
    // so that the application can tell their events apart.
    ChatTurnWire turn = last;
    turn.turn = "follow-" + HelperWire::hex(HelperWire::randomBytes(4));
    asio::co_spawn(m_deps.services.executor, runEntry(m_deps.life.lock(), this, turn, text, true),
                   asio::detached);
}

// The caller must hold the ledger's lock; none is taken here. Marking the talk as running under
// that same lock keeps take() from starting a second turn beside the follow-up.
void ChatTurns::startIfIdle(const std::string& talk) {
    ChatLedger& ledger = m_deps.ledger;
    if (ledger.running.count(talk)) return;
    auto last = ledger.lastTurn.find(talk);
    auto queued = ledger.follows.find(talk);
    if (last == ledger.lastTurn.end() || queued == ledger.follows.end() || queued->second.empty()) return;
    std::string text = queued->second.front();
    queued->second.erase(queued->second.begin());
    ledger.running.insert(talk);
    startFollow(last->second, text);
}

// ---- Passing a turn through a hosted session.

asio::awaitable<std::optional<std::string>> ChatTurns::pass(ChatTurnWire turn, TalkID talk,
                                                            AgentProgram program,
                                                            std::vector<std::string> folders,
                                                            std::vector<std::string> closed, bool acting,
                                                            std::string text, std::vector<std::string> images,
                                                            bool follow, End end) {
    const ChatSetup& setup = m_deps.setup;
    const ChatServices& services = m_deps.services;
    ChatLedger& ledger = m_deps.ledger;
    // The working folder: the first project folder, or the life's scratch folder.
    std::string work;
    if (!folders.empty()) {
        work = folders.front();
    } else {
        work = setup.scratch + "/" + turn.life;
        // The parent is made ready before the folder inside it; if either fails, the turn ends
        // before any place is claimed.
        if (!ShimDoor::ownFolder(setup.scratch) || !ShimDoor::ownFolder(work)) {
            end(TurnEndReason::Refused, std::string(kScratchFailed));
            co_return std::nullopt;
        }
    }
    // Allowed hosts are kept under the real working folder, as follow-ups store them.
    const std::string placesKey = turn.talk + '\x1f' + SessionPlaces::realOr(work);
    std::vector<std::string> allowed;
    {
        std::lock_guard hold(ledger.lock);
        if (auto found = ledger.places.find(placesKey); found != ledger.places.end())
            allowed.assign(found->second.begin(), found->second.end());
    }
    SessionSpec spec;
    spec.kind = acting ? SessionSpec::Kind::acting : SessionSpec::Kind::talking;
    spec.program = program;
    spec.life = LifeID{turn.life};
    spec.folder = work;
    // With folders A, B and C the session works in A and gets B and C as added folders. When
    // acting, it may write in all three.
    if (folders.size() > 1) spec.addedFolders.assign(folders.begin() + 1, folders.end());
    if (acting) spec.edges.writeRoots = folders.empty() ? std::vector<std::string>{work} : folders;
    spec.edges.denyRead = closed;
    spec.edges.denyWrite = closed;
    spec.edges.networkAllow = allowed;
    spec.persona = InstructionText{SessionPlaces::persona(acting, folders, std::chrono::system_clock::now())};
    spec.brake.timeLimit = acting ? setup.actTime : setup.talkTime;
    spec.model = turn.model;
    // Only the person's own words can ask for a search. A follow-up's text comes from Velmor, and
    // working sessions go without.
    spec.webSearch = !acting && !follow && ChatWords::asksForSearch(text);
    // Only a talking session can ask for hands, which is why one change from talking to working is
    // enough.
    spec.handsTool = !acting;

    const std::string key = SessionPlaces::placeKey(spec);
    bool taken = false;
    {
        std::lock_guard hold(ledger.lock);
        auto claim = ledger.launching.find(key);
        // ChatSessions::start() finds the talk by place alone, so two talks must not hold a claim
        // on one place. A claim left by the same talk is simply replaced.
        taken = claim != ledger.launching.end() && claim->second.talk != turn.talk;
        if (!taken) {
            ledger.limits = SpendLimits{turn.dayUSD, turn.monthUSD, std::nullopt, 60, 300};
            std::string words = text;
            // On a working pass that follows a hands request, `text` is the instruction made by
            // run(), and on a follow-up it is the card note. The door should get the person's own
            // words in both cases. This must be read before the hands entry is erased below.
            if (follow || (acting && folders.empty() && ledger.hands.count(turn.talk))) {
                auto found = ledger.words.find(turn.talk);
                words = found == ledger.words.end() ? "" : found->second;
            }
            // Cleared so that an entry found while reading the events was made during this pass.
            ledger.hands.erase(turn.talk);
            ledger.launching[key] = ChatLedger::Launching{turn.talk, words};
            // A reused session's door keeps the person's words of this turn.
            if (auto current = ledger.talkSession.find(turn.talk); current != ledger.talkSession.end()) {
                // A session has an entry here only if open() got its scope accepted by the door
                // service.
                if (auto scope = ledger.scopes.find(current->second); scope != ledger.scopes.end()) {
                    scope->second = SessionPlaces::scope(scope->second, words, turn.hiddenNeeds);
                    if (services.doors) (void)services.doors->set(scope->second);
                }
            }
        }
    }
    if (taken) {
        end(TurnEndReason::Refused, std::string(kPlaceTaken));
        co_return std::nullopt;
    }
    // The claim is checked again before it goes, so another talk's claim on this place is not
    // removed.
    auto release = [&ledger, key, talk = turn.talk] {
        std::lock_guard hold(ledger.lock);
        auto claim = ledger.launching.find(key);
        if (claim != ledger.launching.end() && claim->second.talk == talk) ledger.launching.erase(claim);
    };
    {
        bool stopped = false;
        {
            std::lock_guard hold(ledger.lock);
            // A stop that came since the turn was accepted ends it here, before anything is sent
            // to the session host.
            stopped = ledger.stopped.count(turn.talk) > 0;
        }
        if (stopped) {
            release();
            end(TurnEndReason::Stopped, std::nullopt);
            co_return std::nullopt;
        }
    }
    auto host = m_deps.host;
    Turn agentTurn{text, images};
    // The claim has to stand for the whole call, because the host may open a new session through
    // ChatSessions::start(), which looks the claim up. It is released as soon as the call is back,
    // whether it worked or not.
    auto sent = co_await host->send(talk, spec, agentTurn);
    release();
    if (!sent) {
        const HostFailure& failure = sent.error();
        if (const auto* refusal = std::get_if<HostRefusal>(&failure)) {
            // A stop by the person is reported as stopped, not as a refusal with a message.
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
        std::lock_guard hold(ledger.lock);
        stoppedNow = ledger.stopped.count(turn.talk) > 0;
    }
    // The first stop may have reached the host before this session was up, so it is sent again.
    // Reading still goes on below, and the session's own end closes the turn.
    if (stoppedNow) co_await host->stop(talk);

    ChatEventWire base;
    base.talk = turn.talk;
    base.turn = turn.turn;
    if (follow) base.follow = true;
    ChatEventWire started = base;
    started.kind = ChatEventKind::Started;
    services.push(started);
    if (hosted.fromKeptText) {
        ChatEventWire kept;
        kept.talk = turn.talk;
        kept.turn = turn.turn;
        kept.kind = ChatEventKind::Kept;
        kept.line = kKeptLine;
        services.push(kept);
    }
    bool stopReading = false;
    while (!stopReading) {
        auto event = co_await hosted.events->next();
        if (!event) break;
        if (!acting) {
            bool handsAsked = false;
            {
                std::lock_guard hold(ledger.lock);
                // Once hands are asked for, the rest of the talking session's events are held
                // back. Its end above all must not reach the application, since the same turn goes
                // on in a working session.
                handsAsked = ledger.hands.count(turn.talk) > 0;
                if (handsAsked && event->is<AgentEvent::Ended>()) {
                    if (auto current = ledger.talkSession.find(turn.talk);
                        current != ledger.talkSession.end())
                        ledger.handsPending.erase(current->second);
                    stopReading = true;
                }
            }
            if (handsAsked) continue;
        }
        if (const auto* call = event->as<AgentEvent::Call>()) {
            std::lock_guard hold(ledger.lock);
            // Notes the kind of each tool call the application is shown; take() clears the set for
            // the next message.
            ledger.seen[turn.talk].insert(ChatEventMap::seenWord(call->call.kind));
        }
        if (auto chat = ChatEventMap::map(*event, base)) services.push(*chat);
    }
    if (acting) co_return std::nullopt;
    std::lock_guard hold(ledger.lock);
    // Looked up again after the loop, so a request still counts when the stream closed without an
    // ended event.
    auto hands = ledger.hands.find(turn.talk);
    if (hands == ledger.hands.end()) co_return std::nullopt;
    co_return hands->second;
}

// ---- Card follow-ups.

void ChatTurns::setWorkFollow(ChatHost::WorkFollow follow) {
    // Set under the lock because followed() reads it from the ledger.
    std::lock_guard hold(m_deps.ledger.lock);
    m_deps.ledger.workFollow = std::move(follow);
}

void ChatTurns::followed(const CardFollow& follow) {
    ChatLedger& ledger = m_deps.ledger;
    const std::string kWorkPrefix = ChatLedger::kWorkTalk;
    auto allowedOnce = [](const std::string& tool) {
        return std::string(ChatWords::kCardPrefix) + "The person answered Velmor's card: they allowed the " +
               tool + " step you were told to wait on, once. Go on with that step now.";
    };
    auto restarted = [](const std::string& host) {
        return std::string(ChatWords::kCardPrefix) + "Velmor started your session again with " + host +
               " added, as the person allowed. Try the same step now.";
    };
    // Asked before the ledger's lock: the book is never asked under it.
    const auto piece = m_deps.services.book ? m_deps.services.book->pieceOf(follow.session) : std::nullopt;
    std::string talk, message;
    ChatHost::WorkFollow toWork;
    {
        std::lock_guard hold(ledger.lock);
        auto owner = ledger.sessionTalk.find(follow.session);
        if (owner == ledger.sessionTalk.end()) {
            // A card of a background piece's ended session: the guard book carried the allow to the
            // piece's next session, and the answer is that session's turn.
            if (!piece || !ledger.workFollow) return;
            // The book's piece is the full conversation id, prefix included, so the shared call at
            // the end can cut it like the others.
            talk = *piece;
            message = follow.card ? allowedOnce(follow.card->tool) : restarted(follow.host);
            toWork = ledger.workFollow;
        } else {
            talk = owner->second;
            if (follow.kind == CardFollow::Kind::ContinueSession) {
                // An allow to continue is about one tool step, so without its card there is
                // nothing to tell the session.
                if (!follow.card) return;
                message = allowedOnce(follow.card->tool);
            } else {
                auto work = ledger.sessionWork.find(follow.session);
                if (work == ledger.sessionWork.end() || !WebAddress::isPlainHost(follow.host)) return;
                // Kept for this talk in this working folder only. The next pass() there puts the
                // host into the session's network list; a pass in another folder does not see it.
                ledger.places[talk + '\x1f' + work->second].insert(follow.host);
                message = follow.card ? allowedOnce(follow.card->tool) : restarted(follow.host);
            }
            // Background work reads its next turn from the work host, not from the chat's follow-ups.
            if (talk.rfind(kWorkPrefix, 0) != 0 || !ledger.workFollow) {
                // Queued first, then started if the talk is idle. If a turn is running, its
                // finished() picks the message up instead.
                ledger.follows[talk].push_back(message);
                startIfIdle(talk);
                return;
            }
            toWork = ledger.workFollow;
        }
    }
    // Called after the lock is released, so the work side may come back into the ledger.
    // startWork() put the prefix before the piece's id, so cutting it gives the id back: prefix
    // plus "p7" becomes "p7".
    toWork(talk.substr(kWorkPrefix.size()), message);
}

}  // namespace velmor
