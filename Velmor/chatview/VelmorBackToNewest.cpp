/*
 * Draws a framed button whose label follows the answering state and whose width follows the label.
 * setAnswering picks the words and resizes to sizeHint, which adds up the same insets, gap and
 * arrow width that paintEvent lays out from the left, so the two must change together.
 */
#include "Velmor/chatview/VelmorBackToNewest.h"

#include <QPainter>

#include "Velmor/chatview/VelmorDownArrow.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {
namespace {

constexpr int kInset = 10, kHeight = 24, kGap = 6, kArrowW = 7, kArrowH = 9;

}  // namespace

VelmorBackToNewest::VelmorBackToNewest(std::function<void()> action, QWidget* parent)
    : VelmorHoverButton(parent) {
    setFont(systemFont(11.5, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Go to the newest line"));
    connect(this, &QAbstractButton::clicked, this, [action] {
        if (action) action();
    });
    // Comes after setFont because it measures the label with that font; it also gives the button
    // its first text and size.
    setAnswering(false);
}

void VelmorBackToNewest::setAnswering(bool answering) {
    m_answering = answering;
    setText(answering ? QStringLiteral("Velmor is answering") : QStringLiteral("Back to newest"));
    setAccessibleName(answering ? QStringLiteral("Velmor is answering. Go to the newest line")
                                : QStringLiteral("Back to the newest line"));
    resize(sizeHint());
    update();
}

QSize VelmorBackToNewest::sizeHint() const {
    // A label 100 wide gives 10 + 100 + 6 + 7 + 10 = 133.
    return {kInset + fontMetrics().horizontalAdvance(text()) + kGap + kArrowW + kInset, kHeight};
}

void VelmorBackToNewest::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), VelmorInk::panel());
    p.setPen(QPen(VelmorInk::line(), 1));
    // The half-pixel inset puts the 1-wide pen squarely on the outermost pixels; on whole
    // coordinates antialiasing would spread it over two.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    const QColor ink = hovered() ? VelmorInk::title() : VelmorInk::text();
    p.setPen(ink);
    const int textWidth = fontMetrics().horizontalAdvance(text());
    p.drawText(QRect(kInset, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    QPen arrow(ink, 1.25);
    arrow.setCapStyle(Qt::RoundCap);
    arrow.setJoinStyle(Qt::RoundJoin);
    p.setPen(arrow);
    p.setBrush(Qt::NoBrush);
    const QRectF box(kInset + textWidth + kGap, (height() - kArrowH) / 2.0, kArrowW, kArrowH);
    p.drawPath(VelmorDownArrow::path(box));
}

}  // namespace velmor
