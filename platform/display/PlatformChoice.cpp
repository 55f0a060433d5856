/*
 * Decides from three environment variables which Qt platform to run on and whether the start is
 * refused. currentPlatformEnvironment() reads them; choosePlatform() works only on that copy and
 * the probe handed to it, so it can be run on made-up environments.
 */
#include "platform/display/PlatformChoice.h"

#include <cstdlib>

namespace velmor {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

bool namesXcb(const std::string& platform) {
    // Qt allows options after the name, so "xcb:name=value" matches too, while "xcbx" does not.
    return platform == "xcb" || platform.rfind("xcb:", 0) == 0;
}

}  // namespace

PlatformChoice choosePlatform(const PlatformEnvironment& env,
                              const std::function<bool(const std::string&)>& displayOpens) {
    PlatformChoice choice;
    const bool own = env.qpaPlatform && !env.qpaPlatform->empty();
    // Another platform the person asked for is theirs to try; Qt says what fails there.
    if (own && !namesXcb(*env.qpaPlatform)) return choice;
    if (!own) choice.platform = "xcb";
    const bool wayland = env.waylandDisplay && !env.waylandDisplay->empty();
    if (!env.display || env.display->empty()) {
        choice.refusal = wayland
                             ? "Velmor needs an X display and this Wayland session has none: start Xwayland "
                               "(or set DISPLAY) and open Velmor again."
                             : "Velmor needs an X display and none is set: open Velmor from your desktop "
                               "session (or set DISPLAY).";
        return choice;
    }
    // Without a probe the display is taken as it stands. A refusal here still leaves platform
    // filled in, so callers have to look at refusal.
    if (displayOpens && !displayOpens(*env.display))
        choice.refusal = "Velmor cannot open the X display " + *env.display +
                         ": check that the desktop session is running and open Velmor again.";
    return choice;
}

PlatformEnvironment currentPlatformEnvironment() {
    return {.qpaPlatform = variable("QT_QPA_PLATFORM"),
            .waylandDisplay = variable("WAYLAND_DISPLAY"),
            .display = variable("DISPLAY")};
}

}  // namespace velmor
