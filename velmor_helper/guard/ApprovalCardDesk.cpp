/*
 * Turns calls that need a person's answer into cards, keeps them in the order they were raised and
 * carries each answer back to the session. ask() settles what it can from the guard book's
 * recorded verdict and otherwise opens a card with a timer; answer(), expire() and closeSession()
 * then compete under m_lock for the card's one reply. A card whose reply has gone out can stay
 * open as late, and an allowing answer to it takes effect in carry() through stored grants and a
 * follow. Held cards share the list but have no timer and hand the choice to their own callback.
 */
#include "velmor_helper/guard/ApprovalCardDesk.h"

#include <algorithm>
#include <future>

#include <asio/post.hpp>
#include <thread>

#include "shared/link/HelperWire.h"
#include "shared/text/ShownText.h"
#include "velmor_helper/guard/GuardRefusals.h"
#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/WebAddress.h"

namespace velmor {
namespace {

// No question from the guard means the session itself asked. The switch has no default, so a
// compiler can warn when a new case is left out; the last return covers a value outside the enum.
CardKind kindFor(const std::optional<GuardAsk>& asked) {
    if (!asked) return CardKind::OwnQuestion;
    switch (asked->kind) {
        case GuardAsk::Case::Exit:
            return CardKind::Exit;
        case GuardAsk::Case::OutsideSandbox:
            return CardKind::OutsideSandbox;
        case GuardAsk::Case::Irreversible:
            return CardKind::Irreversible;
        case GuardAsk::Case::CodeRunsLater:
            return CardKind::CodeRunsLater;
        case GuardAsk::Case::SecretFile:
            return CardKind::SecretFile;
        case GuardAsk::Case::SecondName:
            return CardKind::SecondName;
        case GuardAsk::Case::AppleEvents:
            return CardKind::AppleEvents;
        case GuardAsk::Case::SearchOverClosed:
            return CardKind::SearchOverClosed;
        case GuardAsk::Case::ServerCall:
            return CardKind::ServerCall;
    }
    return CardKind::OwnQuestion;
}

// Items past `most` are dropped without a mark: "a", "b", "c" with most 2 gives "a" and "b" on two
// lines.
std::string joined(const std::vector<std::string>& items, std::size_t most = SIZE_MAX) {
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < most; ++i) {
        if (i) out.push_back('\n');
        out += items[i];
    }
    return out;
}

// True for a command that stays in the sandbox. carry() lets such a call reach a new place by
// having the session started again, not by letting the waiting call go on.
bool restarts(const GuardRequest& request) {
    return request.kind == GuardRequest::Kind::Command && !request.leavesSandbox;
}

// answer() checks this, so a choice the card did not list, such as Project on a card with Once and
// No, is turned down.
bool offers(const CardFacts& card, CardChoice choice) {
    return std::find(card.choices.begin(), card.choices.end(), choice) != card.choices.end();
}

// Each path a write names, or where it really lands when a link on the way leads elsewhere: the
// person answers for the file that changes.
std::vector<std::string> landedPaths(const GuardRequest& request, const std::string& home) {
    std::vector<std::string> out;
    for (const auto& path : request.paths) {
        bool unreadable = false;
        auto landed = GuardRules::landings(path, request.cwd, home, unreadable);
        const std::string asWritten = GuardRules::resolve(path, request.cwd, home).folded;
        // The path is shown as written when it could not be followed or when it lands just where
        // it says. Otherwise "link/f" landing in "/q/f" becomes "/q/f (written as link/f)", and
        // several places are joined with " or ".
        if (unreadable || landed.empty() || (landed.size() == 1 && landed.front() == asWritten)) {
            out.push_back(path);
            continue;
        }
        std::string line;
        for (const auto& place : landed) line += (line.empty() ? "" : " or ") + place;
        out.push_back(line + " (written as " + path + ")");
    }
    return out;
}

// Drops the flag that says the text was cut, so a shortened field does not limit the card's
// choices the way a cut detail does.
std::string shown(const std::string& text) {
    return ApprovalCardDesk::bounded(text, ApprovalCardDesk::kFieldBytes).first;
}

}  // namespace

