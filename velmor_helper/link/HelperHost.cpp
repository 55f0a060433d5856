/*
 * Runs the helper's side of its link to the application: it dials, proves itself with a shared
 * secret, answers requests and pushes cards, chat events and work lists back. run() loops over
 * dial, handshake and serve() until it is stopped, refused or left without an application for too
 * long. serve() reads one frame at a time and sends each verb one of three ways: answered in
 * place, queued on the chat strand, or run as a coroutine with a bounded wait. The constructor
 * fills the verb table that all three ways look up. The current link, the channel being paired and
 * the stopping flag are shared with other threads under one lock, so stop() can end a blocked
 * run().
 */
#include "velmor_helper/link/HelperHost.h"

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "shared/link/HelperHandshake.h"
#include "shared/link/HelperVerbs.h"
#include "velmor_helper/base/BoundedWait.h"
#include "velmor_helper/link/WorkSentences.h"

namespace velmor {
namespace {

// Carries the request's id over so the other end can match the answer. It is also the starting
// point of refusals, which flip `ok` afterwards.
HelperFrame okReply(const HelperFrame& request) {
    HelperFrame out;
    out.kind = "reply";
    out.id = request.id;
    out.ok = true;
    return out;
}

// Keeps the kind and id of the frame it is given, so a refusal is still a "reply" to the same
// request.
HelperFrame refused(HelperFrame out, const std::string& why) {
    out.ok = false;
    out.why = why;
    return out;
}

// A verb's outcome: its reply, or the refusal sentence the application shows.
template <typename Reply>
using Outcome = Result<Reply, std::string>;

// Built as verbs::replyBytes measures it, so a reply fitted to the link fits.
template <typename V>
HelperFrame answered(const HelperFrame& request, Outcome<typename V::Reply> outcome) {
    if (!outcome) return refused(okReply(request), outcome.failure());
    // replyFrame can yield no frame; the caller then gets a refusal under the same id rather than
    // silence. The 0 is a fallback, since serve() drops requests without an id.
    if (auto out = verbs::replyFrame<V>(request.id.value_or(0), outcome.value())) return std::move(*out);
    return refused(okReply(request), verbs::unreadableReply(V::name).message());
}

}  // namespace

std::string HelperHost::Ending::describe() const {
    switch (kind) {
        case Kind::Refused:
            return "refused(\"" + why + "\")";
        case Kind::Stopped:
            return "stopped";
        case Kind::AppChanged:
            return "appChanged";
        case Kind::Orphaned:
            return "orphaned";
    }
    // Reached only for a value outside the enumerators; a new kind without a case of its own would
    // also be described as "stopped".
    return "stopped";
}

// The chat strand is built from m_setup.executor, so m_setup has to be declared before m_chatLane
// in the class: members initialise in declaration order. The verb table is filled here, before any
// shared owner exists, so its handlers cannot use shared_from_this().
HelperHost::HelperHost(HelperHostSetup setup)
    : m_setup(std::move(setup)),
      m_born(std::chrono::steady_clock::now()),
      m_chatLane(asio::make_strand(m_setup.executor)) {
    serveVerbs();
}

// The desk's callback is hooked up after construction because it needs a weak pointer to the
// finished shared object. Being weak, it does not keep the host alive, and a card change after the
// host is gone does nothing.
std::shared_ptr<HelperHost> HelperHost::make(HelperHostSetup setup) {
    auto host = std::shared_ptr<HelperHost>(new HelperHost(std::move(setup)));
    if (host->m_setup.desk) {
        std::weak_ptr<HelperHost> weak = host;
        host->m_setup.desk->setOnChange([weak](const std::vector<CardFacts>& cards) {
            if (auto self = weak.lock()) self->push<verbs::CardsPush>(cards);
        });
    }
    return host;
}

// A verb counts as off-thread when a waiting handler was registered for it; an unknown verb gives
// false and ends up in reply(), which refuses it.
bool HelperHost::servedOffThread(const std::string& verb) const {
    auto it = m_verbs.find(verb);
    return it != m_verbs.end() && it->second.waiting;
}

bool HelperHost::servedOnChatLane(const std::string& verb) const {
    auto it = m_verbs.find(verb);
    return it != m_verbs.end() && it->second.onChatLane;
}

// Hands out a shared copy, so a caller can go on using the channel after the lock is released even
// if run() clears m_link meanwhile. Sends therefore happen outside the lock.
std::shared_ptr<HelperChannel> HelperHost::currentLink() const {
    std::lock_guard guard(m_linkLock);
    return m_link;
}

bool HelperHost::linked() const {
    return currentLink() != nullptr;
}

// A record pushed while no link is up is dropped, not queued, and so is one that cannot be framed.
template <typename P>
void HelperHost::push(const typename P::Record& record) {
    auto link = currentLink();
    if (!link) return;
    if (auto frame = verbs::pushFrame<P>(record))
        (void)link->send(*frame);  // the serving loop notices a broken link by itself
}

void HelperHost::pushChat(const ChatEventWire& event) {
    auto link = currentLink();
    if (!link) return;
    auto frame = verbs::pushFrame<verbs::ChatPush>(event);
    if (!frame) return;
    if (link->send(*frame)) return;
    // The end of a turn matters more than its text: if the full event could not be sent, it is
    // tried once more without the text, so the application can still learn that the turn is over.
    // Other kinds are dropped after one failed send.
    if (event.kind == ChatEventKind::Ended) {
        ChatEventWire shorter = event;
        shorter.text.reset();
        if (auto again = verbs::pushFrame<verbs::ChatPush>(shorter)) (void)link->send(*again);
    }
}

void HelperHost::pushWork(const WorkListWire& list) {
    push<verbs::WorkPush>(list);
}

// May be called while run() is blocked on another thread. The flag and both pointers are handled
// under one lock, so run() either has its channel shut here or sees the flag when it publishes the
// channel. serve() never looks at the flag itself; shutting the channel is what gets it out of its
// loop.
void HelperHost::stop() {
    std::shared_ptr<HelperChannel> link, pairing;
    {
        std::lock_guard guard(m_linkLock);
        m_stopping = true;
        link = m_link;
        pairing = m_pairing;
    }
    m_stopped.notify_all();
    if (link) link->shutDown();
    if (pairing) pairing->shutDown();
}

// Returns false once the host is stopping, at once if stop() arrives during the wait. The
// predicate absorbs spurious wake-ups, and pause(0) is a plain check of the flag.
bool HelperHost::pause(double seconds) {
    std::unique_lock guard(m_linkLock);
    m_stopped.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return m_stopping; });
    return !m_stopping;
}

