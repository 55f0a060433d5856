/*
 * Drives the reminder presenter through the life of a card: due, shown in the bubble, folded,
 * snoozed, held by a call or a board request, or posted to the desktop. Each test builds a
 * VelmorReminderMomentRig, sets its flags and lists, which the presenter reads back through
 * callbacks, and moves a FakeClock by hand, so delays pass without waiting. RecordingCenter keeps
 * the notices it is given and never fires them itself. State that must outlive a run sits in
 * ReminderRecords over a temporary ini file, so a test can end one presenter and start another on
 * the same records. After changing a flag or list, a test moves the clock or calls a method such
 * as boardChanged() or refresh() to make the presenter look again.
 */
#include "Velmor/reminders/VelmorReminderMoment.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>

#include "Velmor/core/FakeClock.h"
#include "Velmor/reminders/VelmorCare.h"

namespace velmor {
namespace {

constexpr double kEpoch = 1'800'000'000;  // 2027-01-15T08:00:00Z

// A centre that records what the presenter asks of it.
class RecordingCenter : public VelmorNoticeCenter {
public:
    // The tests use Denied for a desktop whose notification server does not answer. add() still
    // accepts notices in that state.
    VelmorNoticeAccess access() override {
        return granted ? VelmorNoticeAccess::Granted : VelmorNoticeAccess::Denied;
    }
    std::vector<std::string> pendingIDs() override {
        std::vector<std::string> out;
        for (const auto& [id, n] : pendingMap) out.push_back(id);
        return out;
    }
    std::vector<VelmorDeliveredNotice> delivered() override { return deliveredList; }
    // An id that is already pending has its notice replaced, while `added` grows on each call.
    // That lets a test tell a rewritten notice from one that was left alone.
    void add(const VelmorNotice& notice) override {
        added.push_back(notice);
        pendingMap[notice.id] = notice;
    }
    // An id with nothing pending is recorded as well; erase() does nothing for it.
    void remove(const std::vector<std::string>& ids) override {
        for (const auto& id : ids) {
            removed.push_back(id);
            pendingMap.erase(id);
        }
    }
    // Records the request and leaves deliveredList as the test set it.
    void removeDelivered(const std::vector<std::string>& ids) override {
        removedDelivered.insert(removedDelivered.end(), ids.begin(), ids.end());
    }
    // Comes out in the order of the ids, since the map sorts by key, and not in the order of the
    // due times.
    std::vector<VelmorNotice> pending() const override {
        std::vector<VelmorNotice> out;
        for (const auto& [id, n] : pendingMap) out.push_back(n);
        return out;
    }

    bool granted = true;
    std::map<std::string, VelmorNotice> pendingMap;
    std::vector<VelmorDeliveredNotice> deliveredList;
    std::vector<VelmorNotice> added;
    std::vector<std::string> removed, removedDelivered;
};

// Owns what the presenter touches, and the member order matters. settings opens a file inside dir,
// records points at settings, and moment points at clock, records and center. Members are
// destroyed in reverse order, so moment ends before the things it uses; declared above them, it
// would outlive them and hold dangling pointers.
struct VelmorReminderMomentRig {
    QTemporaryDir dir;
    QSettings settings{dir.filePath("s.ini"), QSettings::IniFormat};
    ReminderRecords records{&settings};
    FakeClock clock;
    RecordingCenter center;
    // The presenter is given a function that clones this, so a test can replace the zone in the
    // middle of a run and later calls see the new one.
    std::unique_ptr<icu::TimeZone> zone{icu::TimeZone::createTimeZone("Etc/UTC")};

    // When false, handToTimers returns no ids, as if no system timer could be made.
    bool timersWork = true;
    bool bubble = true, board = false, call = false, quiet = false, page = false, reduce = false;
    std::vector<VelmorMoment> played;
    nlohmann::json config = nlohmann::json::object();
    std::vector<std::string> lines, cleared, timeline;
    std::vector<VelmorReminderPlan::Occurrence> wanted;
    std::vector<std::vector<VelmorNotice>> handed;
    std::set<std::string> closedDeliveries;
    std::unique_ptr<VelmorReminderMoment> moment;

