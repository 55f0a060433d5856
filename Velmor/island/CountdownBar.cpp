/*
 * Polls the island's state and draws the time left as a centred strip. follow() starts or stops
 * the timer on mode changes and when shown, tick() gathers the state for CountdownBarModel, and
 * setBarWidth() takes the result. Two widths are kept: m_barWidth is the target, while m_shown is
 * what paintEvent() draws and may trail it during an ease.
 */
#include "Velmor/island/CountdownBar.h"

#include <QPainter>

#include "Velmor/core/Clock.h"
#include "Velmor/island/CountdownBarModel.h"
#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/IslandPalette.h"
#include "Velmor/island/VelmorIsland.h"

namespace velmor {

namespace {
// Both the polling interval and the length of an ease, so one ease ends about when the next tick
// sets a new target.
constexpr int kTickMs = 100;
constexpr double kEasedBelow = 40;
}  // namespace

CountdownBar::CountdownBar(const IslandContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(kTickMs);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CountdownBar::tick);
    m_ease.setDuration(kTickMs);
    m_ease.setEasingCurve(QEasingCurve::Linear);
    connect(&m_ease, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_shown = v.toDouble();
        update();
    });
    connect(&context.island, &VelmorIsland::modeChanged, this, &CountdownBar::follow);
}

void CountdownBar::follow() {
    // A mode change while the widget is hidden starts nothing; showEvent() calls this again to
    // catch up.
    if (isVisible() && m_context.island.mode() == IslandMode::Expanded) {
        if (!m_timer.isActive()) {
            m_timer.start();
        }
    } else {
        m_timer.stop();
        setBarWidth(0);
    }
}

void CountdownBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    follow();
}

void CountdownBar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer.stop();
    setBarWidth(0);
}

// A shrink of less than 40 points eases over one tick, so the bar moves smoothly from tick to
// tick; a larger jump (the bar appearing, or the collapse put off) is set at once.
void CountdownBar::setBarWidth(double width) {
    if (width == m_barWidth) {
        return;
    }
    // With a 10 s delay the bar loses about 2.7 points a tick (160 / 6 s x 0.1 s), so it eases.
    // Going from 0 to 158, or from 120 to 0, is set at once.
    const bool step = m_barWidth > width && m_barWidth - width < kEasedBelow;
    m_barWidth = width;
    // A running ease must stop first, or its next value would overwrite m_shown.
    m_ease.stop();
    if (step) {
        // Starting from the drawn width rather than the old target avoids a jump when an ease is
        // cut short.
        m_ease.setStartValue(m_shown);
        m_ease.setEndValue(width);
        m_ease.start();
        return;
    }
    m_shown = width;
    update();
}

void CountdownBar::tick() {
    const VelmorIsland& island = m_context.island;
    CountdownBarModel::Input in;
    in.expanded = island.mode() == IslandMode::Expanded;
    in.pinned = island.isPinned();
    in.onHome = island.view() == IslandView::Home;
    in.boardHoldsCard = m_context.board.holdsCard();
    in.closesAt = island.closesAt();
    in.closeDelay = island.closeDelay();
    in.now = m_context.clock.now();
    setBarWidth(CountdownBarModel::wantedWidth(in));
}

void CountdownBar::paintEvent(QPaintEvent*) {
    if (m_shown <= 0) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(IslandPalette::white(0.35));
    // Centred on the width, so the strip shrinks from both ends.
    p.drawRoundedRect(QRectF((width() - m_shown) / 2, height() - 2, m_shown, 2), 1, 1);
}

}  // namespace velmor
