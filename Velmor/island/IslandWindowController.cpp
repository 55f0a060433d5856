#include "Velmor/island/IslandWindowController.h"
#include "platform/screens/Screens.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include "Velmor/island/IslandCollapse.h"
#include "Velmor/island/IslandDisplayResolver.h"
#include "Velmor/island/IslandGeometry.h"
#include "Velmor/island/IslandHeader.h"
#include "Velmor/island/IslandHoverSpots.h"
#include "Velmor/island/IslandMode.h"
#include "Velmor/island/IslandPrewarm.h"
#include "Velmor/island/IslandView.h"
#include "Velmor/island/VelmorIsland.h"

namespace velmor {

namespace {
constexpr double kPrewarmDelay = 3.0;
// How often a pointer moving far from the island is looked at to follow it to another screen.
constexpr double kFollowEvery = 0.25;
}  // namespace

IslandWindowController::IslandWindowController(const IslandContext& context, IslandDesktop desktop,
                                               IslandPanel::Deps factories,
                                               std::function<void(const std::string&)> log, QObject* parent)
    : QObject(parent),
      m_context(context),
      m_prewarm(std::make_unique<IslandPrewarm>(context.clock)),
      m_desktop(std::move(desktop)) {
    m_panel = new IslandPanel(context, *m_prewarm, std::move(factories));
    m_controller = std::make_unique<IslandController>(context.island, context.board, context.neighbours,
                                                      context.clock, *this, std::move(log));
    m_hoverSpots = std::make_unique<IslandHoverSpots>(*m_panel, m_desktop.crossings.get());
    // A shown page is read, scrolled and clicked: only the crossings of what reacts to the pointer
    // are drawn, so the window needs no moves in between.
    // The watched window hears none of its own crossings, so where the pointer is is not known
    // when the watch ends: taken as outside, its moves over the panel start a poll (eventFilter).
    const auto watchCrossings = [this] {
        const bool watch =
            m_context.island.mode() == IslandMode::Expanded && m_context.island.view() == IslandView::Page;
        if (!watch && m_hoverSpots->watching()) {
            m_hoverSpots->setWatching(false);
            m_pointerInPanel = false;
            watchMoves();
            return;
        }
        m_hoverSpots->setWatching(watch);
    };
    connect(&context.island, &VelmorIsland::modeChanged, this, watchCrossings);
    connect(&context.island, &VelmorIsland::viewChanged, this, watchCrossings);
    watchCrossings();
    m_pollTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_pollTimer, &QTimer::timeout, m_controller.get(), &IslandController::pollFrame);

    m_panel->onKey = [this](int key, int modifiers) { return m_controller->handleKey(key, modifiers); };
    // The panel's shape is the island: crossing it is the pointer reaching or leaving the island.
    // Over the panel its own events carry the pointer, so the desktop's moves are not needed there.
    m_panel->onEnter = [this] {
        m_pointerInPanel = true;
        m_controller->pointerCrossed();
        watchMoves();
    };
    m_panel->onLeave = [this] {
        m_pointerInPanel = false;
        m_controller->pointerCrossed();
        watchMoves();
    };
    // The header's close button, the sheet's keys and the document bar ask the island to fold.
    connect(&IslandCollapse::center(), &IslandCollapse::posted, m_controller.get(),
            [this] { m_controller->collapse(true); });

    // Place on the target screen of the stored choice, measured, then show.
    m_currentScreen = targetScreen(context.island.islandDisplay());
    m_noScreen = m_currentScreen.isNull();
    if (m_currentScreen) {
        relocate(m_currentScreen);
    }
    if (m_prewarm->stage() == 0) {
        m_prewarm->start(kPrewarmDelay);
    }
    if (!m_noScreen) {
        m_panel->show();
    }
    qApp->installEventFilter(this);
    listenToDesktop();
    m_controller->start();

    connect(&context.island, &VelmorIsland::islandDisplayChanged, this, [this] {
        relocate(targetScreen(m_context.island.islandDisplay()));
        watchMoves();
    });
    connect(qApp, &QGuiApplication::screenAdded, this, &IslandWindowController::screensChanged);
    connect(qApp, &QGuiApplication::screenRemoved, this, &IslandWindowController::screensChanged);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &IslandWindowController::screensChanged);
    for (QScreen* screen : QGuiApplication::screens()) {
        connect(screen, &QScreen::geometryChanged, this, &IslandWindowController::screensChanged);
        connect(screen, &QScreen::availableGeometryChanged, this, &IslandWindowController::screensChanged);
    }
}

IslandWindowController::~IslandWindowController() {
    qApp->removeEventFilter(this);
    if (m_desktop.pointer) m_desktop.pointer->setHandlers({});
    if (m_desktop.sleep) m_desktop.sleep->setHandler({});
    m_pollTimer.stop();
    m_controller.reset();
    // The spots watch the panel's widgets and window: they let go before the panel goes.
    m_hoverSpots.reset();
    delete m_panel;
}

