// When the active window counts as another program's full-screen window on a screen.
#include <gtest/gtest.h>

#include "platform/panelhints/FullScreenRule.h"

namespace velmor {
namespace {

// Each row changes one thing from the exact cover in the first. An edge may be off by one point
// but not by two: a window from 1919.5 and 1281 wide ends at 3200.5, half a point past the
// screen's 3200, and counts, while one from 1918 and 1284 wide ends at 3202 and doesn't.
TEST(FullScreenRuleTest, Cases) {
    using Box = FullScreenFacts::Box;
    // The screen starts at x 1920, so the last row's window, from 0 to 1920, only touches its
    // edge.
    const Box screen{1920, 0, 1280, 1024};
    const std::uint32_t own = 100;
    struct Case {
        const char* what;
        std::optional<std::uint32_t> pid;
        bool state;
        Box window;
        bool want;
    } cases[] = {
        {"covers exactly", 7, true, {1920, 0, 1280, 1024}, true},
        {"ours", own, true, {1920, 0, 1280, 1024}, false},
        {"names no process", std::nullopt, true, {1920, 0, 1280, 1024}, false},
        {"not in the full-screen state", 7, false, {1920, 0, 1280, 1024}, false},
        {"half a point out on each side", 7, true, {1919.5, -0.5, 1281, 1025}, true},
        {"two points out on each side", 7, true, {1918, -2, 1284, 1028}, false},
        {"one point narrower", 7, true, {1920, 0, 1279, 1024}, true},
        {"two points narrower", 7, true, {1920, 0, 1278, 1024}, false},
        {"one point shorter", 7, true, {1920, 0, 1280, 1023}, true},
        {"full screen on the other display", 7, true, {0, 0, 1920, 1080}, false},
    };
    for (const Case& c : cases) {
        FullScreenFacts f;
        f.pid = c.pid;
        f.fullScreenState = c.state;
        f.window = c.window;
        // The row's text is printed on failure, as the loop gives no other sign of which case
        // broke.
        EXPECT_EQ(coversAsFullScreen(f, own, screen), c.want) << c.what;
    }
}

}  // namespace
}  // namespace velmor
