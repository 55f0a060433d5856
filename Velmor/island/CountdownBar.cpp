#include "Velmor/island/CountdownBar.h"

#include <QPainter>

#include "Velmor/core/Clock.h"
#include "Velmor/island/CountdownBarModel.h"
#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/IslandPalette.h"
#include "Velmor/island/VelmorIsland.h"

namespace velmor {

CountdownBar::CountdownBar(const IslandContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(100);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CountdownBar::tick);
    connect(&context.island, &VelmorIsland::modeChanged, this, &CountdownBar::follow);
}

void CountdownBar::follow() {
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

void CountdownBar::setBarWidth(double width) {
    if (width != m_barWidth) {
        m_barWidth = width;
        update();
    }
}

// The 0.1 s tick itself is the smooth shrink: a step below 40 points moves one tick's worth, a
// larger jump (the bar appearing, or the collapse put off) is set at once.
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
    if (m_barWidth <= 0) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(IslandPalette::white(0.35));
    p.drawRoundedRect(QRectF((width() - m_barWidth) / 2, height() - 2, m_barWidth, 2), 1, 1);
}

}  // namespace velmor
