/*
 * Answers two requests a session can make, and accepts them only from the current session of a
 * conversation with a turn running. A request for hands is noted in the ledger and starts a timer
 * that stops the session unless its pending mark has been removed by then. A proposed act is
 * compared with the person's own words, turned into a card and pushed as a chat event, and the
 * reply tells the session what it may say about it. Ledger state is read and changed under its
 * lock, while text checks, events and stopping run outside it.
 */
#include "velmor_helper/chat/ChatDoor.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <functional>
#include <set>

#include "shared/concurrency/BootSleep.h"
#include "shared/link/HelperWire.h"
#include "shared/text/ActWords.h"
#include "shared/text/SecretMask.h"
#include "shared/text/SpokenTime.h"
#include "shared/text/TextGuard.h"
#include "shared/text/UnicodeText.h"
#include "velmor_helper/chat/ChatEventMap.h"

namespace velmor {

namespace {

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

// The arguments are taken by value so that they live in the coroutine frame across the sleep. The
// session is asked for only after the wait, so one that has ended or lost its mark meanwhile gives
// null and nothing is stopped.
asio::awaitable<void> handsTimer(std::weak_ptr<void> life, std::chrono::milliseconds wait,
                                 std::function<std::shared_ptr<AgentSession>()> pending) {
    co_await sleepOnBootClock(std::chrono::duration_cast<BootClock::duration>(wait));
    if (life.expired()) co_return;
    auto session = pending();
    if (session) co_await session->stop();
}

}  // namespace

DoorReply ChatDoor::reply(bool ok, std::string value) {
    return DoorReply{ok, std::move(value), DoorReply::kOwnData};
}

DoorReply ChatDoor::handsAsked(const std::string& session, const std::string& reason) {
    ChatLedger& ledger = m_deps.ledger;
    {
        std::lock_guard hold(ledger.lock);
        auto owner = ledger.sessionTalk.find(session);
        // All of these must hold: the session is its conversation's current one, is recorded as
        // not acting, has a turn running and is live. A missing acting record refuses too, rather
        // than counting as not acting.
        bool fits = owner != ledger.sessionTalk.end();
        if (fits) {
            auto current = ledger.talkSession.find(owner->second);
            auto acting = ledger.sessionActing.find(session);
            fits = current != ledger.talkSession.end() && current->second == session &&
                   acting != ledger.sessionActing.end() && !acting->second &&
                   ledger.running.count(owner->second) && ledger.liveSessions.count(session);
        }
        if (!fits) return reply(false, kNotForTalk);
        // A repeated ask gets the same answer, but the first reason stays and no second timer
        // starts.
        if (ledger.hands.count(owner->second)) return reply(true, kHandsTaken);
        ledger.hands[owner->second] = reason;
        ledger.handsPending.insert(session);
    }
    auto pending = [life = m_deps.life, &ledger, session]() -> std::shared_ptr<AgentSession> {
        auto keep = life.lock();
        if (!keep) return nullptr;
        std::lock_guard hold(ledger.lock);
        // Erasing the mark is both the test and the claim: a mark already gone means there is
        // nothing left to stop. The session is returned as a shared pointer so that stop() runs
        // after the lock is released.
        if (!ledger.handsPending.erase(session)) return nullptr;
        auto live = ledger.liveSessions.find(session);
        return live == ledger.liveSessions.end() ? nullptr : live->second->inner();
    };
    asio::co_spawn(m_deps.services.executor, handsTimer(m_deps.life, m_deps.handsWait, pending),
                   asio::detached);
    return reply(true, kHandsTaken);
}

DoorReply ChatDoor::actAsked(const std::string& session, const DoorAct& act) {
    ChatLedger& ledger = m_deps.ledger;
    std::string talk, turnID, words;
    std::set<std::string> seen;
    int count = 0;
    {
        // Everything needed from the ledger is copied out in one locked step, so the words, the
        // seen set and the turn belong to the same moment.
        std::lock_guard hold(ledger.lock);
        auto owner = ledger.sessionTalk.find(session);
        if (owner == ledger.sessionTalk.end()) return reply(false, kNotUnderWay);
        talk = owner->second;
        auto current = ledger.talkSession.find(talk);
        auto now = ledger.turnNow.find(talk);
        if (current == ledger.talkSession.end() || current->second != session ||
            !ledger.running.count(talk) || now == ledger.turnNow.end())
            return reply(false, kNotUnderWay);
        turnID = now->second;
        if (auto found = ledger.words.find(talk); found != ledger.words.end()) words = found->second;
        if (auto found = ledger.seen.find(talk); found != ledger.seen.end()) seen = found->second;
        // Refused asks are counted as well. With kMostActs at 6 the sixth ask passes and the
        // seventh is turned away.
        count = ++ledger.actsAsked[talk];
    }
    if (count > kMostActs) return reply(false, kEnoughActs);
    // One reading of the clock serves both time checks below, so they cannot disagree about what
    // the person's words mean.
    const auto nowTime = std::chrono::system_clock::now();
    const std::string stripped = TextGuard::strip(act.text).text;
    const bool own = ActWords::ownTurn(act.kind, act.text, words, nowTime);
    bool typo = false;
    // A reminder that fails the own-words test may still be the person's, misspelt. That needs
    // words of at most 1000 characters that order() does not flag, a time found in them and a
    // match by typos(). The length test comes first, so longer words skip the costlier checks.
    if (act.kind == ActKind::Remind && !own) {
        typo = text::graphemeCount(words) <= 1000 && !TextGuard::order(words) &&
               ActWords::when(words, nowTime).has_value() && ActWords::typos(stripped, words).has_value();
    }
    std::string origin = "you";
    if (!own) {
        // Where the text came from is judged by what the conversation has seen. Only the result
        // "ai" can turn back into "you", when the text is a span of the person's words or a
        // misspelling of them; another origin stays even then.
        origin = ChatEventMap::origin(seen);
        if (origin == "ai" && (typo || ActWords::isSpan(stripped, words))) origin = "you";
    }
    ChatActWire card;
    card.id = HelperWire::hex(HelperWire::randomBytes(8));
    card.kind = std::string(rawValue(act.kind));
    // Stripping comes before masking, so the mask works on the text as the card will show it.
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
    m_deps.services.push(event);
    // The log gets the kind and whose words they were, not the text itself.
    m_deps.services.say("chat: an act proposed (" + card.kind + ", " + (own ? "his words" : "a suggestion") +
                        ")");
    // The reply follows the card's standing: Forget is put to the person even when the words are
    // their own, and Remind has a middle answer for a suspected misspelling, which is only
    // possible when `own` is false.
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
    // Reached only by a kind outside the four cases, which is then treated as a mere suggestion.
    return reply(true, kSuggestion);
}

}  // namespace velmor
