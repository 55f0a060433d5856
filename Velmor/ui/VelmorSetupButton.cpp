/*
 * Draws a button wholly by itself, with symbol and title centred as one group on a filled
 * rectangle. The size hint and the painting each measure the title with the same font, gap and
 * symbol size, so a change to one has to be made in the other or the content no longer fits.
 * Colours and opacity are worked out at each paint from the primary flag and the enabled state.
 */
#include "Velmor/ui/VelmorSetupButton.h"

#include <QFontMetricsF>
#include <QPainter>

#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {
namespace {
constexpr double kSide = 12, kTopBottom = 6, kGap = 5, kSymbol = 11, kTitle = 12.5;
}

VelmorSetupButton::VelmorSetupButton(const QString& title, const QString& symbol, bool primary, bool enabled,
                                     std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_primary(primary) {
    setObjectName("setupButton");
    setText(title);
    setEnabled(enabled);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // An empty function is left unconnected, because calling one would throw on the first click.
    if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

QColor VelmorSetupButton::foreground() const {
    return colorFromHex(m_primary ? "#0B0B0A" : "#ECE6DC");
}
QColor VelmorSetupButton::background() const {
    return m_primary ? colorFromHex("#F4EFE6") : VelmorInk::withAlpha(Qt::white, 0.09);
}

QSize VelmorSetupButton::sizeHint() const {
    QFontMetricsF title(systemFont(kTitle, QFont::DemiBold));
    double w = title.horizontalAdvance(text());
    double h = title.height();
    // A symbol adds 11 + 5 = 16, so a title 60 wide asks for 60 + 16 + 2 * 12 = 100.
    if (!m_symbol.isEmpty()) w += kSymbol + kGap;
    return QSize(qCeil(w + 2 * kSide), qCeil(h + 2 * kTopBottom));
}

void VelmorSetupButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so background, symbol and title fade alike; the symbol painter
    // multiplies its own alpha onto this value rather than replacing it.
    p.setOpacity(drawnOpacity());
    p.fillRect(rect(), background());
    QFont font = systemFont(kTitle, QFont::DemiBold);
    QFontMetricsF fm(font);
    double contentWidth = fm.horizontalAdvance(text()) + (m_symbol.isEmpty() ? 0 : kSymbol + kGap);
    double x = (width() - contentWidth) / 2;
    if (!m_symbol.isEmpty()) {
        VelmorSymbols::paint(p, m_symbol, QRectF(x, (height() - kSymbol) / 2, kSymbol, kSymbol),
                             foreground());
        x += kSymbol + kGap;
    }
    p.setFont(font);
    p.setPen(foreground());
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace velmor
