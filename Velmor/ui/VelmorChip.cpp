/*
 * Draws a dot with status words beside it, at a fixed size measured from the words. The dot takes
 * the tone given at construction or else one looked up from the words, while the words keep one
 * soft ink.
 */
#include "Velmor/ui/VelmorChip.h"

#include <QFontMetricsF>
#include <QPainter>

#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {
namespace {
constexpr double kDot = 6, kGap = 5, kFont = 11;
}

VelmorChip::VelmorChip(const QString& text, std::optional<QColor> tone, QWidget* parent)
    : QWidget(parent), m_text(text), m_tone(std::move(tone)) {
    setObjectName("chip");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor VelmorChip::tone(const QString& text) {
    const QString t = text.toLower();
    static const QStringList green = {"accepted", "done", "read back", "shipped", "closed"};
    static const QStringList amber = {"proposed", "ready", "not read back", "open", "draft", "waiting"};
    // The lists match whole texts in either case, so "Not read back" is not taken for "read back".
    // Only "waiting" also counts inside a longer text.
    if (green.contains(t)) return VelmorInk::green();
    if (amber.contains(t) || t.contains("waiting")) return VelmorInk::amber();
    return VelmorInk::faint();
}

QSize VelmorChip::sizeHint() const {
    QFontMetricsF fm(systemFont(kFont, QFont::Medium));
    // Rounded up so that a fraction of a pixel does not cut the last letter: 6 + 5 + 40.2 gives
    // 52.
    return QSize(qCeil(kDot + kGap + fm.horizontalAdvance(m_text)), qCeil(std::max(kDot, fm.height())));
}

void VelmorChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(dotColor());
    // Centred on the height: in a chip 16 high the dot starts at 5.
    p.drawEllipse(QRectF(0, (height() - kDot) / 2, kDot, kDot));
    p.setFont(systemFont(kFont, QFont::Medium));
    p.setPen(VelmorInk::soft());
    p.drawText(QRectF(kDot + kGap, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

}  // namespace velmor
