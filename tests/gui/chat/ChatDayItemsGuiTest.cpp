// One chat day merged into one list: lines, the cards anchored to them, timeline moments by time,
// and on today the turn in progress and the cards anchored nowhere shown.
#include <gtest/gtest.h>

#include "Velmor/chat/VelmorDayKeys.h"
#include "Velmor/chatview/VelmorDayItems.h"

namespace velmor {
namespace {

VelmorEntry line(const std::string& id, const std::string& who, const std::string& time,
                 std::optional<std::string> replyTo = {}) {
    VelmorEntry e;
    e.id = id, e.who = who, e.time = time, e.replyTo = std::move(replyTo);
    return e;
}

// `after` is the id of the line the card is anchored to; none makes a loose card. The id is not
// checked here, which lets a case anchor a card to "gone".
VelmorNote card(const std::string& id, std::optional<std::string> after, bool notice = false) {
    VelmorNote n;
    n.id = id;
    n.after = std::move(after);
    // A notice goes ahead of the other cards of its line, so c1, c2 (the notice) and c3 come out
    // as c2, c1, c3.
    if (notice)
        n.kind = VelmorNote::Notice{"c", "line", "", {}};
    else
        n.kind = VelmorNote::Line{"words"};
    return n;
}

// The parsed time is dereferenced, so `time` must be a readable internet time, unlike the one
// given to line(), which is kept as written.
VelmorTimelineLine moment(const std::string& id, const std::string& time) {
    return {id, *VelmorDayKeys::internetTime(time), VelmorTimelineLine::Kind::Reminder, "tea"};
}

// The rows fill this by position, so the order of the fields is part of the table: in each row the
// three bools are liveUser, liveReply and today, just before the expected order.
struct Case {
    const char* name;
    std::vector<VelmorEntry> entries;
    std::vector<VelmorNote> notes;
    // A moment goes before the first line with a later time: m1 at 09:00 stands between x (08:59)
    // and y (09:01), m2 at 09:05 follows z of the same time, and m3 at 10:00 closes the list. A
    // line whose time cannot be read is passed over in this search.
    std::vector<VelmorTimelineLine> moments;
    // Hiding spreads along the replies: with u1 in the set, u1, its answer a1 and the cards on
    // both go, which leaves e-u2 alone.
    std::set<std::string> forgetting;
    // Set when the running turn's own line is already recorded. Its cards then wait for the live
    // reply: c1, anchored to u1, comes after live-reply and not straight after e-u1.
    std::optional<std::string> liveMsg;
    bool liveUser = false, liveReply = false, today = true;
    std::vector<std::string> order;
};

TEST(DayItems, MergesLinesCardsMomentsAndTheLiveTurn) {
    const std::string t = "2026-03-10T";
    const Case cases[] = {
        {"a user line's cards follow its answer",
         {line("u1", "user", t + "09:00:00Z"), line("a1", "velmor", t + "09:01:00Z", "u1")},
         {card("c1", "u1")},
         {},
         {},
         {},
         false,
         false,
         true,
         {"e-u1", "e-a1", "n-c1"}},
        {"two answers: the cards follow the first only",
         {line("u1", "user", t + "09:00:00Z"), line("a1", "velmor", t + "09:01:00Z", "u1"),
          line("a2", "velmor", t + "09:02:00Z", "u1")},
         {card("c1", "u1")},
         {},
         {},
         {},
         false,
         false,
         true,
         {"e-u1", "e-a1", "n-c1", "e-a2"}},
        {"notices come first among one line's cards",
         {line("a1", "velmor", t + "09:00:00Z")},
         {card("c1", "a1"), card("c2", "a1", true), card("c3", "a1")},
         {},
         {},
         {},
         false,
         false,
         true,
         {"e-a1", "n-c2", "n-c1", "n-c3"}},
        {"moments sit by time; one at a line's time follows it",
         {line("x", "velmor", t + "08:59:00Z"), line("y", "velmor", t + "09:01:00Z"),
          line("z", "velmor", t + "09:05:00Z")},
         {},
         {moment("m1", t + "09:00:00Z"), moment("m2", t + "09:05:00Z"), moment("m3", t + "10:00:00Z")},
         {},
         {},
         false,
         false,
         true,
         {"e-x", "t-m1", "e-y", "e-z", "t-m2", "t-m3"}},
        {"an unreadable time places no moment before its line",
         {line("x", "velmor", "soon"), line("y", "velmor", t + "09:01:00Z")},
         {},
         {moment("m1", t + "09:00:00Z")},
         {},
         {},
         false,
         false,
         true,
         {"e-x", "t-m1", "e-y"}},
        {"forgetting a user line hides its answers and their cards",
         {line("u1", "user", t + "09:00:00Z"), line("a1", "velmor", t + "09:01:00Z", "u1"),
          line("u2", "user", t + "09:02:00Z")},
         {card("c1", "u1"), card("c2", "a1")},
         {},
         {"u1"},
         {},
         false,
         false,
         true,
         {"e-u2"}},
        {"the recorded line of a running turn: its cards follow the live reply",
         {line("u1", "user", t + "09:00:00Z")},
         {card("c1", "u1")},
         {},
         {},
         std::string("u1"),
         false,
         true,
         true,
         {"e-u1", "live-reply", "n-c1"}},
        {"cards anchored nowhere shown close today; another day's stay away",
         {line("a1", "velmor", t + "09:00:00Z")},
         {card("c1", std::nullopt), card("c2", "m-20260310-x"), card("c3", "m-20260301-x"),
          card("c4", "gone")},
         {},
         {},
         {},
         true,
         false,
         true,
         {"e-a1", "live-user", "n-c1", "n-c2", "n-c4"}},
        {"another day has no live rows and no loose cards",
         {line("a1", "velmor", t + "09:00:00Z")},
         {card("c1", std::nullopt)},
         {moment("m1", t + "23:00:00Z")},
         {},
         {},
         true,
         true,
         false,
         {"e-a1", "t-m1"}},
    };
    for (const auto& c : cases) {
        VelmorThreadDay day;
        day.id = "2026-03-10";
        day.entries = c.entries;
        // A card whose anchor is not among these ids counts as loose. Today c4 on "gone" is still
        // shown, and c2 on m-20260310-x too because the day in the id is today's, while c3 on
        // m-20260301-x is left out as another day's.
        std::set<std::string> loaded;
        for (const auto& e : c.entries) loaded.insert(e.id);
        VelmorDayItems::Input in;
        in.day = &day;
        in.today = c.today;
        in.todayKey = "2026-03-10";
        in.notes = &c.notes;
        in.forgetting = &c.forgetting;
        in.loaded = &loaded;
        in.liveUserMsg = c.liveMsg;
        in.liveUser = c.liveUser;
        in.liveReply = c.liveReply;
        in.moments = &c.moments;
        std::vector<std::string> got;
        for (const auto& item : VelmorDayItems::items(in)) got.push_back(item.identity());
        EXPECT_EQ(got, c.order) << c.name;
    }
}

// The same input is merged twice, while the answer runs and once it is recorded. The cards must
// not change places in between, though "forget" is held by turnNotes the first time and by its
// anchor the second.
TEST(DayItems, ATurnsCardsFollowItsReplyBeforeACardThatStoodLooseAndStayThereOnceAnchored) {
    const std::string t = "2026-03-10T";
    VelmorThreadDay day;
    day.id = "2026-03-10";
    day.entries = {line("u1", "user", t + "09:00:00Z")};
    // "standing" stood loose before the turn; "forget" is the running turn's own card.
    const std::vector<VelmorNote> running = {card("standing", std::nullopt), card("forget", std::nullopt)};
    // Neither card has an anchor yet, so this list is what tells them apart: "forget" moves ahead
    // of "standing", although `running` names "standing" first.
    const std::vector<std::string> turn = {"forget"};
    std::set<std::string> loaded = {"u1"};
    VelmorDayItems::Input in;
    in.day = &day;
    in.today = true;
    in.todayKey = "2026-03-10";
    in.notes = &running;
    in.turnNotes = &turn;
    in.loaded = &loaded;
    in.liveUserMsg = "u1";
    in.liveReply = true;
    auto order = [&] {
        std::vector<std::string> got;
        for (const auto& item : VelmorDayItems::items(in)) got.push_back(item.identity());
        return got;
    };
    const std::vector<std::string> whileRunning = {"e-u1", "live-reply", "n-forget", "n-standing"};
    EXPECT_EQ(order(), whileRunning);

    // Settled: the answer stands as a line and the turn's card is anchored to it.
    day.entries.push_back(line("a1", "velmor", t + "09:01:00Z", "u1"));
    // The new id has to be here as well, or "forget", now anchored to a1, would count as a loose
    // card.
    loaded.insert("a1");
    const std::vector<VelmorNote> settled = {card("standing", std::nullopt), card("forget", "a1")};
    const std::vector<std::string> none;
    in.notes = &settled;
    in.turnNotes = &none;
    in.liveUserMsg.reset();
    in.liveReply = false;
    const std::vector<std::string> afterwards = {"e-u1", "e-a1", "n-forget", "n-standing"};
    EXPECT_EQ(order(), afterwards) << "the cards kept their order";
}

}  // namespace
}  // namespace velmor
