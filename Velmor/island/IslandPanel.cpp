#include "Velmor/island/IslandPanel.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRegion>
#include <algorithm>

#include "Velmor/core/Clock.h"
#include "Velmor/island/CountdownBar.h"
#include "Velmor/island/DropPlacement.h"
#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/IslandCardView.h"
#include "Velmor/island/IslandCompactCount.h"
#include "Velmor/island/IslandFadeEffect.h"
#include "Velmor/island/IslandGeometry.h"
#include "Velmor/island/IslandHeader.h"
#include "Velmor/island/IslandHomeView.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandPalette.h"
#include "Velmor/island/IslandPrewarm.h"
#include "Velmor/island/StaticDropView.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNoticeCard.h"
#include "Velmor/ui/IslandViewActive.h"
#include "Velmor/ui/VelmorPanels.h"

namespace velmor {

namespace {
IslandOutlineAnimator::Shape targetShape(const VelmorIsland& island) {
    const QSizeF size =
        IslandGeometry::islandSize(island.mode(), island.view(), island.notchWidth(), island.notchHeight(),
                                   island.cardHeight(), island.panelSize());
    return {size.width(), size.height(), IslandGeometry::cornerRadius(island.mode())};
}

constexpr double kDropFadeSeconds = 0.25;

// Draws a widget at an opacity and scale; a plainly drawn widget carries no effect.
void applyLook(QWidget* widget, double opacity, double scale) {
    auto* effect = qobject_cast<IslandFadeEffect*>(widget->graphicsEffect());
    if (!widget->isVisible() || (opacity >= 1 && scale == 1)) {
        if (effect) {
            widget->setGraphicsEffect(nullptr);
        }
        return;
    }
    if (!effect) {
        effect = new IslandFadeEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setLook(opacity, scale);
}
}  // namespace

IslandPanel::IslandPanel(const IslandContext& context, IslandPrewarm& prewarm, Deps factories,
                         QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint),
      m_context(context),
      m_prewarm(prewarm),
      m_factories(std::move(factories)),
      m_motion(context.island.mode(), context.island.view()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setProperty(VelmorPanels::kAboveTheIsland, true);
    setWindowTitle("Velmor");
    setFixedSize(context.island.panelSize().toSize());
    setFocusPolicy(Qt::StrongFocus);

    m_frameTimer.setInterval(16);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &IslandPanel::frame);

    m_character = m_factories.character ? m_factories.character(this) : new StaticDropView(this);
    m_header = new IslandHeader(context, this);
    m_countdown = new CountdownBar(context, this);
    m_count = new IslandCompactCount(context, this);
    m_count->hide();

