/*
 * Draws an option from two blends between 0 and 1, one for hover and one for chosen, each driven
 * by its own animation. hoverChanged and setChosen send a new target to animate, whose steps store
 * the blend and ask for a repaint, and paintEvent mixes the colours from the two. Text weight and
 * size follow m_chosen at once and do not ease.
 */
#include "Velmor/ui/VelmorInkChoiceButton.h"

#include <QFontMetricsF>
#include <QPainter>

#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {
namespace {

// Alpha is mixed like the other channels: t = 0 gives a, t = 1 gives b, and 0.25 of the way from
// 0.2 to 0.6 is 0.3.
QColor mix(const QColor& a, const QColor& b, double t) {
    auto lerp = [t](float x, float y) { return x + (y - x) * static_cast<float>(t); };
    QColor out;
    out.setRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                lerp(a.alphaF(), b.alphaF()));
    return out;
}

}  // namespace

VelmorInkChoiceButton::VelmorInkChoiceButton(const QString& title, bool chosen, QWidget* parent)
    : VelmorHoverButton(parent), m_chosen(chosen), m_chosenBlend(chosen ? 1 : 0) {
    setObjectName("choiceButton");
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    for (auto* anim : {&m_hoverAnim, &m_chosenAnim}) anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_hoverAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_hoverBlend = v.toDouble();
        update();
    });
    connect(&m_chosenAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_chosenBlend = v.toDouble();
        update();
    });
}

void VelmorInkChoiceButton::animate(QVariantAnimation& anim, double to, int ms) {
    // Must come before the early return below, or a running animation would go on overwriting the
    // settled value.
    anim.stop();
    double from = &anim == &m_hoverAnim ? m_hoverBlend : m_chosenBlend;
    if (!isVisible()) {  // nothing to watch: settle at once
        (&anim == &m_hoverAnim ? m_hoverBlend : m_chosenBlend) = to;
        update();
        return;
    }
    // Starts from the blend now on screen, so a change of direction does not jump: a pointer
    // leaving at 0.6 runs from 0.6 to 0. Both ends are doubles, as QVariantAnimation interpolates
    // only between values of one type.
    anim.setStartValue(from);
    anim.setEndValue(to);
    anim.setDuration(ms);
    anim.start();
}

void VelmorInkChoiceButton::setChosen(bool chosen) {
    if (chosen == m_chosen) return;
    m_chosen = chosen;
    // The demi-bold title of a chosen button can be wider, so the layout must ask for the size
    // again.
    updateGeometry();
    animate(m_chosenAnim, chosen ? 1 : 0, 160);
}

QColor VelmorInkChoiceButton::textColor() const {
    if (m_chosen) return VelmorInk::onChosen();
    return hovered() ? VelmorInk::title() : VelmorInk::soft();
}

QColor VelmorInkChoiceButton::backgroundColor() const {
    if (m_chosen) return VelmorInk::chosen();
    return hovered() ? VelmorInk::hover() : QColor(Qt::transparent);
}

QSize VelmorInkChoiceButton::sizeHint() const {
    // Must use the same font as paintEvent, or the title may not fit. The 22 leaves 11 on each
    // side: a title 40 wide gives 62 by 24.
    QFontMetricsF fm(systemFont(12, m_chosen ? QFont::DemiBold : QFont::Normal));
    return QSize(qCeil(fm.horizontalAdvance(text()) + 22), 24);
}

void VelmorInkChoiceButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor restText = mix(VelmorInk::soft(), VelmorInk::title(), m_hoverBlend);
    // Starts from white at alpha 0, not Qt::transparent, which is black at alpha 0 and would tint
    // the half-way steps grey.
    const QColor restBack = mix(QColor(255, 255, 255, 0), VelmorInk::hover(), m_hoverBlend);
    // Hover is mixed first and chosen over it, so at a chosen blend of 1 the hover state no longer
    // shows.
    p.fillRect(rect(), mix(restBack, VelmorInk::chosen(), m_chosenBlend));
    p.setFont(systemFont(12, m_chosen ? QFont::DemiBold : QFont::Normal));
    p.setPen(mix(restText, VelmorInk::onChosen(), m_chosenBlend));
    p.drawText(rect(), Qt::AlignCenter, text());
}

void VelmorInkChoiceButton::hoverChanged() {
    animate(m_hoverAnim, hovered() ? 1 : 0, 120);
}

}  // namespace velmor
