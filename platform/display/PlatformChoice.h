#pragma once
// The platform the application runs on, chosen from the environment before QApplication exists.
// The island needs override-redirect, an X shape and stacking that no Wayland client can ask for,
// so Velmor runs on Qt's xcb platform (Xwayland on a Wayland session) even where Qt would pick its
// Wayland plugin; a person's own QT_QPA_PLATFORM is kept. Without an X display there is nothing to
// run on: the choice then carries the one sentence that says so.

#include <functional>
#include <optional>
#include <string>

namespace velmor {

struct PlatformEnvironment {
    std::optional<std::string> qpaPlatform;     // QT_QPA_PLATFORM
    std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
    std::optional<std::string> display;         // DISPLAY
};

struct PlatformChoice {
    std::string platform;  // for QT_QPA_PLATFORM; empty: leave it as the person set it
    std::string refusal;   // non-empty: the application cannot start, and says this
};

// `displayOpens` is asked (only) when the X display is to be used.
PlatformChoice choosePlatform(const PlatformEnvironment& env,
                              const std::function<bool(const std::string&)>& displayOpens);

// The variables of this process.
PlatformEnvironment currentPlatformEnvironment();

// Whether an X connection to `display` opens now (it is closed again at once).
bool xDisplayOpens(const std::string& display);

}  // namespace velmor