// A given executor must be run by its owner. Without one the desk makes its own context and a
// single thread for the timers and settle().
ApprovalCardDesk::ApprovalCardDesk(std::shared_ptr<SessionGuardBook> book, double wait,
                                   std::optional<asio::any_io_executor> executor)
    : m_book(std::move(book)), m_wait(wait) {
    if (executor) {
        m_executor = *executor;
        return;
    }
    m_ownIo = std::make_shared<asio::io_context>(1);
    // Keeps run() from returning while no timer is pending.
    m_ownWork.emplace(m_ownIo->get_executor());
    m_executor = m_ownIo->get_executor();
    // The thread holds the context and not the desk, so it does not keep the desk alive.
    m_ownThread = std::thread([io = m_ownIo] { io->run(); });
}

ApprovalCardDesk::~ApprovalCardDesk() {
    {
        std::lock_guard hold(m_lock);
        // Timers must be gone before the context they were made on. They are reset one by one
        // because a waiter may still be shared by a running handler.
        for (auto& [id, waiter] : m_waiters) waiter->expiry.reset();
        m_waiters.clear();
    }
    if (!m_ownIo) return;
    m_ownWork.reset();
    m_ownIo->stop();
    // The last owner may be a handler on the desk's own thread: that thread is still inside the
    // context's run, so the stopped context is left to it, and freed as its run returns.
    if (m_ownThread.get_id() == std::this_thread::get_id()) {
        m_ownThread.detach();
    } else if (m_ownThread.joinable()) {
        m_ownThread.join();
    }
}

void ApprovalCardDesk::setOnChange(Change change) {
    std::lock_guard hold(m_lock);
    m_onChange = std::move(change);
}

void ApprovalCardDesk::setOnFollow(Follow follow) {
    std::lock_guard hold(m_lock);
    m_onFollow = std::move(follow);
}

// Needs m_lock held by the caller. m_order spans both maps, which is what puts asked and held
// cards into one list by age.
std::vector<CardFacts> ApprovalCardDesk::openLocked() const {
    std::vector<CardFacts> cards;
    for (const auto& id : m_order) {
        if (auto waiter = m_waiters.find(id); waiter != m_waiters.end())
            cards.push_back(waiter->second->card);
        else if (auto held = m_held.find(id); held != m_held.end())
            cards.push_back(held->second.card);
    }
    return cards;
}

std::vector<CardFacts> ApprovalCardDesk::open() {
    std::lock_guard hold(m_lock);
    return openLocked();
}

std::vector<CardFollow> ApprovalCardDesk::follows() {
    std::lock_guard hold(m_lock);
    return m_follows;
}

// Needs m_lock for the counter. With m_next at 12 and prefix 'c' the id is "c12-" followed by 8
// random bytes in hex; the counter alone already makes it unique within this desk.
std::string ApprovalCardDesk::nextId(char prefix) {
    std::string id =
        std::string(1, prefix) + std::to_string(m_next++) + "-" + HelperWire::hex(HelperWire::randomBytes(8));
    return id;
}

// m_pushLock is held from the snapshot through the callback, so an older list cannot overtake a
// newer one. It is taken before m_lock, so callers must have released m_lock first.
void ApprovalCardDesk::changed() {
    std::lock_guard push(m_pushLock);
    Change change;
    std::vector<CardFacts> cards;
    {
        std::lock_guard hold(m_lock);
        change = m_onChange;
        cards = openLocked();
    }
    if (change) change(fitting(cards, kListBytes));
}

// Recorded before the listener is told, so follows() also has those that came while no listener
// was set.
void ApprovalCardDesk::follow(const CardFollow& follow) {
    Follow listener;
    {
        std::lock_guard hold(m_lock);
        m_follows.push_back(follow);
        listener = m_onFollow;
    }
    if (listener) listener(follow);
}

// Blocks until the card is answered, runs out of time or is closed. On the desk's own thread it
// would hold up the timer and settle() that it waits for.
ApproveReply ApprovalCardDesk::approve(const std::string& session, const GuardRequest& request) {
    // Shared with the callback, so the promise outlives this function even if set_value is still
    // returning on the other thread.
    auto answered = std::make_shared<std::promise<ApproveReply>>();
    auto reply = answered->get_future();
    ask(session, request, [answered](ApproveReply got) { answered->set_value(std::move(got)); });
    return reply.get();
}

