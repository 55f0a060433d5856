#pragma once
// What the window manager and X server are told about one of our floating panels beyond Qt's
// window flags: the part of the window that takes the pointer (an X Shape input region, so clicks
// elsewhere reach the windows below while the whole window still draws), the part that shows at
// all (the X Shape bounding region, for a screen with no compositing manager, where a translucent
// window's clear pixels show black), and that it shows on every desktop. Whether a compositing
// manager runs is read from the owner of the screen's _NET_WM_CM_S<n> selection. Off X11
// (offscreen, native Wayland) nothing is sent and a compositor is taken to run. Main thread.

#include <functional>
#include <memory>
#include <optional>

class QRect;
class QRegion;
class QWindow;

namespace velmor {

class PanelHints {
public:
    virtual ~PanelHints() = default;
    // `region` in the window's logical coordinates; an empty region takes no pointer at all.
    virtual void setInputRegion(QWindow* window, const QRegion& region) = 0;
    // `region` in the window's logical coordinates; nullopt shows the whole window again.
    virtual void setShownRegion(QWindow* window, const std::optional<QRegion>& region) = 0;
    // On every desktop, above, out of the task bar and pager. Asked before each map (a window
    // manager drops a withdrawn window's states); asked again, nothing is doubled.
    virtual void setOnAllDesktops(QWindow* window) = 0;
    // A compositing manager owns the screen's selection now.
    virtual bool compositing() = 0;
    // Calls `changed` on the main thread with compositing() each time a compositing manager appears
    // or leaves. Off X11 it is never called.
    virtual void watchCompositing(std::function<void(bool)> changed) = 0;
    // The active window belongs to another process, is full screen and covers `screen` (global
    // logical coordinates). False when the window list cannot be read.
    virtual bool otherFullScreenOn(const QRect& screen) = 0;
    // Calls `changed` on the main thread each time another window becomes the active one. Off X11
    // it is never called.
    virtual void watchActiveWindow(std::function<void()> changed) = 0;
};

std::unique_ptr<PanelHints> makePanelHints();

}  // namespace velmor
