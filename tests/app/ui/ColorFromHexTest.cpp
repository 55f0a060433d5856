/*
 * Pins colorFromHex and the VelmorInk palette to literal channel values. One table drives the
 * parser through accepted, odd and refused text, and the palette test then uses the parser to
 * state one of its own expected colours.
 */
#include "Velmor/ui/ColorFromHex.h"

#include <gtest/gtest.h>

#include "Velmor/ui/VelmorInk.h"

namespace velmor {
namespace {

TEST(ColorFromHex, ReadsSixDigitHexAndGivesBlackForAnythingElse) {
    struct Case {
        const char* text;
        int r, g, b;
    };
    // The low 24 bits of the number become the colour: "#FFF" reads as 0x000FFF, giving 0, 15,
    // 255, and "#80FF0000" drops its 80. Sixteen digits still pass; seventeen exceed 64 bits and
    // give black.
    const Case cases[] = {
        {"#0B0B0A", 11, 11, 10},
        {"0B0B0A", 11, 11, 10},
        {"##0B0B0A#", 11, 11, 10},
        {"#0b0b0a", 11, 11, 10},
        {"", 0, 0, 0},
        {"#", 0, 0, 0},
        {"#0G0000", 0, 0, 0},
        {" #0B0B0A", 0, 0, 0},
        {"#0B 0B 0A", 0, 0, 0},
        {"0x0B0B0A", 0, 0, 0},
        {"-0B0B0A", 0, 0, 0},
        {"+0B0B0A", 11, 11, 10},
        {"#FFF", 0, 15, 255},
        {"#80FF0000", 255, 0, 0},
        {"#FFFFFFFFFFFFFFFF", 255, 255, 255},
        {"#1FFFFFFFFFFFFFFFF", 0, 0, 0},
        {"#+", 0, 0, 0},
    };
    for (const auto& c : cases) {
        QColor got = colorFromHex(c.text);
        EXPECT_EQ(got, QColor(c.r, c.g, c.b)) << c.text;
        EXPECT_EQ(got.alpha(), 255) << c.text;
    }
}

TEST(VelmorInkTest, PaletteValues) {
    EXPECT_EQ(VelmorInk::panel(), QColor(11, 11, 10));
    EXPECT_EQ(VelmorInk::chosen(), VelmorInk::title());
    EXPECT_EQ(VelmorInk::working(), colorFromHex("#5AA6FF"));
    EXPECT_EQ(VelmorInk::glowBlue(), QColor(30, 60, 140));
    EXPECT_NEAR(VelmorInk::line().alphaF(), 0.10, 0.005);
    EXPECT_EQ(VelmorInk::line().rgb() & 0xFFFFFF, 0xFFFFFFu);
}

}  // namespace
}  // namespace velmor
