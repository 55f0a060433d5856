/*
 * Shows the character in a small panel floating over the desktop, with a bubble panel beside it
 * while there is a card to show. refresh() decides from the settings, the screens and the clock
 * whether the panel shows; avoidIsland() and placeBubble() then set where the two windows stand.
 * Flags kept here and the answers of the callbacks make up the look: changed() runs applyLook(),
 * which hands the result to the drop. Pointer reads take a shorter way, straight to the drop as a
 * gaze. start() hooks up the screens and does the first refresh(); the panels are made when first
 * needed.
 */
#include "Velmor/characterview/VelmorFloating.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "Velmor/characterview/FloatingContent.h"
#include "Velmor/characterview/FloatingPanel.h"
#include "Velmor/characterview/VelmorDropView.h"
#include "Velmor/characterview/VelmorFloatingBubbleView.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"
#include "platform/panelhints/PanelHints.h"
#include "platform/pointer/PointerMonitor.h"
#include "platform/screens/Screens.h"

namespace velmor {

namespace R = VelmorFloatingRules;

namespace {

// The amber dot of a held reminder.
class ReminderDot : public QWidget {
public:
    explicit ReminderDot(QWidget* parent) : QWidget(parent) {
        setObjectName("floatingReminderDot");
        setAccessibleName(QObject::tr("A reminder is waiting"));
        // A press on the dot goes to the content beneath it, so the dot leaves no dead spot on the
        // character.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const int side = static_cast<int>(VelmorFloatingView::kDotSide);
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(VelmorInk::amber());
        p.drawEllipse(QRectF(rect()));
    }
};

// Qt's y grows downward, while the placement rules work with y growing upward. Rectangles pass
// through here on their way into the rules and through down() on the way back; mixing the two
// forms would mirror a place vertically.
VelmorRect up(const QRectF& r) {
    return R::upFromDown(r.x(), r.y(), r.width(), r.height());
}
QRectF down(const VelmorRect& r) {
    const VelmorRect d = R::downFromUp(r);
    return {d.x, d.y, d.w, d.h};
}

// The screen's display id (displayIdOf); a screen that reports nothing at all (a headless or virtual one) is
// told by where it stands, so a spot dragged onto it can still be kept.
std::string displayId(const QScreen* s) {
    std::string id = displayIdOf(s->manufacturer().toStdString(), s->model().toStdString(),
                                 s->serialNumber().toStdString(), s->name().toStdString());
    if (id.empty()) {
        const QRect g = s->geometry();
        // A screen standing at 1920,0 becomes "screen at 1920,0". Such an id follows the position,
        // so a spot kept under it is found again only while the screen stands there.
        id = "screen at " + std::to_string(g.x()) + "," + std::to_string(g.y());
    }
    return id;
}

}  // namespace

// The settings pointer is dereferenced here without a test, so it must be set. The callbacks, the
// hints and the pointer monitor may be missing: each use tests them first.
VelmorFloating::VelmorFloating(Deps deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)), m_settings(*m_deps.settings), m_size(m_settings.size()) {
    // The callbacks handed out here hold a QPointer, so a call that comes after this object is
    // gone does nothing.
    m_settings.refresh = [self = QPointer<VelmorFloating>(this)] {
        if (self) self->refresh();
    };
    // Without a compositing manager the windows take the shape of what they draw; a manager
    // coming or going switches that on the spot.
    if (m_deps.hints) {
        // A window not made yet is skipped here; makePanel() and placeBubble() ask for the
        // compositing state themselves when they build theirs.
        m_deps.hints->watchCompositing([self = QPointer<VelmorFloating>(this)](bool compositing) {
            if (!self) return;
            if (self->m_panel) self->m_panel->setShaped(!compositing);
            if (self->m_drop) self->m_drop->setFlat(!compositing);
            if (self->m_bubble) self->m_bubble->setShaped(!compositing);
        });
    }
    m_settings.resize = [self = QPointer<VelmorFloating>(this)] {
        if (self) self->resize();
    };
    // Coarse timers let the system join these wake-ups with others; a read a little early or late
    // does no harm.
    m_poll.setInterval(static_cast<int>(kPollSeconds * 1000));
    m_poll.setTimerType(Qt::CoarseTimer);
    connect(&m_poll, &QTimer::timeout, this, &VelmorFloating::pollPointer);
    // Used only with the pointer monitor, which reports moves: this one shot reads a pointer that
    // is at rest when the panel appears, and so would not be reported.
    m_firstRead.setSingleShot(true);
    m_firstRead.setInterval(static_cast<int>(kPollSeconds * 1000));
    m_firstRead.setTimerType(Qt::CoarseTimer);
    connect(&m_firstRead, &QTimer::timeout, this, &VelmorFloating::pollPointer);
    if (m_deps.pointerMoves && m_deps.pointerMoves->active()) {
        QPointer<VelmorFloating> self(this);
        // The monitor reports at most once a poll interval, the moves in between as one: each report
        // is one read, as one tick of the poll, and nothing is armed while the pointer rests.
        m_deps.pointerMoves->setHandlers({.moved =
                                              [self] {
                                                  if (!self || !self->m_following) return;
                                                  // A move that comes before the first read takes its
                                                  // place, so the pointer is not read twice in a row.
                                                  self->m_firstRead.stop();
                                                  self->pollPointer();
                                              },
                                          .pressed = {}});
        // Moves are watched only while the drop follows them.
        m_deps.pointerMoves->watchMoves(false);
    }
    for (QTimer* t : {&m_pointerWork, &m_reactWork, &m_settleWork, &m_hideWork}) t->setSingleShot(true);
    // Restarted by each counted change of the gaze, so it runs out kPointerHold after the last
    // one.
    m_pointerWork.setInterval(static_cast<int>(kPointerHold * 1000));
    connect(&m_pointerWork, &QTimer::timeout, this, [this] {
        if (!m_pointerRecent) return;
        m_pointerRecent = false;
        emit changed();
    });
    // A reaction passes into settling: m_reacting is cleared first, then settle30() starts the
    // kSettleHold period.
    m_reactWork.setInterval(static_cast<int>(kReactHold * 1000));
    connect(&m_reactWork, &QTimer::timeout, this, [this] {
        m_reacting = false;
        emit changed();
        settle30();
    });
    m_settleWork.setInterval(static_cast<int>(kSettleHold * 1000));
    connect(&m_settleWork, &QTimer::timeout, this, [this] {
        if (!m_settling) return;
        m_settling = false;
        emit changed();
    });
    // The timer only asks for a new look at the clock; refresh() reads the stored time again and
    // decides whether the panel comes back.
    connect(&m_hideWork, &QTimer::timeout, this, &VelmorFloating::refresh);
    // Connected in the constructor, ahead of outside listeners. Qt calls slots in the order of
    // connection, so the drop has its new look before the others hear of the change.
    connect(this, &VelmorFloating::changed, this, &VelmorFloating::applyLook);
}

