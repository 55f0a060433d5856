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

bool VelmorThreadColumn::ours(const QWidget* row) const {
    return row && row->parentWidget() == this;
}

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
        if (!ours(w)) w->setParent(this);
        // A row not hidden on purpose shows with the column.
        if (!hidden) w->setVisible(true);
        w->installEventFilter(this);
        next.push_back(Row{.widget = w, .item = std::make_unique<QWidgetItem>(w)});
    }
    // A row let go and still here shows again.
    for (auto& [w, r] : had) {
        w->removeEventFilter(this);
        if (r.parked && ours(w)) w->show();
    }
    m_rows = std::move(next);
    m_index.clear();
    for (std::size_t i = 0; i < m_rows.size(); ++i) m_index.emplace(m_rows[i].widget.data(), i);
    arrange();
}

void VelmorThreadColumn::changed(QWidget* row) {
    if (auto it = m_index.find(row); it != m_index.end()) m_rows[it->second].width = -1;
}

QRect VelmorThreadColumn::placeOf(const QWidget* row) const {
    if (auto it = m_index.find(row); it != m_index.end() && !m_rows[it->second].empty)
        return m_rows[it->second].placed;
    return row ? row->geometry() : QRect();
}

void VelmorThreadColumn::apply(Row& r) {
    QWidget* widget = r.widget.data();
    if (widget->geometry() == r.placed) return;
    if (widget->size() == r.placed.size())
        widget->move(r.placed.topLeft());
    else
        r.item->setGeometry(r.placed);
}

std::pair<QWidget*, int> VelmorThreadColumn::rowAt(int y) const {
    for (const auto& r : m_rows) {
        if (!ours(r.widget) || r.empty || r.height <= 0) continue;
        if (r.placed.bottom() >= y) return {r.widget.data(), r.placed.top()};
    }
    return {nullptr, 0};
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
        if (!ours(widget)) {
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
        if (!ours(widget) || r.empty) continue;
        const QRect place(0, y, w, r.height);
        // Only a row whose place changed is moved; one hidden far from the view is moved when it
        // comes near.
        if (r.placed != place) {
            r.placed = place;
            if (!r.parked) apply(r);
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
    // Rows far from the view are hidden and moved to their places only as they come near:
    // painting and moving them then costs little, however long the day.
    const int viewHeight = parentWidget() ? parentWidget()->height() : height();
    const int top = -y() - kShownScreens * viewHeight;
    const int bottom = -y() + (kShownScreens + 1) * viewHeight;
    for (auto& r : m_rows) {
        QWidget* widget = r.widget.data();
        if (!ours(widget) || r.empty) continue;
        const bool near = r.placed.bottom() >= top && r.placed.top() <= bottom;
        if (near == !r.parked) continue;
        r.parked = !near;
        if (near) apply(r);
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
