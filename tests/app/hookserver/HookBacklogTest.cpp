/*
 * Pushes numbered items into a HookBacklog and checks what comes back from its two exits,
 * takeCards for permission cards and takePlain for the rest. A number leaves the plain lane either
 * with a job to run or without one, as merely consumed, and the tests compare these two lists with
 * what was pushed. Between them they cover cards overtaking other sessions, the folding of a full
 * lane, its bounds, and cards held back by a missing number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Velmor/hookserver/HookBacklog.h"

using namespace velmor;
using Name = HookEvent::Name;
using Kind = HookBacklog::Kind;

namespace {

// Every job records its number when it runs.
struct Backlog {
    HookBacklog backlog;
    std::vector<std::uint64_t> ran;
    std::uint64_t next = 0;

    // Numbers are given out in call order, so here push order and accept order are the same.
    // Kind::Nothing leaves the job empty, which is how takeAllPlain later tells a consumed number
    // from a runnable one.
    std::uint64_t push(Kind kind, const std::string& session, Name name, std::size_t bytes = 100) {
        const std::uint64_t seq = next++;
        HookOrder::Job job;
        // The job holds a pointer to this Backlog, so it must run while the struct is alive and
        // has not been moved.
        if (kind != Kind::Nothing) job = [this, seq] { ran.push_back(seq); };
        backlog.push(HookBacklog::Item{.handed = {seq, std::move(job), kind == Kind::Plain, session},
                                       .kind = kind,
                                       .name = name,
                                       .bytes = bytes});
        return seq;
    }
    std::uint64_t plain(const std::string& session, Name name = Name::PreToolUse, std::size_t bytes = 100) {
        return push(Kind::Plain, session, name, bytes);
    }
    // Drains the plain lane; the numbers of the jobs and of the consumed numbers.
    void takeAllPlain(std::vector<std::uint64_t>& jobs, std::vector<std::uint64_t>& consumed) {
        for (HookOrder::Handed& h : backlog.takePlain(1u << 30)) {
            (h.job ? jobs : consumed).push_back(h.seq);
            // Running jobs as they are handed out makes `ran` a record of the hand-out order.
            if (h.job) h.job();
        }
    }
};

}  // namespace

TEST(HookBacklogTest, ACardComesFirstWithOnlyItsOwnSessionsEarlierEvents) {
    struct Case {
        const char* name;
        int othersBefore;
        int ownBefore;
        int ownAfter;
    };
    const Case cases[] = {
        {"alone", 0, 0, 0},
        {"behind other sessions", 2000, 0, 0},
        {"behind its own prompt and other sessions", 2000, 2, 0},
        {"its own later events stay behind", 10, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Backlog b;
        std::vector<std::uint64_t> own;
        for (int i = 0; i < c.othersBefore; ++i) b.plain("other" + std::to_string(i % 300));
        for (int i = 0; i < c.ownBefore; ++i) own.push_back(b.plain("mine", Name::UserPromptSubmit));
        // In the last case the others take 0 to 9, the own event 10, these late ones 11 to 20, the
        // card 21 and the own later events 22 to 24. The card brings 10 along, the lane keeps 2 *
        // 10 + 3 = 23 jobs, and 10 and 21 come out as consumed.
        for (int i = 0; i < c.othersBefore; ++i) b.plain("late" + std::to_string(i % 300));
        const std::uint64_t card = b.push(Kind::Card, "mine", Name::PermissionRequest);
        for (int i = 0; i < c.ownAfter; ++i) b.plain("mine", Name::PostToolUse);

        std::vector<HookBacklog::CardGroup> cards = b.backlog.takeCards();
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].card.seq, card);
        std::vector<std::uint64_t> before;
        for (const HookOrder::Handed& h : cards[0].before) before.push_back(h.seq);
        EXPECT_EQ(before, own);
        // What stays is everything else, and the numbers run ahead are handed on as consumed.
        std::vector<std::uint64_t> jobs, consumed;
        b.takeAllPlain(jobs, consumed);
        EXPECT_EQ(jobs.size(), std::size_t(2 * c.othersBefore + c.ownAfter));
        // The card was pushed after its session's earlier events, so appending it keeps `own`
        // sorted for the comparison.
        own.push_back(card);
        std::sort(consumed.begin(), consumed.end());
        EXPECT_EQ(consumed, own);
        // Events run ahead with their card are not counted as dropped.
        EXPECT_EQ(b.backlog.takeDropped(), 0u);
        EXPECT_TRUE(b.backlog.empty());
    }
}

TEST(HookBacklogTest, AFullLaneKeepsEachSessionsNewestEventOfEachNameAndCountsTheRest) {
    Backlog b;
    // 300 sessions each sending the same three events over and over, as a busy burst does.
    const Name names[] = {Name::PreToolUse, Name::PostToolUse, Name::Stop};
    std::map<std::pair<std::string, Name>, std::uint64_t> newest;
    std::uint64_t pushed = 0;
    // Pushes until the lane first reports a drop; the 100000 limit only ends the loop if that
    // never happens.
    while (b.backlog.takeDropped() == 0 && pushed < 100000) {
        const std::string session = "s" + std::to_string(pushed % 300);
        // The name changes after each full round of sessions: pushes 0 to 299 are PreToolUse, 300
        // to 599 PostToolUse, 600 to 899 Stop. Push 900 is s0 with PreToolUse again, so there are
        // 300 * 3 = 900 distinct pairs to keep.
        const Name name = names[(pushed / 300) % 3];
        newest[{session, name}] = b.plain(session, name);
        ++pushed;
    }
    ASSERT_LT(pushed, 100000u) << "the lane never folded";
    EXPECT_EQ(pushed, HookBacklog::kMaxPlain + 1);
    EXPECT_EQ(b.backlog.plainCount(), 900u);
    EXPECT_EQ(b.backlog.droppedTotal(), pushed - 900);

    std::vector<std::uint64_t> jobs, consumed;
    b.takeAllPlain(jobs, consumed);
    std::vector<std::uint64_t> expected;
    for (const auto& [key, seq] : newest) expected.push_back(seq);
    // The map is ordered by session and name, so its numbers need sorting before they can be
    // compared.
    std::sort(expected.begin(), expected.end());
    std::sort(jobs.begin(), jobs.end());
    EXPECT_EQ(jobs, expected);
    // Every number is accounted for once: run or consumed.
    std::vector<std::uint64_t> all = jobs;
    all.insert(all.end(), consumed.begin(), consumed.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), pushed);
    // With the size equal to `pushed`, finding i at each sorted place rules out both a lost number
    // and a repeated one.
    for (std::uint64_t i = 0; i < pushed; ++i) ASSERT_EQ(all[i], i);
}

TEST(HookBacklogTest, KeptEventsRunInAcceptOrderAfterAFold) {
    Backlog b;
    // The bound is inclusive, so one event more than the lane holds is pushed and the fold takes
    // place.
    for (std::size_t i = 0; i <= HookBacklog::kMaxPlain; ++i)
        b.plain("s" + std::to_string(i % 7), i % 2 ? Name::PreToolUse : Name::PostToolUse);
    std::vector<std::uint64_t> jobs, consumed;
    b.takeAllPlain(jobs, consumed);
    // 7 and 2 share no factor, so every session meets both names: 7 * 2 = 14 newest events remain.
    EXPECT_EQ(jobs.size(), 14u);
    EXPECT_TRUE(std::is_sorted(b.ran.begin(), b.ran.end()));
}

TEST(HookBacklogTest, AFloodStaysWithinTheBoundsByCountAndBySize) {
    struct Case {
        const char* name;
        std::size_t sessions;
        std::size_t bytes;
    };
    // With 50000 pushes, 100000 sessions means no session repeats, so each event is its session's
    // newest and the bound must hold even then. The sizes are only numbers passed to push; no
    // message that large is allocated.
    const Case cases[] = {
        {"more sessions than the lane holds", 100000, 200},
        {"a few sessions", 300, 200},
        {"messages near the size limit", 100000, 1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Backlog b;
        std::size_t most = 0, mostBytes = 0;
        for (std::size_t i = 0; i < 50000; ++i) {
            b.plain("s" + std::to_string(i % c.sessions), Name::PreToolUse, c.bytes);
            // Measured after every push, so an overshoot that a later fold would hide still shows.
            most = std::max(most, b.backlog.plainCount());
            mostBytes = std::max(mostBytes, b.backlog.plainBytes());
        }
        EXPECT_LE(most, HookBacklog::kMaxPlain);
        EXPECT_LE(mostBytes, HookBacklog::kMaxPlainBytes);
        // Shows that the case really went past a bound; otherwise the two checks above would prove
        // little.
        EXPECT_GT(b.backlog.droppedTotal(), 0u);
        // The consumed numbers are handed on at each take, so they do not pile up either.
        std::vector<std::uint64_t> jobs, consumed;
        b.takeAllPlain(jobs, consumed);
        EXPECT_EQ(jobs.size() + consumed.size(), 50000u);
        EXPECT_EQ(consumed.size(), b.backlog.droppedTotal());
    }
}

TEST(HookBacklogTest, UnreadableMessagesOnlyConsumeTheirNumber) {
    Backlog b;
    b.plain("a");
    // This item takes number 1 but has no job, so it must come out as consumed without counting as
    // dropped.
    b.push(Kind::Nothing, "", Name::Other);
    std::vector<std::uint64_t> jobs, consumed;
    b.takeAllPlain(jobs, consumed);
    EXPECT_EQ(jobs, std::vector<std::uint64_t>{0});
    EXPECT_EQ(consumed, std::vector<std::uint64_t>{1});
    EXPECT_EQ(b.backlog.takeDropped(), 0u);
}

TEST(HookBacklogTest, CardsKeepTheirAcceptOrderAndWaitForANumberStillBeingRead) {
    // Numbers 0..5 accepted; 1 is still being read when the others are handed over, out of order.
    Backlog b;
    // Takes the number from the caller instead of the helper's counter, so items can arrive in a
    // different order than they were accepted.
    auto give = [&](std::uint64_t seq, Kind kind, const std::string& session) {
        HookOrder::Job job = [&b, seq] { b.ran.push_back(seq); };
        b.backlog.push(
            HookBacklog::Item{.handed = {seq, std::move(job), kind == Kind::Plain, session},
                              .kind = kind,
                              .name = kind == Kind::Card ? Name::PermissionRequest : Name::PreToolUse});
    };
    // Taking removes the cards, so each call lists only those that have become free since the last
    // one.
    auto cardNumbers = [&] {
        std::vector<std::uint64_t> out;
        for (const HookBacklog::CardGroup& g : b.backlog.takeCards()) out.push_back(g.card.seq);
        return out;
    };
    give(4, Kind::Card, "d");
    give(0, Kind::Card, "a");
    give(2, Kind::Plain, "b");
    give(3, Kind::Card, "c");
    // Card 0 has no number before it and goes at once. Cards 3 and 4 stay because 1 is missing; 2
    // has arrived and does not hold them.
    EXPECT_EQ(cardNumbers(), std::vector<std::uint64_t>{0});
    // The lowest waiting card is reported, 3, although 4 was handed over first.
    EXPECT_EQ(b.backlog.waitingCard(), 3u);
    // Number 1 comes: both cards behind it go, in their order.
    give(1, Kind::Plain, "e");
    EXPECT_EQ(cardNumbers(), (std::vector<std::uint64_t>{3, 4}));
    EXPECT_FALSE(b.backlog.waitingCard());

    // A number that never comes holds a card only until the server stops waiting for it.
    give(6, Kind::Card, "f");
    EXPECT_TRUE(cardNumbers().empty());
    EXPECT_EQ(b.backlog.waitingCard(), 6u);
    // Card 6 may now go although 5 has not arrived.
    b.backlog.releaseCardsUpTo(6);
    EXPECT_EQ(cardNumbers(), std::vector<std::uint64_t>{6});
    // When 5 turns up after all, it is handed on like any late number.
    give(5, Kind::Plain, "g");
    give(7, Kind::Card, "h");
    EXPECT_EQ(cardNumbers(), std::vector<std::uint64_t>{7});
}