// `reply` may be called before this returns, when the matter needs no card, or later from another
// thread.
void ApprovalCardDesk::ask(const std::string& session, const GuardRequest& sent, Reply reply) {
    if (!m_book->isOpen(session)) return reply({false, GuardRefusals::kUnreachable});
    std::optional<SessionGuardBook::Checked> checked;
    if (sent.toolUseID) checked = m_book->checked(session, *sent.toolUseID);
    // The sent request must match what the guard recorded under the same tool use id; with no id
    // there is no record and it is refused. From here on the recorded request is used, not the
    // sent one.
    if (!checked || !same(checked->first, sent)) return reply({false, kNotChecked});
    const GuardRequest& request = checked->first;
    const GuardVerdict& verdict = checked->second;
    std::optional<GuardAsk> asked;
    if (verdict.isDeny()) return reply({false, verdict.message});
    if (verdict.isAsk()) {
        asked = verdict.question;
    } else {
        if (verdict.isAllow() && m_book->usedOnce(session, *sent.toolUseID)) return reply({true, ""});
        // The project's stored keys are looked up only when the guard had no question of its own,
        // so an earlier "Project" choice does not answer a guard question.
        auto key = alwaysKey(request);
        auto setup = m_book->setup(session);
        auto store = m_book->projects();
        if (key && setup && setup->project && store) {
            auto keys = store->always(*setup->project);
            if (std::find(keys.begin(), keys.end(), *key) != keys.end()) return reply({true, ""});
        }
    }

    auto waiter = std::make_shared<Waiter>();
    // Decides what closeSession() does with the card: kept open as a late one, or answered No and
    // removed.
    if (auto setup = m_book->setup(session)) waiter->outlives = setup->piece.has_value();
    std::string id;
    {
        std::lock_guard hold(m_lock);
        std::size_t mine = 0;
        // Late cards are still in m_waiters and count towards both limits. Counting and inserting
        // share one hold of the lock, so two calls cannot both take the last place.
        for (const auto& [key, open] : m_waiters)
            if (open->card.session == session) ++mine;
        if (mine >= kPerSession || m_waiters.size() >= kInAll) return reply({false, kTooMany});
        id = nextId('c');
        waiter->card = makeCard(id, session, request, asked);
        waiter->request = request;
        waiter->asked = asked;
        waiter->reply = std::move(reply);
        // The timer holds neither the desk nor the card: a card answered or dropped takes its
        // timer with it.
        waiter->expiry = std::make_unique<asio::steady_timer>(m_executor);
        // A negative wait counts as zero and expires at once; 1.5 becomes 1500 milliseconds.
        waiter->expiry->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::max(0.0, m_wait))));
        waiter->expiry->async_wait([desk = weak_from_this(), id,
                                    card = std::weak_ptr<Waiter>(waiter)](const std::error_code& error) {
            // Destroying the timer cancels the wait and brings an error here. A timer that had
            // already fired can still arrive without one, which is why expire() checks the card
            // again.
            if (error) return;
            auto self = desk.lock();
            auto still = card.lock();
            if (self && still) self->expire(id, still);
        });
        m_waiters.emplace(id, waiter);
        m_order.push_back(id);
    }
    changed();
}

// Sends the waiting reply when time runs out and leaves the card open. It does nothing if the card
// is gone, answered or already replied to.
void ApprovalCardDesk::expire(const std::string& id, const std::shared_ptr<Waiter>& waiter) {
    Reply reply;
    {
        std::lock_guard hold(m_lock);
        auto still = m_waiters.find(id);
        if (still == m_waiters.end() || still->second != waiter || waiter->choice || !waiter->reply) return;
        // The card stays open: an answer now reaches the session as a late one.
        waiter->card.late = true;
        reply = std::move(waiter->reply);
        // A moved-from callback need not test as empty, and the other paths test it to see whether
        // a reply is still owed.
        waiter->reply = nullptr;
    }
    changed();
    reply({false, kWaiting});
}

