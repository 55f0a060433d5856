// The whole application put together, as the program does before it starts anything: every part
// is made after what it reads, and every entry the delegate calls on is filled. No helper or hook
// server is started; the private home of the test run holds its settings and folders.
#include "Velmor/shell/VelmorShell.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Velmor/shell/VelmorAppDelegate.h"

namespace velmor {
namespace {

// The delegate's entries by name, each with whether it is filled. Taken apart member by member, so
// an entry added to ShellServices does not compile here until it is listed.
std::vector<std::pair<std::string, bool>> entries(const ShellServices& s) {
    const auto& [modelsRefresh, storeStart, schedulerStart, hookStart, hookRemoveSocket, helperLinkStart,
                 helperLinkStop, notchStart, notchOpenSheet, sheetShow, sheetGrow, islandMenuClosed,
                 openOnHover, setOpenOnHover, islandDisplay, setIslandDisplay, floatingStart,
                 setupStartIfNeeded, setupOpen, grantsCarry] = s;
    return {{"modelsRefresh", bool(modelsRefresh)},
            {"storeStart", bool(storeStart)},
            {"schedulerStart", bool(schedulerStart)},
            {"hookStart", bool(hookStart)},
            {"hookRemoveSocket", bool(hookRemoveSocket)},
            {"helperLinkStart", bool(helperLinkStart)},
            {"helperLinkStop", bool(helperLinkStop)},
            {"notchStart", bool(notchStart)},
            {"notchOpenSheet", bool(notchOpenSheet)},
            {"sheetShow", bool(sheetShow)},
            {"sheetGrow", bool(sheetGrow)},
            {"islandMenuClosed", bool(islandMenuClosed)},
            {"openOnHover", bool(openOnHover)},
            {"setOpenOnHover", bool(setOpenOnHover)},
            {"islandDisplay", bool(islandDisplay)},
            {"setIslandDisplay", bool(setIslandDisplay)},
            {"floatingStart", bool(floatingStart)},
            {"setupStartIfNeeded", bool(setupStartIfNeeded)},
            {"setupOpen", bool(setupOpen)},
            {"grantsCarry", bool(grantsCarry)}};
}

TEST(WholeShell, AssemblesEveryPartAndFillsEveryEntryOfTheDelegate) {
    auto shell = std::make_unique<VelmorShell>(std::vector<std::string>{});
    shell->assemble();
    ASSERT_NE(shell->delegate(), nullptr);
    for (const auto& [name, filled] : entries(shell->services())) EXPECT_TRUE(filled) << name;
    // Taken down in the shell's own order, with nothing started.
    shell.reset();
}

// The island's window is made at its start, after the character whose drop it shows and which
// follows it; started, both are taken down in the shell's order.
TEST(WholeShell, StartsTheIslandAndTheFloatingCharacterAndTakesThemDown) {
    auto shell = std::make_unique<VelmorShell>(std::vector<std::string>{});
    shell->assemble();
    shell->services().notchStart();
    shell->services().floatingStart();
    QCoreApplication::processEvents();
    shell.reset();
}

}  // namespace
}  // namespace velmor