HelperHost::Ending HelperHost::run() {
    using Clock = std::chrono::steady_clock;
    // Counts the time without a served link, from the start of run() or from the last link's
    // close. Failed dials and failed pairings do not restart it. If orphanWait were 60, a link
    // that closed at second 100 would let dialling go on until just past second 160.
    auto orphanClock = Clock::now();
    // Shared by refusals and failed proofs, and cleared only after a link has been served. If
    // kStrikes were 3, the run refused, proof failed, refused would exit on the third with
    // Refused: the last failure picks the ending.
    int strikes = 0;
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - orphanClock).count(); };
    const Ending stopped{Ending::Kind::Stopped, {}};
    for (;;) {
        if (!pause(0)) return stopped;
        auto dialled = m_setup.transport->dial(kDialWait);
        if (!dialled) {
            if (since() > m_setup.orphanWait) {
                m_setup.log->say("no app for " + std::to_string(static_cast<long long>(since())) +
                                 " s; exiting");
                return {Ending::Kind::Orphaned, {}};
            }
            if (!pause(m_setup.retry)) return stopped;
            continue;
        }
        auto channel = dialled.value();
        {
            // Published so that stop() can cut the handshake short. A stop() that ran during the
            // dial could not see this channel, so the flag is checked again under the same lock
            // and the channel is shut here.
            std::lock_guard guard(m_linkLock);
            m_pairing = channel;
            if (m_stopping) channel->shutDown();
        }
        auto paired = HelperHandshake::dial(*channel, m_setup.secret, static_cast<std::int32_t>(::getpid()),
                                            m_setup.executable);
        {
            std::lock_guard guard(m_linkLock);
            m_pairing.reset();
        }
        if (!paired) {
            channel->shutDown();
            // Comes before the failure is examined because stop() makes the handshake fail too,
            // and that must not count as a strike or be logged as a pairing problem.
            if (!pause(0)) return stopped;
            const auto& failure = paired.failure();
            if (failure.kind() == HelperWire::Failure::Kind::Refused) {
                if (++strikes >= kStrikes) {
                    m_setup.log->say("the app refused this helper: " + failure.reason() + "; exiting");
                    return {Ending::Kind::Refused, failure.reason()};
                }
            } else if (failure.kind() == HelperWire::Failure::Kind::ProofFailed) {
                if (++strikes >= kStrikes) {
                    m_setup.log->say(
                        "the app on the socket does not hold this helper's secret (the app was restarted); "
                        "exiting");
                    return {Ending::Kind::AppChanged, {}};
                }
            } else {
                m_setup.log->say("pairing did not finish: " + failure.description());
                // Unfinished pairings add no strike, so the orphan wait is what bounds them; the
                // two branches above end by strikes instead.
                if (since() > m_setup.orphanWait) return {Ending::Kind::Orphaned, {}};
            }
            if (!pause(m_setup.retry)) return stopped;
            continue;
        }
        auto pid = channel->peerPid();
        m_setup.log->say("paired with the app (pid " + (pid ? std::to_string(*pid) : std::string("?")) + ")");
        {
            // Between clearing m_pairing and this point stop() finds neither pointer, hence the
            // second check of the flag. Pushes from other threads can go out from here on, even
            // before the first request is read.
            std::lock_guard guard(m_linkLock);
            m_link = channel;
            if (m_stopping) channel->shutDown();
        }
        bool askedToStop = serve(channel);
        {
            // Cleared before the channel is shut, so new pushes find no link and chat verbs still
            // queued for this channel see that it is no longer current and return unanswered.
            std::lock_guard guard(m_linkLock);
            m_link.reset();
        }
        channel->shutDown();
        if (askedToStop) {
            m_setup.log->say("the app asked the helper to stop");
            return stopped;
        }
        if (!pause(0)) return stopped;
        // Reached when the link ended without a "stop" verb and without stop() being called; both
        // of those return above.
        if (m_setup.chat) {
            // Behind every chat verb of the closed link, so none of them starts a turn once the chat stopped.
            asio::post(m_chatLane, [chat = m_setup.chat, executor = m_setup.executor] {
                asio::co_spawn(executor, chat->stopAll(), asio::detached);
            });
        }
        // Work verbs run as separate coroutines and have no lane to queue behind, so this is
        // started directly. Nothing waits for it; dialling goes on meanwhile.
        if (m_setup.work) asio::co_spawn(m_setup.executor, m_setup.work->stopAll(), asio::detached);
        m_setup.log->say("the link to the app closed; dialling again");
        // Time spent linked does not count as time without an application.
        orphanClock = Clock::now();
        if (!pause(m_setup.retry)) return stopped;
        strikes = 0;
    }
}

