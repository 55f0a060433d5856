/*
 * Lays one card out inside a painted bubble and animates its arrival. The view holds a reference
 * to the owner's tail record, so that record must outlive the view, and the owner calls
 * tailChanged after altering it. The side is also cached in m_left, which layout and painting both
 * use, while the lift is read from the record at each paint. The first show starts two animations
 * whose ticks store the opacity and glow strength and ask for a repaint.
 */
#include "Velmor/characterview/VelmorFloatingBubbleView.h"

#include <algorithm>

#include <QPainter>
#include <QRadialGradient>
#include <QTimer>

#include "Velmor/characterview/VelmorFloating.h"
#include "Velmor/characterview/VelmorSpeechBubble.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

const QColor& VelmorFloatingBubble::ground() {
    static const QColor c("#1D1B19");
    return c;
}

const QColor& VelmorFloatingBubble::quiet() {
    static const QColor c("#958F84");
    return c;
}

VelmorFloatingBubbleView::VelmorFloatingBubbleView(QWidget* card, const VelmorBubbleTail& tail,
                                                   bool reduceMotion, QWidget* parent)
    : QWidget(parent), m_card(card), m_tail(tail), m_reduceMotion(reduceMotion), m_left(tail.left) {
    setObjectName("floatingBubbleView");
    setAttribute(Qt::WA_TranslucentBackground);
    // The bubble is dark whatever the desktop's scheme.
    QPalette dark = palette();
    dark.setColor(QPalette::Window, VelmorFloatingBubble::ground());
    dark.setColor(QPalette::WindowText, VelmorInk::text());
    dark.setColor(QPalette::Text, VelmorInk::text());
    setPalette(dark);
    if (m_card) {
        // Reparenting makes this view the card's owner and hides the card, hence the show that
        // follows.
        m_card->setParent(this);
        m_card->show();
    }
    m_appearing.setDuration(220);
    m_appearing.setEasingCurve(QEasingCurve::OutCubic);
    m_appearing.setStartValue(0.0);
    m_appearing.setEndValue(1.0);
    connect(&m_appearing, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_appear = v.toDouble();
        // Opacity applies to whole windows only, so the hosting panel is faded; a view that is
        // itself the window is left alone.
        if (window() != this) window()->setWindowOpacity(m_appear);
        update();
    });
    m_glowing.setDuration(400);
    m_glowing.setEasingCurve(QEasingCurve::InOutCubic);
    m_glowing.setStartValue(0.48);
    m_glowing.setEndValue(0.3);
    connect(&m_glowing, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_glow = v.toDouble();
        update();
    });
    connect(&m_glowing, &QVariantAnimation::finished, this, [this] { m_bright = false; });
    layoutCard();
}

// The strip counts toward the cap. With a strip of 10, a card wanting 400 gives a width of 340,
// and its height is then asked for 330. A card that has been deleted gives an empty size.
QSize VelmorFloatingBubbleView::sizeHint() const {
    if (!m_card) return {0, 0};
    const QSize ideal = m_card->sizeHint();
    const int inset = static_cast<int>(VelmorSpeechBubble::kTailStrip);
    const int width = std::min(ideal.width() + inset, static_cast<int>(kMaxWidth));
    const int inner = std::max(width - inset, 0);
    const int height = m_card->hasHeightForWidth() ? m_card->heightForWidth(inner) : ideal.height();
    return {width, std::max(height, 0)};
}

void VelmorFloatingBubbleView::tailChanged() {
    // Only a change of side moves the card; a new lift needs just the repaint.
    if (m_left != m_tail.left) {
        m_left = m_tail.left;
        layoutCard();
    }
    update();
}

void VelmorFloatingBubbleView::layoutCard() {
    if (!m_card) return;
    const int inset = static_cast<int>(VelmorSpeechBubble::kTailStrip);
    const int width = std::max(this->width() - inset, 0);
    m_card->setGeometry(m_left ? inset : 0, 0, width, height());
}

void VelmorFloatingBubbleView::resizeEvent(QResizeEvent*) {
    layoutCard();
}

void VelmorFloatingBubbleView::showEvent(QShowEvent*) {
    // The entrance plays once per view: hiding and showing it again starts nothing.
    if (m_shown) return;
    m_shown = true;
    if (m_reduceMotion) {
        m_appear = 1;
        return;
    }
    m_appearing.start();
    m_bright = true;
    m_glow = 0.48;
    m_glowing.stop();
    QPointer<VelmorFloatingBubbleView> self(this);
    // The glow holds at 0.48 for 120 ms, then eases to 0.3 over 400 ms, when m_bright goes false.
    QTimer::singleShot(120, this, [self] {
        if (self && self->m_bright) self->m_glowing.start();
    });
}

void VelmorFloatingBubbleView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const VelmorSpeechBubble shape{m_left, m_tail.lift};
    const QPainterPath outline = shape.path(r);
    // Grows out of the bottom corner on the tail's side.
    const double scale = 0.96 + 0.04 * m_appear;
    const QPointF anchor(m_left ? r.left() : r.right(), r.bottom());
    // Moving the corner to the origin, scaling and moving back keeps that corner fixed. Halfway
    // in, m_appear 0.5 gives a scale of 0.98.
    p.translate(anchor);
    p.scale(scale, scale);
    p.translate(-anchor);
    p.fillPath(outline, VelmorFloatingBubble::ground());
    // The lift is measured up from the bottom edge: with height 100 and lift 30 the glow's centre
    // lies 70 below the top. The floor of 1 avoids dividing by a zero height.
    const double liftUnit = 1 - m_tail.lift / std::max(r.height(), 1.0);
    QRadialGradient glow(QPointF(m_left ? r.left() : r.right(), r.top() + liftUnit * r.height()), 220);
    QColor blue = VelmorInk::glowBlue();
    blue.setAlphaF(static_cast<float>(m_glow));
    glow.setColorAt(0, blue);
    glow.setColorAt(1, QColor(blue.red(), blue.green(), blue.blue(), 0));
    p.fillPath(outline, glow);
    p.setPen(QPen(QColor(255, 255, 255, 26), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
}

}  // namespace velmor
