#pragma once
// A capsule with the number of things waiting for the person: grey and borderless at 0, amber
// otherwise; numbers of 10 and more get 4 points of extra space each side.

#include <QWidget>

class QPainter;

namespace velmor {

class VelmorCountBadge : public QWidget {
    Q_OBJECT
public:
    VelmorCountBadge(int count, double size, QWidget* parent = nullptr);

    void setCount(int count);
    int count() const { return m_count; }
    QColor digitsColor() const;
    QColor fillColor() const;
    QColor borderColor() const;
    double sideSpace() const { return m_count >= 10 ? 4.0 : 0.0; }
    QSize sizeHint() const override;
    // The badge drawn by something that is not a badge (a page chip), in `frame` at its size.
    static QSizeF sizeFor(int count, double size);
    static void paint(QPainter& painter, const QRectF& frame, int count, double size);
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_count;
    double m_size;
};

}  // namespace velmor