// --- Screens ------------------------------------------------------------------------------------

QString IslandWindowController::displayId(const QScreen* screen) {
    if (!screen) {
        return {};
    }
    return displayIdOf(screen->manufacturer(), screen->model(), screen->serialNumber(), screen->name());
}

QString IslandWindowController::displayIdOf(const QString& manufacturer, const QString& model,
                                            const QString& serial, const QString& name) {
    // The id the screen menu stores (platform/screens), so a chosen screen is found again.
    return QString::fromStdString(velmor::displayIdOf(manufacturer.toStdString(), model.toStdString(),
                                                      serial.toStdString(), name.toStdString()));
}

IslandScreenGeometry IslandWindowController::screenGeometry(const QScreen* screen) {
    IslandScreenGeometry::Measures m;
    if (screen) {
        m.screenWidth = screen->geometry().width();
        m.menuBarHeight = screen->availableGeometry().top() - screen->geometry().top();
    }
    // Linux screens have no notch: the top inset is 0 and only the menu-bar branch runs.
    return IslandScreenGeometry::measure(m);
}

QScreen* IslandWindowController::targetScreen(const IslandDisplayChoice& choice) const {
    return pickScreen(choice, QGuiApplication::screens(), QGuiApplication::primaryScreen(), QCursor::pos());
}

QScreen* IslandWindowController::pickScreen(const IslandDisplayChoice& choice, const QList<QScreen*>& screens,
                                            QScreen* primary, QPoint pointer) {
    if (screens.isEmpty()) {
        return nullptr;
    }
    std::vector<IslandDisplayCandidate> candidates;
    for (QScreen* screen : screens) {
        const QString id = displayId(screen);
        candidates.push_back({id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString()),
                              false, screen->geometry().contains(pointer)});
    }
    if (auto index = IslandDisplayResolver::index(choice, candidates)) {
        return screens.at(static_cast<int>(*index));
    }
    return primary && screens.contains(primary) ? primary : screens.first();
}

QScreen* IslandWindowController::islandScreen() const {
    if (m_currentScreen && QGuiApplication::screens().contains(m_currentScreen.data())) {
        return m_currentScreen;
    }
    return targetScreen(IslandDisplayChoice{});
}

void IslandWindowController::relocate(QScreen* screen) {
    if (!screen || !m_panel) {
        return;
    }
    const IslandScreenGeometry g = screenGeometry(screen);
    m_context.island.setNotch(g.hasNotch, g.width, g.height);
    m_currentScreen = screen;
    const QRect frame = IslandGeometry::panelRect(screen->geometry(), screen->availableGeometry());
    m_context.island.setPanelSize(QSizeF(frame.size()));
    m_panel->move(frame.topLeft());
    m_panel->reshapeNow();
    emit islandScreenChanged();
    m_context.island.announce();
}

// Qt reports no screen at all for a moment during hot-plug: the panel hides until one comes back.
void IslandWindowController::screensChanged() {
    for (QScreen* screen : QGuiApplication::screens()) {
        disconnect(screen, nullptr, this, nullptr);
        connect(screen, &QScreen::geometryChanged, this, &IslandWindowController::screensChanged);
        connect(screen, &QScreen::availableGeometryChanged, this, &IslandWindowController::screensChanged);
    }
    QScreen* target = targetScreen(m_context.island.islandDisplay());
    if (!target) {
        m_noScreen = true;
        m_panel->hide();
        return;
    }
    const bool wasGone = m_noScreen;
    m_noScreen = false;
    relocate(target);
    watchMoves();
    if (wasGone && m_wantShown) {
        m_panel->show();
    }
}

void IslandWindowController::followMouse(const QPointF& pointer) {
    const QPoint p = pointer.toPoint();
    if (m_currentScreen && m_currentScreen->geometry().contains(p)) {
        return;
    }
    QScreen* under = QGuiApplication::screenAt(p);
    if (!under || under == m_currentScreen) {
        return;
    }
    relocate(under);
}

// --- Window -------------------------------------------------------------------------------------

bool IslandWindowController::hasWindow() const {
    return m_panel != nullptr && !m_noScreen;
}

// From the desktop's monitor where there is one: a move that carried its place costs no round trip,
// and a query of its own wakes no other thread.
QPointF IslandWindowController::cursorPos() const {
    if (followsMoves()) {
        if (const std::optional<QPoint> at = m_desktop.pointer->pointer()) return *at;
    }
    return QCursor::pos();
}

QRectF IslandWindowController::panelFrame() const {
    return m_panel ? QRectF(m_panel->geometry()) : QRectF();
}

// The panel's shape already lets the pointer through outside the island; the flag is kept so the
// poll changes nothing when it agrees.
void IslandWindowController::setIgnoresMouse(bool ignore) {
    m_ignoresMouse = ignore;
}

void IslandWindowController::orderOut() {
    m_wantShown = false;
    m_panel->hide();
}