// Collects the inputs afresh on each call and changes nothing. A missing yes-or-no callback counts
// as no; a missing mood, form, count or failure callback leaves the default of Inputs.
VelmorFloatingView::Look VelmorFloating::look() const {
    VelmorFloatingView::Inputs in;
    in.size = m_size;
    in.reacting = m_reacting;
    in.dragging = m_dragging;
    in.settling = m_settling;
    in.visible = m_visible;
    in.hiddenForIsland = m_hiddenForIsland;
    in.gaze = m_gaze;
    in.showing = m_deps.stageShowing && m_deps.stageShowing();
    if (m_deps.mood) in.stageMood = m_deps.mood();
    if (m_deps.form) in.stageForm = m_deps.form();
    in.bubbleUp = m_deps.bubbleUp && m_deps.bubbleUp();
    in.held = m_deps.reminderHeld && m_deps.reminderHeld();
    if (m_deps.needsCount) in.needsCount = m_deps.needsCount();
    if (m_deps.finishedFailed) in.finishedFailed = m_deps.finishedFailed();
    in.working = m_deps.working && m_deps.working();
    in.reduceMotion = m_deps.reduceMotion && m_deps.reduceMotion();
    return VelmorFloatingView::look(in);
}

// May be called at any time: before the panel is made there is no drop and it returns. makePanel()
// calls it once the drop and the dot exist, which brings in whatever changed before.
void VelmorFloating::applyLook() {
    if (!m_drop) return;
    const VelmorFloatingView::Look l = look();
    m_drop->setMood(l.mood);
    m_drop->setForm(l.form);
    m_drop->setSize(l.size);
    m_drop->setFps(l.fps);
    m_drop->setGaze(l.gaze);
    m_drop->setMoving(l.moving);
    // The content fills the panel without margins, so the panel's centre is also the centre in the
    // dot's own parent.
    if (m_dot) {
        // Up and to the right of the drop's centre.
        const QPointF c = QRectF(m_panel->rect()).center();
        // move() places the top left corner, so half the dot's side is taken off to put its centre
        // on the offset point. Subtracting from y goes up.
        const double half = VelmorFloatingView::kDotSide / 2;
        m_dot->move(static_cast<int>(std::lround(c.x() + VelmorFloatingView::kDotOffset * l.size - half)),
                    static_cast<int>(std::lround(c.y() - VelmorFloatingView::kDotOffset * l.size - half)));
        m_dot->setVisible(l.dot);
        if (l.dot) m_dot->raise();
    }
}