    VelmorIsland& island = context.island;
    connect(&island, &VelmorIsland::modeChanged, this, &IslandPanel::modeChanged);
    connect(&island, &VelmorIsland::viewChanged, this, &IslandPanel::viewChanged);
    connect(&island, &VelmorIsland::cardHeightChanged, this, &IslandPanel::cardHeightChanged);
    connect(&island, &VelmorIsland::changed, this, &IslandPanel::layoutChildren);
    connect(&context.board, &IslandBoard::cardsChanged, this, &IslandPanel::layoutChildren);
    // The finished card's glow is drawn by the panel: it comes and goes with the board's cards.
    connect(&context.board, &IslandBoard::cardsChanged, this, qOverload<>(&QWidget::update));
    connect(&prewarm, &IslandPrewarm::stageChanged, this, &IslandPanel::buildRoots);
    reshapeNow();
}

bool IslandPanel::reduceMotion() const {
    return m_context.neighbours.deps().reduceMotion();
}

QWidget* IslandPanel::root(IslandView view) const {
    switch (view) {
        case IslandView::Home:
            return m_home;
        case IslandView::Card:
            return m_card;
        case IslandView::Page:
            return m_page;
    }
    return nullptr;
}

QRectF IslandPanel::visibleIsland() const {
    const auto shape = m_outline.visible(m_context.clock.now());
    return IslandGeometry::islandFrame(QSizeF(shape.width, shape.height), width());
}

double IslandPanel::visibleRadius() const {
    const auto shape = m_outline.visible(m_context.clock.now());
    return std::min(IslandGeometry::drawnRadius(shape.radius, shape.height),
                    std::max(0.0, shape.width) * 0.5);
}

QRectF IslandPanel::targetIsland() const {
    const auto shape = m_outline.target();
    return IslandGeometry::islandFrame(QSizeF(shape.width, shape.height), width());
}

void IslandPanel::reshapeNow() {
    if (size() != m_context.island.panelSize().toSize()) {
        setFixedSize(m_context.island.panelSize().toSize());
    }
    reshape(IslandOutlineMotion::None);
}

bool IslandPanel::fading() const {
    return m_motion.running(m_context.clock.now());
}

void IslandPanel::modeChanged(IslandMode from, IslandMode to) {
    m_motion.fade(to, m_context.island.view(), from, true, reduceMotion(), m_context.clock.now());
    reshape(to < from ? IslandOutlineMotion::Close : IslandOutlineMotion::Open);
}

void IslandPanel::viewChanged(IslandView, IslandView to, bool animated) {
    const IslandMode mode = m_context.island.mode();
    m_motion.fade(mode, to, mode, animated, reduceMotion(), m_context.clock.now());
    if (m_context.island.mode() == IslandMode::Expanded) {
        reshape(IslandOutlineMotion::Resize);
    } else {
        layoutChildren();
    }
}

void IslandPanel::cardHeightChanged() {
    if (m_context.island.mode() == IslandMode::Expanded && m_context.island.view() == IslandView::Card) {
        reshape(IslandOutlineMotion::Resize);
    }
}

void IslandPanel::reshape(IslandOutlineMotion motion) {
    const double now = m_context.clock.now();
    m_outline.set(targetShape(m_context.island), motion, reduceMotion(), now);
    buildRoots();
    layoutChildren();
    frame();
    keepFrames(now);
}

// Frames run only while something moves, so a settled island wakes nothing.
void IslandPanel::keepFrames(double now) {
    if ((m_outline.running(now) || m_motion.running(now) || m_dropOpacity.running(now)) &&
        !m_frameTimer.isActive()) {
        m_frameTimer.start();
    }
}

// One animation frame: redraw the outline and move the window's shape with it. The timer runs
// only while the outline moves.
void IslandPanel::frame() {
    const double now = m_context.clock.now();
    applyMotion(now);
    if (!m_outline.running(now) && !m_motion.running(now) && !m_dropOpacity.running(now)) {
        m_frameTimer.stop();
    }
    const QRectF island = visibleIsland();
    // The window's shape is the outline as it is on screen now: without a compositor whatever the
    // shape covers shows opaque, so a larger shape would show as a black margin around the island
    // and a full-size black box in the first frame of opening. The pointer's grown hit rectangle
    // is the poll's business, not the window's.
    const QRegion shape = IslandGeometry::outlineRegion(island, m_outline.visible(now).radius);
    setMask(shape.isEmpty() ? QRegion(0, 0, 1, 1) : shape);
    // The drop follows the island's animated size.
    const bool noticeUp =
        DropPlacement::noticeUp(m_context.island.mode() == IslandMode::Expanded, m_context.island.view(),
                                m_context.board.finished().has_value(), m_context.board.holdsCard(),
                                m_context.board.note().has_value());
    const auto place = DropPlacement::place(m_context.island.mode(), m_context.island.hasNotch(),
                                            island.width(), island.height(), noticeUp);
    // The opacity eases over 0.25 s; the drop shows only within its visible area (cut to the
    // island's height while a petit island is still low).
    if (place.opacity != m_dropOpacity.target()) {
        m_dropOpacity.set(place.opacity, {IslandMotion::Curve::Kind::EaseInOut, kDropFadeSeconds}, 0,
                          m_character->isVisible(), now);
        keepFrames(now);
    }
    m_character->setOpacity(m_dropOpacity.value(now));
    const QRect frameRect = QRectF(island.left() + place.x - place.size / 2,
                                   island.top() + place.y - place.size / 2, place.size, place.size)
                                .toAlignedRect();
    m_character->setGeometry(frameRect);
    const QRect shown =
        DropPlacement::shownPart(place).toAlignedRect().intersected(QRect(QPoint(), frameRect.size()));
    if (shown == QRect(QPoint(), frameRect.size())) {
        m_character->clearMask();
    } else {
        m_character->setMask(shown.isEmpty() ? QRegion(-1, -1, 1, 1) : QRegion(shown));
    }
    // Hidden, the drop moves only for a moment of the stage while the floating character is away.
    const IslandNeighbours::Deps& n = m_context.neighbours.deps();
    m_character->setMoving(m_context.island.mode() != IslandMode::Hidden ||
                           (n.stageShowing() && !n.floatingVisible()));
    // The petit island's count sits in its right ear, centred 48 points in from the right edge.
    const bool compact = m_context.island.mode() == IslandMode::Compact;
    m_count->setGeometry(QRectF(island.right() - 48 - 30, island.top(), 60, island.height()).toAlignedRect());
    m_count->setVisible(compact && !m_outline.running(now));
    update();
}

void IslandPanel::buildRoots() {
    // A new view measures itself while it is made, which re-shapes the panel and lands here
    // again before the view's pointer is stored; a nested pass would make a second view.
    if (m_buildingRoots) {
        return;
    }
    m_buildingRoots = true;
    const VelmorIsland& island = m_context.island;
    const bool expanded = island.mode() == IslandMode::Expanded;
    const int stage = m_prewarm.stage();
    if (!m_home && (stage >= 1 || (expanded && island.view() == IslandView::Home))) {
        m_home = new IslandHomeView(m_context, this);
        m_home->hide();
    }
    if (!m_card && expanded && island.view() == IslandView::Card) {
        m_card = new IslandCardView(m_context, this);
        m_card->hide();
    }
    if (!m_page && (stage >= 1 || (expanded && island.view() == IslandView::Page))) {
        m_page = m_factories.pageView ? m_factories.pageView(this) : new QWidget(this);
        m_page->hide();
    }
    m_buildingRoots = false;
    layoutChildren();
}

void IslandPanel::layoutChildren() {
    const VelmorIsland& island = m_context.island;
    const bool expanded = island.mode() == IslandMode::Expanded;
    // The views sit 10 in from the island's sides and 42 below its top, the island centred in a
    // panel that may be smaller than usual on a small screen.
    const double cardContent = IslandGeometry::contentHeight(IslandView::Card, island.cardHeight(), height());
    const double homeContent = IslandGeometry::contentHeight(IslandView::Home, 0, height());
    const double pageContent = IslandGeometry::contentHeight(IslandView::Page, 0, height());
    const int narrow = std::min(width(), 640) - 20;
    const int narrowLeft = (width() - narrow) / 2;
    const struct {
        QWidget* widget;
        IslandView view;
        QRect frame;
    } roots[] = {
        {m_home, IslandView::Home, QRect(narrowLeft, 42, narrow, static_cast<int>(homeContent))},
        {m_card, IslandView::Card, QRect(narrowLeft, 42, narrow, static_cast<int>(cardContent))},
        {m_page, IslandView::Page, QRect(10, 42, width() - 20, static_cast<int>(pageContent))},
    };
    for (const auto& r : roots) {
        if (!r.widget) {
            continue;
        }
        const bool active = expanded && island.view() == r.view;
        r.widget->setGeometry(r.frame);
        if (IslandViewActive::of(r.widget) != active) {
            IslandViewActive::set(r.widget, active);
            if (active && r.view == IslandView::Home) {
                m_home->activate();
            }
        }
    }
    const bool noticeUp =
        DropPlacement::noticeUp(expanded, island.view(), m_context.board.finished().has_value(),
                                m_context.board.holdsCard(), m_context.board.note().has_value());
    const double now = m_context.clock.now();
    m_motion.setHeaderShown(!noticeUp, true, now);
    m_header->setGeometry(0, 8, width(), 34);
    const QSizeF home =
        IslandGeometry::islandSize(IslandMode::Expanded, IslandView::Home, 0, 0, 0, QSizeF(size()));
    m_countdown->setGeometry(QRectF(IslandGeometry::islandFrame(home, width())).toAlignedRect());
    applyMotion(now);
    keepFrames(now);
    m_character->raise();
}

// Shows each expanded view while it is current or still fading out, at its opacity and scale;
// only the current view and a header that is not stepping back take the pointer.
void IslandPanel::applyMotion(double now) {
    const VelmorIsland& island = m_context.island;
    const bool expanded = island.mode() == IslandMode::Expanded;
    for (IslandView v : {IslandView::Home, IslandView::Card, IslandView::Page}) {
        QWidget* widget = root(v);
        if (!widget) {
            continue;
        }
        const bool active = expanded && island.view() == v;
        const double opacity = m_motion.viewOpacity(v, now);
        const bool visible = active || opacity > 0;
        if (widget->isVisible() != visible) {
            widget->setVisible(visible);
        }
        if (widget->testAttribute(Qt::WA_TransparentForMouseEvents) == active) {
            widget->setAttribute(Qt::WA_TransparentForMouseEvents, !active);
        }
        applyLook(widget, opacity, m_motion.viewScale(v, now));
    }
    const bool noticeUp =
        DropPlacement::noticeUp(expanded, island.view(), m_context.board.finished().has_value(),
                                m_context.board.holdsCard(), m_context.board.note().has_value());
    const bool headerLive = expanded && !noticeUp;
    const double headerOpacity = m_motion.headerOpacity(now);
    const bool headerVisible = headerLive || headerOpacity > 0;
    if (m_header->isVisible() != headerVisible) {
        m_header->setVisible(headerVisible);
    }
    if (m_header->testAttribute(Qt::WA_TransparentForMouseEvents) == headerLive) {
        m_header->setAttribute(Qt::WA_TransparentForMouseEvents, !headerLive);
    }
    applyLook(m_header, headerOpacity, 1);
    // The countdown belongs to the home view and goes with it.
    const bool homeActive = expanded && island.view() == IslandView::Home;
    const double homeOpacity = m_motion.viewOpacity(IslandView::Home, now);
    const bool countdownVisible = m_home && (homeActive || homeOpacity > 0);
    if (m_countdown->isVisible() != countdownVisible) {
        m_countdown->setVisible(countdownVisible);
    }
    applyLook(m_countdown, homeOpacity, 1);
}

void IslandPanel::paintEvent(QPaintEvent*) {
    const auto shape = m_outline.visible(m_context.clock.now());
    if (shape.width <= 0 || shape.height <= 0) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF island = IslandGeometry::islandFrame(QSizeF(shape.width, shape.height), width());
    const QPainterPath outline = IslandGeometry::outlinePath(island, shape.radius);
    p.fillPath(outline, Qt::black);
    paintNoticeGlow(p, outline);
}

// The finished card's glow: an ellipse of its tint rising from 40 points below the card's bottom,
// 1.1 times the card's width by 260 points, fading out halfway to its edge. It spreads past the
// card to the island's own rounded bottom, so no edge of the card's rectangle shows in it.
void IslandPanel::paintNoticeGlow(QPainter& p, const QPainterPath& outline) {
    if (!m_card || !m_card->isVisible()) return;
    const auto* card = m_card->findChild<VelmorNoticeCard*>();
    if (!card || !card->isVisible()) return;
    const double opacity = m_motion.viewOpacity(IslandView::Card, m_context.clock.now());
    if (opacity <= 0) return;
    const QRectF at(card->mapTo(this, QPoint(0, 0)), card->size());
    const QPointF centre(at.center().x(), at.bottom() + 40);
    QRadialGradient glow(QPointF(0, 0), 1);
    QColor inner = card->tint();
    inner.setAlphaF(0.15);
    QColor outer = card->tint();
    outer.setAlphaF(0);
    glow.setColorAt(0, inner);
    glow.setColorAt(1, outer);
    QBrush brush(glow);
    brush.setTransform(
        QTransform::fromTranslate(centre.x(), centre.y()).scale(at.width() * 1.1 * 0.5, 260 * 0.5));
    p.save();
    p.setClipPath(outline);
    p.setOpacity(opacity);
    p.fillRect(QRectF(centre.x() - at.width() * 0.55, centre.y() - 130, at.width() * 1.1, 260), brush);
    p.restore();
}

void IslandPanel::keyPressEvent(QKeyEvent* event) {
    if (onKey && onKey(event->key(), static_cast<int>(event->modifiers()))) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void IslandPanel::enterEvent(QEnterEvent* event) {
    if (onEnter) {
        onEnter();
    }
    QWidget::enterEvent(event);
}

void IslandPanel::leaveEvent(QEvent* event) {
    if (onLeave) {
        onLeave();
    }
    QWidget::leaveEvent(event);
}

}  // namespace velmor
