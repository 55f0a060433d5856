/*
 * Maps the time left before the deadline linearly to a width, or to 0 when the island's state
 * rules the bar out.
 */
#include "Velmor/island/CountdownBarModel.h"

#include <algorithm>

namespace velmor::CountdownBarModel {

double wantedWidth(const Input& in) {
    if (!(in.expanded && !in.pinned && in.onHome && !in.boardHoldsCard)) {
        return 0;
    }
    if (!in.closesAt) {
        return 0;
    }
    const double remaining = *in.closesAt - in.now;
    const double window = std::min(0.6 * in.closeDelay, 10.0);
    // With a delay of 10 the window is 6, so 3 s left gives 80 points. Past the deadline, max()
    // holds the width at 0.
    if (in.closeDelay >= 2 && remaining < window) {
        return std::max(0.0, remaining / window * kFullWidth);
    }
    return 0;
}

bool animates(double current, double wanted) {
    return current > wanted && current - wanted < 40;
}

}  // namespace velmor::CountdownBarModel