// The handlers go first, so the monitor no longer holds callbacks into this object. The two panels
// are top-level windows without a parent and must be deleted by hand; the content, the drop and
// the dot go with the panel as its children.
VelmorFloating::~VelmorFloating() {
    if (m_deps.pointerMoves) m_deps.pointerMoves->setHandlers({});
    delete m_bubble;
    delete m_panel;
}

// Wall-clock seconds since the epoch, with fractions. The hidden-until time is stored on this same
// scale, so a replacement clock must use it too.
double VelmorFloating::now() const {
    return m_deps.wallNow ? m_deps.wallNow() : QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

void VelmorFloating::log(const std::string& line) const {
    if (m_deps.log) m_deps.log("Velmor floating: " + line);
}

// A second call does nothing; without the guard each screen signal would be connected twice.
void VelmorFloating::start() {
    if (m_started) return;
    m_started = true;
    auto* app = qGuiApp;
    connect(app, &QGuiApplication::screenAdded, this, &VelmorFloating::screensChanged);
    connect(app, &QGuiApplication::screenRemoved, this, [this] {
        // The removed screen is still listed during the signal.
        QTimer::singleShot(0, this, &VelmorFloating::screensChanged);
    });
    auto watch = [this](QScreen* s) {
        connect(s, &QScreen::availableGeometryChanged, this, &VelmorFloating::screensChanged);
        connect(s, &QScreen::geometryChanged, this, &VelmorFloating::screensChanged);
    };
    // Screens present now are watched here, later ones through screenAdded below.
    for (QScreen* s : QGuiApplication::screens()) watch(s);
    connect(app, &QGuiApplication::screenAdded, this, watch);
    // A switch of the active window may bring a full-screen window to the front, or take it away.
    if (m_deps.hints) {
        QPointer<VelmorFloating> self(this);
        m_deps.hints->watchActiveWindow([self] {
            if (self) self->refresh();
        });
    }
    refresh();
}

void VelmorFloating::screensChanged() {
    if (QGuiApplication::screens().isEmpty()) {
        refresh();
        return;
    }
    // refresh() calls place() only when the panel goes from hidden to shown, so a panel already
    // showing has to be moved here to where its spot lies on the changed screens.
    if (m_panel) {
        place();
        avoidIsland();
        placeBubble();
    }
    refresh();
}

// Tells the screen in three steps: the one holding the centre of a visible panel, else the one the
// settings name, else the first. Null only when there is no screen.
QScreen* VelmorFloating::panelScreen() const {
    const auto screens = QGuiApplication::screens();
    if (m_panel && m_panel->isVisible()) {
        const QPoint c = m_panel->geometry().center();
        for (QScreen* s : screens) {
            if (s->geometry().contains(c)) return s;
        }
    }
    if (const auto id = m_settings.screen()) {
        for (QScreen* s : screens) {
            if (displayId(s) == *id) return s;
        }
    }
    return screens.isEmpty() ? nullptr : screens.front();
}

std::vector<R::Screen> VelmorFloating::screenList() const {
    std::vector<R::Screen> out;
    for (QScreen* s : QGuiApplication::screens()) {
        const std::string id = displayId(s);
        if (id.empty()) continue;
        // The order matters: first the area free of docks and bars, in which settle() keeps the
        // panel, then the whole screen, from whose corner it measures saved spots.
        out.push_back({id, up(s->availableGeometry()), up(s->geometry())});
    }
    return out;
}

// The place the panel has when nothing is in its way. A saved spot counts only if the settings
// know both the screen and a spot on it; otherwise the rules choose without one. With no result,
// the callers leave the panel where it is.
std::optional<R::Placed> VelmorFloating::home(double side) const {
    std::optional<R::Saved> saved;
    if (const auto id = m_settings.screen()) {
        if (const auto spot = m_settings.spot(*id)) saved = R::Saved{*id, *spot};
    }
    return R::place(side, saved, screenList());
}

// Safe to call again at any time: the log line, changed() and bubbleLost happen only when
// m_visible flips. m_visible says that the panel is wanted, not that its window is up, since a
// panel waiting for the island to close is hidden while m_visible stays true.
void VelmorFloating::refresh() {
    const bool anyScreen = !QGuiApplication::screens().isEmpty();
    QScreen* screen = panelScreen();
    // Without a screen or without the callback, full-screen windows do not count against showing.
    const bool screenOK = !screen || !(m_deps.fullScreenIn && m_deps.fullScreenIn(screen));
    const auto until = m_settings.hiddenUntil();
    // With every screen gone the panels wait for one to come back.
    const bool shows = anyScreen && screenOK && m_settings.on() && !(until && *until > now());
    scheduleReturn();
    if (shows) {
        if (!m_panel) makePanel();
        // Placed before it is ordered front, so the panel does not appear first at an old position
        // and then jump.
        if (!m_visible) place();
        if (!m_hiddenForIsland) orderFront(m_panel);
        startPolling();
    } else {
        stopPolling();
        // Hidden at once along with the panel; the fade of hideBubble() would leave the bubble
        // standing alone for a moment.
        if (m_bubble) m_bubble->hide();
        if (m_panel) m_panel->hide();
    }
    if (m_visible != shows) {
        m_visible = shows;
        log(shows ? "shown" : "hidden");
        emit changed();
        if (!shows) {
            if (m_deps.bubbleLost) m_deps.bubbleLost();
        } else {
            // Needs m_visible already set, as avoidIsland() returns at once for a panel that is
            // not wanted.
            avoidIsland();
        }
    } else if (shows) {
        avoidIsland();
    }
    placeBubble();
}

// Arms one shot for the end of a timed hiding. The old shot is stopped first, so a cleared or
// changed time leaves none behind.
void VelmorFloating::scheduleReturn() {
    m_hideWork.stop();
    const auto until = m_settings.hiddenUntil();
    if (!until) return;
    const double left = *until - now();
    // Armed for its moment, nothing polls: a far time (or a clock set back) looks again after a day,
    // and every refresh (an application switch, a screen change) counts the time left afresh, so a
    // time that passed while the computer slept is seen at the next switch.
    if (left <= 0) return;
    // The half second puts the shot past the moment instead of just before it: 90 s left arms
    // 90,500 ms. With 200,000 s left the cap gives 86,400,500 ms, well inside an int. A shot that
    // comes early does no harm, as refresh() arms the rest.
    m_hideWork.setInterval(static_cast<int>(std::ceil((std::min(left, 86'400.0) + 0.5) * 1000)));
    m_hideWork.start();
}

// Builds the window from the outside in: panel, content, drop, dot. applyLook() needs the last
// two, and the calls on the window handle need the native window, so both come late.
void VelmorFloating::makePanel() {
    const int side = static_cast<int>(std::lround(this->side()));
    m_panel = new FloatingPanel();
    m_panel->setObjectName("floatingCharacterPanel");
    m_panel->resize(side, side);
    m_content = new FloatingContent(this, m_panel);
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
    VelmorDropView::Spec spec;
    spec.mood = m_deps.mood ? m_deps.mood() : VelmorMood::Liquid;
    spec.form = m_deps.form ? m_deps.form() : VelmorForm::Rest;
    // The same two sizes as in placeBubble(), which measures the bubble's distance from them;
    // change them together.
    spec.size = m_size == VelmorFloatingSize::Small ? 56 : 80;
    spec.theme = VelmorTheme::Dark;
    // With 30 of overflow on each side the drawing is 1.6 times the size: 128 points for 80, 89.6
    // for 56.
    spec.overflow = 30;
    spec.environment = m_deps.drops;
    spec.flat = m_deps.hints && !m_deps.hints->compositing();
    m_drop = new VelmorDropView(spec, m_content);
    auto* inner = new QVBoxLayout(m_content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(m_drop);
    m_dot = new ReminderDot(m_content);
    m_dot->hide();
    m_panel->resize(side, side);
    m_content->resize(side, side);
    applyLook();
    // Asking for the id creates the native window. Before that windowHandle() is null, and the
    // hints below would have no window to act on.
    m_panel->winId();
    if (m_deps.hints) m_deps.hints->setOnAllDesktops(m_panel->windowHandle());
    // Its shape is the drop's picture and the dot, known as soon as a frame is drawn.
    m_panel->setDrawnSource([this]() -> std::optional<QRegion> {
        // An unknown region of the drop is passed on as unknown, not as empty, which would say
        // that nothing is drawn.
        const std::optional<QRegion> drop = m_drop->drawnRegion();
        if (!drop) return std::nullopt;
        QRegion drawn = drop->translated(m_drop->mapTo(m_panel, QPoint()));
        // Asks whether the dot would show within the panel, so the answer also holds while the
        // panel itself is hidden.
        if (m_dot->isVisibleTo(m_panel))
            drawn += FloatingPanel::drawnRegionOf(m_dot).translated(m_dot->mapTo(m_panel, QPoint()));
        return drawn & m_panel->rect();
    });
    connect(m_drop, &VelmorDropView::drawn, m_panel, &FloatingPanel::drawingChanged);
    m_panel->setShapeHints(m_deps.hints, m_deps.hints && !m_deps.hints->compositing());
    updateInputRegion();
    // The bubble follows the panel as it is dragged. One that is fading out is left alone:
    // placeBubble() clears m_bubbleLeaving, and the fade would then no longer end in hiding it.
    connect(m_panel, &FloatingPanel::moved, this, [this] {
        if (m_bubble && m_bubble->isVisible() && !m_bubbleLeaving) placeBubble();
    });
}

// Limits input to a circle of kBodyRadius times the width round the panel's centre; a panel 128
// wide has its centre at 64,64. The circle comes from the width, so this must run again after each
// change of size, as resize() does.
void VelmorFloating::updateInputRegion() {
    if (!m_panel || !m_deps.hints) return;
    const int side = m_panel->width();
    const int r = static_cast<int>(std::lround(kBodyRadius * side));
    const QPoint c(side / 2, side / 2);
    m_deps.hints->setInputRegion(m_panel->windowHandle(),
                                 QRegion(QRect(c.x() - r, c.y() - r, 2 * r, 2 * r), QRegion::Ellipse));
}

void VelmorFloating::orderFront(QWidget* w) {
    if (!w) return;
    w->show();
    // Raised while a menu is open (the drop's own, opened over it), it would cover the items.
    if (!QApplication::activePopupWidget()) w->raise();
}

// Moves the panel to its home without saving anything and without regard to the island;
// avoidIsland() does the latter.
void VelmorFloating::place() {
    if (!m_panel) return;
    const double side = this->side();
    const auto placed = home(side);
    if (!placed) return;
    const QRectF at = down({placed->origin.x, placed->origin.y, side, side});
    m_panel->move(static_cast<int>(std::lround(at.x())), static_cast<int>(std::lround(at.y())));
}

// Makes the panel's present position its new home: finds the screen under its centre (the first
// one if there is none), pulls the panel inside the free area and saves the spot.
void VelmorFloating::settle() {
    if (!m_panel) return;
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty()) return;
    QScreen* screen = screens.front();
    for (QScreen* s : screens) {
        if (s->geometry().contains(m_panel->geometry().center())) {
            screen = s;
            break;
        }
    }
    const std::string id = displayId(screen);
    if (id.empty()) return;
    const double side = m_panel->width();
    const VelmorRect panel = up(QRectF(m_panel->geometry()));
    const VelmorPoint origin = R::clamp({panel.x, panel.y}, side, up(screen->availableGeometry()));
    const QRectF at = down({origin.x, origin.y, side, side});
    m_panel->move(static_cast<int>(std::lround(at.x())), static_cast<int>(std::lround(at.y())));
    const VelmorRect frame = up(screen->geometry());
    // Saved relative to the screen's own corner, so the spot holds when the screens are
    // rearranged: x 2000 on a screen starting at 1920 is kept as 80. Saved before avoidIsland(),
    // so a place forced by the island does not become the home.
    m_settings.save({origin.x - frame.x, origin.y - frame.y}, id);
    avoidIsland();
}

// Takes the new size from the settings. A hidden panel only changes its size, since refresh()
// places it when it shows again; a visible one grows or shrinks about its centre.
void VelmorFloating::resize() {
    m_size = m_settings.size();
    emit changed();
    if (!m_panel) return;
    applyLook();
    if (!m_visible) {
        const int side = static_cast<int>(std::lround(this->side()));
        m_panel->resize(side, side);
        updateInputRegion();
        // Once more after the panel has its new size, because the dot is placed from the panel's
        // centre.
        applyLook();
        return;
    }
    const QPointF centre = QRectF(m_panel->geometry()).center();
    const double side = this->side();
    // With the centre at 500, a side going from 128 to 90 moves the left edge from 436 to 455. The
    // result may reach over the edge of the screen, which settle() corrects before it saves.
    m_panel->setGeometry(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side).toRect());
    updateInputRegion();
    applyLook();
    settle();
}

// Starts from the home spot each time, not from where the panel stands, so the panel returns by
// itself once the island closes or moves away. Nothing is saved here.
void VelmorFloating::avoidIsland() {
    if (!m_panel || !m_visible) return;
    const double side = m_panel->width();
    const auto placed = home(side);
    if (!placed) return;
    VelmorPoint target = placed->origin;
    const std::optional<QRectF> island = m_deps.islandFrame ? m_deps.islandFrame() : std::nullopt;
    if (island) {
        const VelmorRect square{target.x, target.y, side, side};
        for (QScreen* s : QGuiApplication::screens()) {
            if (!up(s->geometry()).contains({square.midX(), square.midY()})) continue;
            const auto clear = R::clear(up(*island), square, up(s->availableGeometry()));
            if (!clear) {
                // Told once on the way in; further calls while there is still no room only keep
                // the bubble away.
                if (!m_hiddenForIsland) {
                    m_hiddenForIsland = true;
                    m_panel->hide();
                    log("no room beside the open island, waits hidden");
                    emit changed();
                }
                placeBubble();
                return;
            }
            target = *clear;
            break;
        }
    }
    // Reached with the home spot when no island is open, or with the nearest change the rules made
    // to clear it.
    const QRectF at = down({target.x, target.y, side, side});
    const QPoint topLeft(static_cast<int>(std::lround(at.x())), static_cast<int>(std::lround(at.y())));
    // A panel already in place is not moved, which spares needless moves of the window and of the
    // bubble that follows it.
    if (m_panel->pos() != topLeft) m_panel->move(topLeft);
    // Shown only after the move, so the panel comes back at its new place.
    if (m_hiddenForIsland) {
        m_hiddenForIsland = false;
        orderFront(m_panel);
        emit changed();
    }
    placeBubble();
}

void VelmorFloating::setDragging(bool on) {
    if (m_dragging == on) return;
    m_dragging = on;
    emit changed();
}

// One click has one meaning, the most pressing first: something that needs an answer, then a held
// reminder, then the chat. An earlier case wins even if its callback is missing; the click then
// does not fall through to the chat.
void VelmorFloating::clicked() {
    if (m_deps.needsCount && m_deps.needsCount() >= 1) {
        if (m_deps.openBoardCard) m_deps.openBoardCard();
    } else if (m_deps.reminderHeld && m_deps.reminderHeld()) {
        if (m_deps.showHeld) m_deps.showHeld();
    } else {
        const bool bubble = m_deps.bubbleUp && m_deps.bubbleUp();
        // The character reacts unless its bubble is up or a letter was typed less than
        // kNoReactAfterLetter seconds ago. With no letter so far, only the bubble counts.
        if (!bubble && !(m_lastLetter && now() - *m_lastLetter < kNoReactAfterLetter)) react();
        if (m_deps.openChat) m_deps.openChat();
    }
    log("clicked");
}

void VelmorFloating::hideForAnHour() {
    // Stores only the moment of return; refresh() compares it with the clock, and scheduleReturn()
    // arms the timer for it.
    m_settings.setHiddenUntil(now() + kHideSeconds);
}

void VelmorFloating::openSettings() {
    if (m_deps.openSettings) m_deps.openSettings();
}

// refresh() calls this each time the panel shows, so a watch already running is left as it is.
// Starting a running timer again would put off its next tick, and frequent refreshes could hold
// back the reads.
void VelmorFloating::startPolling() {
    if (m_deps.pointerMoves && m_deps.pointerMoves->active()) {
        // The first read comes as the poll's first tick would; later ones follow the pointer's moves.
        if (!m_following) {
            m_following = true;
            // Begins at the quickest pace with the hold that belongs to it; pollPointer() slows
            // both once it knows how far away the pointer is.
            m_readEvery = kPollSeconds;
            if (m_drop) m_drop->setGazeHold(VelmorDropView::kGazeHoldSeconds);
            m_deps.pointerMoves->watchMoves(true, m_readEvery);
            m_firstRead.start();
        }
        return;
    }
    if (!m_poll.isActive()) m_poll.start();
}

void VelmorFloating::stopPolling() {
    m_poll.stop();
    if (m_following && m_deps.pointerMoves) m_deps.pointerMoves->watchMoves(false);
    m_following = false;
    m_firstRead.stop();
    m_pointerWork.stop();
    // Both resets are gathered into one changed().
    bool change = false;
    if (m_pointerRecent) {
        m_pointerRecent = false;
        change = true;
    }
    if (m_gaze) {
        m_gaze.reset();
        if (m_drop) m_drop->setGaze(std::nullopt);
        change = true;
    }
    // Forgotten so that the first read after the next showing counts even if the pointer has not
    // moved meanwhile.
    m_lastPointer.reset();
    if (change) emit changed();
}

void VelmorFloating::pollPointer() {
    if (!m_panel) return;
    // The monitor knows the place a move carried, or asks on its own connection; QCursor::pos()
    // is a round trip on Qt's, which wakes its event reader too.
    std::optional<QPoint> read;
    if (m_deps.pointer) {
        read = m_deps.pointer();
    } else if (m_following && m_deps.pointerMoves) {
        read = m_deps.pointerMoves->pointer();
    }
    const QPoint p = read ? *read : QCursor::pos();
    // With reduced motion the face looks ahead: a gaze left from before is dropped once, and later
    // reads end here.
    if (m_deps.reduceMotion && m_deps.reduceMotion()) {
        if (m_gaze) {
            m_gaze.reset();
            if (m_drop) m_drop->setGaze(std::nullopt);
            emit changed();
        }
        return;
    }
    // Measured from the last place that counted, not from the last read, so slow moves add up: 2
    // pixels are ignored, 2 more the same way make 4 and count.
    if (m_lastPointer && std::hypot(p.x() - m_lastPointer->x(), p.y() - m_lastPointer->y()) <= 3) return;
    m_lastPointer = p;
    const QPointF c = QRectF(m_panel->geometry()).center();
    if (m_following && m_deps.pointerMoves) {
        const double every = pollSecondsAt(std::hypot(p.x() - c.x(), p.y() - c.y()));
        if (every != m_readEvery) {
            m_readEvery = every;
            // The hold grows by as much as the pause does: at kPollSeconds it is kGazeHoldSeconds,
            // 0.15 s, and a pause 0.2 s longer makes it 0.35 s.
            m_deps.pointerMoves->watchMoves(true, every);
            // The face waits for a rest longer than the pause before the next read.
            if (m_drop) m_drop->setGazeHold(every + VelmorDropView::kGazeHoldSeconds - kPollSeconds);
        }
    }
    // Still on its way: the face eases to the gaze once the pointer rests, not between two counted
    // changes of a pointer that keeps moving. Held after the pace is known, so a pointer moving
    // away, read at ever longer pauses, is not taken for one at rest.
    if (m_drop) m_drop->gazeMoving();
    const VelmorPoint g = R::gaze(R::upPoint({double(p.x()), double(p.y())}), R::upPoint({c.x(), c.y()}));
    // Compared with the last gaze that counted, so small steps add up here too: a step of 0.2 is
    // passed over, a second one the same way makes 0.4 and is drawn.
    if (!m_gaze || std::hypot(g.x - m_gaze->x, g.y - m_gaze->y) >= 0.3) {
        if (m_gaze != g) {
            m_gaze = g;
            if (m_drop) m_drop->setGaze(g);
        }
        m_pointerWork.start();
        // The gaze goes to the drop alone: no neighbour reads it.
        if (!m_pointerRecent) {
            m_pointerRecent = true;
            emit changed();
        }
    }
}

// Up to kNearPointer away the pause is kPollSeconds; beyond, it grows with the distance, so twice
// as far doubles it, until it reaches kFarPollSeconds. std::clamp needs its bounds in order, so
// kFarPollSeconds must not be below kPollSeconds.
double VelmorFloating::pollSecondsAt(double distance) {
    return kPollSeconds * std::clamp(distance / kNearPointer, 1.0, kFarPollSeconds / kPollSeconds);
}

// A call while settling only starts the time again, without another changed(); the period ends
// kSettleHold after the last call.
void VelmorFloating::settle30() {
    if (!m_settling) {
        m_settling = true;
        emit changed();
    }
    m_settleWork.start();
}

void VelmorFloating::moodChanged() {
    // Applied directly, because settle30() stays silent when the character is already settling and
    // the new mood would then not reach the drop. The same holds for the form and the bubble
    // below.
    applyLook();
    settle30();
}

void VelmorFloating::formChanged() {
    applyLook();
    settle30();
}

void VelmorFloating::bubbleChanged() {
    applyLook();
    settle30();
    placeBubble();
}

void VelmorFloating::react() {
    m_reacting = true;
    emit changed();
    m_reactWork.start();
}

// Brings the bubble in line with the present state: shows, moves, refills or hides it. Callers
// need not know which, so it is called after whatever may touch the panel, the island or the card.
void VelmorFloating::placeBubble() {
    const auto card = m_deps.currentCard ? m_deps.currentCard() : std::nullopt;
    const bool shows = m_visible && !m_hiddenForIsland && m_panel && m_deps.bubbleUp && m_deps.bubbleUp() &&
                       card && m_deps.bubbleView;
    if (!shows) {
        hideBubble();
        return;
    }
    const bool reduce = m_deps.reduceMotion && m_deps.reduceMotion();
    // Made at the first card and kept; later cards only change what is inside.
    if (!m_bubble) {
        m_bubble = new FloatingPanel();
        m_bubble->setObjectName("floatingBubblePanel");
        m_bubble->resize(340, 80);
        m_bubble->winId();
        if (m_deps.hints) m_deps.hints->setOnAllDesktops(m_bubble->windowHandle());
        m_bubble->setShapeHints(m_deps.hints, m_deps.hints && !m_deps.hints->compositing());
        new QVBoxLayout(m_bubble);
        m_bubble->layout()->setContentsMargins(0, 0, 0, 0);
    }
    // The content is built anew only for another card or when there is none, so following a
    // dragged panel does not rebuild it.
    if (!(m_bubbleCard == card) || !m_bubbleView) {
        m_bubbleCard = card;
        retireWidget(m_bubbleView);
        QWidget* content = m_deps.bubbleView(*card, m_tail, reduce);
        m_bubbleView = content ? new VelmorFloatingBubbleView(content, m_tail, reduce) : nullptr;
        if (m_bubbleView) {
            m_bubble->layout()->addWidget(m_bubbleView);
            m_bubbleView->adjustSize();
            // Capped in each direction by itself: a wish of 400 by 300 becomes 340 by 300.
            m_bubbleFit = m_bubbleView->sizeHint().boundedTo(QSize(340, 620));
        }
    }
    const QPointF c = QRectF(m_panel->geometry()).center();
    const double d = m_size == VelmorFloatingSize::Small ? 56 : 80;
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty()) return;
    QScreen* screen = screens.front();
    for (QScreen* s : screens) {
        if (s->geometry().contains(c.toPoint())) {
            screen = s;
            break;
        }
    }
    const std::optional<QRectF> island = m_deps.islandFrame ? m_deps.islandFrame() : std::nullopt;
    // Measured from the body's square, 80 or 56 wide, not from the larger panel, whose clear
    // margin would push the bubble too far away.
    const R::Bubble b = R::bubbleFrame(up(QRectF(c.x() - d / 2, c.y() - d / 2, d, d)), m_bubbleFit.width(),
                                       m_bubbleFit.height(), up(screen->availableGeometry()),
                                       island ? std::optional<VelmorRect>(up(*island)) : std::nullopt);
    // A change of lift up to 0.25 is passed over and the old value kept, so small ones add up:
    // from 10, a lift of 10.2 does nothing and 10.3 counts. This spares the view updates for
    // shifts too small to matter.
    const bool tailMoved = m_tail.left != b.onRight || std::abs(m_tail.lift - b.lift) > 0.25;
    m_tail.left = b.onRight;
    if (std::abs(m_tail.lift - b.lift) > 0.25) m_tail.lift = b.lift;
    if (tailMoved && m_bubbleView) m_bubbleView->tailChanged();
    const QRect frame = down(b.frame).toRect();
    if (m_bubble->geometry() != frame) m_bubble->setGeometry(frame);
    if (m_bubbleLeaving) {
        m_bubbleLeaving = false;
        ++m_bubbleFade;
        m_bubble->setWindowOpacity(1);
    }
    // A bubble already up has only been moved or refilled; the log line and the entrance below are
    // for one that appears.
    if (m_bubble->isVisible()) return;
    const int bottomUp = static_cast<int>(b.frame.y - up(screens.front()->geometry()).y);
    log("bubble shown for " + card->id + " at " + std::to_string(static_cast<int>(b.frame.x)) + "," +
        std::to_string(bottomUp));
    if (reduce) {
        // Clear before it is shown, so it does not flash at full strength; the animation has no
        // start value and so begins from this 0.
        m_bubble->setWindowOpacity(0);
        orderFront(m_bubble);
        auto* fade = new QPropertyAnimation(m_bubble, "windowOpacity", m_bubble);
        fade->setDuration(180);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        m_bubble->setWindowOpacity(1);
        orderFront(m_bubble);
    }
}

// Does nothing for a bubble already on its way out, so repeated calls from placeBubble() do not
// start the fade over.
void VelmorFloating::hideBubble() {
    if (!m_bubble || !m_bubble->isVisible() || m_bubbleLeaving) return;
    if (m_deps.reduceMotion && m_deps.reduceMotion()) {
        m_bubble->hide();
        // Without the remembered card the next showing builds fresh content, even for the same
        // card.
        m_bubbleCard.reset();
        return;
    }
    m_bubbleLeaving = true;
    const int fade = ++m_bubbleFade;
    auto* out = new QPropertyAnimation(m_bubble, "windowOpacity", m_bubble);
    out->setDuration(150);
    out->setEndValue(0.0);
    connect(out, &QPropertyAnimation::finished, this, [this, fade] {
        if (!m_bubbleLeaving || m_bubbleFade != fade) return;
        m_bubbleLeaving = false;
        m_bubble->hide();
        m_bubble->setWindowOpacity(1);
        m_bubbleCard.reset();
    });
    out->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace velmor
