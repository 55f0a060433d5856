#include "Velmor/chatview/VelmorThreadColumn.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QLayoutItem>
#include <QResizeEvent>
#include <algorithm>

namespace velmor {
namespace {

// Lays `row` out at `width` now, down to its innermost parts. Words fit their height to their
// width through layout requests that would climb a level a turn: measured before they settle, a
// row would give its height at the width it had and change it turns later, under the reader.
void layOut(QWidget* row, int width) {
    if (row->width() != width) row->resize(width, row->height());
    const QList<QWidget*> inside = row->findChildren<QWidget*>();
    // A few passes: a height fitted on the way down asks its ancestors again.
    for (int pass = 0; pass < 4; ++pass) {
        QCoreApplication::sendPostedEvents(row, QEvent::LayoutRequest);
        for (QWidget* w : inside) QCoreApplication::sendPostedEvents(w, QEvent::LayoutRequest);
    }
}

// A row's height at `width`, as a layout would give it, also while the row is hidden.
int measure(QWidget* row, int width) {
    layOut(row, width);
    int h = row->hasHeightForWidth() ? row->heightForWidth(width) : -1;
    if (h < 0) h = row->sizeHint().expandedTo(row->minimumSizeHint()).height();
    return std::clamp(h, row->minimumHeight(), row->maximumHeight());
}

}  // namespace

VelmorThreadColumn::VelmorThreadColumn(QWidget* parent) : QWidget(parent) {}

VelmorThreadColumn::~VelmorThreadColumn() = default;

bool VelmorThreadColumn::ours(const QWidget* row) const {
    return row && row->parentWidget() == this;
}

void VelmorThreadColumn::setMargins(int top, int bottom) {
    m_top = top;
    m_bottom = bottom;
    arrange();
}

void VelmorThreadColumn::adopt(Row& r, QWidget* widget) {
    const bool hidden = widget->testAttribute(Qt::WA_WState_ExplicitShowHide) && widget->isHidden();
    if (!ours(widget)) widget->setParent(this);
    // A row not hidden on purpose shows with the column.
    if (!hidden) widget->setVisible(true);
    widget->installEventFilter(this);
    r.widget = widget;
    r.held = widget;
    r.item = std::make_unique<QWidgetItem>(widget);
    r.width = -1;
    r.placed = QRect();
    r.empty = false;
    r.parked = false;
}

void VelmorThreadColumn::release(Row& r) {
    if (QWidget* w = r.widget.data()) w->removeEventFilter(this);
    if (auto it = m_widgets.find(r.held); it != m_widgets.end()) {
        m_made.erase(it->second);
        m_widgets.erase(it);
    }
    r.widget = nullptr;
    r.held = nullptr;
    r.item.reset();
    r.width = -1;
    r.parked = false;
}

void VelmorThreadColumn::setRows(const std::vector<Entry>& rows) {
    std::unordered_map<std::string, Row> had;
    had.reserve(m_rows.size());
    for (auto& r : m_rows) had.emplace(r.key, std::move(r));
    std::vector<Row> next;
    next.reserve(rows.size());
    for (const Entry& e : rows) {
        if (auto it = had.find(e.key); it != had.end()) {
            next.push_back(std::move(it->second));
            had.erase(it);
            Row& r = next.back();
            if (e.widget && e.widget != r.widget) {
                if (r.widget) r.widget->removeEventFilter(this);
                adopt(r, e.widget);
            }
            continue;
        }
        Row r{.key = e.key, .height = e.widget ? 0 : e.height};
        if (e.widget) adopt(r, e.widget);
        next.push_back(std::move(r));
    }
    // A row let go and still here shows again.
    for (auto& [key, r] : had) {
        QWidget* w = r.widget.data();
        if (!w) continue;
        w->removeEventFilter(this);
        if (r.parked && ours(w)) w->show();
    }
    m_rows = std::move(next);
    m_index.clear();
    m_widgets.clear();
    m_made.clear();
    std::vector<QWidget*> made;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        m_index.emplace(m_rows[i].key, i);
        if (QWidget* w = m_rows[i].widget.data()) {
            m_widgets.emplace(w, i);
            m_made.insert(i);
            made.push_back(w);
        } else {
            m_rows[i].held = nullptr;
        }
    }
    m_tops.assign(m_rows.size() + 1, 0);
    m_stale = 0;
    // The children stand in the rows' order, as the rows are read.
    std::vector<QWidget*> children;
    for (QObject* child : QObject::children())
        if (auto* w = qobject_cast<QWidget*>(child); w && m_widgets.count(w)) children.push_back(w);
    if (children != made)
        for (QWidget* w : made) w->raise();
    arrange();
}

std::size_t VelmorThreadColumn::indexOf(const std::string& key) const {
    const auto it = m_index.find(key);
    return it == m_index.end() ? npos : it->second;
}

void VelmorThreadColumn::make(std::size_t index, QWidget* widget) {
    Row& r = m_rows[index];
    if (widget && r.widget == widget) return;
    release(r);
    m_stale = std::min(m_stale, index);
    if (!widget) {
        r.height = 0;
        return;
    }
    adopt(r, widget);
    m_widgets[widget] = index;
    m_made.insert(index);
    order(index);
}