// Runs on m_executor for an answer that came in time. A refused write returns before carry(), so
// it leaves no grant behind.
void ApprovalCardDesk::settle(std::shared_ptr<Waiter> waiter, CardChoice choice, Reply reply) {
    // Where a write lands is looked at again: a link on the way may have been swapped while the
    // card was shown, and the person answered for the place the card named.
    const GuardRequest& request = waiter->request;
    // A No writes nothing, so the check is skipped and carry() gives the usual answer.
    if (choice != CardChoice::No && request.kind == GuardRequest::Kind::WriteFile)
        if (auto setup = m_book->setup(waiter->card.session))
            if (auto outside =
                    GuardRules::leavesWriteRoots(request.paths, request.cwd, setup->home, setup->writeRoots))
                return reply({false, GuardRules::outsideWriteRootsDeny(*outside)});
    ApproveReply out = carry(choice, *waiter, false);
    // A call the guard asked about never had its turn's safety copy made: it is made now, before
    // the call runs, so an irreversible step allowed here can still be undone.
    if (out.allow)
        if (auto refused = m_book->safetyCopy(waiter->card.session, waiter->request)) out = {false, *refused};
    reply(std::move(out));
}

// Builds the card from the recorded request. The detail is the first of these that is present: the
// command, the addresses, the paths, or else the tool name with up to kDetailArgs arguments.
CardFacts ApprovalCardDesk::makeCard(const std::string& id, const std::string& session,
                                     const GuardRequest& request, const std::optional<GuardAsk>& asked) {
    auto setup = m_book->setup(session);
    const bool hasProject = setup && setup->project;
    CardFacts card;
    card.id = id;
    card.session = session;
    card.folder = hasProject ? *setup->project : request.cwd;
    std::string text;
    if (request.command)
        text = *request.command;
    else if (!request.urls.empty())
        text = joined(request.urls);
    else if (!request.paths.empty())
        text = joined(request.kind == GuardRequest::Kind::WriteFile
                          ? landedPaths(request, setup ? setup->home : std::string())
                          : request.paths);
    else
        text = request.tool + (request.args.empty() ? "" : "\n" + joined(request.args, kDetailArgs));
    auto [detail, cut] =
        bounded(text, kDetailBytes, request.command ? ShownText::Reading::Command : ShownText::Reading::Text);
    // A command the card shows otherwise than as written is never allowed for the project.
    const bool marked = request.command && (cut || detail != *request.command);
    card.detail = std::move(detail);
    card.kind = kindFor(asked);
    card.tool = shown(request.tool);
    // The starting choices, which the cases below widen or narrow.
    card.choices = {CardChoice::Once, CardChoice::No};
    card.asked = std::chrono::system_clock::now();
    if (!asked) {
        // alwaysKey() gives nothing for a call that is shown otherwise than it runs, so `marked`
        // need not be tested here.
        if (hasProject && alwaysKey(request))
            card.choices = {CardChoice::Once, CardChoice::Project, CardChoice::No};
    } else if (asked->kind == GuardAsk::Case::Exit) {
        card.host = shown(asked->value);
        card.restarts = restarts(request);
        // A value that is not one plain host cannot be granted as a place, so No is the only
        // choice left.
        if (!WebAddress::isPlainHost(asked->value)) {
            card.choices = {CardChoice::No};
            card.projectRefused = kNotOnePlace;
        } else if (hasProject && !marked) {
            card.choices = {CardChoice::Once, CardChoice::Project, CardChoice::No};
        }
    } else if (asked->kind == GuardAsk::Case::OutsideSandbox) {
        card.family = shown(asked->value);
        card.projectRefused = kSoonProject;
    } else if (asked->kind == GuardAsk::Case::ServerCall) {
        card.server = shown(asked->value);
    }
    // Comes last so that it overrides whatever was set above: a call too long to be shown whole
    // can only be refused, even where Project had been offered.
    if (cut) {
        card.choices = {CardChoice::No};
        card.projectRefused = kTooLong;
    }
    return card;
}

