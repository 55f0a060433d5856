/*
 * Checks the island's stored preferences and view state, then the rule that picks the notch's
 * mood. Preferences are read from a settings file when the island is constructed and written back
 * by its setters, so tests fill the file first and look into it afterwards. The mood is a plain
 * function of its inputs.
 */
#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>

#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotchMood.h"

namespace velmor {
namespace {

// Choices without braces, so they fit in test macros.
inline IslandDisplayChoice velmorIslandDisplayChoice(std::string id) {
    return {IslandDisplayChoice::Kind::Display, std::move(id)};
}
inline IslandDisplayChoice velmorIslandKindChoice(IslandDisplayChoice::Kind kind) {
    return {kind, {}};
}

// The directory comes first because the settings path is built from it, and it is removed only
// after the settings are destroyed.
struct Prefs {
    QTemporaryDir dir;
    QSettings settings{dir.filePath("Velmor.conf"), QSettings::IniFormat};
};

TEST(VelmorIsland, DefaultsWriteNothing) {
    Prefs p;
    VelmorIsland island(&p.settings);
    EXPECT_FALSE(island.openOnHover());
    EXPECT_EQ(island.islandDisplay(), IslandDisplayChoice{});
    // Reading defaults must leave the file empty, so an untouched preference stays distinguishable
    // from a chosen one.
    EXPECT_TRUE(p.settings.allKeys().isEmpty());
    EXPECT_EQ(island.mode(), IslandMode::Hidden);
    EXPECT_EQ(island.view(), IslandView::Home);
    EXPECT_EQ(island.cardHeight(), 120);
}

TEST(VelmorIsland, StoredPreferencesAreReadAndCanonicalised) {
    Prefs p;
    // A display choice without an id is unusable: it is read as the notch and the stored text is
    // rewritten. The odd hover value below only reads as false and stays as written.
    p.settings.setValue("islandDisplay", "display:");
    p.settings.setValue("openOnHover", "yes please");
    VelmorIsland island(&p.settings);
    EXPECT_EQ(p.settings.value("islandDisplay").toString(), "notch");
    EXPECT_FALSE(island.openOnHover());
    EXPECT_EQ(p.settings.value("openOnHover").toString(), "yes please");

    Prefs q;
    q.settings.setValue("openOnHover", true);
    VelmorIsland hover(&q.settings);
    EXPECT_TRUE(hover.openOnHover());
    hover.setIslandDisplay(velmorIslandDisplayChoice("U"));
    EXPECT_EQ(q.settings.value("islandDisplay").toString(), "display:U");
    hover.setIslandDisplay(IslandDisplayChoice{});
    // Going back to the default is stored as a word, not by removing the key.
    EXPECT_EQ(q.settings.value("islandDisplay").toString(), "notch");
    hover.setOpenOnHover(false);
    EXPECT_EQ(q.settings.value("openOnHover").toBool(), false);
}

TEST(VelmorIsland, PageOpenNeedsExpanded) {
    VelmorIsland island;
    island.setView(IslandView::Page);
    EXPECT_FALSE(island.pageOpen());
    island.setMode(IslandMode::Expanded);
    EXPECT_TRUE(island.pageOpen());
    island.setMode(IslandMode::Compact);
    EXPECT_FALSE(island.pageOpen());
}

TEST(VelmorNotchMood, OrderOfPrecedence) {
    VelmorNotchMoodInputs in;
    EXPECT_EQ(notchMood(in), VelmorNotchMood::Idle);
    in.storeNeeds = 2;
    EXPECT_EQ(notchMood(in), VelmorNotchMood::NeedsYou);
    in.chatRunning = true;
    EXPECT_EQ(notchMood(in), VelmorNotchMood::Working);
    // Earlier inputs stay set, so the board's need is shown to outrank a running chat, which
    // itself outranked the store's needs.
    in.boardNeeds = 1;
    EXPECT_EQ(notchMood(in), VelmorNotchMood::NeedsYou);
    in = {};
    in.boardWorking = true;
    EXPECT_EQ(notchMood(in), VelmorNotchMood::Working);
}

}  // namespace
}  // namespace velmor
