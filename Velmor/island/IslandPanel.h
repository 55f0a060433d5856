#pragma once
// The island's one window: a fixed 880 x 620 frameless, always-on-top tool window hung from the
// top centre of its screen. What the user sees is the black outline inside it, whose size and
// bottom corners animate between the modes and views; everything outside the outline is
// transparent and, through the window's shape, lets the pointer through. The three expanded views
// are built once and then only shown or hidden.

#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "Velmor/island/IslandContext.h"
#include "Velmor/island/IslandMode.h"
#include "Velmor/island/IslandMotion.h"
#include "Velmor/island/IslandMotionTrack.h"
#include "Velmor/island/IslandView.h"
#include "Velmor/island/IslandViewMotion.h"

class QPainter;
class QPainterPath;

namespace velmor {

class CountdownBar;
class IslandCardView;
class IslandCharacter;
class IslandCompactCount;
class IslandHeader;
class IslandHomeView;
class IslandPrewarm;

class IslandPanel : public QWidget {
    Q_OBJECT
public:
    struct Deps {
        // The page sheet's view; none: an empty page.
        std::function<QWidget*(QWidget*)> pageView;
        // The character at the rim; none: the static drop.
        std::function<IslandCharacter*(QWidget*)> character;
    };

    IslandPanel(const IslandContext& context, IslandPrewarm& prewarm, Deps factories = {},
                QWidget* parent = nullptr);

    // The island rectangle now on screen (animated), in panel coordinates.
    QRectF visibleIsland() const;
    // The bottom corners' radius now drawn (already cut to half the height).
    double visibleRadius() const;
    // Where the outline is heading.
    QRectF targetIsland() const;
    bool animating() const { return m_frameTimer.isActive(); }
    // The expanded content is still fading or stepping.
    bool fading() const;

    IslandHeader* header() const { return m_header; }
    IslandHomeView* homeView() const { return m_home; }
    IslandCardView* cardView() const { return m_card; }
    QWidget* pageView() const { return m_page; }
    CountdownBar* countdown() const { return m_countdown; }
    IslandCharacter* character() const { return m_character; }
    IslandCompactCount* compactCount() const { return m_count; }
    QWidget* root(IslandView view) const;

    // Keyboard and pointer events on the panel, handed to the controller.
    std::function<bool(int key, int modifiers)> onKey;
    std::function<void()> onEnter;
    std::function<void()> onLeave;

    // Re-reads the island's size without animation (first showing, a new screen).
    void reshapeNow();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void modeChanged(IslandMode from, IslandMode to);
    void viewChanged(IslandView from, IslandView to, bool animated);
    void cardHeightChanged();
    void reshape(IslandOutlineMotion motion);
    void frame();
    void layoutChildren();
    void buildRoots();
    bool reduceMotion() const;
    void applyMotion(double now);
    void keepFrames(double now);
    void paintNoticeGlow(QPainter& p, const QPainterPath& outline);

    IslandContext m_context;
    IslandPrewarm& m_prewarm;
    Deps m_factories;
    IslandOutlineAnimator m_outline;
    IslandViewMotion m_motion;
    IslandMotionTrack m_dropOpacity{1};
    QTimer m_frameTimer;
    IslandHeader* m_header = nullptr;
    IslandHomeView* m_home = nullptr;
    IslandCardView* m_card = nullptr;
    QWidget* m_page = nullptr;
    CountdownBar* m_countdown = nullptr;
    IslandCharacter* m_character = nullptr;
    IslandCompactCount* m_count = nullptr;
    bool m_buildingRoots = false;
};

}  // namespace velmor