// Turns a choice into its effects and the reply. When `late` is true the session's reply has
// already gone out, so the returned value helps nobody and the grant and the follow do the work.
ApproveReply ApprovalCardDesk::carry(CardChoice choice, const Waiter& waiter, bool late) {
    const CardFacts& card = waiter.card;
    const std::string& session = card.session;
    const ApproveReply allowed{true, ""};
    if (choice == CardChoice::No) return {false, kSaidNo};
    auto goOn = [&] { follow(CardFollow::continueSession(card)); };
    if (card.kind == CardKind::Exit && waiter.asked) {
        const std::string& host = waiter.asked->value;
        const bool forProject = choice == CardChoice::Project;
        // The running session cannot use the new place, so the grant comes with a restart. In
        // time, the answer is a refusal that tells the session to try again; late, the card goes
        // along with the follow instead.
        if (restarts(waiter.request)) {
            m_book->grantPlace(session, host, forProject);
            if (late) {
                follow(CardFollow::restartWithPlace(session, host, card));
                return allowed;
            }
            follow(CardFollow::restartWithPlace(session, host, std::nullopt));
            return {false, "The person allowed " + host +
                               ". Velmor starts your session again with it added; try the "
                               "same step then."};
        }
        // Project stores the place for good. Once in time needs no record, as the reply itself
        // lets the call go; late, the call has to be made again, so a single use is stored for it.
        if (forProject) {
            m_book->grantPlace(session, host, true);
        } else if (late) {
            m_book->allowOnce(session, waiter.request, waiter.asked);
        }
        if (late) goOn();
        return allowed;
    }
    // Stores the same key that ask() looks up, so the repeated call passes without a card and a
    // late answer needs no single-use grant.
    if (card.kind == CardKind::OwnQuestion && choice == CardChoice::Project) {
        auto key = alwaysKey(waiter.request);
        auto setup = m_book->setup(session);
        auto store = m_book->projects();
        if (key && setup && setup->project && store) store->addAlways(*setup->project, *key);
        if (late) goOn();
        return allowed;
    }
    // What is left here is an allowing answer without a place or a stored key; late, it is kept
    // for one repeat of the same request.
    if (late) {
        m_book->allowOnce(session, waiter.request, waiter.asked);
        goOn();
    }
    return allowed;
}

// Gives false for an unknown card, one already answered, or a choice the card does not offer; in
// the last case the card stays open.
bool ApprovalCardDesk::answer(const CardAnswerWire& wire) {
    std::unique_lock hold(m_lock);
    if (auto held = m_held.find(wire.card); held != m_held.end()) {
        if (!offers(held->second.card, wire.choice)) return false;
        // Taken out before the erase, which destroys the entry that holds it.
        HeldAnswer callback = std::move(held->second.answer);
        m_held.erase(held);
        std::erase(m_order, wire.card);
        hold.unlock();
        changed();
        // The push it starts may take minutes; the link thread does not wait for it.
        if (callback)
            std::thread([callback = std::move(callback), choice = wire.choice] {
                callback(choice);
            }).detach();
        return true;
    }
    auto found = m_waiters.find(wire.card);
    if (found == m_waiters.end() || found->second->choice || !offers(found->second->card, wire.choice))
        return false;
    auto waiter = found->second;
    waiter->choice = wire.choice;
    // Once the card is out of the map expire() no longer finds it, so only one of the two can take
    // the reply. `late` is read under the same lock because expire() sets it there.
    m_waiters.erase(found);
    std::erase(m_order, wire.card);
    const bool late = waiter->card.late;
    Reply reply = std::move(waiter->reply);
    waiter->reply = nullptr;
    waiter->expiry.reset();
    hold.unlock();
    changed();
    if (late) {
        (void)carry(wire.choice, *waiter, true);
    } else if (reply) {
        // The safety copy it may need takes a while: the link host's thread does not wait for it.
        asio::post(m_executor,
                   [desk = shared_from_this(), waiter, choice = wire.choice,
                    reply = std::move(reply)]() mutable { desk->settle(waiter, choice, std::move(reply)); });
    }
    return true;
}

