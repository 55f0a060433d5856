#pragma once
// Owns the island panel and gives the island's controller its window: showing, hiding and focus,
// the pointer and the poll timer, the screens (choice, measuring, moving, hot-plug), the local
// event monitor for presses, releases, moves and keys, and the desktop's pointer monitor and sleep
// watch. Created once at start-up (see IslandStartup.h). Main thread only.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

#include "Velmor/island/IslandContext.h"
#include "Velmor/island/IslandController.h"
#include "Velmor/island/IslandDisplayChoice.h"
#include "Velmor/island/IslandPanel.h"
#include "Velmor/island/IslandScreenGeometry.h"
#include "Velmor/island/IslandWindowPort.h"
#include "platform/crossings/PointerCrossings.h"
#include "platform/pointer/PointerMonitor.h"
#include "platform/sleep/SleepWatch.h"

class QScreen;

namespace velmor {

class IslandHoverSpots;
class IslandPrewarm;

// What the island hears from the desktop: pointer moves and presses in other programs, sleep,
// wake and lock, and the pointer's crossings of the panel's widgets while a page shows. Any may be
// missing; the island then learns less, or the page's window takes every move.
struct IslandDesktop {
    std::unique_ptr<PointerMonitor> pointer;
    std::unique_ptr<SleepWatch> sleep;
    std::unique_ptr<PointerCrossings> crossings;
};

class IslandWindowController final : public QObject, public IslandWindowPort {
    Q_OBJECT
public:
    IslandWindowController(const IslandContext& context, IslandDesktop desktop,
                           IslandPanel::Deps factories = {}, std::function<void(const std::string&)> log = {},
                           QObject* parent = nullptr);
    ~IslandWindowController() override;

    IslandController& controller() { return *m_controller; }
    IslandPanel* panel() const { return m_panel; }
    IslandPrewarm& prewarm() { return *m_prewarm; }
    IslandHoverSpots& hoverSpots() { return *m_hoverSpots; }

    // Screen helpers other parts of the application use to find the island.
    QScreen* islandScreen() const;
    QScreen* targetScreen(const IslandDisplayChoice& choice) const;
    static QString displayId(const QScreen* screen);
    static QString displayIdOf(const QString& manufacturer, const QString& model, const QString& serial,
                               const QString& name);
    // The rule behind targetScreen over a given screen list; none only when the list is empty.
    static QScreen* pickScreen(const IslandDisplayChoice& choice, const QList<QScreen*>& screens,
                               QScreen* primary, QPoint pointer);
    static IslandScreenGeometry screenGeometry(const QScreen* screen);
    // Moves the island to `screen`, re-measuring it even when it is the current one.
    void relocate(QScreen* screen);

    // IslandWindowPort.
    bool hasWindow() const override;
    QPointF cursorPos() const override;
    QRectF panelFrame() const override;
    bool ignoresMouse() const override { return m_ignoresMouse; }
    void setIgnoresMouse(bool ignore) override;
    void orderOut() override;
    void orderFront() override;
    void makeKey() override;
    void resignKey() override;
    bool isKey() const override;
    bool offerCancel() override { return false; }
    void startPollTimer(double interval, bool movesMatter) override;
    void stopPollTimer() override;
    void followMouse(const QPointF& pointer) override;
    // Whether the poll's timer runs (only where the desktop reports no moves).
    bool pollTimerRunning() const { return m_pollTimer.isActive(); }

signals:
    // After every move to a screen or re-measure.
    void islandScreenChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void screensChanged();
    void listenToDesktop();
    // Which moves the desktop's pointer monitor reports, from the poll's state and the display choice.
    void watchMoves();
    bool followsMoves() const;

    IslandContext m_context;
    std::unique_ptr<IslandPrewarm> m_prewarm;
    IslandPanel* m_panel = nullptr;
    std::unique_ptr<IslandController> m_controller;
    IslandDesktop m_desktop;
    std::unique_ptr<IslandHoverSpots> m_hoverSpots;
    QTimer m_pollTimer;
    double m_pollEvery = 0;
    bool m_movesMatter = false;
    bool m_pointerInPanel = false;
    QPointer<QScreen> m_currentScreen;
    bool m_ignoresMouse = true;
    bool m_noScreen = false;
    bool m_wantShown = true;
    bool m_asleep = false;
    bool m_locked = false;
};

}  // namespace velmor
