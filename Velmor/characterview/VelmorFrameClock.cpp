/*
 * run() records what the owner wants, restart() turns it into a timer interval for the present
 * screen, and tick() publishes the stamps until the settle time passes. A new anchor, a screen
 * change or a show event leads back to restart(), so the interval follows the window.
 */
#include "Velmor/characterview/VelmorFrameClock.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace velmor {

VelmorFrameClock::VelmorFrameClock(const Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {
    m_now = m_clock.now();
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &VelmorFrameClock::tick);
}

void VelmorFrameClock::run(bool on, double fps, std::optional<double> settle) {
    m_on = on;
    if (!on) {
        stopLink();
        return;
    }
    // Each call moves the settle time on, even when the running timer is then left alone; without
    // a settle value the clock does not stop by itself.
    m_settleAt = settle ? std::optional<double>(m_clock.now() + *settle) : std::nullopt;
    if (m_timer.isActive() && m_rate == fps) return;
    m_rate = fps;
    restart();
}

void VelmorFrameClock::restart() {
    m_timer.stop();
    if (!m_on) return;
    QScreen* s = screen();
    if (!s || !(m_rate > 0)) {
        m_screenRate = 0;
        return;
    }
    m_screenRate = s->refreshRate() > 0 ? s->refreshRate() : 60;
    const double r = std::min(m_screenRate, m_rate);
    // A 60 Hz screen with fps 30 gives 33 ms, and fps 60 gives 17 ms. The floor of 1 matters
    // because a zero-interval QTimer fires whenever the event loop is idle.
    m_timer.setInterval(std::max(1, static_cast<int>(std::lround(1000.0 / r))));
    m_timer.start();
    m_now = m_clock.now();
    // The first frame goes out at once instead of one interval later.
    emit ticked(m_now);
}

void VelmorFrameClock::tick() {
    // The frame shows about one interval from now.
    m_now = m_clock.now() + (m_timer.isActive() ? m_timer.interval() / 1000.0 : 0);
    emit ticked(m_now);
    if (m_settleAt && m_now >= *m_settleAt && (!m_settleCheck || m_settleCheck())) stopLink();
}

void VelmorFrameClock::stopLink() {
    m_timer.stop();
    // With the rate at 0, restart() starts no timer, so an anchor or screen change leaves a
    // settled clock asleep until the next run().
    m_rate = 0;
}

void VelmorFrameClock::setAnchor(QWidget* anchor) {
    if (m_anchor == anchor) return;
    if (m_anchor) m_anchor->removeEventFilter(this);
    m_anchor = anchor;
    if (m_anchor) m_anchor->installEventFilter(this);
    watchWindow();
    if (m_on) restart();
}

QScreen* VelmorFrameClock::screen() const {
    if (m_anchor) {
        if (QWindow* w = m_anchor->window()->windowHandle(); w && w->screen()) return w->screen();
    }
    if (QScreen* primary = QGuiApplication::primaryScreen()) return primary;
    const auto all = QGuiApplication::screens();
    return all.isEmpty() ? nullptr : all.front();
}

void VelmorFrameClock::watchWindow() {
    disconnect(m_screenWatch);
    if (!m_anchor) return;
    if (QWindow* w = m_anchor->window()->windowHandle()) {
        m_screenWatch = connect(w, &QWindow::screenChanged, this, [this] {
            if (m_on) restart();
        });
    }
}

bool VelmorFrameClock::eventFilter(QObject* watched, QEvent* event) {
    // A window handle exists only once shown; a reparented anchor may move to another window.
    if (watched == m_anchor && (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)) {
        watchWindow();
        if (m_on && m_timer.isActive()) restart();
    }
    return false;
}

}  // namespace velmor