// Returns true when the application sent the stop verb and false when the link ended. Quick verbs
// outside the chat are answered on this thread, so a slow handler there holds up reading the next
// frame, a stop included.
bool HelperHost::serve(const std::shared_ptr<HelperChannel>& channel) {
    // The app shuts its end right after writing "stop", so a reply to a request just before it can
    // fail while the stop still waits to be read: after a send that found it shut, the link is read
    // to its end.
    bool sendFailed = false;
    for (;;) {
        auto received = channel->receive(sendFailed ? kDrainWait : kReceiveWait);
        if (!received) {
            // In normal service a timeout only means the application had nothing to say. While
            // draining after a failed send it means nothing more is coming, so the link is given
            // up.
            if (received.failure().kind() == HelperWire::Failure::Kind::TimedOut && !sendFailed) continue;
            return false;
        }
        const HelperFrame& request = received.value();
        // A request without an id cannot be matched to a reply, so it is skipped without one.
        if (request.kind != "request" || !request.id) continue;
        const std::string verb = request.verb.value_or("");
        // Handled here rather than through the verb table. The result of the send is ignored: the
        // host stops even if the application is no longer reading.
        if (verb == verbs::Stop::name) {
            (void)channel->send(okReply(request));
            return true;
        }
        // Has to be tested before the in-place answer at the end of the loop, because chat verbs
        // also have a quick handler and would otherwise run on this thread. The strand runs them
        // one at a time in the order they were read, and each takes its own copy of the request,
        // which this loop is about to drop.
        if (servedOnChatLane(verb)) {
            // The reader does not wait for it: a stop behind a slow chat verb is read at once.
            asio::post(m_chatLane, [self = shared_from_this(), channel, request] {
                // The application gave up on the verbs of a link that ended meanwhile.
                if (self->currentLink() != channel) return;
                (void)channel->send(self->reply(request));
            });
            continue;
        }
        if (servedOffThread(verb)) {
            // Off the serving thread: the reply goes out when the work host answers or the wait ends.
            auto self = shared_from_this();
            // Holding `self` keeps the verb table alive while the handler is suspended. The reply
            // goes to the channel the request came from, even if the host has since dialled
            // another. Replies can leave in a different order than the requests came, and the id
            // pairs them.
            asio::co_spawn(
                m_setup.executor,
                [self, channel, request]() -> asio::awaitable<void> {
                    HelperFrame out = co_await self->workReply(request);
                    (void)channel->send(out);
                },
                asio::detached);
            continue;
        }
        if (auto sent = channel->send(reply(request)); !sent) {
            // A closed far end may still have left a "stop" to be read, so the loop goes on with
            // the shorter drain wait. Any other send failure ends the link at once.
            if (sent.failure().kind() != HelperWire::Failure::Kind::Closed) return false;
            if (!sendFailed)
                m_setup.log->say("a reply found the app's end shut; reading what it sent before");
            sendFailed = true;
        }
    }
}

