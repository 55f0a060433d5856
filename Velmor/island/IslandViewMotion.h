#pragma once
// The motion of the expanded content: the whole content fades in after an opening (0.14 s late,
// over 0.18 s) and out on a fold (0.1 s); between views the arriving view springs in 0.16 s late
// while the departing one fades out and shrinks to 97 % over 0.16 s; the header fades over 0.2 s
// when it steps back for the finished-session card. Reduced motion turns every fade into a 0.15 s
// ease and drops the scale step. Pure over the time it is given.

#include <array>

#include "Velmor/island/IslandMode.h"
#include "Velmor/island/IslandMotionTrack.h"
#include "Velmor/island/IslandView.h"

namespace velmor {

class IslandViewMotion {
public:
    static constexpr double kBackScale = 0.97;

    // Sets everything for `mode` and `view` at once (first showing).
    IslandViewMotion(IslandMode mode, IslandView view);

    // The island moved to `mode` and `view` from `from` (the previous mode; the same mode for a
    // change of view).
    void fade(IslandMode mode, IslandView view, IslandMode from, bool animated, bool reduceMotion,
              double now);
    // The header steps back (hidden) or returns.
    void setHeaderShown(bool shown, bool animated, double now);

    // What is drawn: each view's opacity includes the content's.
    double contentOpacity(double now) const { return clamp01(m_content.value(now)); }
    double viewOpacity(IslandView view, double now) const;
    double viewScale(IslandView view, double now) const { return m_scale[index(view)].value(now); }
    double headerOpacity(double now) const { return contentOpacity(now) * clamp01(m_header.value(now)); }

    bool running(double now) const;

private:
    static int index(IslandView view) { return static_cast<int>(view); }
    static double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

    IslandMotionTrack m_content;
    IslandMotionTrack m_header{1};
    std::array<IslandMotionTrack, 3> m_opacity;
    std::array<IslandMotionTrack, 3> m_scale{IslandMotionTrack(1), IslandMotionTrack(1),
                                             IslandMotionTrack(1)};
};

}  // namespace velmor
