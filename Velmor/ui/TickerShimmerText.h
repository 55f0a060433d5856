#pragma once
// One line of text with a light band sweeping across it every 2.2 s. It draws new frames only
// while it can be seen: not paused, inside an active island view, on screen, and (inside the
// page sheet) on a page that is showing. Paused, it keeps the last frame.

#include <functional>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace velmor {

class TickerShimmerText : public QWidget {
    Q_OBJECT
public:
    static constexpr double kPeriod = 2.2;
    struct Stops {
        double low, mid, high;
    };

    TickerShimmerText(const QString& text, bool paused, double size, QWidget* parent = nullptr);

    void setText(const QString& text);
    void setPaused(bool paused);
    // The sheet's "is my page seen" question; absent outside the sheet (always seen).
    void setSeenCheck(std::function<bool()> seen);
    // Asks the pause conditions again (the sheet calls it when its visits or showing change).
    void recheck();

    bool running() const { return m_timer.isActive(); }
    double lastPhase() const { return m_phase; }
    QSize sizeHint() const override;

    // t in seconds since 2001-01-01 00:00 UTC.
    static double phase(double t);
    static Stops stops(double phase);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    bool event(QEvent* e) override;

private:
    void frame();

    QString m_text;
    bool m_paused;
    double m_size;
    double m_phase;
    std::function<bool()> m_seen;
    QTimer m_timer;
};

}  // namespace velmor
