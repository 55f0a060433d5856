#pragma once
// A thin ring that fills over a 30-day span: the track, then an arc of (30 - days) / 30 from
// twelve o'clock clockwise, amber below 8 days.

#include <QWidget>

namespace velmor {

class VelmorRing : public QWidget {
    Q_OBJECT
public:
    VelmorRing(int days, double size, double lineWidth, QWidget* parent = nullptr);

    void setDays(int days);
    double arcFraction() const;
    QColor arcColor() const;
    QSize sizeHint() const override { return QSize(qCeil(m_size), qCeil(m_size)); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_days;
    double m_size;
    double m_lineWidth;
};

}  // namespace velmor
