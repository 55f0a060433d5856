#include "Velmor/island/IslandHoverSpots.h"

#include <QAbstractButton>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace velmor {

namespace {
// Whether the pointer's coming and going over `w` changes anything a person sees.
bool reacts(const QWidget& w) {
    return w.testAttribute(Qt::WA_Hover) || w.hasMouseTracking() || !w.toolTip().isEmpty() ||
           qobject_cast<const QAbstractButton*>(&w) ||
           (w.testAttribute(Qt::WA_SetCursor) && w.cursor().shape() != Qt::ArrowCursor);
}

// `w`'s part that shows inside its ancestors up to `top`, in `top`'s coordinates; empty when it or
// an ancestor is hidden or lets the pointer through.
QRect shownRect(const QWidget& w, const QWidget& top) {
    QRect rect(QPoint(0, 0), w.size());
    const QWidget* at = &w;
    while (at && at != &top) {
        if (at->isHidden() || at->testAttribute(Qt::WA_TransparentForMouseEvents)) return {};
        rect.translate(at->pos());
        at = at->parentWidget();
        if (at) rect &= QRect(QPoint(0, 0), at->size());
        if (rect.isEmpty()) return {};
    }
    return at == &top ? rect : QRect();
}
}  // namespace

IslandHoverSpots::IslandHoverSpots(QWidget& panel, PointerCrossings* crossings, QObject* parent)
    : QObject(parent), m_panel(panel), m_crossings(crossings && crossings->active() ? crossings : nullptr) {}

IslandHoverSpots::~IslandHoverSpots() {
    setWatching(false);
}

std::vector<PointerCrossings::Spot> IslandHoverSpots::spotsOf(const QWidget& top) {
    std::vector<PointerCrossings::Spot> spots;
    // findChildren walks depth first, so a child's spot stacks above its parent's.
    for (const QWidget* w : top.findChildren<QWidget*>()) {
        if (w->isWindow() || !reacts(*w)) continue;
        const QRect rect = shownRect(*w, top);
        if (rect.isEmpty()) continue;
        spots.push_back({.rect = rect, .everyMove = w->hasMouseTracking()});
    }
    return spots;
}

void IslandHoverSpots::setWatching(bool on) {
    if (!m_crossings || on == m_on) return;
    m_on = on;
    if (on) {
        follow(&m_panel);
        schedule();
        return;
    }
    m_panel.removeEventFilter(this);
    for (QWidget* w : m_panel.findChildren<QWidget*>()) w->removeEventFilter(this);
    if (QWindow* window = m_panel.windowHandle()) m_crossings->unwatch(window);
}

void IslandHoverSpots::follow(QWidget* widget) {
    widget->installEventFilter(this);
    for (QWidget* w : widget->findChildren<QWidget*>()) w->installEventFilter(this);
}

bool IslandHoverSpots::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ChildAdded:
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
                follow(child);
            schedule();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::LayoutRequest:
        case QEvent::ChildRemoved:
        case QEvent::CursorChange:
        case QEvent::ToolTipChange:
        case QEvent::EnabledChange:
        case QEvent::ZOrderChange:
            schedule();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

// A layout moves many widgets at once: one rebuild after them all.
void IslandHoverSpots::schedule() {
    if (m_pending) return;
    m_pending = true;
    QMetaObject::invokeMethod(this, &IslandHoverSpots::rebuild, Qt::QueuedConnection);
}

void IslandHoverSpots::rebuild() {
    m_pending = false;
    QWindow* window = m_panel.windowHandle();
    if (!m_on || !window) return;
    m_crossings->watch(window, spotsOf(m_panel));
}

}  // namespace velmor
