#pragma once
// Draws a widget faded, scaled about its bottom-trailing corner and moved down, for the chat's
// entrances and exits; play() runs one such change to the widget's own look and then takes the
// effect off again, so a widget at rest draws as it always does. Main thread.

#include <QGraphicsEffect>
#include <functional>

#include "Velmor/chatview/VelmorChatMotion.h"

class QVariantAnimation;

namespace velmor {

class VelmorMotionEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    struct Look {
        double opacity = 1;
        double scale = 1;
        double dy = 0;  // downward, in points
        bool operator==(const Look&) const = default;
    };

    explicit VelmorMotionEffect(QObject* parent = nullptr);

    const Look& look() const { return m_look; }
    void setLook(const Look& look);
    QRectF boundingRectFor(const QRectF& rect) const override;

    // Animates `widget` from `from` to `to` along `curve`; `done` runs at the end (at once when the
    // curve takes no time). At rest (`to` the plain look) the effect is taken off. Returns the
    // animation, owned by the widget, or null when there was nothing to animate.
    static QVariantAnimation* play(QWidget* widget, Look from, Look to, const VelmorChatMotion::Curve& curve,
                                   std::function<void()> done = {});

protected:
    void draw(QPainter* painter) override;

private:
    Look m_look;
};

}  // namespace velmor
