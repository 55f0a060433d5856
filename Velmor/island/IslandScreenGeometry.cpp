/*
 * Works out a screen's notch size from its raw measures, with fixed sizes where there is no notch
 * or its sides are unknown.
 */
#include "Velmor/island/IslandScreenGeometry.h"

#include <algorithm>

namespace velmor {

IslandScreenGeometry IslandScreenGeometry::measure(const Measures& m) {
    const double menuBar = m.menuBarHeight > 0 ? m.menuBarHeight : m.statusBarThickness;
    if (m.topInset <= 0) {
        return {false, 80, std::min(menuBar, 24.0)};
    }
    if (!m.auxiliaryLeftWidth || !m.auxiliaryRightWidth) {
        return {true, 184, m.topInset};
    }
    // A 1512 wide screen with 660 on both sides gives 192.
    const double width = m.screenWidth - *m.auxiliaryLeftWidth - *m.auxiliaryRightWidth;
    return {true, (width > 0 && width < m.screenWidth) ? width : 184, m.topInset};
}

}  // namespace velmor
