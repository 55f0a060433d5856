#pragma once
// Hover without motion. While a window is watched, the desktop sends it no pointer motion while no
// button is held; instead the pointer's entering or leaving any of a few rectangles (spots) of the
// window comes to Qt as one mouse move at that point, so Qt's own hover, cursor and tooltip logic
// runs at each crossing and a pointer moving over the window wakes nothing in between. The
// window's own crossings go too: coming and going over its empty parts changes nothing. Inside a
// spot that needs every move, and from a press to its release (drags, text selection), motion
// comes as usual; a wheel turn still scrolls. Where the desktop cannot do this (no X, no XInput 2)
// active() is false and nothing changes. Main thread only.

#include <QRect>
#include <Qt>
#include <memory>
#include <vector>

class QWindow;

namespace velmor {

class PointerCrossings {
public:
    struct Spot {
        // In the window's coordinates.
        QRect rect;
        // The widget follows the pointer itself (links in a label, mouse tracking).
        bool everyMove = false;
        bool operator==(const Spot&) const = default;
    };

    virtual ~PointerCrossings() = default;
    virtual bool active() const = 0;
    // Watches `window` with these spots, replacing any earlier ones; a second window replaces the first.
    virtual void watch(QWindow* window, const std::vector<Spot>& spots) = 0;
    // Gives `window` back its motion as the toolkit selected it.
    virtual void unwatch(QWindow* window) = 0;
};

std::unique_ptr<PointerCrossings> makePointerCrossings();

}  // namespace velmor
