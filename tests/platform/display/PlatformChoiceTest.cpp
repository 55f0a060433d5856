/*
 * Runs choosePlatform() over a table of environments, with a fake probe in place of a real attempt
 * to open the X display. Each row sets the three variables and the probe's answer, then states the
 * platform chosen, whether there is a refusal, and whether the probe was asked at all. No real
 * environment variable is read or changed.
 */
#include "platform/display/PlatformChoice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace velmor;

namespace {

using Var = std::optional<std::string>;

TEST(PlatformChoice, RunsOnXcbUnlessThePersonChoseAndSaysWhenThereIsNoDisplay) {
    struct Case {
        const char* what;
        Var qpa, wayland, display;
        bool opens;
        std::string platform;  // what QT_QPA_PLATFORM becomes; empty: left alone
        bool refused;
        std::string refusalHas;
        bool probed;
    };
    // Empty braces mean an unset variable, which is not the same as one set to an empty string.
    // Where the last field is false the probe must not run, so that row's opens value has no
    // effect.
    const std::vector<Case> cases = {
        {"a plain X session", {}, {}, ":0", true, "xcb", false, "", true},
        {"a Wayland session with Xwayland", {}, "wayland-0", ":1", true, "xcb", false, "", true},
        {"an empty variable counts as unset", "", "wayland-0", ":1", true, "xcb", false, "", true},
        {"the person's own Wayland choice", "wayland", "wayland-0", ":1", true, "", false, "", false},
        {"the person's own choice, even with no display", "offscreen", {}, {}, false, "", false, "", false},
        {"the person's own xcb, with options", "xcb:nograb", {}, ":0", true, "", false, "", true},
        {"Wayland without Xwayland", {}, "wayland-0", {}, false, "xcb", true, "Wayland session", false},
        {"no display at all", {}, {}, {}, false, "xcb", true, "none is set", false},
        {"an empty DISPLAY", {}, {}, "", false, "xcb", true, "none is set", false},
        {"a display that does not open",
         {},
         {},
         ":9",
         false,
         "xcb",
         true,
         "cannot open the X display :9",
         true},
        {"the person's xcb with no display", "xcb", {}, {}, false, "", true, "none is set", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts anew for each row, so a probe call in one row cannot satisfy the next.
        bool probed = false;
        const PlatformChoice choice =
            choosePlatform({.qpaPlatform = c.qpa, .waylandDisplay = c.wayland, .display = c.display},
                           [&](const std::string& display) {
                               probed = true;
                               // The probe must be handed the display as it was given, such as :9.
                               EXPECT_EQ(display, c.display.value_or(""));
                               return c.opens;
                           });
        EXPECT_EQ(choice.platform, c.platform);
        EXPECT_EQ(!choice.refusal.empty(), c.refused) << choice.refusal;
        EXPECT_NE(choice.refusal.find(c.refusalHas), std::string::npos) << choice.refusal;
        EXPECT_EQ(probed, c.probed);
        if (c.refused) {
            // One sentence: it starts with the product's name and its only full stop ends it.
            EXPECT_EQ(choice.refusal.rfind("Velmor ", 0), 0u);
            // The first full stop must also be the last character, so a refusal cannot contain a
            // dotted file name or version either.
            EXPECT_EQ(choice.refusal.find('.'), choice.refusal.size() - 1) << choice.refusal;
        }
    }
}

}  // namespace
