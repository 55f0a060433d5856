/*
 * Checks what the home view says and offers, given plain flags: the sentence shown, whether a
 * folder chooser button appears, and how sessions are counted and cut to fit. The calls go to
 * functions of IslandHomeModel with no island built, and the results depend on the arguments
 * alone. The first two tests walk tables of flags; the last builds session rows by hand.
 */
#include <gtest/gtest.h>

#include "Velmor/island/IslandHomeModel.h"

namespace velmor {
namespace {

TEST(IslandHomeModel, SentenceSaysWhatIsMissingAndWhenTheDemoStandsIn) {
    // The rows fix the precedence. A written sentence wins even with the demo flag set, the demo
    // flag then wins whether or not a folder is there, and summary only chooses between the two
    // sentences for a real folder.
    struct Case {
        bool forYou, top, demo, summary;
        const char* sentence;
    } cases[] = {
        {false, false, false, false, "Choose a folder for Velmor from the tray menu."},
        {false, true, true, true, "Velmor is showing its demo folder; choose your own from the tray menu."},
        {false, false, true, false, "Velmor is showing its demo folder; choose your own from the tray menu."},
        {false, true, false, false, "Your folder is not read yet."},
        {false, true, false, true, "Your files are read; nothing written for you yet."},
        {true, true, true, true, "Two things need you."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IslandHomeModel::sentence(c.forYou, c.top, c.demo, c.summary, "Two things need you."),
                  c.sentence)
            << c.sentence;
    }
}

// Without a tray the sentence names no tray menu: the home view's own button chooses the folder,
// and only while a folder is still to be chosen.
TEST(IslandHomeModel, WithoutATrayTheHomeViewOffersTheChooser) {
    struct Case {
        bool forYou, top, demo, tray;
        const char* sentence;
        bool chooser;
    } cases[] = {
        {false, false, false, false, "Choose a folder for Velmor.", true},
        {false, true, true, false, "Velmor is showing its demo folder; choose your own.", true},
        {false, true, false, false, "Your files are read; nothing written for you yet.", false},
        {true, true, false, false, "Two things need you.", false},
        {false, false, false, true, "Choose a folder for Velmor from the tray menu.", false},
        {false, true, true, true, "Velmor is showing its demo folder; choose your own from the tray menu.",
         false},
    };
    for (const Case& c : cases) {
        // Summary is held at true, so the sentence about an unread folder cannot come up here.
        EXPECT_EQ(IslandHomeModel::sentence(c.forYou, c.top, c.demo, true, "Two things need you.", c.tray),
                  c.sentence);
        EXPECT_EQ(IslandHomeModel::offersChooser(c.forYou, c.top, c.demo, c.tray), c.chooser) << c.sentence;
    }
}

TEST(IslandHomeModel, SessionsInAutoModeAreCountedApart) {
    auto row = [](bool deciding, bool ended = false) {
        IslandSessionRow r;
        r.decidesForItself = deciding;
        r.ended = ended;
        return r;
    };
    EXPECT_EQ(IslandHomeModel::decidingCount({}), "");
    EXPECT_EQ(IslandHomeModel::decidingCount({row(false), row(false)}), "");
    // One of the two open rows decides for itself, and only that one is counted.
    EXPECT_EQ(IslandHomeModel::decidingCount({row(false), row(true)}), "1 open, deciding for itself");
    // All three decide for themselves, but the ended one drops out, leaving 2 and the plural
    // words.
    EXPECT_EQ(IslandHomeModel::decidingCount({row(true), row(true), row(true, true)}),
              "2 open, deciding for themselves");
    // The count takes a row of the home view's two, as a setup problem does.
    const std::vector<IslandSessionRow> three = {row(false), row(true), row(false)};
    // Three rows are cut to two, and each true flag takes one more: 2, then 1, then 0.
    EXPECT_EQ(IslandHomeModel::sessions(three, false, false).size(), 2u);
    EXPECT_EQ(IslandHomeModel::sessions(three, false, true).size(), 1u);
    EXPECT_EQ(IslandHomeModel::sessions(three, true, true).size(), 0u);
}

}  // namespace
}  // namespace velmor
