// The stage's beats, queue, gaps and mood over a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "Velmor/character/VelmorStage.h"
#include "Velmor/core/FakeClock.h"

namespace velmor {
namespace {

// Drives a stage through scripted time and checks which form it shows, what waits in its queue,
// and when it counts as showing or quiet. A test sets the plain fields, calls the stage and
// advances the clock; the stage reads the fields back through its callbacks, while its signals
// append to forms and showings. The stage is declared last so that it is destroyed first, while
// the clock and the fields its callbacks capture still exist.
struct World {
    FakeClock clock;
    int hour = 12;
    int needs = 0;
    bool finished = false;
    bool working = false;
    bool fullScreen = false;
    int fullScreenAsked = 0;
    VelmorStage::Soon soon;
    int soonAsked = 0;
    int morningLines = 0;
    std::vector<std::string> lines;
    std::vector<VelmorForm> forms;  // every assignment of the form
    std::vector<bool> showings;
    std::unique_ptr<VelmorStage> stage;

    // The callbacks capture this, so a World has to stay where it was built: after a move the
    // stage would go on reading the old object.
    World() {
        VelmorStage::Deps d;
        d.clock = &clock;
        d.hour = [this] { return hour; };
        d.needsCount = [this] { return needs; };
        d.finishedShown = [this] { return finished; };
        d.notchWorking = [this] { return working; };
        d.fullScreenNow = [this] {
            ++fullScreenAsked;
            return fullScreen;
        };
        // Answers before it returns, so the calendar's reply is already in force when start()
        // comes back. Tests rely on this when they check quiet() straight after start().
        d.soon = [this](std::function<void(const VelmorStage::Soon&)> answer) {
            ++soonAsked;
            answer(soon);
        };
        d.morningLine = [this] { ++morningLines; };
        d.log = [this](const std::string& line) { lines.push_back(line); };
        stage = std::make_unique<VelmorStage>(std::move(d));
        // Connected once the stage exists, so the lists hold what it emits from here on and begin
        // empty in each test.
        QObject::connect(stage.get(), &VelmorStage::formChanged,
                         [this](VelmorForm f) { forms.push_back(f); });
        QObject::connect(stage.get(), &VelmorStage::showingChanged,
                         [this](bool s) { showings.push_back(s); });
    }
    VelmorForm form() const { return stage->form(); }
};

TEST(VelmorMomentTest, TablesAndCareKinds) {
    EXPECT_EQ(beatOf(VelmorMoment::NeedsAction).form, VelmorForm::Alert);
    EXPECT_EQ(beatOf(VelmorMoment::Meeting).seconds, 8.2);
    EXPECT_EQ(beatOf(VelmorMoment::Letter).seconds, 4.6);
    EXPECT_EQ(beatOf(VelmorMoment::Failed).form, VelmorForm::Steam);
    EXPECT_EQ(rawValue(VelmorMoment::WindDown), "windDown");
    struct Case {
        const char* kind;
        std::optional<VelmorMoment> want;
    } cases[] = {
        {"water", VelmorMoment::Water},        {"Water", std::nullopt},       {"break", VelmorMoment::Rest},
        {"eyes", VelmorMoment::Rest},          {"stand", VelmorMoment::Rest}, {"walk", VelmorMoment::Rest},
        {"wind-down", VelmorMoment::WindDown}, {"winddown", std::nullopt},    {"", std::nullopt},
    };
    // Kinds match exactly, including case and hyphen: "wind-down" is a care kind, while "winddown"
    // gives no moment. Four different kinds share the Rest moment, so the mapping cannot be
    // reversed.
    for (const Case& c : cases) EXPECT_EQ(momentForCare(c.kind), c.want) << c.kind;
}

TEST(VelmorStageTest, ABeatPlaysThenShowingEndsAfterTheHide) {
    World w;
    EXPECT_TRUE(w.stage->play(VelmorMoment::NeedsAction));
    EXPECT_EQ(w.form(), VelmorForm::Alert);
    EXPECT_TRUE(w.stage->showing());
    ASSERT_EQ(w.lines.size(), 1u);
    EXPECT_EQ(w.lines[0], "Velmor stage: needsAction as alert");
    // The steps straddle each deadline by 0.01 s. The beat ends at 6 s, seen at 5.99 and 6.01;
    // showing ends 2.5 s after that, at 8.5 s, seen at 8.49 and 8.51.
    w.clock.advance(5.99);
    EXPECT_EQ(w.form(), VelmorForm::Alert);
    w.clock.advance(0.02);
    EXPECT_EQ(w.form(), VelmorForm::Rest);
    EXPECT_TRUE(w.stage->showing());
    w.clock.advance(2.48);
    EXPECT_TRUE(w.stage->showing());
    w.clock.advance(0.02);
    EXPECT_FALSE(w.stage->showing());
    EXPECT_EQ(w.showings, (std::vector<bool>{true, false}));
    // This stage was never started, so once the beat and its hide are over no timer may remain.
    EXPECT_EQ(w.clock.pending(), 0u);
}

TEST(VelmorStageTest, QuietOrFullScreenHoldsBackAndKeepsNothing) {
    World w;
    w.fullScreen = true;
    // False means the moment was refused and lost: it is not queued, so it would have to be asked
    // for again after the full-screen window has gone.
    EXPECT_FALSE(w.stage->play(VelmorMoment::Water));
    EXPECT_EQ(w.lines, (std::vector<std::string>{"Velmor stage: water held back (quiet)"}));
    EXPECT_FALSE(w.stage->showing());
    EXPECT_TRUE(w.forms.empty());
    EXPECT_TRUE(w.stage->queue().empty());

    // Quiet from a meeting: the full-screen check is not asked at all.
    World m;
    m.soon.inMeeting = true;
    m.stage->start();
    EXPECT_TRUE(m.stage->quiet());
    // start() may already have asked about full screen, so the count is taken here and only
    // compared across the play.
    const int asked = m.fullScreenAsked;
    EXPECT_FALSE(m.stage->play(VelmorMoment::NeedsAction));
    EXPECT_EQ(m.fullScreenAsked, asked);
    EXPECT_EQ(m.lines.back(), "Velmor stage: needsAction held back (quiet)");
}

TEST(VelmorStageTest, AMoreUrgentMomentInterruptsAndTheOldBeatComesBackWhole) {
    World w;
    w.stage->play(VelmorMoment::Water);
    w.clock.advance(2);
    w.stage->play(VelmorMoment::NeedsAction);
    // Straight from water to alert, no rest between.
    EXPECT_EQ(w.forms, (std::vector<VelmorForm>{VelmorForm::Water, VelmorForm::Alert}));
    ASSERT_EQ(w.stage->queue().size(), 1u);
    EXPECT_EQ(w.stage->queue()[0].moment, VelmorMoment::Water);
    // The clock still read 1000 when water was first asked for. Keeping that time instead of 1002
    // means that an interruption does not extend how long a beat may wait.
    EXPECT_EQ(w.stage->queue()[0].queued, 1000.0);  // its own queued time stays
    w.clock.advance(6);
    EXPECT_EQ(w.form(), VelmorForm::Rest);
    EXPECT_TRUE(w.stage->inGap());
    w.clock.advance(1.2);
    EXPECT_EQ(w.form(), VelmorForm::Water);
    w.clock.advance(5.99);
    EXPECT_EQ(w.form(), VelmorForm::Water);  // a full 6 s again
    w.clock.advance(0.02);
    EXPECT_EQ(w.form(), VelmorForm::Rest);
}

TEST(VelmorStageTest, QueueOrdersByUrgencyAtTheEndOfEachGap) {
    World w;
    w.stage->play(VelmorMoment::NeedsAction);
    // Asked for from least to most urgent, so an order of first come, first served would fail the
    // steps below.
    for (VelmorMoment m : {VelmorMoment::Rest, VelmorMoment::Letter, VelmorMoment::Meeting}) {
        EXPECT_TRUE(w.stage->play(m));
    }
    // Asking again for something queued or playing adds nothing.
    EXPECT_TRUE(w.stage->play(VelmorMoment::Letter));
    EXPECT_TRUE(w.stage->play(VelmorMoment::NeedsAction));
    EXPECT_EQ(w.stage->queue().size(), 3u);
    struct Step {
        double after;
        VelmorForm form;
    } steps[] = {
        {6.0, VelmorForm::Rest},   {1.2, VelmorForm::Hourglass}, {8.2, VelmorForm::Rest},
        {1.2, VelmorForm::Letter}, {4.6, VelmorForm::Rest},      {1.2, VelmorForm::Cloud},
        {6.0, VelmorForm::Rest},
    };
    // Each step lands exactly on a deadline, so a timer due at the very moment the advance reaches
    // must have fired. The whole sequence takes 28.4 s: four beats with three gaps of 1.2 s
    // between them.
    for (const Step& s : steps) {
        w.clock.advance(s.after);
        EXPECT_EQ(w.form(), s.form) << w.clock.now();
    }
    EXPECT_TRUE(w.stage->showing());
    // With the queue empty no further gap follows; the 2.5 s before hiding counts from the end of
    // the last beat.
    w.clock.advance(2.5);
    EXPECT_FALSE(w.stage->showing());
}

TEST(VelmorStageTest, DuringTheGapEvenTheMostUrgentIsQueuedAndGoesFirst) {
    World w;
    w.stage->play(VelmorMoment::Letter);
    w.stage->play(VelmorMoment::Water);
    w.clock.advance(4.6);
    ASSERT_TRUE(w.stage->inGap());
    // Urgency interrupts a playing beat but does not shorten a gap. The moment is accepted and
    // queued, then passes the water beat that was asked for before it.
    EXPECT_TRUE(w.stage->play(VelmorMoment::NeedsAction));
    EXPECT_EQ(w.form(), VelmorForm::Rest);
    w.clock.advance(1.2);
    EXPECT_EQ(w.form(), VelmorForm::Alert);
}

TEST(VelmorStageTest, BeatsQueuedOverSixtySecondsAgoAreDropped) {
    // Needs beats back to back (one asked for in every gap) keep a water beat waiting; the ninth
    // needs beat ends at +63.6 s and its gap at +64.8 s. The same rule applies at both.
    struct Case {
        double queuedAt;
        bool keptAtEnd;
        bool plays;
    } cases[] = {{3.59, false, false}, {3.61, true, false}, {4.81, true, true}};
    // Worked through: water queued at 3.59 s is 60.01 s old when the ninth needs beat ends at 63.6
    // s, so it is dropped there. Queued at 3.61 s it is 59.99 s old and survives, but is 61.19 s
    // old when the gap ends at 64.8 s. Queued at 4.81 s it is 59.99 s old at that point and plays.
    for (const Case& c : cases) {
        World w;
        w.stage->play(VelmorMoment::NeedsAction);
        w.clock.advance(c.queuedAt);
        w.stage->play(VelmorMoment::Water);
        // Completes the first needs beat at exactly 6 s whatever queuedAt is, so the loop starts
        // at the same moment in every case.
        w.clock.advance(6 - c.queuedAt);
        for (int k = 0; k < 8; ++k) {
            ASSERT_TRUE(w.stage->inGap());
            w.clock.advance(0.5);
            // Asked for inside the gap, because a request during the needs beat itself would add
            // nothing. Being more urgent, it takes the next turn and water goes on waiting.
            w.stage->play(VelmorMoment::NeedsAction);
            w.clock.advance(0.7);
            ASSERT_EQ(w.form(), VelmorForm::Alert);
            w.clock.advance(6);
        }
        EXPECT_EQ(w.stage->queue().size(), c.keptAtEnd ? 1u : 0u) << c.queuedAt;
        // A gap runs only when something is left to play after it, so dropping the one stale beat
        // also means that no gap begins.
        EXPECT_EQ(w.stage->inGap(), c.keptAtEnd) << c.queuedAt;
        w.clock.advance(1.2);
        EXPECT_EQ(w.form(), c.plays ? VelmorForm::Water : VelmorForm::Rest) << c.queuedAt;
        EXPECT_FALSE(w.stage->inGap());
    }
}

TEST(VelmorStageTest, APlayWhileSettlingStartsAtOnceAndShowingNeverDrops) {
    World w;
    w.stage->play(VelmorMoment::Letter);
    // 6.6 s is inside the settling time, which would end at 7.1 s. The later advance to 7.6 s
    // passes that old deadline, so a hide left over from the letter would show up as a false in
    // showings.
    w.clock.advance(4.6 + 2.0);
    EXPECT_TRUE(w.stage->showing());
    w.stage->play(VelmorMoment::Failed);
    EXPECT_EQ(w.form(), VelmorForm::Steam);
    w.clock.advance(1);
    EXPECT_EQ(w.showings, (std::vector<bool>{true}));
}

TEST(VelmorStageTest, NeedsRisingFromZeroPlaysOnceAndSetsTheMood) {
    World w;
    w.stage->start();
    int needsBeats = 0;
    QObject::connect(w.stage.get(), &VelmorStage::formChanged, [&](VelmorForm f) {
        if (f == VelmorForm::Alert) ++needsBeats;
    });
    // Only a rise from zero counts: 0 to 2 plays, 2 to 3 does not, 3 to 0 rearms, and 0 to 1 plays
    // again. The 10 s steps let each 6 s beat finish before the next change.
    for (int count : {2, 3, 0, 1}) {
        w.needs = count;
        w.stage->noticed();
        w.clock.advance(10);
    }
    EXPECT_EQ(needsBeats, 2);
    EXPECT_EQ(w.stage->mood(), VelmorMood::Urgent);

    // Held back while quiet, and not retried while the count stays up.
    World q;
    q.stage->start();
    q.fullScreen = true;
    q.needs = 1;
    q.stage->noticed();
    q.clock.advance(0.01);
    // Quiet ends while the count is still 1. As the rise from zero was already used up when the
    // beat was held back, the next 61 s must bring no alert.
    q.fullScreen = false;
    q.clock.advance(61);
    EXPECT_EQ(q.stage->form(), VelmorForm::Rest);
    EXPECT_EQ(q.lines.front(), "Velmor stage: needsAction held back (quiet)");
}

TEST(VelmorStageTest, MoodFollowsNeedsFinishedWorkAndTheHour) {
    struct Case {
        int needs;
        bool finished;
        bool working;
        int hour;
        VelmorMood want;
    } cases[] = {
        {1, true, true, 12, VelmorMood::Urgent},   {0, true, true, 12, VelmorMood::Done},
        {0, false, true, 3, VelmorMood::Thinking}, {0, false, false, 5, VelmorMood::Sleep},
        {0, false, false, 6, VelmorMood::Liquid},  {0, false, false, 22, VelmorMood::Liquid},
        {0, false, false, 23, VelmorMood::Sleep},
    };
    for (const Case& c : cases) {
        World w;
        w.needs = c.needs;
        w.finished = c.finished;
        w.working = c.working;
        w.hour = c.hour;
        w.stage->start();
        EXPECT_EQ(w.stage->mood(), c.want) << c.needs << c.finished << c.working << c.hour;
    }
}

TEST(VelmorStageTest, JobsEnding) {
    World w;
    w.stage->start();
    // Any other successful job: done for 2.2 s, then the 2.3 s re-check lets it fall back.
    w.stage->jobEnded("tidy", true, false);
    EXPECT_EQ(w.stage->mood(), VelmorMood::Done);
    // The done time runs out at 2.2 s, but the mood is worked out again only at the 2.3 s check,
    // so at 2.29 s it still reads Done.
    w.clock.advance(2.29);
    EXPECT_EQ(w.stage->mood(), VelmorMood::Done);
    w.clock.advance(0.02);
    EXPECT_EQ(w.stage->mood(), VelmorMood::Liquid);
    EXPECT_EQ(w.stage->form(), VelmorForm::Rest);

    // A stopped run changes nothing; a failed one of any name plays failed.
    w.stage->jobEnded("morning", false, true);
    EXPECT_FALSE(w.stage->showing());
    w.stage->jobEnded("morning", false, false);
    EXPECT_EQ(w.stage->form(), VelmorForm::Steam);
    EXPECT_EQ(w.morningLines, 0);
    // Long enough for the failed beat and its hide to finish, so the letter below starts from rest
    // instead of competing with steam.
    w.clock.advance(20);

    // Two good morning runs: the letter twice, the line asked for twice (the timeline keeps one).
    w.stage->jobEnded("morning", true, false);
    EXPECT_EQ(w.stage->form(), VelmorForm::Letter);
    w.clock.advance(20);
    w.stage->jobEnded("morning", true, false);
    EXPECT_EQ(w.stage->form(), VelmorForm::Letter);
    EXPECT_EQ(w.morningLines, 2);
    // A good morning run is announced by its letter and line, not by the Done mood that other
    // successful jobs set.
    EXPECT_EQ(w.stage->mood(), VelmorMood::Liquid);
}

TEST(VelmorStageTest, CalendarItemsPlayOnceAndHeldOnesComeBackAfterTheMeeting) {
    World w;
    // A live calendar keeps the minute checks coming, and those checks are what notice the changes
    // made to soon below.
    w.soon.live = true;
    w.soon.inMeeting = true;
    w.soon.starting = {{"meeting a 1", "meeting"}, {"reminder b 2", "deadline"}};
    w.stage->start();
    EXPECT_TRUE(w.stage->quiet());
    EXPECT_FALSE(w.stage->showing());
    // The meeting is over; both items still listed: meeting first (hourglass 8.2 s), then flame.
    w.soon.inMeeting = false;
    // Items held back by the meeting were not marked as played, so the next minute's check offers
    // both again. The meeting goes first and the deadline waits through its 8.2 s and the gap.
    w.clock.advance(60);
    EXPECT_FALSE(w.stage->quiet());
    EXPECT_EQ(w.stage->form(), VelmorForm::Hourglass);
    w.clock.advance(8.2 + 1.2);
    EXPECT_EQ(w.stage->form(), VelmorForm::Flame);
    auto flames = [&] { return std::count(w.forms.begin(), w.forms.end(), VelmorForm::Flame); };
    EXPECT_EQ(flames(), 1);
    // Still listed: not played again. Gone and back: played again.
    w.clock.advance(120);
    EXPECT_EQ(flames(), 1);
    w.soon.starting = {{"meeting a 1", "meeting"}};
    // This check has to run while the reminder is missing, so that the stage forgets it; putting
    // it back without a check in between would look as if it had never left.
    w.clock.advance(60);
    w.soon.starting = {{"meeting a 1", "meeting"}, {"reminder b 2", "deadline"}};
    w.clock.advance(60);
    EXPECT_EQ(flames(), 2);
    EXPECT_EQ(std::count(w.forms.begin(), w.forms.end(), VelmorForm::Hourglass), 1);
}

// At rest the stage wakes only when the mood's hour turns (23:00 and 06:00); while calendar
// reading is on it asks the calendar each minute, and stops once a check hears reading is off.
TEST(VelmorStageTest, ChecksComeAtTheMoodsHoursAndEachMinuteOnlyWhileACalendarIsRead) {
    FakeClock clock;
    // Subtracting the clock's own reading makes local() come out at 22:30 now, whatever value the
    // fake clock starts from.
    const double start = 22 * 3600.0 + 1800 - clock.now();  // 22:30 local
    auto local = [&] { return std::fmod(start + clock.now(), 86400.0); };
    int asked = 0;
    bool reading = false;
    VelmorStage::Deps d;
    d.clock = &clock;
    d.hour = [&] { return static_cast<int>(local() / 3600); };
    d.untilHour = [&](int hour) {
        const double left = hour * 3600.0 - local();
        // Exactly on the hour, left is 0 and becomes a full day. Returning 0 would make the stage
        // set a timer for the moment it is already in.
        return left > 0 ? left : left + 86400;
    };
    d.soon = [&](std::function<void(const VelmorStage::Soon&)> answer) {
        ++asked;
        VelmorStage::Soon soon;
        soon.live = reading;
        answer(soon);
    };
    VelmorStage stage(std::move(d));
    stage.start();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(stage.mood(), VelmorMood::Liquid);
    EXPECT_EQ(clock.pending(), 1u);
    clock.advance(1799);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(stage.mood(), VelmorMood::Liquid);
    clock.advance(1);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(stage.mood(), VelmorMood::Sleep);
    reading = true;
    // From 23:00 to 06:00 is 7 h. Reading was turned on just after the 23:00 check, so the stage
    // learns of it only at 06:00 and begins its minute checks from there.
    clock.advance(7 * 3600 - 1);
    EXPECT_EQ(asked, 2);
    clock.advance(1);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(stage.mood(), VelmorMood::Liquid);
    clock.advance(60);
    EXPECT_EQ(asked, 4);
    reading = false;
    clock.advance(60);
    EXPECT_EQ(asked, 5);
    clock.advance(3600);
    EXPECT_EQ(asked, 5);
    // The one timer left is the wait for the next hour at which the mood can turn.
    EXPECT_EQ(clock.pending(), 1u);
}

// Quiet as the reminders ask for it looks at the window in front then, not a minute ago.
TEST(VelmorStageTest, QuietNowLooksAtTheFullScreenWindowAtOnce) {
    World w;
    w.stage->start();
    EXPECT_FALSE(w.stage->quiet());
    w.fullScreen = true;
    // quiet() returns the remembered answer and does not look again. quietNow() asks about the
    // window and stores what it finds, which is why quiet() agrees on the line after it.
    EXPECT_FALSE(w.stage->quiet());
    EXPECT_TRUE(w.stage->quietNow());
    EXPECT_TRUE(w.stage->quiet());
    w.fullScreen = false;
    EXPECT_FALSE(w.stage->quietNow());

    World m;
    m.soon.inMeeting = true;
    m.stage->start();
    EXPECT_TRUE(m.stage->quietNow());
}

TEST(VelmorStageTest, CallbacksAfterTheStageIsGoneDoNothing) {
    // Clock and counter sit outside the block so that they outlive the stage, letting its leftover
    // timers still be fired.
    FakeClock clock;
    int asked = 0;  // every question the stage puts to the rest of the application
    {
        VelmorStage::Deps d;
        d.clock = &clock;
        d.hour = [&] { return ++asked, 10; };
        d.needsCount = [&] { return ++asked, 0; };
        d.finishedShown = [&] { return ++asked, false; };
        d.notchWorking = [&] { return ++asked, false; };
        d.fullScreenNow = [&] { return ++asked, false; };
        // Counts the question but never answers it, so the stage is destroyed with a calendar
        // request still open.
        d.soon = [&](const std::function<void(const VelmorStage::Soon&)>&) { ++asked; };
        d.morningLine = [&] { ++asked; };
        d.log = [&](const std::string&) { ++asked; };
        VelmorStage stage(std::move(d));
        stage.start();
        stage.play(VelmorMoment::Water);
        stage.jobEnded("x", true, false);
        stage.noticed();
        // Without a pending timer the advance below would have nothing to run, and the test would
        // pass without proving anything.
        ASSERT_GT(clock.pending(), 0u) << "the stage had timers running";
    }
    // Timers the gone stage left behind run and find nothing to ask on its behalf.
    const int before = asked;
    clock.advance(600);
    EXPECT_EQ(asked, before);
}

// Many random plays over a fake day with quiet toggling: one beat at a time, each moment queued at
// most once, nothing stale left waiting, showing off 2.5 s after the last beat.
TEST(VelmorStageTest, RandomPlaysKeepTheRules) {
    World w;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> step(0, 4);
    std::uniform_int_distribution<int> pick(0, 7);
    w.stage->start();
    int beatsPlaying = 0;
    for (int i = 0; i < 10000; ++i) {
        // The first pass turns full screen on, so the run begins with 97 plays made in quiet, and
        // it changes over every 97 plays after that.
        if (i % 97 == 0) w.fullScreen = !w.fullScreen;
        w.stage->play(kAllMoments[pick(rng)]);
        w.clock.advance(step(rng));
        const auto& q = w.stage->queue();
        for (std::size_t a = 0; a < q.size(); ++a) {
            for (std::size_t b = a + 1; b < q.size(); ++b) ASSERT_NE(q[a].moment, q[b].moment);
            // Stale beats go at the next end of a beat or gap, at most 8.2 s later.
            ASSERT_LE(w.clock.now() - q[a].queued, 60 + 8.2 + 1.2 + 4);
        }
        if (w.stage->playing()) {
            ASSERT_FALSE(w.stage->inGap());
            ASSERT_EQ(w.form(), w.stage->playing()->form);
            ASSERT_TRUE(w.stage->showing());
            ++beatsPlaying;
        } else {
            ASSERT_EQ(w.form(), VelmorForm::Rest);
        }
    }
    EXPECT_GT(beatsPlaying, 100);
    w.fullScreen = true;
    // 100 s outlasts the 60 s a beat may wait plus the longest beat and the 2.5 s hide, so nothing
    // may still be queued or showing.
    w.clock.advance(100);
    EXPECT_FALSE(w.stage->showing());
    EXPECT_TRUE(w.stage->queue().empty());
}

}  // namespace
}  // namespace velmor
