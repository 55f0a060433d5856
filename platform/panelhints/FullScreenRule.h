#pragma once
// When the active window counts as another program's full-screen window on a screen: it names its
// process, and that is not ours; it is in the full-screen state; and it covers the screen, lying
// inside it grown by 1 point on every side while at most 1 point narrower or shorter. A window that
// does not name its process (or names it with the wrong type) never counts. Pure; no X needed.

#include <cstdint>
#include <optional>

namespace velmor {

struct FullScreenFacts {
    struct Box {
        double x = 0, y = 0, w = 0, h = 0;
    };
    std::optional<std::uint32_t> pid;
    bool fullScreenState = false;
    Box window;  // the same units as the screen
};

inline bool coversAsFullScreen(const FullScreenFacts& f, std::uint32_t ownPid,
                               const FullScreenFacts::Box& screen) {
    if (!f.pid || *f.pid == ownPid || !f.fullScreenState) return false;
    const FullScreenFacts::Box& w = f.window;
    const bool inside = w.x >= screen.x - 1 && w.y >= screen.y - 1 && w.x + w.w <= screen.x + screen.w + 1 &&
                        w.y + w.h <= screen.y + screen.h + 1;
    return inside && w.w >= screen.w - 1 && w.h >= screen.h - 1;
}

}  // namespace velmor
