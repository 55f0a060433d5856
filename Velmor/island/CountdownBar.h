#pragma once
// A thin bar along the bottom of the expanded home island that shrinks away during the last
// seconds before the island closes by itself. It polls the close deadline every 0.1 s while the
// island is expanded, and runs no timer otherwise.

#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include "Velmor/island/IslandContext.h"

namespace velmor {

class CountdownBar : public QWidget {
    Q_OBJECT
public:
    explicit CountdownBar(const IslandContext& context, QWidget* parent = nullptr);

    // The width the bar heads for, and the width drawn now (a small shrink eases over one tick).
    double barWidth() const { return m_barWidth; }
    double shownWidth() const { return m_shown; }
    bool ticking() const { return m_timer.isActive(); }
    void tick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void follow();
    void setBarWidth(double width);

    IslandContext m_context;
    QTimer m_timer;
    QVariantAnimation m_ease;
    double m_barWidth = 0;
    double m_shown = 0;
};

}  // namespace velmor