// Collects the replies under the lock and calls them after it, since a reply may do socket work or
// come back into the desk. Held cards are not touched.
void ApprovalCardDesk::closeSession(const std::string& session) {
    std::vector<Reply> closing, waiting;
    bool any = false;
    {
        std::lock_guard hold(m_lock);
        for (auto at = m_waiters.begin(); at != m_waiters.end();) {
            if (at->second->card.session != session) {
                ++at;
                continue;
            }
            any = true;
            if (at->second->outlives) {
                // Open still: an answer now reaches the piece's next session as a late one.
                at->second->card.late = true;
                // The card no longer expires, as its reply is sent below. A card that was late
                // already has none left and gets no second one.
                at->second->expiry.reset();
                if (at->second->reply) waiting.push_back(std::move(at->second->reply));
                at->second->reply = nullptr;
                ++at;
                continue;
            }
            // Marks the waiter as answered for an expire() that may still hold it.
            at->second->choice = CardChoice::No;
            at->second->expiry.reset();
            if (at->second->reply) closing.push_back(std::move(at->second->reply));
            at->second->reply = nullptr;
            std::erase(m_order, at->first);
            at = m_waiters.erase(at);
        }
    }
    // With no card of this session the list is unchanged, so nothing is pushed.
    if (!any) return;
    for (auto& reply : closing) reply({false, kSaidNo});
    for (auto& reply : waiting) reply({false, kWaiting});
    changed();
}

std::optional<std::string> ApprovalCardDesk::raiseHeld(CardFacts card, HeldAnswer answer) {
    card.kind = CardKind::HeldPush;
    return raiseFound(std::move(card), std::move(answer));
}

// Leaves the card's kind as the caller set it, while raiseHeld() forces HeldPush. Both override
// the id.
std::optional<std::string> ApprovalCardDesk::raiseFound(CardFacts card, HeldAnswer answer) {
    // The address a push names is the AI's text: shown like every other card field.
    card.tool = shown(card.tool);
    if (card.host) card.host = shown(*card.host);
    std::string id;
    {
        std::lock_guard hold(m_lock);
        // Held cards have a limit of their own, apart from the asked ones. When it is reached
        // there is no id, and the callback is dropped without being called.
        if (m_held.size() >= kHeld) return std::nullopt;
        id = nextId('h');
        card.id = id;
        m_held.emplace(id, Held{std::move(card), std::move(answer)});
        m_order.push_back(id);
    }
    changed();
    return id;
}

// The callback goes without being called. An id that is gone, perhaps because the person answered
// first, changes nothing and pushes nothing.
void ApprovalCardDesk::dropHeld(const std::string& id) {
    {
        std::lock_guard hold(m_lock);
        if (m_held.erase(id) == 0) return;
        std::erase(m_order, id);
    }
    changed();
}

std::pair<std::string, bool> ApprovalCardDesk::bounded(std::string_view text, std::size_t limit,
                                                       ShownText::Reading reading) {
    return ShownText::bounded(text, limit, reading);
}

// The key under which a call can be allowed for a whole project, or nothing if it cannot be. Only
// complete commands inside the sandbox and file reads that name paths and nothing else have one;
// makeCard() uses this to decide whether to offer Project.
std::optional<std::string> ApprovalCardDesk::alwaysKey(const GuardRequest& request) {
    if (request.incomplete || request.leavesSandbox) return std::nullopt;
    std::string text;
    if (request.kind == GuardRequest::Kind::Command) {
        if (!request.command) return std::nullopt;
        text = *request.command;
    } else if (request.kind == GuardRequest::Kind::ReadFile) {
        if (request.command || !request.urls.empty() || request.paths.empty()) return std::nullopt;
        text = joined(request.paths);
    } else {
        return std::nullopt;
    }
    // Only a call whose card shows it exactly as it runs may be allowed for good.
    auto [shownText, cut] = bounded(
        text, kDetailBytes,
        request.kind == GuardRequest::Kind::Command ? ShownText::Reading::Command : ShownText::Reading::Text);
    if (cut || shownText != text) return std::nullopt;
    // The zero byte keeps tool and text apart: without it "ab" with "c" and "a" with "bc" would
    // give one key. It is built with a count because a "\0" literal would append nothing.
    return request.tool + std::string(1, '\0') + text;
}

// Compares what the call would do. cwd and `incomplete` are left out, and ask() goes on with their
// recorded values. A new GuardRequest field that changes what runs needs a comparison here.
bool ApprovalCardDesk::same(const GuardRequest& a, const GuardRequest& b) {
    return a.kind == b.kind && a.tool == b.tool && a.server == b.server && a.paths == b.paths &&
           a.command == b.command && a.urls == b.urls && a.args == b.args &&
           a.leavesSandbox == b.leavesSandbox;
}

}  // namespace velmor
