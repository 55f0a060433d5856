/*
 * Sorts mouse input on the panel into clicks, window drags and a menu, and passes the outcome to
 * the owner. A left press on the body records the starting positions, moves may turn it into a
 * drag, and the release settles which it was. The mouse handlers bypass the base class, so a real
 * click reaches the owner directly, not through the button's signal.
 */
#include "Velmor/characterview/FloatingContent.h"

#include <cmath>

#include <QMenu>
#include <QMouseEvent>

#include "Velmor/characterview/VelmorFloating.h"

namespace velmor {

FloatingContent::FloatingContent(VelmorFloating* owner, QWidget* parent)
    : QAbstractButton(parent), m_owner(owner) {
    setObjectName("floatingCharacterButton");
    setAccessibleName("Velmor");
    // A button keeps its height to its hint; this one is the whole panel.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFocusPolicy(Qt::NoFocus);
    // The accessibility press (and click()) does what a click does.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_owner) m_owner->clicked();
    });
}

bool FloatingContent::onBody(QPointF p) const {
    const QPointF c = QRectF(rect()).center();
    return std::hypot(p.x() - c.x(), p.y() - c.y()) <= VelmorFloating::kBodyRadius * width();
}

void FloatingContent::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) {
        menu(e->globalPosition().toPoint());
        return;
    }
    if (e->button() != Qt::LeftButton || !onBody(e->position())) {
        e->ignore();
        return;
    }
    m_pressed = true;
    // Global coordinates, since local ones would shift as the window moves under the pointer.
    m_pressAt = e->globalPosition();
    m_originAt = window() ? window()->pos() : QPoint();
    m_moved = false;
}

void FloatingContent::mouseMoveEvent(QMouseEvent* e) {
    if (!m_pressed) return;
    const QPointF travel = e->globalPosition() - m_pressAt;
    if (!m_moved) {
        // Travel of (3, 2) is about 3.6 and stays a click; (3, 3) is about 4.2 and starts a drag,
        // which lasts until release even if the pointer returns.
        if (std::hypot(travel.x(), travel.y()) < kDragThreshold) return;
        m_moved = true;
        if (m_owner) m_owner->setDragging(true);
    }
    if (window()) window()->move(m_originAt + travel.toPoint());
}

void FloatingContent::mouseReleaseEvent(QMouseEvent* e) {
    if (!m_pressed || e->button() != Qt::LeftButton) return;
    m_pressed = false;
    if (m_moved) {
        if (m_owner) {
            m_owner->setDragging(false);
            m_owner->settle();
        }
    } else if (m_owner) {
        m_owner->clicked();
    }
    m_moved = false;
}

void FloatingContent::menu(QPoint at) {
    QMenu menu(this);
    // exec() runs a nested event loop, so the owner may be gone when an action fires.
    QPointer<VelmorFloating> owner = m_owner;
    menu.addAction(tr("Hide for an hour"), this, [owner] {
        if (owner) owner->hideForAnHour();
    });
    menu.addAction(tr("Settings…"), this, [owner] {
        if (owner) owner->openSettings();
    });
    menu.exec(at);
}

}  // namespace velmor
