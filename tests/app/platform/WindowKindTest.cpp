// Which of our windows step the island aside, by the kind the window manager sees.
#include <gtest/gtest.h>

#include "platform/panelhints/WindowKind.h"

namespace velmor {
namespace {

// A window with no type counts as a normal one. Full screen makes a window of unknown type count
// too, but does not help a dock. Being hidden, override-redirect or a tray icon rules a window out
// even when its type alone would count.
TEST(WindowKindTest, OnlyWindowsThePersonWorksInStepTheIslandAside) {
    using T = WindowKind::Type;
    // Fields a row does not name keep their defaults, so each row shows the effect of just the
    // facts it sets.
    struct Case {
        const char* what;
        WindowKind kind;
        bool want;
    } cases[] = {
        {"a window naming no type", {}, true},
        {"a normal window", {.type = T::Normal}, true},
        {"a dialog", {.type = T::Dialog}, true},
        {"a tool window", {.type = T::Utility}, true},
        {"a full-screen normal window", {.type = T::Normal, .fullScreen = true}, true},
        {"a full-screen window of an unknown type", {.type = T::Other, .fullScreen = true}, true},
        {"a window of an unknown type", {.type = T::Other}, false},
        {"a minimised dialog", {.type = T::Dialog, .hidden = true}, false},
        {"Qt's tray icon: override-redirect", {.type = T::Normal, .overrideRedirect = true}, false},
        {"a tray icon the tray has taken in", {.type = T::Normal, .trayIcon = true}, false},
        {"a tray icon naming no type", {.trayIcon = true}, false},
        {"a dock or panel", {.type = T::Dock}, false},
        {"a full-screen dock", {.type = T::Dock, .fullScreen = true}, false},
        {"the desktop", {.type = T::Desktop}, false},
        {"a notification", {.type = T::Notification}, false},
        {"a menu", {.type = T::Menu}, false},
        {"a tooltip", {.type = T::Tooltip}, false},
        {"a splash window", {.type = T::Splash}, false},
        {"a toolbar", {.type = T::Toolbar}, false},
        {"a drag image", {.type = T::DragAndDrop}, false},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and `what` tells
    // which row it was.
    for (const Case& c : cases) {
        EXPECT_EQ(stepsIslandAside(c.kind), c.want) << c.what;
    }
}

}  // namespace
}  // namespace velmor