template <typename V, typename Handler>
void HelperHost::serveQuick(const char* unreadable, Handler handler) {
    // A null `unreadable` means the reader's own message is sent for a malformed request;
    // otherwise the fixed sentence replaces it.
    m_verbs[std::string(V::name)].quick = [unreadable, handler](const HelperFrame& request) {
        auto given = verbs::readRequest<V>(request);
        if (!given) return refused(okReply(request), unreadable ? unreadable : given.status().message());
        return answered<V>(request, handler(std::move(given.value())));
    };
}

template <typename V, typename Handler>
void HelperHost::serveChat(const char* unreadable, Handler handler) {
    serveQuick<V>(unreadable, std::move(handler));
    // The handler itself is an ordinary quick one; this flag makes serve() post it to the chat
    // strand.
    m_verbs[std::string(V::name)].onChatLane = true;
}

template <typename V, typename Handler>
void HelperHost::serveWaiting(const char* unreadable, Handler handler) {
    // The coroutine reads `unreadable` and `handler` from the closure stored in m_verbs, not from
    // copies in its own frame. The entry must therefore not be replaced or removed while a request
    // is suspended in it.
    m_verbs[std::string(V::name)].waiting = [unreadable,
                                             handler](HelperFrame request) -> asio::awaitable<HelperFrame> {
        auto given = verbs::readRequest<V>(request);
        if (!given) co_return refused(okReply(request), unreadable ? unreadable : given.status().message());
        co_return answered<V>(request, co_await handler(std::move(given.value())));
    };
}

