#pragma once
// The window side of the island controller: what the controller's logic asks of the panel and of
// the pointer. IslandWindowController implements it over the Qt panel; tests use a fake.
// Rectangles and points are in global screen coordinates (y down).

#include <QPointF>
#include <QRectF>

namespace velmor {

class IslandWindowPort {
public:
    virtual ~IslandWindowPort() = default;

    virtual bool hasWindow() const = 0;
    virtual QPointF cursorPos() const = 0;
    virtual QRectF panelFrame() const = 0;
    // Click-through outside the island: true lets every click through the whole panel.
    virtual bool ignoresMouse() const = 0;
    virtual void setIgnoresMouse(bool ignore) = 0;
    virtual void orderOut() = 0;
    virtual void orderFront() = 0;
    virtual void makeKey() = 0;
    virtual void resignKey() = 0;
    virtual bool isKey() const = 0;
    // Offers Escape to the focused widget first; true when it took it.
    virtual bool offerCancel() = 0;
    // The poll: every `interval` seconds. Where the desktop reports the pointer's moves, a poll runs
    // only on a move, at most every `interval`, and only while `movesMatter`; otherwise the pointer
    // reaching the panel, a mode change or a click polls.
    virtual void startPollTimer(double interval, bool movesMatter) = 0;
    virtual void stopPollTimer() = 0;
    // Follow-the-pointer screen move (a no-op unless the choice asks for it).
    virtual void followMouse(const QPointF& pointer) = 0;
};

}  // namespace velmor
