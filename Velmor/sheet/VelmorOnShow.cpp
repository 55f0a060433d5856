/*
 * Runs a view's action from two triggers: the view's own Show event, and a change of its page's
 * visit number. m_latest holds the last number seen, so a repeated signal does nothing and a
 * delayed step can tell whether its visit is still the current one.
 */
#include "Velmor/sheet/VelmorOnShow.h"

#include <QEvent>
#include <QPointer>

#include "Velmor/sheet/VelmorAfterMotion.h"
#include "Velmor/sheet/VelmorPageVisits.h"

namespace velmor {

VelmorOnShow::VelmorOnShow(QObject* view, Where where, std::function<void()> action)
    : QObject(view), m_where(where), m_action(std::move(action)) {
    view->installEventFilter(this);
    if (m_where.visits && m_where.page) {
        // Taken before connecting, so a visit already under way does not count as new; the first
        // Show event covers it.
        m_latest = visit();
        connect(m_where.visits, &VelmorPageVisits::visitsChanged, this, &VelmorOnShow::visitsChanged);
    }
}

long long VelmorOnShow::visit() const {
    if (!m_where.visits || !m_where.page) return 1;
    return m_where.visits->visit(*m_where.page);
}

bool VelmorOnShow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Show) {
        const bool kept = m_where.visits && m_where.page;
        // A kept page's later showings come as new visits; its first one counts when it is in front.
        if (!kept || (!m_appeared && visit() != 0)) {
            if (m_action) m_action();
        }
        m_appeared = true;
    }
    return QObject::eventFilter(watched, event);
}

void VelmorOnShow::visitsChanged() {
    const long long now = visit();
    const long long before = m_latest;
    m_latest = now;
    // Leaving the page has already stored 0 in m_latest, which makes a step still waiting for the
    // old visit fail its check.
    if (now == 0 || now == before) return;
    // The step may wait for the motion to end and outlive the view, and this object with it.
    QPointer<VelmorOnShow> self(this);
    auto step = [self, now] {
        if (self && self->m_latest == now && self->m_action) self->m_action();
    };
    if (m_where.afterMotion) {
        m_where.afterMotion->run(step);
    } else {
        step();
    }
}

}  // namespace velmor
