#pragma once
// The speech bubble's content: one card in a dark bubble whose tail points at the floating drop.
// The card sits inset by the tail's strip on the tail's side, at its ideal width but never wider
// than 340 points, its height following from that width. On coming on screen the bubble grows from
// 96 % out of its tail corner and fades in while its glow flares and settles; under reduced motion
// it is simply there. The controller places it and tells it when the tail moves. Main thread.

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace velmor {

struct VelmorBubbleTail;

// The bubble's two colours.
struct VelmorFloatingBubble {
    static const QColor& ground();  // "#1D1B19"
    static const QColor& quiet();   // "#958F84"
};

class VelmorFloatingBubbleView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMaxWidth = 340;

    VelmorFloatingBubbleView(QWidget* card, const VelmorBubbleTail& tail, bool reduceMotion,
                             QWidget* parent = nullptr);

    // The card at its ideal width capped at kMaxWidth, and the height that width needs.
    QSize sizeHint() const override;
    // The tail's side or height changed: the inset moves and the outline is drawn anew.
    void tailChanged();

    QWidget* card() const { return m_card; }
    bool shown() const { return m_shown; }
    bool bright() const { return m_bright; }
    double glowOpacity() const { return m_glow; }
    double appear() const { return m_appear; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutCard();

    QPointer<QWidget> m_card;
    const VelmorBubbleTail& m_tail;
    bool m_reduceMotion;
    bool m_left;
    bool m_shown = false;
    bool m_bright = false;
    double m_appear = 0;  // 0 at first, 1 once shown: scale 0.96 → 1, opacity 0 → 1
    double m_glow = 0.3;
    QVariantAnimation m_appearing;
    QVariantAnimation m_glowing;
};

}  // namespace velmor
