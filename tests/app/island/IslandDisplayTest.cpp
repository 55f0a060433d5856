/*
 * Checks how the screen for the island is chosen and measured. A stored text becomes a choice, the
 * resolver turns that choice and a list of candidate screens into an index, or into nothing when
 * no screen fits, and the geometry works out a notch's size or a plain substitute. These are plain
 * value functions with no shared state, so the order of the calls does not matter.
 */
#include <gtest/gtest.h>

#include "Velmor/island/IslandDisplayChoice.h"
#include "Velmor/island/IslandDisplayResolver.h"
#include "Velmor/island/IslandScreenGeometry.h"

namespace velmor {
namespace {

// Choices without braces, so they fit in test macros.
inline IslandDisplayChoice displayChoice(std::string id) {
    return {IslandDisplayChoice::Kind::Display, std::move(id)};
}
inline IslandDisplayChoice kindChoice(IslandDisplayChoice::Kind kind) {
    return {kind, {}};
}

using Kind = IslandDisplayChoice::Kind;

TEST(IslandDisplayChoice, ParsesStoredText) {
    // Text that is not an exact match falls back to the notch choice: case and spaces count, and a
    // display prefix with no id after it is not a display choice. Only the first prefix is cut
    // off, so an id may itself contain one.
    struct Case {
        const char* text;
        Kind kind;
        const char* id;
    } cases[] = {
        {"notch", Kind::Notch, ""},
        {"menuBar", Kind::MenuBar, ""},
        {"followMouse", Kind::FollowMouse, ""},
        {"display:", Kind::Notch, ""},
        {"MenuBar", Kind::Notch, ""},
        {"menu bar", Kind::Notch, ""},
        {"", Kind::Notch, ""},
        {"display:ACME-42", Kind::Display, "ACME-42"},
        {"display:display:x", Kind::Display, "display:x"},
    };
    for (const Case& c : cases) {
        const IslandDisplayChoice choice = IslandDisplayChoice::fromStorage(c.text);
        EXPECT_EQ(choice.kind, c.kind) << c.text;
        EXPECT_EQ(choice.displayId, c.id) << c.text;
    }
    // These forms must survive reading and writing unchanged, or a saved choice would drift each
    // time it is stored.
    for (const char* canonical : {"notch", "menuBar", "followMouse", "display:U-1"}) {
        EXPECT_EQ(IslandDisplayChoice::fromStorage(canonical).storageValue(), canonical);
    }
    EXPECT_EQ(displayChoice("a"), displayChoice("a"));
    EXPECT_NE(displayChoice("a"), displayChoice("b"));
}

TEST(IslandDisplayResolver, PicksScreens) {
    using R = std::vector<IslandDisplayCandidate>;
    // No candidate is marked as holding the pointer here, so following the mouse falls back to the
    // notched screen at index 1.
    const R secondNotched = {{"A", false, false}, {"B", true, false}};
    EXPECT_EQ(IslandDisplayResolver::index(IslandDisplayChoice{}, secondNotched), 1u);
    EXPECT_EQ(IslandDisplayResolver::index(kindChoice(IslandDisplayChoice::Kind::MenuBar), secondNotched),
              0u);
    EXPECT_EQ(IslandDisplayResolver::index(kindChoice(IslandDisplayChoice::Kind::FollowMouse), secondNotched),
              1u);
    const R plain = {{"A", false, false}, {std::nullopt, false, true}};
    EXPECT_EQ(IslandDisplayResolver::index(kindChoice(IslandDisplayChoice::Kind::FollowMouse), plain), 1u);
    // Without a notched screen the default choice gives no index rather than the first screen; an
    // unknown display id does the same, so the caller has to handle an empty result.
    EXPECT_FALSE(IslandDisplayResolver::index(IslandDisplayChoice{}, plain).has_value());
    EXPECT_FALSE(IslandDisplayResolver::index(displayChoice("Z"), plain).has_value());
    EXPECT_EQ(IslandDisplayResolver::index(displayChoice("A"), plain), 0u);
    // A screen whose id cannot be read never matches a display choice.
    EXPECT_FALSE(IslandDisplayResolver::index(displayChoice(""), plain).has_value());
    EXPECT_FALSE(
        IslandDisplayResolver::index(kindChoice(IslandDisplayChoice::Kind::MenuBar), {}).has_value());
}

TEST(IslandScreenGeometry, MeasuresNotchAndMenuBar) {
    // The notch is what the two side areas leave free: 1512 - 662 - 662 = 188.
    IslandScreenGeometry::Measures builtIn{1512, 37, 24, 38, 662, 662};
    EXPECT_EQ(IslandScreenGeometry::measure(builtIn), (IslandScreenGeometry{true, 188, 38}));
    // Now the sides add up to the full 1512 and leave 0, so the width falls back to 184. A missing
    // side width gives the same fallback.
    builtIn.auxiliaryLeftWidth = 800;
    builtIn.auxiliaryRightWidth = 712;
    EXPECT_EQ(IslandScreenGeometry::measure(builtIn).width, 184);
    builtIn.auxiliaryRightWidth.reset();
    EXPECT_EQ(IslandScreenGeometry::measure(builtIn), (IslandScreenGeometry{true, 184, 38}));

    // Without a notch the width is a fixed 80 and the height is capped at 24: 22 stays 22, 30
    // becomes 24.
    EXPECT_EQ(IslandScreenGeometry::measure({1920, 37, 24, 0, {}, {}}),
              (IslandScreenGeometry{false, 80, 24}));
    EXPECT_EQ(IslandScreenGeometry::measure({1920, 0, 22, 0, {}, {}}), (IslandScreenGeometry{false, 80, 22}));
    EXPECT_EQ(IslandScreenGeometry::measure({1920, 0, 30, 0, {}, {}}), (IslandScreenGeometry{false, 80, 24}));
}

}  // namespace
}  // namespace velmor
