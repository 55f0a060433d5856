#pragma once
// The pure rules of the pointer tracking: the hit rectangle, the adaptive poll rate and the click
// zone of the compact island. Rectangles are in screen coordinates unless named "panel".

#include <QPointF>
#include <QRectF>
#include <optional>

namespace velmor::IslandPointerRules {

constexpr double kFastInterval = 1.0 / 60.0;
constexpr double kSlowInterval = 0.05;

// The island rectangle grown by 6 on every side on a notched screen or while expanded.
QRectF hitRect(const QRectF& island, bool hasNotch, bool expanded);

// The poll interval after a poll: 1/60 s, 0.05 s, or 0 for "stop".
double pollInterval(const QPointF& mouse, const QRectF& panelFrame, const QRectF& islandInScreen,
                    bool expanded, bool machineAtHome);

// Whether the pointer's moves can change what the next poll finds: the pointer is within a band
// of kMovesBand around the hit rectangle (`hitInScreen`, see hitRect). All a poll reads there is
// whether the pointer is in that rectangle, so farther away, where the desktop reports moves, the
// island waits for the pointer to reach the band or its window instead of following every move;
// the first move beyond the band is still reported, which is how the pointer is seen to leave.
constexpr double kMovesBand = 24;
bool movesMatter(const QPointF& mouse, const QRectF& hitInScreen);

// Where a click on the compact island leads, before any page is chosen.
enum class GlanceTarget { None, Decisions, Needs, Sessions };

struct GlanceInput {
    QPointF pointInPanel;  // y-down, panel coordinates
    double panelWidth = 880;
    double panelHeight = 620;
    double islandWidth = 0;
    double islandHeight = 0;
    bool compact = false;
    bool storeHasSummary = false;
    int storeNeeds = 0;
    int boardNeeds = 0;
    bool hasRingDecision = false;
};

GlanceTarget glanceHit(const GlanceInput& in);

}  // namespace velmor::IslandPointerRules
