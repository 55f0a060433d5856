/*
 * Paints one elided line through a horizontal gradient whose bright stop moves with the clock.
 * recheck() alone starts and stops the timer, so whatever changes a condition for running has to
 * end in it, as the setters, the show and hide events and the island's event do. While the timer
 * runs, frame() stores a new phase and asks for a repaint; paintEvent() reads that stored phase
 * and not the clock.
 */
#include "Velmor/ui/TickerShimmerText.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/IslandViewActive.h"
#include "Velmor/ui/VelmorFonts.h"

namespace velmor {
namespace {

constexpr qint64 kSecondsFrom1970To2001 = 978307200;

double now2001() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kSecondsFrom1970To2001;
}

}  // namespace

// Maps one period onto -0.1 up to just under 1.1: t = 1.1 is half a period and gives 0.5 * 1.2 -
// 0.1 = 0.5. It depends on the clock alone, so tickers made at different moments sweep in step.
double TickerShimmerText::phase(double t) {
    return std::fmod(t, kPeriod) / kPeriod * 1.2 - 0.1;
}

// QGradient takes positions from 0 to 1 only, hence the limits: phase 0.5 gives 0.2, 0.5, 0.8, and
// phase -0.1 gives 0, 0, 0.2.
TickerShimmerText::Stops TickerShimmerText::stops(double phase) {
    return {std::max(phase - 0.3, 0.0), std::clamp(phase, 0.0, 1.0), std::min(phase + 0.3, 1.0)};
}

TickerShimmerText::TickerShimmerText(const QString& text, bool paused, double size, QWidget* parent)
    : QWidget(parent), m_text(text), m_paused(paused), m_size(size), m_phase(phase(now2001())) {
    setObjectName("tickerText");
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TickerShimmerText::frame);
}

void TickerShimmerText::setText(const QString& text) {
    m_text = text;
    updateGeometry();
    update();
}

void TickerShimmerText::setPaused(bool paused) {
    m_paused = paused;
    recheck();
}

void TickerShimmerText::setSeenCheck(std::function<bool()> seen) {
    m_seen = std::move(seen);
    recheck();
}

void TickerShimmerText::recheck() {
    const bool run = !m_paused && isVisible() && IslandViewActive::of(this) && (!m_seen || m_seen());
    // Starting a running timer again would restart its interval and delay the next frame.
    if (run == m_timer.isActive()) return;
    if (run) {
        double hz = screen() ? screen()->refreshRate() : 60.0;
        // About one tick per screen refresh, in whole milliseconds: 60 Hz gives 17, and the cap of
        // 240 Hz gives 4. The lower limit keeps a reported rate of 0 from dividing by zero.
        m_timer.start(std::max(1, qRound(1000.0 / std::clamp(hz, 1.0, 240.0))));
    } else {
        m_timer.stop();
    }
}

void TickerShimmerText::frame() {
    m_phase = phase(now2001());
    update();
}

void TickerShimmerText::showEvent(QShowEvent*) {
    recheck();
}
void TickerShimmerText::hideEvent(QHideEvent*) {
    recheck();
}

bool TickerShimmerText::event(QEvent* e) {
    if (e->type() == IslandViewActive::changedEvent()) {
        recheck();
        return true;
    }
    return QWidget::event(e);
}

QSize TickerShimmerText::sizeHint() const {
    QFontMetricsF fm(systemFont(m_size, QFont::Medium));
    return QSize(qCeil(fm.horizontalAdvance(m_text)), qCeil(fm.height()));
}

void TickerShimmerText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QFont font = systemFont(m_size, QFont::Medium);
    p.setFont(font);
    const QString shown = QFontMetrics(font).elidedText(m_text, Qt::ElideRight, width());
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // In a right-to-left layout the gradient starts at the right edge, so the band still moves in
    // reading direction.
    QLinearGradient g(rtl ? width() : 0, 0, rtl ? 0 : width(), 0);
    const Stops s = stops(m_phase);
    const QColor dim = colorFromHex("#8C867B");
    g.setColorAt(s.low, dim);
    g.setColorAt(s.mid, colorFromHex("#F4EFE6"));
    g.setColorAt(s.high, dim);
    if (s.low > 0) g.setColorAt(0, dim);
    if (s.high < 1) g.setColorAt(1, dim);
    // The gradient is in widget coordinates, so the band crosses the widget's whole width, also
    // when the text is shorter.
    p.setPen(QPen(QBrush(g), 1));
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeading, shown);
}

}  // namespace velmor
