/*
 * Draws a single symbol centred in a fixed-size button and chooses its colour at paint time from
 * the hover state and the three stored colours. The setters only store values and ask for a
 * repaint.
 */
#include "Velmor/island/IslandSymbolButton.h"

#include <QPainter>

#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {

IslandSymbolButton::IslandSymbolButton(QString symbol, double pointSize, QWidget* parent)
    : VelmorHoverButton(parent), m_symbol(std::move(symbol)), m_pointSize(pointSize) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void IslandSymbolButton::setSymbol(const QString& symbol) {
    if (symbol != m_symbol) {
        m_symbol = symbol;
        update();
    }
}

void IslandSymbolButton::setColours(QColor idle, QColor hovered, QColor held) {
    m_idle = idle;
    m_hovered = hovered;
    m_held = held;
    update();
}

QColor IslandSymbolButton::shownColour() const {
    // An invalid held colour means the button is not held on, so hovering decides.
    if (m_held.isValid()) return m_held;
    return hovered() ? m_hovered : m_idle;
}

void IslandSymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A symbol at a font size fills about that many points square.
    const QRectF box(QPointF(width() - m_pointSize, height() - m_pointSize) / 2,
                     QSizeF(m_pointSize, m_pointSize));
    // At point size 12 the 20 x 22 button gives a box starting at (4, 5).
    VelmorSymbols::paint(p, m_symbol, box, shownColour());
}

}  // namespace velmor