void HelperHost::serveVerbs() {
    using namespace verbs;
    // Any of these may be null. The handlers take copies of them and decide verb by verb whether a
    // missing part means an empty answer or a refusal.
    auto desk = m_setup.desk;
    auto chat = m_setup.chat;
    auto store = m_setup.store;
    auto door = m_setup.door;

    // Uptime is measured on the steady clock, so a change of the system time does not disturb it.
    // Without a door the key count is 0.
    serveQuick<Health>(nullptr, [this, door](Nothing) -> Outcome<HelperHealth> {
        return HelperHealth{HelperFrame::kWireVersion, static_cast<std::int32_t>(::getpid()),
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_born).count(),
                            door ? static_cast<std::int64_t>(door->keyCount()) : 0};
    });
    serveQuick<Version>(nullptr, [this](Nothing) -> Outcome<HelperVersion> {
        return HelperVersion{HelperFrame::kWireVersion, m_setup.executable};
    });
    serveQuick<Cards>(nullptr, [desk](Nothing) -> Outcome<std::vector<CardFacts>> {
        if (!desk) return std::vector<CardFacts>{};
        return CardDesk::fitting(desk->open(), kCardsLimit);
    });
    // The same sentence answers a malformed request, a missing desk and an answer the desk turns
    // down, so the application cannot tell them apart.
    static const char* kNoCard = "no such card, or not a choice it offers";
    serveQuick<verbs::Answer>(kNoCard, [desk](const CardAnswerWire& answer) -> Outcome<Nothing> {
        if (!desk || !desk->answer(answer)) return std::string(kNoCard);
        return Nothing{};
    });
    serveQuick<Servers>(nullptr, [desk, store](Nothing) -> Outcome<ServerSwitchList> {
        if (!desk || !store) return ServerSwitchList{};
        return store->switches();
    });
    static const char* kNoSwitch = "no such add-on switch";
    serveQuick<ServerSwitch>(kNoSwitch, [desk, store](const ServerSwitchWire& change) -> Outcome<Nothing> {
        // Accepts names of 1 up to and including kMaxServerName bytes; nothing is stored for
        // others.
        if (!desk || !store || change.server.empty() || change.server.size() > kMaxServerName)
            return std::string(kNoSwitch);
        store->setAsk(change.server, change.askEachCall);
        return Nothing{};
    });

    // Fixed when the table is built: the setup's own reason for having no chat, or the general
    // sentence if it gave none.
    const std::string chatMissing = m_setup.chatWhy.value_or(ChatHost::kNotReady);
    serveChat<ChatTurn>(ChatHost::kNotReady,
                        [chat, chatMissing](const ChatTurnWire& turn) -> Outcome<Nothing> {
                            if (!chat) return chatMissing;
                            // take() returns a refusal or nothing, and nothing means the turn was
                            // accepted. The reply says no more than that.
                            if (auto refusal = chat->take(turn)) return std::move(*refusal);
                            return Nothing{};
                        });
    serveChat<ChatStop>(nullptr, [chat](const ChatStopWire& stop) -> Outcome<Nothing> {
        // With no chat host there is nothing to stop, so this succeeds where the other chat verbs
        // refuse.
        if (!chat) return Nothing{};
        // An absent field counts as false, so a plain stop need not send it.
        if (stop.handedOff.value_or(false))
            chat->handedOff(stop.talk);
        else
            chat->stop(stop.talk);
        return Nothing{};
    });
    static const char* kNoLines = "no lines for that conversation";
    // The request is read as a ChatStopWire because the conversation is all it needs.
    serveChat<ChatLines>(kNoLines, [chat](const ChatStopWire& talk) -> Outcome<ChatLinesWire> {
        auto lines = chat ? chat->lines(talk.talk) : std::nullopt;
        if (!lines) return std::string(kNoLines);
        return ChatLinesWire{talk.talk, std::move(*lines)};
    });
    static const char* kNotForgotten = "those lines could not be forgotten";
    serveChat<ChatForget>(kNotForgotten, [chat](const ChatForgetWire& forget) -> Outcome<ChatForgotWire> {
        auto forgot = chat ? chat->forget(forget) : std::nullopt;
        if (!forgot) return std::string(kNotForgotten);
        return std::move(*forgot);
    });
    static const char* kNotMarked = "the older note could not be marked";
    serveChat<ChatReplaced>(kNotMarked, [chat](const ChatReplacedWire& replaced) -> Outcome<Nothing> {
        if (!chat || !chat->replaced(replaced)) return std::string(kNotMarked);
        return Nothing{};
    });
    // The application never sends this: each session's scope comes from the chat host, which hands
    // it to the door service itself. A scope that arrives here still passes the door's own checks.
    static const char* kBadScope = "bad door scope";
    serveQuick<DoorScopeSet>(kBadScope, [door](const DoorScope& scope) -> Outcome<Nothing> {
        if (!door || !door->doors().set(scope)) return std::string(kBadScope);
        return Nothing{};
    });

    serveWorkVerbs();
}

