/*
 * Paints a widget through a pixmap of itself that can be faded, scaled and shifted, and changes
 * that look over time. play() puts an effect on the widget, then a 0 to 1 animation feeds blended
 * looks to setLook(), which asks for the repaint that ends in draw(). The widget owns both
 * objects, and either can go before the other.
 */
#include "Velmor/chatview/VelmorMotionEffect.h"

#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace velmor {

VelmorMotionEffect::VelmorMotionEffect(QObject* parent) : QGraphicsEffect(parent) {}

void VelmorMotionEffect::setLook(const Look& look) {
    if (look == m_look) return;
    m_look = look;
    updateBoundingRect();
    update();
}

QRectF VelmorMotionEffect::boundingRectFor(const QRectF& rect) const {
    // Covers the resting place and the shifted one: a dy of 20 adds 20 below, a dy of -5 adds 5
    // above.
    return rect.adjusted(0, std::min(0.0, m_look.dy), 0, std::max(0.0, m_look.dy));
}

void VelmorMotionEffect::draw(QPainter* painter) {
    if (m_look.opacity <= 0) return;
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull()) return;
    painter->save();
    painter->setOpacity(painter->opacity() * m_look.opacity);
    const QRectF r = sourceBoundingRect(Qt::LogicalCoordinates);
    // Set before the scaling, so dy keeps its full length. With the right edge at 100 and a scale
    // of 0.9, x = 0 lands at 10 while the corner stays put.
    painter->translate(0, m_look.dy);
    if (m_look.scale != 1) {
        // About the bottom-trailing corner.
        painter->translate(r.right(), r.bottom());
        painter->scale(m_look.scale, m_look.scale);
        painter->translate(-r.right(), -r.bottom());
    }
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

QVariantAnimation* VelmorMotionEffect::play(QWidget* widget, Look from, Look to,
                                            const VelmorChatMotion::Curve& curve,
                                            std::function<void()> done) {
    const bool rest = to == Look{};
    // Takes the end look at once and ignores any delay; done has already run when null comes back.
    if (curve.ms <= 0 || from == to) {
        widget->setGraphicsEffect(rest ? nullptr : [&] {
            auto* e = new VelmorMotionEffect(widget);
            e->setLook(to);
            return e;
        }());
        if (done) done();
        return nullptr;
    }
    auto* effect = new VelmorMotionEffect(widget);
    effect->setLook(from);
    widget->setGraphicsEffect(effect);
    auto* animation = new QVariantAnimation(widget);
    animation->setObjectName(QStringLiteral("motion"));
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(curve.ms);
    animation->setEasingCurve(curve.easing);
    // With the effect as context, replacing it on the widget ends these updates, yet the animation
    // runs on and still calls done.
    QObject::connect(
        animation, &QVariantAnimation::valueChanged, effect, [effect, from, to](const QVariant& v) {
            const double p = v.toDouble();
            effect->setLook({from.opacity + (to.opacity - from.opacity) * p,
                             from.scale + (to.scale - from.scale) * p, from.dy + (to.dy - from.dy) * p});
        });
    QObject::connect(animation, &QVariantAnimation::finished, widget, [widget, effect, rest, done] {
        // Taken off only if it is still this widget's effect.
        if (rest && widget->graphicsEffect() == effect) widget->setGraphicsEffect(nullptr);
        if (done) done();
    });
    if (curve.delayMs > 0) {
        // Deleting the animation during the delay cancels the start; until it starts the widget
        // holds the `from` look.
        QTimer::singleShot(curve.delayMs, animation,
                           [animation] { animation->start(QAbstractAnimation::DeleteWhenStopped); });
    } else {
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    return animation;
}

}  // namespace velmor
