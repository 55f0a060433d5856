#pragma once
// The frame clock of one drop view: a precise timer at the view's frame rate, capped by the refresh
// rate of the screen the view's window is on, that publishes a time stamp per frame. It runs only
// while its owner says so, and a resting character lets it stop `settle` seconds after the last
// run(): the first tick past that time with the owner's settle check true drops the timer. No timer
// exists while stopped or settled, so an idle character costs no wake-ups. Main thread only.

#include <functional>
#include <optional>

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "Velmor/core/Clock.h"

class QScreen;
class QWidget;

namespace velmor {

class VelmorFrameClock : public QObject {
    Q_OBJECT
public:
    // `clock` gives the time stamps and outlives this object.
    explicit VelmorFrameClock(const Clock& clock, QObject* parent = nullptr);

    void run(bool on, double fps, std::optional<double> settle);
    // Rebuilds the timer for the anchor's present screen.
    void restart();
    // The widget whose window's screen paces the clock; followed across screen changes.
    void setAnchor(QWidget* anchor);
    // Whether the character may freeze now (no morph layers, not in mid-hop). Unset: always.
    void setSettleCheck(std::function<bool()> check) { m_settleCheck = std::move(check); }

    double now() const { return m_now; }
    bool on() const { return m_on; }
    // A timer exists and ticks.
    bool linked() const { return m_timer.isActive(); }
    // The frame rate of the present timer; 0 without one.
    double rate() const { return m_rate; }
    // The present timer's interval in milliseconds.
    int intervalMs() const { return m_timer.interval(); }
    std::optional<double> settleAt() const { return m_settleAt; }
    // The refresh rate the timer was capped by (0 without a screen).
    double screenRate() const { return m_screenRate; }

    // One frame; the timer calls it, tests call it directly.
    void tick();

signals:
    void ticked(double now);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stopLink();
    QScreen* screen() const;
    void watchWindow();

    const Clock& m_clock;
    QTimer m_timer;
    QPointer<QWidget> m_anchor;
    QMetaObject::Connection m_screenWatch;
    std::function<bool()> m_settleCheck;
    double m_now = 0;
    double m_rate = 0;
    double m_screenRate = 0;
    bool m_on = false;
    std::optional<double> m_settleAt;
};

}  // namespace velmor