void HelperHost::serveWorkVerbs() {
    using namespace verbs;
    auto work = m_setup.work;
    if (!work) {
        // Registers a refusing handler for each work verb, so the application is told that work is
        // not ready instead of "unknown verb".
        forEach([this]<typename V>() {
            // rfind with start 0 can match only at position 0, which makes this a prefix test:
            // "work-abc" gives 0 and is kept, while "my-work-" gives npos and is skipped.
            if (V::name.rfind("work-", 0) != 0) return;
            m_verbs[std::string(V::name)].waiting = [](HelperFrame request) -> asio::awaitable<HelperFrame> {
                co_return refused(okReply(request), WorkSentences::kNotReady);
            };
        });
        return;
    }
    auto executor = m_setup.executor;
    // Only a Denied status has its own words passed on to the application; other failures are
    // replaced by one general sentence.
    auto failed = [](const Status& status) -> std::string {
        return status.code() == Status::Code::Denied ? status.message() : WorkSentences::kUnreadable;
    };
    auto outcomeOf = [failed]<typename T>(const Result<T>& answer) -> Outcome<T> {
        if (!answer) return failed(answer.status());
        return answer.value();
    };

    serveWaiting<WorkCheck>(
        WorkSentences::kBadFolder,
        [work, executor, outcomeOf](WorkCheckWire check) -> asio::awaitable<Outcome<WorkPlanWire>> {
            // The project must be an absolute path: "/src/x" goes on, while "src/x" and an empty
            // string are refused, as is a list of more than kMaxClosed closed entries.
            if (check.project.rfind("/", 0) != 0 || check.closed.size() > kMaxClosed)
                co_return std::string(WorkSentences::kBadFolder);
            std::function<asio::awaitable<Result<WorkPlanWire>>()> operation = [work, check]() {
                return work->check(check);
            };
            // Two layers come back: an empty optional means the wait ran out, and a filled one
            // holds the work host's own success or failure. Test the optional first, as reading it
            // when empty is undefined.
            auto result = co_await boundedWait<Result<WorkPlanWire>>(executor, kWorkWait, operation);
            if (!result) co_return std::string(WorkSentences::kBusy);
            co_return outcomeOf(*result);
        });
    serveWaiting<WorkStart>(
        WorkSentences::kBadStart,
        [work, executor, failed](WorkStartWire start) -> asio::awaitable<Outcome<Nothing>> {
            std::function<asio::awaitable<Result<WorkItem>>()> operation = [work, start]() {
                return work->start(start);
            };
            auto result = co_await boundedWait<Result<WorkItem>>(executor, kWorkWait, operation);
            // A start that outlasts the wait has its own sentence rather than the busy one used by
            // the other work verbs.
            if (!result) co_return std::string(WorkSentences::kSlowStart);
            if (!*result) co_return failed(result->status());
            // The started item is not sent back; the reply confirms the start and nothing more.
            co_return Nothing{};
        });
    serveWaiting<WorkList>(
        nullptr, [work, executor, outcomeOf](Nothing) -> asio::awaitable<Outcome<WorkListWire>> {
            std::function<asio::awaitable<Result<WorkListWire>>()> operation = [work]() {
                return work->listWire();
            };
            auto result = co_await boundedWait<Result<WorkListWire>>(executor, kWorkWait, operation);
            if (!result) co_return std::string(WorkSentences::kBusy);
            co_return outcomeOf(*result);
        });
    // Shared by the two verbs that answer with arguments for a terminal: `again` picks reopen(),
    // otherwise handOver() is called.
    auto terminal = [work, executor, failed](std::string id,
                                             bool again) -> asio::awaitable<Outcome<WorkDriveWire>> {
        if (!WorkHost::validID(id)) co_return std::string(WorkSentences::kNoPiece);
        // Taken before the bounded wait begins, so time spent getting the operation going counts
        // against it. handOver() receives it; reopen() has no such limit.
        auto before = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(kHandOverLead));
        std::function<asio::awaitable<Result<WorkHost::Arguments>>()> operation = [work, id, again,
                                                                                   before]() {
            if (again) return work->reopen(id);
            return work->handOver(id, before);
        };
        auto result = co_await boundedWait<Result<WorkHost::Arguments>>(executor, kTerminalWait, operation);
        if (!result) co_return std::string(WorkSentences::kBusy);
        if (!*result) co_return failed(result->status());
        co_return WorkDriveWire{result->value()};
    };
    serveWaiting<WorkDrive>(WorkSentences::kNoPiece,
                            [terminal](WorkPieceWire piece) { return terminal(std::move(piece.id), false); });
    serveWaiting<WorkReopen>(WorkSentences::kNoPiece,
                             [terminal](WorkPieceWire piece) { return terminal(std::move(piece.id), true); });
    // Common ending for operations that yield just a Status. The operation is taken by value so
    // that it lives in this coroutine's frame for the whole wait.
    auto done = [executor, failed](
                    std::function<asio::awaitable<Status>()> operation) -> asio::awaitable<Outcome<Nothing>> {
        auto result = co_await boundedWait<Status>(executor, kWorkWait, operation);
        if (!result) co_return std::string(WorkSentences::kBusy);
        if (!*result) co_return failed(*result);
        co_return Nothing{};
    };
    serveWaiting<WorkLooked>(
        WorkSentences::kNoPiece, [work, done](WorkPieceWire piece) -> asio::awaitable<Outcome<Nothing>> {
            if (!WorkHost::validID(piece.id)) co_return std::string(WorkSentences::kNoPiece);
            // Named first: g++ 12 destroys a temporary made inside a co_await expression twice.
            std::function<asio::awaitable<Status>()> operation = [work, id = piece.id]() {
                return work->looked(id);
            };
            co_return co_await done(std::move(operation));
        });
    // This lambda is not a coroutine: it returns the awaitable of `done`, so the operation becomes
    // that coroutine's parameter and is not a temporary inside a co_await expression.
    serveWaiting<WorkFresh>(nullptr,
                            [work, done](Nothing) { return done([work]() { return work->freshRecord(); }); });
}

// The table is filled in the constructor and only read afterwards, which lets the serving thread,
// the chat strand and the coroutines look it up without a lock. Keep find() here: operator[] would
// add an entry for an unknown verb and break that. A request without a verb looks up the empty
// name.
HelperFrame HelperHost::reply(const HelperFrame& request) {
    auto it = m_verbs.find(request.verb.value_or(""));
    if (it == m_verbs.end() || !it->second.quick) return refused(okReply(request), "unknown verb");
    return it->second.quick(request);
}

// Takes the request by value because the coroutine can be suspended long after the caller's frame
// has moved on. A verb without a waiting handler is refused, as calling an empty function would
// throw.
asio::awaitable<HelperFrame> HelperHost::workReply(HelperFrame request) {
    auto it = m_verbs.find(request.verb.value_or(""));
    if (it == m_verbs.end() || !it->second.waiting) co_return refused(okReply(request), "unknown verb");
    co_return co_await it->second.waiting(std::move(request));
}

}  // namespace velmor
