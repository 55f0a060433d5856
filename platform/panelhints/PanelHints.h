#pragma once
// What the window manager and X server are told about one of our floating panels beyond Qt's
// window flags: the part of the window that takes the pointer (an X Shape input region, so clicks
// elsewhere reach the windows below while the whole window still draws) and that it shows on every
// desktop. Off X11 (offscreen, native Wayland) nothing is sent. Main thread.

#include <functional>
#include <memory>

class QRect;
class QRegion;
class QWindow;

namespace velmor {

class PanelHints {
public:
    virtual ~PanelHints() = default;
    // `region` in the window's logical coordinates; an empty region takes no pointer at all.
    virtual void setInputRegion(QWindow* window, const QRegion& region) = 0;
    virtual void setOnAllDesktops(QWindow* window) = 0;
    // The active window belongs to another process, is full screen and covers `screen` (global
    // logical coordinates). False when the window list cannot be read.
    virtual bool otherFullScreenOn(const QRect& screen) = 0;
    // Calls `changed` on the main thread each time another window becomes the active one. Off X11
    // it is never called.
    virtual void watchActiveWindow(std::function<void()> changed) = 0;
};

std::unique_ptr<PanelHints> makePanelHints();

}  // namespace velmor
