#include "Velmor/chatview/VelmorThreadColumn.h"

#include <QEvent>
#include <QLayoutItem>
#include <QResizeEvent>
#include <algorithm>
#include <unordered_map>

namespace velmor {
namespace {

// A row's height at `width`, as a layout would give it, also while the row is hidden.
int measure(QWidget* row, int width) {
    int h = row->hasHeightForWidth() ? row->heightForWidth(width) : -1;
    if (h < 0) h = row->sizeHint().expandedTo(row->minimumSizeHint()).height();
    return std::clamp(h, row->minimumHeight(), row->maximumHeight());
}

}  // namespace

VelmorThreadColumn::VelmorThreadColumn(QWidget* parent) : QWidget(parent) {}

VelmorThreadColumn::~VelmorThreadColumn() = default;

void VelmorThreadColumn::setMargins(int top, int bottom) {
    m_top = top;
    m_bottom = bottom;
    arrange();
}

void VelmorThreadColumn::setRows(const std::vector<QWidget*>& rows) {
    std::unordered_map<QWidget*, Row> had;
    for (auto& r : m_rows)
        if (r.widget) had.emplace(r.widget.data(), std::move(r));
    std::vector<Row> next;
    next.reserve(rows.size());
    for (QWidget* w : rows) {
        if (!w) continue;
        if (auto it = had.find(w); it != had.end()) {
            next.push_back(std::move(it->second));
            had.erase(it);
            continue;
        }
        const bool hidden = w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->isHidden();
        if (w->parentWidget() != this) w->setParent(this);
        // A row not hidden on purpose shows with the column.
        if (!hidden) w->setVisible(true);
        w->installEventFilter(this);
        next.push_back(Row{.widget = w, .item = std::make_unique<QWidgetItem>(w)});
    }
    // A row let go and still here shows again as it was.
    for (auto& [w, r] : had) {
        w->removeEventFilter(this);
        if (r.parked && w->parentWidget() == this) w->setVisible(true);
    }
    m_rows = std::move(next);
    arrange();
}

void VelmorThreadColumn::changed(QWidget* row) {
    for (auto& r : m_rows)
        if (r.widget == row) r.width = -1;
}

bool VelmorThreadColumn::eventFilter(QObject* watched, QEvent* event) {
    // Something in a row changed its size: that row is measured again.
    if (event->type() == QEvent::LayoutRequest) changed(static_cast<QWidget*>(watched));
    return QWidget::eventFilter(watched, event);
}

void VelmorThreadColumn::arrange() {
    if (m_arranging) {
        m_again = true;
        return;
    }
    // A width set while arranging (the scroll bar came or went) is arranged again.
    for (int pass = 0; pass < 3; ++pass) {
        m_again = false;
        arrangeOnce();
        if (!m_again) break;
    }
}

void VelmorThreadColumn::arrangeOnce() {
    m_arranging = true;
    const int w = width();
    // Measure: a row keeps its height while its width stands and nothing marked it.
    int total = m_top + m_bottom;
    for (auto& r : m_rows) {
        QWidget* widget = r.widget.data();
        if (!widget || widget->parentWidget() != this) {
            r.height = 0;
            continue;
        }
        const bool empty = !r.parked && r.item->isEmpty();
        if (r.width != w || empty != r.empty) {
            ++m_measures;
            r.empty = empty;
            r.height = empty ? 0 : measure(widget, w);
            r.width = w;
        }
        total += r.height;
    }
    m_total = total;
    // The scroll area makes the column at least as tall as its view; shorter content sits at the
    // bottom, by the composer.
    const int viewHeight = parentWidget() ? parentWidget()->height() : height();
    const int h = std::max(total, viewHeight);
    bool moved = false;
    int y = m_top + (h - total);
    for (auto& r : m_rows) {
        QWidget* widget = r.widget.data();
        if (!widget || widget->parentWidget() != this || r.empty) continue;
        const QRect place(0, y, w, r.height);
        // Only a row whose place changed is moved; one that kept its size is only moved.
        if (r.placed != place || widget->y() != y) {
            if (r.placed.size() == place.size() && widget->height() == r.height)
                widget->move(widget->x(), y);
            else
                r.item->setGeometry(place);
            r.placed = place;
            moved = true;
        }
        y += r.height;
    }
    if (minimumHeight() != total) setMinimumHeight(total);
    if (height() != h) {
        resize(w, h);
        moved = true;
    }
    park();
    m_arranging = false;
    if (moved && arranged) arranged();
}

void VelmorThreadColumn::park() {
    // Rows far from the view are hidden, in their places: painting and moving them then costs
    // nothing, however long the day.
    const int viewHeight = parentWidget() ? parentWidget()->height() : height();
    const int top = -y() - kShownScreens * viewHeight;
    const int bottom = -y() + (kShownScreens + 1) * viewHeight;
    for (auto& r : m_rows) {
        QWidget* widget = r.widget.data();
        if (!widget || widget->parentWidget() != this || r.empty) continue;
        const bool near = r.placed.bottom() >= top && r.placed.top() <= bottom;
        if (near == !r.parked) continue;
        r.parked = !near;
        widget->setVisible(near);
    }
}

bool VelmorThreadColumn::event(QEvent* event) {
    // A row's size hint changed (its content grew, it was made or hidden).
    if (event->type() == QEvent::LayoutRequest) arrange();
    return QWidget::event(event);
}

void VelmorThreadColumn::moveEvent(QMoveEvent* event) {
    // Scrolled: rows coming near the view show.
    QWidget::moveEvent(event);
    if (!m_arranging) park();
}

void VelmorThreadColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The column's own growth needs nothing more; a new width measures the rows again.
    if (m_arranging && event->size().width() == event->oldSize().width()) return;
    arrange();
}

}  // namespace velmor
