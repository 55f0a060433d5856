#include "Velmor/island/IslandPointerRules.h"

#include <cmath>

namespace velmor::IslandPointerRules {

QRectF hitRect(const QRectF& island, bool hasNotch, bool expanded) {
    if (hasNotch || expanded) {
        return island.adjusted(-6, -6, 6, 6);
    }
    return island;
}

// QRectF::contains excludes nothing at the far edges in a way that matters here; the rule is a
// closed rectangle test, edges included.
static bool within(const QRectF& r, const QPointF& p) {
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

bool movesMatter(const QPointF& mouse, const QRectF& hitInScreen) {
    return within(hitInScreen.adjusted(-kMovesBand, -kMovesBand, kMovesBand, kMovesBand), mouse);
}

double pollInterval(const QPointF& mouse, const QRectF& panelFrame, const QRectF& islandInScreen,
                    bool expanded, bool machineAtHome) {
    const bool near = within(islandInScreen.adjusted(-200, -160, 200, 160), mouse);
    const bool zone = within(panelFrame.adjusted(-120, -120, 120, 120), mouse);
    if (expanded || machineAtHome || near) {
        return kFastInterval;
    }
    if (!zone) {
        return 0;
    }
    return kSlowInterval;
}

GlanceTarget glanceHit(const GlanceInput& in) {
    if (!in.compact) {
        return GlanceTarget::None;
    }
    if (!in.storeHasSummary && in.boardNeeds <= 0) {
        return GlanceTarget::None;
    }
    // The island hangs from the panel's top edge, so its vertical middle is half its height down.
    const double dy = in.pointInPanel.y() - in.islandHeight * 0.5;
    const double dx = in.pointInPanel.x() - ((in.panelWidth - in.islandWidth) * 0.5 + in.islandWidth - 48);
    if (!(dx >= -24 && dx < 15 && std::abs(dy) <= in.islandHeight * 0.5)) {
        return GlanceTarget::None;
    }
    if (in.hasRingDecision && dx > 2) {
        return GlanceTarget::Decisions;
    }
    if (in.boardNeeds <= 0) {
        return GlanceTarget::Needs;
    }
    if (in.storeNeeds < 1) {
        return GlanceTarget::Sessions;
    }
    return GlanceTarget::Needs;
}

}  // namespace velmor::IslandPointerRules