    // The callbacks read the rig's members at the time of each call, so a test changes a flag and
    // needs no setter. They capture `this`, so the rig must stay where it was built. With
    // withCenter false the presenter runs without any notice centre.
    explicit VelmorReminderMomentRig(bool withCenter = true) {
        VelmorReminderMoment::Deps c;
        c.now = [this] { return now(); };
        c.bubbleShows = [this] { return bubble; };
        c.boardWaits = [this] { return board; };
        c.inCall = [this] { return call; };
        c.quiet = [this] { return quiet; };
        c.pageOpen = [this] { return page; };
        c.reduceMotion = [this] { return reduce; };
        c.play = [this](VelmorMoment m) { played.push_back(m); };
        // As the shell wires it: the care item's moment from config.json's switches.
        c.careForm = [this](const std::string& item) {
            if (auto m = VelmorCare::moment(item, config)) played.push_back(*m);
        };
        c.log = [this](const std::string& l) { lines.push_back(l); };
        c.clearNeed = [this](const std::string& j) { cleared.push_back(j); };
        // Joins kind and text, as in "reminder:Drink water". The last two arguments are not kept,
        // so no test can check them.
        c.timelineAdd = [this](const std::string& kind, const std::string& text, const std::string&, double) {
            timeline.push_back(kind + ":" + text);
        };
        c.wanted = [this] { return wanted; };
        // Returns the ids for which a timer was made. The list is recorded before timersWork is
        // looked at, so a hand-over that makes no timer still counts in `handed`.
        c.handToTimers = [this](const std::vector<VelmorNotice>& n) {
            handed.push_back(n);
            std::vector<std::string> ids;
            if (!timersWork) return ids;
            for (const auto& x : n) ids.push_back(x.id);
            return ids;
        };
        c.deliveredWhileClosed = [this] { return closedDeliveries; };
        // Kept so that relaunch() can give the next presenter the same callbacks.
        checks = c;
        moment = std::make_unique<VelmorReminderMoment>(
            &clock, &records, [this] { return std::unique_ptr<icu::TimeZone>(zone->clone()); }, c);
        if (withCenter) moment->setCenter(&center);
    }
    // The application ended without a word and starts again over the same settings, with a
    // notice centre of its own.
    void relaunch() {
        // The old presenter has to go first, because it holds a pointer to center and the next
        // line wipes that object. Clock, records and zone carry over, and so do the rig's own
        // lists such as lines and played.
        moment.reset();
        // A new centre has nothing pending or delivered, an empty `added`, and granted back at
        // true.
        center = RecordingCenter{};
        moment = std::make_unique<VelmorReminderMoment>(
            &clock, &records, [this] { return std::unique_ptr<icu::TimeZone>(zone->clone()); }, checks);
        moment->setCenter(&center);
    }
    VelmorReminderMoment::Deps checks;
    // FakeClock starts at 1000 s; the wall clock here starts at kEpoch.
    double now() const { return kEpoch + clock.now() - 1000; }
    // An id is built from the job and its due time, so a test can work out beforehand which id the
    // presenter will use.
    std::string id(const std::string& job, double at) const { return ReminderId::make(job, at, *zone); }
    bool logged(const std::string& text) const {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
};

// The card is current and its id recorded as shown at once, before the bubble is up. Counted from
// the due time, the bubble rises at 1.2 s, is still up at 21.1 s and is gone at 21.3 s, so it
// stays for about 20 s.
TEST(VelmorReminderMoment, ADueReminderShowsInTheBubbleThenFolds) {
    VelmorReminderMomentRig rig;
    rig.moment->start();
    const double due = rig.now();
    rig.moment->came("water", "Drink water", std::nullopt, due);
    const auto id = rig.id("water", due);
    ASSERT_TRUE(rig.moment->current());
    EXPECT_EQ(rig.moment->current()->id, id);
    EXPECT_FALSE(rig.moment->bubbleUp()) << "the moment first, the bubble 1.2 s later";
    EXPECT_EQ(rig.played, (std::vector<VelmorMoment>{VelmorMoment::Water}));
    EXPECT_EQ(rig.timeline, (std::vector<std::string>{"reminder:Drink water"}));
    EXPECT_TRUE(rig.records.shownIDs().count(id));
    rig.clock.advance(1.2);
    EXPECT_TRUE(rig.moment->bubbleUp());
    rig.clock.advance(19.9);
    EXPECT_TRUE(rig.moment->bubbleUp());
    rig.clock.advance(0.2);
    EXPECT_FALSE(rig.moment->current());
    EXPECT_TRUE(rig.logged(id + " folded unanswered: a quiet notice stays with the desktop's notifications"));
    ASSERT_FALSE(rig.center.added.empty());
    EXPECT_EQ(rig.center.added.back().id, id);
    EXPECT_FALSE(rig.center.added.back().sound) << "the unanswered fold's notice is quiet";

    // Shown once: the same occurrence again is not shown.
    rig.moment->came("water", "Drink water", std::nullopt, due);
    // Same job and same due time give the same id, which the records already hold as shown.
    EXPECT_FALSE(rig.moment->current());
    EXPECT_TRUE(rig.logged(id + " not shown again"));
}

TEST(VelmorReminderMoment, MissedLabelOnlyPastTwoMinutes) {
    struct Case {
        double late;
        bool label;
    } cases[] = {{121, true}, {120, false}, {0, false}};
    for (const auto& c : cases) {
        VelmorReminderMomentRig rig;
        rig.moment->start();
        // Moves the wall clock to 08:16:40. A reminder 121 s late was then due at 08:14:39, and
        // the label drops the seconds: "missed at 08:14". At exactly 120 s there is no label yet.
        rig.clock.advance(1000);
        rig.moment->came("j", "Do it", std::nullopt, rig.now() - c.late);
        ASSERT_TRUE(rig.moment->current());
        EXPECT_EQ(rig.moment->current()->label.has_value(), c.label) << c.late;
        if (c.label) {
            EXPECT_EQ(*rig.moment->current()->label, "missed at 08:14");
        }
    }
}

// The zone changed while the app ran (travel, a settings change): a missed label reads the time
// in the zone of now, as every other time on screen does, not in the zone at start.
TEST(VelmorReminderMoment, AMissedLabelFollowsAZoneChangeWhileRunning) {
    VelmorReminderMomentRig rig;
    rig.moment->start();
    rig.clock.advance(1000);
    // Replaced after start(), so a zone remembered from the start would fail here. The due time
    // 08:14:39 UTC is 17:14:39 in Tokyo, nine hours ahead.
    rig.zone.reset(icu::TimeZone::createTimeZone("Asia/Tokyo"));
    rig.moment->came("j", "Do it", std::nullopt, rig.now() - 121);
    ASSERT_TRUE(rig.moment->current());
    EXPECT_EQ(rig.moment->current()->label, std::optional<std::string>("missed at 17:14"));
}

TEST(VelmorReminderMoment, ShownWhileAsleepOrClosedIsNotShownAgain) {
    // Due before the presenter woke: a notice delivered, or a timer's delivery record, counts.
    struct Case {
        const char* what;
        bool delivered;
        bool closedRecord;
        bool handedOnly;
        bool shows;
    } cases[] = {
        {"delivered before wake", true, false, false, false},
        {"delivered by a timer while closed", false, true, false, false},
        {"handed but no delivery record (timer lost at logout)", false, false, true, true},
        {"nothing", false, false, false, true},
    };
    for (const auto& c : cases) {
        VelmorReminderMomentRig rig;
        // The wall clock now reads 08:05:00 and the reminder was due at 08:01:40. Being 200 s late
        // is past the two-minute limit, so a card that shows must carry a label.
        rig.clock.advance(300);
        const double due = rig.now() - 200;
        const auto id = rig.id("j", due);
        // These records are in place before start(), as they would be after a sleep or a time with
        // the app closed.
        if (c.delivered) rig.center.deliveredList.push_back({id, due});
        if (c.closedRecord) rig.closedDeliveries.insert(id);
        // Handing a notice to a timer proves no delivery. If this counted as shown, a reminder
        // whose timer was lost would never reach the user.
        if (c.handedOnly) rig.records.markHanded({id}, due - 100);
        rig.moment->start();
        rig.moment->came("j", "Pay rent", std::nullopt, due);
        EXPECT_EQ(rig.moment->current().has_value(), c.shows) << c.what;
        if (c.shows) {
            EXPECT_EQ(rig.moment->current()->label, std::optional<std::string>("missed at 08:01")) << c.what;
        }
        if (!c.shows) {
            EXPECT_TRUE(rig.logged(id + " not shown again")) << c.what;
        }
    }
}

// A board request keeps the card out of the bubble and in waiting(), while a notice with sound
// goes to the desktop at once. The `notified` mark travels with the card, and it is what stops the
// later fold from posting a second notice.
TEST(VelmorReminderMoment, BoardRequestsHoldCardsBack) {
    VelmorReminderMomentRig rig;
    rig.moment->start();
    rig.board = true;
    const double due = rig.now();
    rig.moment->came("j", "Stand up", std::nullopt, due);
    const auto id = rig.id("j", due);
    EXPECT_FALSE(rig.moment->current());
    ASSERT_EQ(rig.moment->waiting().size(), 1u);
    EXPECT_TRUE(rig.moment->waiting().front().notified);
    ASSERT_EQ(rig.center.added.size(), 1u) << "the desktop tells the user now";
    EXPECT_EQ(rig.center.added[0].sound, std::optional<std::string>("velmor-care.wav"));
    rig.board = false;
    // The clock has not moved since the flag changed, so it is this call that makes the presenter
    // read it again and open the card.
    rig.moment->boardChanged();
    ASSERT_TRUE(rig.moment->current());
    // A question arrives while the card is up: back to the front, then opened again.
    rig.clock.advance(2);
    EXPECT_TRUE(rig.moment->bubbleUp());
    rig.board = true;
    // A card that is already up gives way too. It goes back to waiting with its `notified` mark
    // and is not dropped.
    rig.moment->boardChanged();
    EXPECT_FALSE(rig.moment->current());
    EXPECT_FALSE(rig.moment->bubbleUp());
    EXPECT_TRUE(rig.logged(id + " waits for a request"));
    rig.board = false;
    rig.moment->boardChanged();
    ASSERT_TRUE(rig.moment->current());
    // Long enough for the 1.2 s wait and the 20 s on screen, so the card must have folded.
    rig.clock.advance(30);
    EXPECT_FALSE(rig.moment->current());
    EXPECT_EQ(rig.center.added.size(), 1u) << "notified already: no quiet notice on the fold";
}

TEST(VelmorReminderMoment, CallsHoldCardsAndClicksShowThem) {
    VelmorReminderMomentRig rig;
    rig.moment->start();
    // Unlike a board request, a call lets the card become current but holds it: the bubble stays
    // down and the character plays nothing.
    rig.call = true;
    rig.moment->came("j", "Send the invoice", std::nullopt, rig.now());
    ASSERT_TRUE(rig.moment->current());
    EXPECT_TRUE(rig.moment->held());
    EXPECT_TRUE(rig.played.empty());
    rig.clock.advance(8);
    EXPECT_TRUE(rig.moment->held()) << "checked every 4 s while the call lasts";
    // The call is still on here. The click skips the 1.2 s wait as well as the character's moment,
    // so played stays empty.
    rig.moment->showHeld();
    EXPECT_TRUE(rig.moment->bubbleUp()) << "a click raises it at once, call or not";
    EXPECT_TRUE(rig.played.empty());

    // After the call with the character gone, the desktop shows it.
    VelmorReminderMomentRig second;
    second.moment->start();
    second.call = true;
    second.moment->came("j", "Send", std::nullopt, second.now());
    second.call = false;
    second.bubble = false;
    // The next 4 s check finds the call over but the bubble unable to show, so the card leaves the
    // presenter and one notice is posted in its place.
    second.clock.advance(4);
    EXPECT_FALSE(second.moment->current());
    EXPECT_EQ(second.center.added.size(), 1u);
}

// start() registers wanted reminders as pending notices. Shortly before the due time the presenter
// takes a notice back from the centre so that the bubble can show it instead. Whether that has
// happened decides what to do when the bubble cannot show: a notice still pending is left alone,
// and one already taken must be posted again.
TEST(VelmorReminderMoment, NoBubbleLeavesThePendingNoticeOrPostsNow) {
    VelmorReminderMomentRig rig;
    const double due = rig.now() + 30;
    rig.wanted = {{"j", "Call Mom", due, std::nullopt}};
    rig.moment->start();
    const auto id = rig.id("j", due);
    ASSERT_EQ(rig.center.pendingMap.count(id), 1u);
    EXPECT_EQ(rig.center.pendingMap[id].sound, std::optional<std::string>("velmor-reminder.wav"));
    rig.bubble = false;
    // Runs to the due time with the bubble off all the way, so the notice stays with the centre.
    rig.clock.advance(30);
    EXPECT_TRUE(rig.moment->taken().empty()) << "nothing taken while the bubble cannot show";
    rig.moment->came("j", "Call Mom", std::nullopt, due);
    EXPECT_FALSE(rig.moment->current());
    EXPECT_TRUE(rig.logged(id + " floating Velmor not shown: the desktop shows it"));
    EXPECT_EQ(rig.center.pendingMap.count(id), 1u) << "left to fire";

    // Taken back for the bubble, then the bubble is gone at the due time: posted now.
    VelmorReminderMomentRig taken;
    const double due2 = taken.now() + 30;
    taken.wanted = {{"j", "Call Mom", due2, std::nullopt}};
    taken.moment->start();
    // Ten seconds before the due time the notice has already moved from the centre to taken().
    taken.clock.advance(20);
    const auto id2 = taken.id("j", due2);
    EXPECT_TRUE(taken.moment->taken().count(id2));
    EXPECT_EQ(taken.center.pendingMap.count(id2), 0u);
    // Now nothing is pending and the bubble cannot show, so without a new post the reminder would
    // be lost.
    taken.bubble = false;
    taken.clock.advance(10);
    taken.moment->came("j", "Call Mom", std::nullopt, due2);
    EXPECT_TRUE(taken.logged(id2 + " floating Velmor not shown: posted to the desktop now"));
    ASSERT_EQ(taken.center.pendingMap.count(id2), 1u);
    // The new notice is dated one second ahead and not at the due time: due at 08:00:30, posted
    // for 08:00:31.
    EXPECT_EQ(taken.center.pendingMap[id2].date, taken.now() + 1);
}

// A reminder posted now counts as shown only once the notification server has it: a run that
// ends first, or a desktop whose server is not there yet, does not lose it.
TEST(VelmorReminderMoment, APostedReminderIsOwedUntilTheServerHasIt) {
    VelmorReminderMomentRig rig;
    rig.bubble = false;
    rig.center.granted = false;  // no server yet
    rig.moment->start();
    const double due = rig.now() - 180;
    const auto id = rig.id("once", due);
    // Three minutes late and with a title of its own, which has to survive the restart below along
    // with the text.
    rig.moment->came("once", "Call back", std::string("Phone"), due);
    EXPECT_TRUE(rig.logged(id + " floating Velmor not shown: posted to the desktop now"));
    EXPECT_TRUE(rig.logged("no notification server answers yet: " + id + " shows when one does"));
    ASSERT_EQ(rig.center.pendingMap.count(id), 1u) << "the centre posts it once a server answers";
    EXPECT_FALSE(rig.records.shownIDs().count(id));
    // The id is not recorded as shown yet, so the presenter must also know what it has already
    // posted; otherwise this would give the user two notices.
    rig.moment->came("once", "Call back", std::string("Phone"), due);
    EXPECT_EQ(rig.center.added.size(), 1u) << "posted once while it is on its way";

    // Ended before the server took it: the next start posts it again.
    rig.center.granted = true;
    // The centre is empty after this, so a notice found in it after the next start() can have come
    // from the saved records alone.
    rig.relaunch();
    rig.moment->start();
    rig.clock.advance(1);
    ASSERT_EQ(rig.center.pendingMap.count(id), 1u);
    EXPECT_EQ(rig.center.pendingMap[id].title, "Phone");
    EXPECT_FALSE(rig.records.shownIDs().count(id));

    // Taken by the server: shown, and no later start brings it back.
    rig.moment->reachedDesktop(id);
    // reachedDesktop() is the step that records the id as shown. Up to here, each start has to
    // post the notice again.
    EXPECT_TRUE(rig.records.shownIDs().count(id));
    rig.relaunch();
    rig.moment->start();
    // Longer than the second in which the earlier start posted its notice, so an empty list means
    // nothing is owed any more.
    rig.clock.advance(2);
    EXPECT_TRUE(rig.center.added.empty());
}

TEST(VelmorReminderMoment, ArrivalAnswers) {
    struct Case {
        const char* what;
        std::string id;
        bool bubble, page, board, enabled;
        VelmorReminderPlan::Presentation want;
        bool queued;
    };
    // Used for its id alone. Every rig starts its clock at the same moment, so an id due at
    // 07:59:50 suits them all.
    VelmorReminderMomentRig probe;
    const std::string good = probe.id("mail@home", kEpoch - 10);
    const Case cases[] = {
        {"bubble free", good, true, false, false, true, {false, true}, true},
        {"bubble, board waits", good, true, false, true, true, {true, true}, true},
        {"no bubble", good, false, false, false, true, {true, true}, false},
        {"page open, no bubble", good, false, true, false, true, {true, true}, false},
        {"reminders off", good, true, false, false, false, {false, false}, false},
        {"no @", "plain", true, false, false, true, {false, false}, false},
        {"bad time", "j@tomorrow", true, false, false, true, {false, false}, false},
    };
    // No rig in this test calls start(): arrived() has to answer, and queue a card, on a presenter
    // that was built but not started.
    for (const auto& c : cases) {
        VelmorReminderMomentRig rig;
        rig.bubble = c.bubble;
        rig.page = c.page;
        rig.board = c.board;
        rig.records.setEnabled(c.enabled);
        const auto got = rig.moment->arrived(c.id, "you wrote \u201CCheck the mail\u201D");
        EXPECT_EQ(got, c.want) << c.what;
        // A card that finds the bubble free becomes current, while one held back by the board sits
        // in waiting(), so both places are checked.
        const bool queued = rig.moment->current() || !rig.moment->waiting().empty();
        EXPECT_EQ(queued, c.queued) << c.what;
        if (c.queued) {
            const auto& card = rig.moment->current() ? *rig.moment->current() : rig.moment->waiting().front();
            // The job itself contains an @. The id reads "mail@home", another @ and then the time,
            // so a cut at the first @ would give the job "mail".
            EXPECT_EQ(card.kind, VelmorReminderKind::reminder("mail@home"))
                << c.what << ": split at the last @";
            // The card keeps the words between the curly quotes and drops the "you wrote" around
            // them.
            EXPECT_EQ(card.text, "Check the mail") << c.what;
        }
    }
    VelmorReminderMomentRig quietRig;
    quietRig.call = true;
    // During a call both flags are false, although reminders are on and the bubble could show.
    EXPECT_EQ(quietRig.moment->arrived(good, "x"), (VelmorReminderPlan::Presentation{false, false}));
    // The bare wrapper is kept as it is.
    VelmorReminderMomentRig bare;
    // With nothing between the quotes the whole sentence is kept; unwrapping it would leave a
    // blank card.
    bare.moment->arrived(good, "you wrote \u201C\u201D");
    ASSERT_TRUE(bare.moment->current());
    EXPECT_EQ(bare.moment->current()->text, "you wrote \u201C\u201D");
}

TEST(VelmorReminderMoment, DoneLaterAndLostBubbles) {
    VelmorReminderMomentRig rig;
    rig.moment->start();
    rig.moment->came("standup", "Stand up", std::nullopt, rig.now());
    // done() reports the job, "standup", to clearNeed, and not the id of this one occurrence.
    rig.moment->done();
    EXPECT_EQ(rig.cleared, (std::vector<std::string>{"standup"}));
    EXPECT_FALSE(rig.moment->current());

    // Gives the next reminder a due time of its own. With the same job and the same time it would
    // have the id just shown and be turned away.
    rig.clock.advance(1.25);
    const double due = rig.now();
    rig.moment->came("standup", "Stand up", std::nullopt, due);
    // Moves the reminder 600 s on under a new id. Due 1.25 s after 08:00, it comes back 1.25 s
    // after 08:10, and the desktop holds a pending notice for that time as well.
    rig.moment->later();
    EXPECT_FALSE(rig.moment->current());
    const auto laters = rig.moment->laters();
    ASSERT_EQ(laters.size(), 1u);
    const auto& snooze = laters.begin()->second;
    EXPECT_EQ(snooze.id, rig.id("standup", due + 600));
    EXPECT_DOUBLE_EQ(snooze.at, due + 600);
    EXPECT_EQ(rig.center.pendingMap.count(snooze.id), 1u) << "registered as a pending notice";
    // No came() call follows: the presenter brings the snooze back by itself and takes it out of
    // laters().
    rig.clock.advance(600);
    ASSERT_TRUE(rig.moment->current()) << "the snooze comes back";
    EXPECT_EQ(rig.moment->current()->id, snooze.id);
    EXPECT_TRUE(rig.moment->laters().empty());

    // A bubble lost while up leaves a quiet notice instead of nothing.
    rig.clock.advance(2);
    ASSERT_TRUE(rig.moment->bubbleUp());
    const auto n = rig.center.added.size();
    // The bubble had not folded by itself, so the reminder counts as unanswered and gets the same
    // soundless notice as a fold.
    rig.moment->bubbleLost();
    EXPECT_FALSE(rig.moment->current());
    ASSERT_EQ(rig.center.added.size(), n + 1);
    EXPECT_FALSE(rig.center.added.back().sound);
}

TEST(VelmorReminderMoment, SnoozesSurviveARestart) {
    VelmorReminderMomentRig rig;
    // With the clock at 08:00, this one was due at 07:01 and the next at 06:59, one on each side
    // of an hour late.
    ReminderLater soon{rig.id("j", kEpoch - 59 * 60), "reminder", "j", "Old but fresh", kEpoch - 59 * 60, {}};
    ReminderLater stale{rig.id("k", kEpoch - 61 * 60), "reminder", "k", "Too old", kEpoch - 61 * 60, {}};
    // Written before start(), which is when the presenter picks up saved snoozes.
    rig.records.setLatersData(ReminderLater::encode({{soon.id, soon}, {stale.id, stale}}));
    rig.moment->start();
    // A restored snooze opens a little after the start: there is no card at 0.4 s and there is one
    // at 0.6 s.
    rig.clock.advance(0.4);
    EXPECT_FALSE(rig.moment->current());
    rig.clock.advance(0.2);
    ASSERT_TRUE(rig.moment->current());
    // Looks at the card in front, which is the fresher snooze. The test makes no claim about where
    // the older one goes.
    EXPECT_EQ(rig.moment->current()->text, "Old but fresh");
    EXPECT_EQ(rig.moment->current()->label, std::optional<std::string>("missed at 07:01"));
}

TEST(VelmorReminderMoment, AReminderSnoozeOverAnHourLateShowsOnceAtLaunchUnlessShownWhileClosed) {
    // A snooze pending at quit lives on only in a system timer, which ends at logout (or was never
    // made): at a launch more than an hour after its time it still shows once, missed. A care snooze
    // that late is dropped, and so is anything past the week the records keep.
    struct Case {
        const char* what;
        const char* kind;
        double late;
        bool delivered;
        bool shown;
        bool shows;
    } cases[] = {
        {"timer lost, two hours late", "reminder", 2 * 3600, false, false, true},
        {"timer delivered it while closed", "reminder", 2 * 3600, true, false, false},
        {"shown before the quit", "reminder", 2 * 3600, false, true, false},
        {"a care moment two hours late", "care", 2 * 3600, false, false, false},
        {"past the week of records", "reminder", 8 * 86400, false, false, false},
    };
    for (const auto& c : cases) {
        VelmorReminderMomentRig rig;
        // Two hours late means due at 06:00. Eight days is more than the week for which the
        // records can still tell whether something was shown.
        const double due = rig.now() - c.late;
        const ReminderLater old{rig.id("k", due), c.kind, "k", "Call the bank", due, {}};
        rig.records.setLatersData(ReminderLater::encode({{old.id, old}}));
        if (c.delivered) rig.closedDeliveries.insert(old.id);
        // Recorded one second after the due time, as if the card had been up before the quit.
        if (c.shown) rig.records.markShown({old.id}, due + 1);
        rig.moment->start();
        rig.clock.advance(0.6);
        EXPECT_EQ(rig.moment->current().has_value(), c.shows) << c.what;
        if (c.shows) {
            EXPECT_EQ(rig.moment->current()->text, "Call the bank") << c.what;
            EXPECT_TRUE(rig.moment->current()->label.has_value()) << c.what;
            rig.moment->done();
        }
        // The saved list must end empty in all five cases, whether the snooze was shown, dropped
        // or found already delivered. An entry left behind would be looked at again on the next
        // launch.
        EXPECT_TRUE(rig.moment->laters().empty()) << c.what;
        // A second launch does not show it again.
        VelmorReminderMoment::Deps checks;
        checks.now = [&rig] { return rig.now(); };
        checks.bubbleShows = [] { return true; };
        checks.deliveredWhileClosed = [&rig] { return rig.closedDeliveries; };
        VelmorReminderMoment again(
            &rig.clock, &rig.records, [&rig] { return std::unique_ptr<icu::TimeZone>(rig.zone->clone()); },
            checks);
        again.start();
        rig.clock.advance(0.6);
        EXPECT_FALSE(again.current()) << c.what;
    }
}

TEST(VelmorReminderMoment, RegistrationKeepsSixtyFourAndReplacesChangedWords) {
    VelmorReminderMomentRig rig;
    // Due times run one second apart from 09:00:00. Seventy reminders are six more than the
    // presenter registers at once.
    for (int i = 0; i < 70; ++i) rig.wanted.push_back({"j" + std::to_string(i), "t", kEpoch + 3600 + i, {}});
    rig.moment->start();
    EXPECT_EQ(rig.center.pendingMap.size(), 64u);
    EXPECT_EQ(rig.moment->registered().size(), 64u);
    rig.center.added.clear();
    // refresh(false) compares the wanted list with what is pending and adds what differs, so an
    // unchanged list adds nothing.
    rig.moment->refresh(false);
    EXPECT_TRUE(rig.center.added.empty()) << "unchanged pending notices stay";
    // The words are not part of the id, so the comparison has to look at the text too. The new
    // notice takes the place of the old one under the same id.
    rig.wanted[0].text = "new words";
    rig.moment->refresh(false);
    ASSERT_EQ(rig.center.added.size(), 1u);
    EXPECT_EQ(rig.center.added[0].body, "new words");

    // Reminders off: the rebuild empties the store.
    rig.records.setEnabled(false);
    rig.moment->refresh(true);
    EXPECT_TRUE(rig.center.pendingMap.empty());
    // The counts in this line leave out the 64 notices that the rebuild itself cleared: the store
    // goes from 64 to none, and the line still says 0 removed.
    EXPECT_TRUE(rig.logged("registered 0 with the desktop (0 new, 0 removed): "));
}

TEST(VelmorReminderMoment, SwitchesRebuildEvenWhenUnchanged) {
    VelmorReminderMomentRig rig;
    rig.wanted = {{"a", "A", rig.now() + 600, {}}};
    rig.moment->start();
    ASSERT_EQ(rig.center.pendingMap.size(), 1u);
    rig.center.added.clear();
    rig.moment->setSoundOn(true);  // unchanged: still one rebuild, after this turn
    EXPECT_TRUE(rig.center.added.empty());
    // Advancing by zero runs work put off to the end of the current turn without letting any time
    // pass.
    rig.clock.advance(0);
    // A rebuild adds the notice again although nothing about it changed, which refresh(false)
    // would not do.
    EXPECT_EQ(rig.center.added.size(), 1u);
    rig.moment->setSoundOn(false);
    rig.clock.advance(0);
    ASSERT_EQ(rig.center.added.size(), 2u);
    // The sound is fixed when a notice is registered, so pending notices must be registered again
    // for the switch to reach them.
    EXPECT_FALSE(rig.center.added.back().sound);
    rig.moment->setEnabled(false);
    rig.clock.advance(0);
    EXPECT_TRUE(rig.center.pendingMap.empty());
    // The switch is written to the records, so a later presenter over the same settings finds
    // reminders off.
    EXPECT_FALSE(rig.records.enabled());
}

TEST(VelmorReminderMoment, ARegistrationKeepsANoticePostedForNow) {
    VelmorReminderMomentRig rig;
    rig.bubble = false;
    rig.moment->start();
    // Used for its id and time alone; it is never saved as a snooze.
    const ReminderLater snooze{rig.id("j", rig.now()), "reminder", "j", "Now", rig.now(), {}};
    // Due with no bubble and nothing pending for it: posted for a second from now.
    rig.moment->came("j", "Now", std::nullopt, snooze.at);
    ASSERT_EQ(rig.center.pendingMap.count(snooze.id), 1u);
    // rig.wanted is empty, so a rebuild that went by that list alone would throw away the notice
    // before its second is up.
    rig.moment->refresh(true);
    EXPECT_EQ(rig.center.pendingMap.count(snooze.id), 1u) << "a rebuild in that second keeps it";
}

TEST(VelmorReminderMoment, JobListBurstsGiveOneRegistration) {
    VelmorReminderMomentRig rig;
    rig.moment->start();
    // Counts registrations by their log line. start() can log one of its own, so the test compares
    // against the count taken after it.
    const auto count = [&] {
        return std::count_if(rig.lines.begin(), rig.lines.end(),
                             [](auto& l) { return l.rfind("registered ", 0) == 0; });
    };
    const auto before = count();
    // 500 calls 4 ms apart make two seconds of changes. Each call starts the 0.4 s wait afresh, so
    // it never runs out inside the loop.
    for (int i = 0; i < 500; ++i) {
        rig.moment->jobsChanged();
        rig.clock.advance(0.004);
    }
    EXPECT_EQ(count(), before);
    rig.clock.advance(0.4);
    EXPECT_EQ(count(), before + 1);
}

TEST(VelmorReminderMoment, GiveBackHandsEveryPendingNotice) {
    VelmorReminderMomentRig rig;
    const double near = rig.now() + 30, far = rig.now() + 3600;
    rig.wanted = {{"a", "A", near, {}}, {"b", "B", far, {}}};
    rig.moment->start();
    // Five seconds before its time, "a" has been taken out of the centre while "b" is still
    // pending. Both need a system timer when the app ends, or "a" would be announced by nobody.
    rig.clock.advance(25);
    ASSERT_TRUE(rig.moment->taken().count(rig.id("a", near)));
    const auto made = rig.moment->giveBack();
    ASSERT_EQ(rig.handed.size(), 1u);
    ASSERT_EQ(rig.handed[0].size(), 2u) << "the taken one and the one still pending";
    EXPECT_EQ(rig.handed[0][0].id, rig.id("a", near));
    EXPECT_EQ(rig.handed[0][1].id, rig.id("b", far));
    EXPECT_EQ(made.size(), 2u);
    // Stamped from the ids that handToTimers returned, not from the list it was given.
    EXPECT_EQ(rig.records.handedIDs().size(), 2u);
    EXPECT_TRUE(rig.moment->taken().empty());

    // Without a timer made, nothing is stamped as handed.
    VelmorReminderMomentRig none;
    none.timersWork = false;
    none.wanted = {{"a", "A", none.now() + 60, {}}};
    none.moment->start();
    // The notice is still offered once, but no id comes back. A stamp here would claim a timer
    // that does not exist.
    EXPECT_TRUE(none.moment->giveBack().empty());
    EXPECT_EQ(none.handed.size(), 1u);
    EXPECT_TRUE(none.records.handedIDs().empty());
}

TEST(VelmorReminderMoment, WithoutACentreCardsStillShow) {
    VelmorReminderMomentRig rig(false);
    rig.moment->start();
    rig.moment->came("j", "Stretch", std::nullopt, rig.now());
    ASSERT_TRUE(rig.moment->current());
    // The card folds unanswered as usual. With no centre to take the quiet notice, the fold must
    // still finish and clear the card.
    rig.clock.advance(30);
    EXPECT_FALSE(rig.moment->current());
    EXPECT_TRUE(rig.moment->giveBack().empty());
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// Changes over two seconds with the list changing each time; quiet gaps of 0.5 s split the burst.
// Each quiet 0.4 s gives one registration, the last list is the one registered, and the store
// never holds more than 64 notices on the way.
TEST(VelmorReminderMoment, JobListChangesWithGapsRegisterTheLastListPerQuiet) {
    VelmorReminderMomentRig rig;
    rig.moment->start();
    const auto registrations = [&] {
        return std::count_if(rig.lines.begin(), rig.lines.end(),
                             [](auto& l) { return l.rfind("registered ", 0) == 0; });
    };
    // Taken once, so the due times stay the same in every round and the ids differ by job name
    // alone.
    const double base = rig.now();
    // The round is part of the job name, so no two rounds share an id and a notice left over from
    // an earlier list would show up in the count. The first due time is an hour ahead and the test
    // runs for about four seconds, so none is taken back for the bubble.
    const auto listOf = [&](int round, int size) {
        std::vector<VelmorReminderPlan::Occurrence> list;
        for (int i = 0; i < size; ++i)
            list.push_back(
                {"r" + std::to_string(round) + "-" + std::to_string(i), "Text", base + 3600 + i * 60, {}});
        return list;
    };
    const auto before = registrations();
    std::size_t most = 0;
    for (int round = 0; round < 4; ++round) {
        // 125 changes 4 ms apart last half a second. The size climbs from 40 to 79 and starts
        // over, so some of the lists are larger than the 64 that may be registered.
        for (int i = 0; i < 125; ++i) {
            rig.wanted = listOf(round, 40 + (i % 40));  // up to 79 wanted
            rig.moment->jobsChanged();
            rig.clock.advance(0.004);
            most = std::max(most, rig.center.pendingMap.size());
        }
        // The burst is longer than the 0.4 s wait, yet nothing may be registered inside it,
        // because no single gap reaches 0.4 s.
        EXPECT_EQ(registrations(), before + round) << "round " << round;
        rig.clock.advance(0.5);
        EXPECT_EQ(registrations(), before + round + 1) << "round " << round;
        most = std::max(most, rig.center.pendingMap.size());
        // The list of the round's last change, its earliest 64 at most.
        const auto last = listOf(round, 40 + (124 % 40));
        // The last change has i = 124, and 124 % 40 is 4, so the list has 44 entries. That is
        // under the limit, and all 44 must be pending.
        const std::size_t want = std::min<std::size_t>(last.size(), 64);
        ASSERT_EQ(rig.center.pendingMap.size(), want) << "round " << round;
        for (std::size_t k = 0; k < want; ++k)
            EXPECT_EQ(rig.center.pendingMap.count(rig.id(last[k].job, last[k].date)), 1u) << last[k].job;
    }
    // Measured after every change and every pause, so an old and a new list held side by side
    // would be noticed: 44 and 44 make 88.
    EXPECT_LE(most, 64u);
}

TEST(VelmorReminderMoment, ACareCardPlaysItsMomentOnlyWhileTheItemIsOn) {
    struct Case {
        const char* item;
        const char* config;
        bool reduceMotion;
        std::vector<VelmorMoment> played;
    } cases[] = {
        {"water", "{}", false, {VelmorMoment::Water}},
        {"eyes", "{}", false, {VelmorMoment::Rest}},
        {"water", R"({"care": {"water": {"on": false}}})", false, {}},
        {"wind-down", R"({"care": {"wind-down": {"on": true}}})", false, {VelmorMoment::WindDown}},
        {"lunch", R"({"care": {"lunch": {"on": true}}})", false, {}},
        {"water", "{}", true, {}},
    };
    for (const auto& c : cases) {
        VelmorReminderMomentRig rig;
        rig.config = nlohmann::json::parse(c.config);
        rig.reduce = c.reduceMotion;
        rig.moment->start();
        const auto id = rig.id(c.item, rig.now());
        // Calls show() directly with a care kind, without going through came(), so the item's name
        // alone decides which moment is asked for.
        ASSERT_TRUE(rig.moment->show(VelmorReminderKind::care(c.item), "A pause", id, std::nullopt, false,
                                     std::nullopt))
            << c.item;
        // The list is empty for three different reasons: water is switched off, lunch has no
        // moment of its own even when on, and reduced motion stops a moment that would otherwise
        // play.
        EXPECT_EQ(rig.played, c.played) << c.item << " with " << c.config;
        // The card itself shows either way; only the character's moment depends on the switch.
        ASSERT_TRUE(rig.moment->current()) << c.item;
        EXPECT_EQ(rig.moment->current()->id, id);
        // The bubble is up after the same 1.2 s even when no moment was played before it.
        rig.clock.advance(1.2);
        EXPECT_TRUE(rig.moment->bubbleUp()) << c.item;
    }
}

}  // namespace
}  // namespace velmor
