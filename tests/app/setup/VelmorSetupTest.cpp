// The setup model's steps, marks and their keeping, and the operations that open setup.
#include "tests/app/setup/SetupFixture.h"

namespace velmor::test {
namespace {

using Kind = VelmorHelperState::Kind;

// Gives these tests their own suite name. Each test gets a new fixture object, so fields and
// settings start fresh.
class VelmorSetupTest : public SetupFixture {};

TEST_F(VelmorSetupTest, StepsHaveTheirRawValuesAndNumbersInOrder) {
    // The order is part of the check: position i must match kSetupSteps, and the number is i + 1.
    // "helper" sits at index 2, so it is step 3, the number the log line in the open() test uses.
    const std::vector<std::string> raw = {"welcome",  "zazo", "helper", "claude", "folder",
                                          "projects", "you",  "know",   "today"};
    for (std::size_t i = 0; i < kSetupSteps.size(); ++i) {
        EXPECT_EQ(stepRaw(kSetupSteps[i]), raw[i]);
        EXPECT_EQ(stepFromRaw(raw[i]), kSetupSteps[i]);
        EXPECT_EQ(stepNumber(kSetupSteps[i]), static_cast<int>(i) + 1);
    }
    // Raw values are matched by exact case.
    EXPECT_FALSE(stepFromRaw("Welcome"));
    EXPECT_FALSE(stepAfter(SetupStep::Today));
}

TEST_F(VelmorSetupTest, AFirstLaunchStartsAtWelcomeAndOpensLater) {
    auto& s = make();
    EXPECT_EQ(s.step(), SetupStep::Welcome);
    EXPECT_TRUE(s.marks().empty());
    EXPECT_FALSE(s.finished());
    // The log line is written at once, but the page and the sheet wait for the delayed call, so
    // pages is still empty until the test runs pending[0] by hand.
    s.startIfNeeded();
    ASSERT_EQ(logs, std::vector<std::string>{"Velmor setup: opened at welcome"});
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].first, 800);
    EXPECT_TRUE(pages.empty());
    pending[0].second();
    EXPECT_EQ(pages, std::vector<std::string>{"setup"});
    EXPECT_EQ(sheetOpens, 1);
}

TEST_F(VelmorSetupTest, StoredStepAndMarksComeBackWithoutTheEntriesThatDoNotParse) {
    // Stored before make(), because the model is asked for its step right after it is built.
    settings->setValue(VelmorSetup::kStepKey, "folder");
    QVariantMap marks;
    marks["welcome"] = "done";
    marks["zazo"] = "skipped";
    marks["helper"] = "done";
    // This name is no step, and "maybe" below is no mark. Each bad entry is dropped on its own,
    // and the three good ones stay.
    marks["nowhere"] = "done";
    marks["claude"] = "maybe";
    settings->setValue(VelmorSetup::kMarksKey, marks);
    settings->sync();
    auto& s = make();
    EXPECT_EQ(s.step(), SetupStep::Folder);
    const std::map<SetupStep, SetupMark> want = {{SetupStep::Welcome, SetupMark::Done},
                                                 {SetupStep::Zazo, SetupMark::Skipped},
                                                 {SetupStep::Helper, SetupMark::Done}};
    EXPECT_EQ(s.marks(), want);
}

TEST_F(VelmorSetupTest, AStoredStepThatIsNoStepLeavesWelcome) {
    settings->setValue(VelmorSetup::kStepKey, "finale");
    // QVariant's toBool() takes any text but an empty one, "0" or "false" as true, so a plain
    // conversion would count this as finished.
    settings->setValue(VelmorSetup::kFinishedKey, "perhaps");
    EXPECT_EQ(make().step(), SetupStep::Welcome);
    EXPECT_FALSE(setup->finished());
}

TEST_F(VelmorSetupTest, MarkingMovesOnAndKeepsStepAndMarksAcrossARestart) {
    auto& s = make();
    s.go(SetupStep::Zazo);
    // The clock goes from 1000 to 1012.6, and the log says 13 s: the time is rounded, where
    // cutting it off would give 12.
    clock += 12.6;
    s.mark(SetupStep::Zazo, SetupMark::Skipped);
    EXPECT_EQ(logs.back(), "Velmor setup: zazo skipped at 13 s");
    EXPECT_EQ(s.step(), SetupStep::Helper);
    EXPECT_EQ(helperRefreshes, 1);  // entering the helper step
    EXPECT_EQ(settings->value(VelmorSetup::kStepKey).toString(), "helper");
    // The old model is gone before the new one is built, so the step and mark checked below can
    // come only from the settings.
    setup.reset();
    auto& again = make();
    EXPECT_EQ(again.step(), SetupStep::Helper);
    EXPECT_EQ(again.marks().at(SetupStep::Zazo), SetupMark::Skipped);
}