QWidget* VelmorThreadColumn::unmake(std::size_t index) {
    Row& r = m_rows[index];
    QWidget* w = r.widget.data();
    // The place stays held at the height the row had.
    release(r);
    r.empty = false;
    return w;
}

void VelmorThreadColumn::order(std::size_t index) {
    QWidget* w = m_rows[index].widget.data();
    for (auto it = m_made.upper_bound(index); it != m_made.end(); ++it) {
        if (QWidget* below = m_rows[*it].widget.data(); below && ours(below)) {
            w->stackUnder(below);
            return;
        }
    }
    w->raise();
}

void VelmorThreadColumn::changed(QWidget* row) {
    if (auto it = m_widgets.find(row); it != m_widgets.end()) m_rows[it->second].width = -1;
}

QRect VelmorThreadColumn::placeOf(std::size_t index) const {
    return QRect(0, topOf(index), width(), m_rows[index].height);
}

std::pair<std::size_t, std::size_t> VelmorThreadColumn::rowsIn(int top, int bottom) const {
    const std::size_t n = m_rows.size();
    // The first row whose bottom reaches the band, and the first past it whose top is below it.
    auto from = std::upper_bound(m_tops.begin() + 1, m_tops.end(), top - m_offset);
    const std::size_t first = static_cast<std::size_t>(from - m_tops.begin()) - 1;
    auto to =
        std::upper_bound(m_tops.begin(), m_tops.begin() + static_cast<std::ptrdiff_t>(n), bottom - m_offset);
    const std::size_t last = static_cast<std::size_t>(to - m_tops.begin());
    return {std::min(first, n), std::max(std::min(first, n), last)};
}

std::pair<std::size_t, int> VelmorThreadColumn::rowAt(int y) const {
    // The row holding `y`, or the first with a height below it.
    const auto it = std::upper_bound(m_tops.begin() + 1, m_tops.end(), std::max(y - m_offset, 0));
    if (it == m_tops.end()) return {npos, 0};
    const std::size_t i = static_cast<std::size_t>(it - m_tops.begin()) - 1;
    return {i, topOf(i)};
}

std::vector<std::size_t> VelmorThreadColumn::madeRows() const {
    return {m_made.begin(), m_made.end()};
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

void VelmorThreadColumn::heightsFrom(std::size_t index) {
    for (std::size_t i = index; i < m_rows.size(); ++i) m_tops[i + 1] = m_tops[i] + m_rows[i].height;
    m_stale = m_rows.size();
}

void VelmorThreadColumn::arrangeOnce() {
    m_arranging = true;
    const int w = width();
    // Measure: a made row keeps its height while its width stands and nothing marked it; a row
    // whose widget went elsewhere holds no place.
    const std::vector<std::size_t> made = madeRows();
    for (std::size_t i : made) {
        Row& r = m_rows[i];
        QWidget* widget = r.widget.data();
        int h = r.height;
        if (!ours(widget)) {
            release(r);
            h = 0;
        } else {
            const bool empty = !r.parked && r.item->isEmpty();
            if (r.width != w || empty != r.empty) {
                ++m_measures;
                r.empty = empty;
                h = empty ? 0 : measure(widget, w);
                r.width = w;
            }
        }
        if (h != r.height) {
            r.height = h;
            m_stale = std::min(m_stale, i);
        }
    }
    bool moved = m_stale < m_rows.size();
    if (moved) heightsFrom(m_stale);
    const int total = m_top + m_bottom + m_tops.back();
    m_total = total;
    // The scroll area makes the column at least as tall as its view; shorter content sits at the
    // bottom, by the composer.
    const int viewHeight = parentWidget() ? parentWidget()->height() : height();
    const int h = std::max(total, viewHeight);
    const int offset = m_top + (h - total);
    moved = moved || offset != m_offset;
    m_offset = offset;
    // Only a made row whose place changed is moved; one hidden far from the view is moved when it
    // comes near.
    for (std::size_t i : made) {
        Row& r = m_rows[i];
        if (!r.widget || r.empty) continue;
        const QRect place = placeOf(i);
        if (r.placed != place) {
            r.placed = place;
            if (!r.parked) apply(r);
            moved = true;
        }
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

void VelmorThreadColumn::apply(Row& r) {
    QWidget* widget = r.widget.data();
    if (widget->geometry() == r.placed) return;
    if (widget->size() == r.placed.size())
        widget->move(r.placed.topLeft());
    else
        r.item->setGeometry(r.placed);
}

void VelmorThreadColumn::park() {
    // Made rows far from the view are hidden and moved to their places only as they come near:
    // painting and moving them then costs little, however long the day.
    const int viewHeight = parentWidget() ? parentWidget()->height() : height();
    const int top = -y() - kShownScreens * viewHeight;
    const int bottom = -y() + (kShownScreens + 1) * viewHeight;
    for (std::size_t i : m_made) {
        Row& r = m_rows[i];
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
    // The column's own growth needs nothing more; a new width measures the made rows again.
    if (m_arranging && event->size().width() == event->oldSize().width()) return;
    arrange();
}

}  // namespace velmor