void IslandWindowController::orderFront() {
    m_wantShown = true;
    if (!m_noScreen) {
        m_panel->show();
        // Not over an open menu (the island's own, the drop's, the tray's): it would hide the items.
        if (!QApplication::activePopupWidget()) m_panel->raise();
    }
}

void IslandWindowController::makeKey() {
    m_panel->raise();
    m_panel->activateWindow();
    if (QWindow* window = m_panel->windowHandle()) {
        window->requestActivate();
    }
}

void IslandWindowController::resignKey() {
    if (m_panel->isActiveWindow()) {
        if (QWidget* focus = m_panel->focusWidget()) {
            focus->clearFocus();
        }
    }
}

bool IslandWindowController::isKey() const {
    return m_panel->isActiveWindow();
}

bool IslandWindowController::followsMoves() const {
    return m_desktop.pointer && m_desktop.pointer->active();
}

// Where the desktop reports moves, the poll runs on them and the pointer at rest wakes nothing;
// elsewhere a timer polls (see watchMoves).
void IslandWindowController::startPollTimer(double interval, bool movesMatter) {
    m_pollEvery = interval;
    m_movesMatter = movesMatter;
    watchMoves();
}

void IslandWindowController::stopPollTimer() {
    m_pollTimer.stop();
    m_pollEvery = 0;
    m_movesMatter = false;
    watchMoves();
}

void IslandWindowController::watchMoves() {
    const bool near = m_movesMatter && m_pollEvery > 0 && !m_pointerInPanel;
    // Following the pointer to another screen needs its moves anywhere, at a calmer pace.
    const bool follow = m_context.island.islandDisplay().kind == IslandDisplayChoice::Kind::FollowMouse &&
                        QGuiApplication::screens().size() > 1;
    if (!followsMoves()) {
        // Without the desktop's moves the timer polls only where a poll can find something new: near
        // the island and off its window, whose own events carry the pointer and say when it comes.
        const int ms = std::max(1, static_cast<int>(m_pollEvery * 1000.0 + 0.5));
        if (m_pollEvery > 0 && (near || follow)) {
            if (!m_pollTimer.isActive() || m_pollTimer.interval() != ms) m_pollTimer.start(ms);
        } else {
            m_pollTimer.stop();
        }
        return;
    }
    m_pollTimer.stop();
    if (near) {
        m_desktop.pointer->watchMoves(true, m_pollEvery);
        return;
    }
    m_desktop.pointer->watchMoves(follow, kFollowEvery);
}

// --- Monitors -----------------------------------------------------------------------------------

bool IslandWindowController::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove:
            if (m_pointerInPanel && watched == m_panel->windowHandle()) {
                m_controller->pointerMovedTo(static_cast<QMouseEvent*>(event)->globalPosition());
            } else {
                m_controller->mouseMoved();
            }
            break;
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && watched->isWidgetType() &&
                static_cast<QWidget*>(watched)->window() == m_panel) {
                m_controller->islandPress();
            }
            break;
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && watched->isWidgetType() &&
                static_cast<QWidget*>(watched)->window() == m_panel) {
                return m_controller->islandRelease(m_panel->mapFromGlobal(mouse->globalPosition()));
            }
            break;
        }
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

// Clicks in other programs fold the open island; a click in one of Velmor's own windows (the tray
// menu, a dialog) is not one of them, while the panel's own clicks keep their rule. The moves that
// are watched (see watchMoves) poll. The polling stays off while the computer sleeps or the screen
// is locked.
void IslandWindowController::listenToDesktop() {
    if (m_desktop.pointer) {
        m_desktop.pointer->setHandlers({.moved =
                                            [this] {
                                                if (m_controller->polling()) {
                                                    m_controller->pollFrame();
                                                } else {
                                                    m_controller->mouseMoved();
                                                }
                                            },
                                        .pressed =
                                            [this](QWindow* own) {
                                                if (!own || own == m_panel->windowHandle()) {
                                                    // Far moves are not followed: where the click landed is
                                                    // read now.
                                                    if (m_controller->polling() &&
                                                        !m_controller->movesMatter()) {
                                                        m_controller->pollFrame();
                                                    }
                                                    m_controller->outsideClick();
                                                }
                                            }});
        watchMoves();
    }
    if (m_desktop.sleep) {
        m_desktop.sleep->setHandler([this](SleepWatch::Event event) {
            switch (event) {
                case SleepWatch::Event::Sleep:
                    m_asleep = true;
                    break;
                case SleepWatch::Event::Wake:
                    m_asleep = false;
                    break;
                case SleepWatch::Event::Lock:
                    m_locked = true;
                    break;
                case SleepWatch::Event::Unlock:
                    m_locked = false;
                    break;
            }
            if (m_asleep || m_locked) {
                m_controller->screensOff();
            } else {
                m_controller->screensOn();
            }
        });
    }
}

}  // namespace velmor