TEST_F(VelmorSetupTest, MarkingTheLastStepFinishesAndShowsToday) {
    for (auto mark : {SetupMark::Done, SetupMark::Skipped}) {
        // The pass before leaves a stored step and a finished flag; without the clearing, the
        // second mark would start from a finished setup.
        settings->clear();
        logs.clear();
        pages.clear();
        auto& s = make();
        s.go(SetupStep::Today);
        s.mark(SetupStep::Today, mark);
        // The mark is logged before the finish, and the clock has not moved, so both lines say 0
        // s.
        ASSERT_EQ(logs.size(), 2u);
        EXPECT_EQ(logs[0], "Velmor setup: today " + markRaw(mark) + " at 0 s");
        EXPECT_EQ(logs[1], "Velmor setup: finished at 0 s");
        EXPECT_TRUE(s.finished());
        EXPECT_TRUE(settings->value(VelmorSetup::kFinishedKey).toBool());
        EXPECT_EQ(pages, std::vector<std::string>{"today"});
        EXPECT_EQ(s.step(), SetupStep::Today);
    }
    // The settings still hold the finished flag from the last pass. The logs are not cleared
    // either, so a size of 2 means the new model added no line.
    setup.reset();
    make().startIfNeeded();
    EXPECT_TRUE(logs.size() == 2u && pending.empty()) << "a finished setup opens nothing and logs nothing";
}

TEST_F(VelmorSetupTest, OpenGoesBackToTheHelperOnlyWhenAnInstalledHelperIsNotReady) {
    struct Case {
        bool installed;
        Kind kind;
        // The step put in the settings before the model is built; shown is where open() should
        // land. Only a step past the helper moves back, so Zazo, step 2, stays although the helper
        // needs an update.
        SetupStep stored;
        SetupStep shown;
    } cases[] = {
        {true, Kind::NeedsUpdate, SetupStep::You, SetupStep::Helper},
        {true, Kind::NeedsUpdate, SetupStep::Zazo, SetupStep::Zazo},
        {true, Kind::NeedsUpdate, SetupStep::Helper, SetupStep::Helper},
        {true, Kind::Ready, SetupStep::You, SetupStep::You},
        {false, Kind::NotInstalled, SetupStep::Know, SetupStep::Know},
    };
    for (const auto& c : cases) {
        settings->clear();
        logs.clear();
        installed = c.installed;
        helperKind = c.kind;
        settings->setValue(VelmorSetup::kStepKey, QString::fromStdString(stepRaw(c.stored)));
        auto& s = make();
        s.open();
        EXPECT_EQ(s.step(), c.shown) << stepRaw(c.stored);
        // Going back does not overwrite the stored step: the model shows Helper while the settings
        // still say "you".
        EXPECT_EQ(settings->value(VelmorSetup::kStepKey).toString().toStdString(), stepRaw(c.stored));
        // Only the first row differs, which is why the text can end in a fixed "from you".
        if (c.shown != c.stored) {
            EXPECT_EQ(logs.at(0), "Velmor setup: the helper needs updating; back to step 3 from you");
        }
    }
}

TEST_F(VelmorSetupTest, OpenLeavesTheDemoFolderFirst) {
    demo = true;
    // The model is built while demo is still true; open() leaves the demo once, and the fake then
    // clears the flag.
    make().open();
    EXPECT_EQ(leftDemo, 1);
    EXPECT_EQ(storeStarts, 1);
}

TEST_F(VelmorSetupTest, TheHelperMarkShowsOnlyWhileTheHelperIsReady) {
    auto& s = make();
    s.installHelper(true);
    EXPECT_EQ(s.shownMark(SetupStep::Helper), SetupMark::Done);
    // The shown mark is worked out from the helper's state at each call, while marks() keeps Done
    // throughout. That is why the mark returns below when the helper is ready again, with no new
    // install.
    helperKind = Kind::NeedsUpdate;
    EXPECT_FALSE(s.shownMark(SetupStep::Helper));
    EXPECT_EQ(s.marks().at(SetupStep::Helper), SetupMark::Done);
    installed = false;
    EXPECT_FALSE(s.shownMark(SetupStep::Helper));
    installed = true;
    helperKind = Kind::Ready;
    EXPECT_EQ(s.shownMark(SetupStep::Helper), SetupMark::Done);
}

TEST_F(VelmorSetupTest, EnteringAStepRunsItsOwnEntry) {
    chosen = top;
    auto& s = make();
    s.go(SetupStep::Projects);
    EXPECT_EQ(placesReloads, 1);
    // Going to the step already shown runs its entry again, so the count rises to 2.
    s.go(SetupStep::Projects);
    EXPECT_EQ(placesReloads, 2);
    configRead.kind = VelmorSetup::ConfigRead::Kind::Found;
    configRead.object = {{"user_name", "Ana"}, {"work_computer", false}};
    // Typed before the step is entered, so the file's "Ana" must not replace it, while the work
    // computer answer is still taken from the file.
    s.name = "Typed";
    s.go(SetupStep::You);
    EXPECT_EQ(s.name, "Typed") << "a typed name is kept";
    EXPECT_EQ(s.workComputer, false);
}

}  // namespace
}  // namespace velmor::test
