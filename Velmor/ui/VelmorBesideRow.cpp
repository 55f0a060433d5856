/*
 * Lays out words and an optional control, side by side or stacked. place() does the arithmetic
 * both for heightForWidth(), which only measures, and for setGeometry(), which moves the items, so
 * the height promised and the height used come from the same steps. besideAt() chooses between the
 * two forms. Items are told apart by position alone, so the words must be added before the
 * control. The layout owns its items.
 */
#include "Velmor/ui/VelmorBesideRow.h"

#include <QWidget>
#include <algorithm>

namespace velmor {

namespace {

// Wrapping words must be asked at the width they will get; their size hint may be for another
// width.
int heightAt(QLayoutItem* item, int width) {
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

}  // namespace

VelmorBesideRow::VelmorBesideRow(QWidget* parent, int beside, int below, int wordsRoom)
    : QLayout(parent), m_beside(beside), m_below(below), m_wordsRoom(wordsRoom) {
    // Without this the style's default margins would inset the row.
    setContentsMargins(0, 0, 0, 0);
}

// QLayout leaves the items to its subclass. takeAt(0) returns null once the list is empty, which
// ends the loop.
VelmorBesideRow::~VelmorBesideRow() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

// addItem() only stores the item; addChildLayout() makes this the nested layout's parent, so its
// widgets get the right parent widget.
void VelmorBesideRow::addLayout(QLayout* layout) {
    addChildLayout(layout);
    addItem(layout);
}

void VelmorBesideRow::addItem(QLayoutItem* item) {
    m_items.append(item);
    invalidate();
}

QLayoutItem* VelmorBesideRow::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* VelmorBesideRow::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

QLayoutItem* VelmorBesideRow::words() const {
    return m_items.isEmpty() ? nullptr : m_items.at(0);
}

QLayoutItem* VelmorBesideRow::control() const {
    QLayoutItem* item = m_items.size() > 1 ? m_items.at(1) : nullptr;
    // An item whose widget is hidden counts as empty, so it is treated as no control and the words
    // get the full width, without a gap.
    return item && !item->isEmpty() ? item : nullptr;
}

// With the default gaps, no margins, a control 100 wide and words that need no more than 220, the
// limit is 220 + 20 + 100: a row of 340 goes beside, one of 339 stacks. Words with a larger
// minimum width raise the limit.
bool VelmorBesideRow::besideAt(int width) const {
    QLayoutItem* c = control();
    if (!c) return true;
    const QMargins m = contentsMargins();
    const int room = width - m.left() - m.right() - c->sizeHint().width() - m_beside;
    const int wordsNeed = words() ? std::max(m_wordsRoom, words()->minimumSize().width()) : 0;
    return room >= wordsNeed;
}

int VelmorBesideRow::heightForWidth(int width) const {
    return place(QRect(0, 0, width, 0), false);
}

QSize VelmorBesideRow::sizeHint() const {
    QSize size = words() ? words()->sizeHint() : QSize();
    if (QLayoutItem* c = control()) {
        const QSize hint = c->sizeHint();
        size = QSize(size.width() + m_beside + hint.width(), std::max(size.height(), hint.height()));
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// The row can stack when it is narrow, so its least width need not hold both items in a line.
// Words of 80 x 20 and a control of 100 x 30 with a gap of 8 give 100 x 58.
QSize VelmorBesideRow::minimumSize() const {
    QSize size = words() ? words()->minimumSize() : QSize();
    if (QLayoutItem* c = control()) {
        const QSize least = c->minimumSize();
        size = QSize(std::max(size.width(), least.width()), size.height() + m_below + least.height());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void VelmorBesideRow::setGeometry(const QRect& rect) {
    // The base class records the rectangle that geometry() returns.
    QLayout::setGeometry(rect);
    place(rect, true);
}

int VelmorBesideRow::place(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    QLayoutItem* w = words();
    QLayoutItem* c = control();
    int height = 0;
    // besideAt() takes the margins off itself, so it gets the full width; the width of `area`
    // would lose them twice.
    if (c && besideAt(rect.width())) {
        const QSize hint = c->sizeHint();
        const int wordsWidth = area.width() - hint.width() - m_beside;
        const int wordsHeight = w ? heightAt(w, wordsWidth) : 0;
        height = std::max(wordsHeight, hint.height());
        if (apply) {
            if (w) w->setGeometry(QRect(area.x(), area.y(), wordsWidth, wordsHeight));
            c->setGeometry(
                QRect(area.x() + area.width() - hint.width(), area.y(), hint.width(), hint.height()));
        }
    } else {
        const int wordsHeight = w ? heightAt(w, area.width()) : 0;
        height = wordsHeight;
        if (apply && w) w->setGeometry(QRect(area.x(), area.y(), area.width(), wordsHeight));
        if (c) {
            // The control keeps its preferred width but never runs past the row's edge; its height
            // is then asked at the width it really gets.
            const int controlWidth = std::min(c->sizeHint().width(), area.width());
            const int controlHeight = heightAt(c, controlWidth);
            // The gap is left out when the words have no height. Words 40 high with a gap of 8 put
            // a control 30 high at 48, for a height of 78.
            const int top = area.y() + (wordsHeight > 0 ? wordsHeight + m_below : 0);
            if (apply) c->setGeometry(QRect(area.x(), top, controlWidth, controlHeight));
            height = top - area.y() + controlHeight;
        }
    }
    return height + m.top() + m.bottom();
}

}  // namespace velmor
