#pragma once
// A round state mark: a coloured disc with a dark symbol, or for working a black disc with a blue
// arc; a black ring over its edge.

#include <QWidget>

#include "Velmor/ui/VelmorAliveState.h"

namespace velmor {

class VelmorStateMark : public QWidget {
    Q_OBJECT
public:
    VelmorStateMark(VelmorAliveState state, double d, QWidget* parent = nullptr);

    void setState(VelmorAliveState state);
    VelmorAliveState state() const { return m_state; }
    QColor discColor() const;
    double ringWidth() const { return std::max(0.12 * m_d, 1.5); }
    double arcWidth() const { return std::max(0.14 * m_d, 1.5); }
    QSize sizeHint() const override { return QSize(qCeil(m_d), qCeil(m_d)); }

    // Draws a mark of diameter d centred in `box` (also used by the state drop).
    static void paintMark(QPainter& p, const QRectF& box, VelmorAliveState state, double d);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    VelmorAliveState m_state;
    double m_d;
};

}  // namespace velmor
