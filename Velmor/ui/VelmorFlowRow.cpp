/*
 * Wraps items into lines with a single routine, place, which heightForWidth runs only to measure
 * and setGeometry runs to move the items, so the height reported and the lines laid out follow the
 * same break rule. sizeHint and minimumSize answer without knowing a width. The layout owns its
 * items: addItem takes one over, takeAt hands one back to the caller, and the destructor deletes
 * those still held.
 */
#include "Velmor/ui/VelmorFlowRow.h"

#include <QWidget>
#include <algorithm>

namespace velmor {

namespace {

// Measuring and placing share this test, so a skipped item adds neither its size nor a gap.
bool takesRoom(QLayoutItem* item) {
    return !item->spacerItem() && !item->isEmpty();
}

}  // namespace

VelmorFlowRow::VelmorFlowRow(QWidget* parent, int spacing) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

VelmorFlowRow::~VelmorFlowRow() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void VelmorFlowRow::addItem(QLayoutItem* item) {
    m_items.append(item);
    invalidate();
}

// Qt walks a layout by raising the index until it gets null, so an index past the end must return
// null rather than assert.
QLayoutItem* VelmorFlowRow::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* VelmorFlowRow::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

int VelmorFlowRow::heightForWidth(int width) const {
    return place(QRect(0, 0, width, 0), false);
}

QSize VelmorFlowRow::sizeHint() const {
    int width = 0, height = 0, shown = 0;
    for (QLayoutItem* item : m_items) {
        if (!takesRoom(item)) continue;
        const QSize hint = item->sizeHint();
        width += hint.width();
        height = std::max(height, hint.height());
        ++shown;
    }
    // Gaps stand only between shown items: three of width 50 with spacing 8 need 150 + 16 = 166.
    if (shown > 1) width += spacing() * (shown - 1);
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize VelmorFlowRow::minimumSize() const {
    QSize size;
    // Uses the size hint, not the item's own minimum, because place gives items their hint.
    for (QLayoutItem* item : m_items)
        if (takesRoom(item)) size = size.expandedTo(item->sizeHint());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void VelmorFlowRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

int VelmorFlowRow::place(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x(), y = area.y(), lineHeight = 0;
    for (QLayoutItem* item : m_items) {
        if (!takesRoom(item)) continue;
        const QSize hint = item->sizeHint();
        // QRect::right() is x + width - 1, hence the + 1. With width 100 and spacing 8, items of
        // 40 and 50 end at 98 and share a line; the next would start at 106 and wraps. The first
        // test keeps an item wider than the row from leaving an empty line above itself.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + spacing();
            lineHeight = 0;
        }
        // An item wider than the row is cut to the row's width, while x below still advances by
        // the full hint, so the next one wraps.
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint.boundedTo(QSize(area.width(), hint.height()))));
        x += hint.width() + spacing();
        lineHeight = std::max(lineHeight, hint.height());
    }
    const QMargins m = contentsMargins();
    return y + lineHeight - rect.y() + m.bottom();
}

}  // namespace velmor
