#pragma once
// The measured notch of one screen. Linux screens have no notch, so only the plain branch runs
// there; the notched branches stay for the pure rule and its tests.

#include <optional>

namespace velmor {

struct IslandScreenGeometry {
    bool hasNotch = false;
    double width = 80;
    double height = 24;

    struct Measures {
        double screenWidth = 0;
        // Frame top minus visible-frame top: the menu bar (top panel) height; 0 or less when the
        // screen has none.
        double menuBarHeight = 0;
        double statusBarThickness = 24;
        double topInset = 0;
        std::optional<double> auxiliaryLeftWidth;
        std::optional<double> auxiliaryRightWidth;
    };

    static IslandScreenGeometry measure(const Measures& m);

    bool operator==(const IslandScreenGeometry&) const = default;
};

}  // namespace velmor
