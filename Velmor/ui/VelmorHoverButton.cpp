/*
 * Stores the new pointer state before calling hoverChanged, so an override that reads hovered()
 * already sees it.
 */
#include "Velmor/ui/VelmorHoverButton.h"

namespace velmor {

void VelmorHoverButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    hoverChanged();
    QAbstractButton::enterEvent(event);
}

void VelmorHoverButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    hoverChanged();
    QAbstractButton::leaveEvent(event);
}

}  // namespace velmor
