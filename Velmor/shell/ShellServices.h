#pragma once
// What the application delegate calls on the other subsystems, in the order start-up and quit use
// them. The shell fills every entry at once, once every part they reach is made; the delegate calls
// them as they are, so none may be empty. Main thread only.

#include <functional>
#include <optional>
#include <string>

namespace velmor {

struct ShellServices {
    // Runner bridge
    std::function<void()> modelsRefresh;
    // Summary store: the first read, once the saved folder is back.
    std::function<void()> storeStart;
    // Scheduled jobs: the first read with checking.
    std::function<void()> schedulerStart;
    // Hook server
    std::function<void()> hookStart;
    // Removes the hook socket at quit, only when it is still the one this process bound.
    std::function<void()> hookRemoveSocket;
    // Helper link
    std::function<void()> helperLinkStart;
    std::function<void()> helperLinkStop;
    // Island and page sheet
    std::function<void()> notchStart;
    std::function<void()> notchOpenSheet;
    std::function<void(const std::string& page)> sheetShow;
    std::function<void()> sheetGrow;
    std::function<void()> islandMenuClosed;  // menuUp off, then the controller's menuClosed
    std::function<bool()> openOnHover;
    std::function<void(bool)> setOpenOnHover;
    std::function<std::string()> islandDisplay;  // stored text
    std::function<void(const std::string&)> setIslandDisplay;
    // Floating character
    std::function<void()> floatingStart;
    // Setup
    std::function<void()> setupStartIfNeeded;
    std::function<void()> setupOpen;
};

}  // namespace velmor
