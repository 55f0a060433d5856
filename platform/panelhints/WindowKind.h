#pragma once
// What kind of window one of ours is, as the window manager sees it: its EWMH type
// (_NET_WM_WINDOW_TYPE), its state (_NET_WM_STATE), whether the window manager manages it at all
// (override-redirect) and whether it is an XEmbed client sitting in the system tray. The island
// steps aside only for a window the person works in: a normal window, a dialog or a tool window,
// or anything full screen; never for a dock, panel, desktop, menu, tooltip, notification or
// splash window, a minimised one, one the window manager never sees, nor a tray icon (Qt's own
// tray icon is a frameless override-redirect XEmbed client of the tray). Main thread.

#include <optional>

class QWindow;

namespace velmor {

struct WindowKind {
    enum class Type {
        Unnamed,  // no type given: a normal window, as EWMH reads it
        Normal,
        Dialog,
        Utility,
        Toolbar,
        Menu,  // menu, drop-down, pop-up menu or combo list
        Tooltip,
        Notification,
        Splash,
        Dock,  // docks, panels and trays
        Desktop,
        DragAndDrop,
        Other,  // a type this rule does not know
    };
    Type type = Type::Unnamed;
    bool fullScreen = false;
    bool hidden = false;  // minimised
    bool overrideRedirect = false;
    bool trayIcon = false;  // an XEmbed client inside the system tray
};

inline bool stepsIslandAside(const WindowKind& k) {
    if (k.overrideRedirect || k.trayIcon || k.hidden) return false;
    switch (k.type) {
        case WindowKind::Type::Unnamed:
        case WindowKind::Type::Normal:
        case WindowKind::Type::Dialog:
        case WindowKind::Type::Utility:
            return true;
        case WindowKind::Type::Other:
            return k.fullScreen;
        default:
            return false;
    }
}

// The kind the X server holds for `window` (created and shown); nullopt off X11 or when the
// window has no native window yet. Blocking round trips on Qt's own connection.
std::optional<WindowKind> readWindowKind(QWindow* window);

}  // namespace velmor
