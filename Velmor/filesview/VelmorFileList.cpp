/*
 * Turns the model's groups into one flat vector of items, each with its own top and height, and
 * then does everything else from that vector. Painting, hover, clicks and tooltips all find their
 * item through itemAt, so what is drawn and what reacts to the mouse share one geometry. The
 * vector is a snapshot: rebuild has to run after a change in the model, and it also resets the
 * hover and the widget's height. A click on a repo header only changes the model; the list looks
 * different once rebuild has run again.
 */
#include "Velmor/filesview/VelmorFileList.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "Velmor/core/QtText.h"
#include "Velmor/docs/VelmorMarkdown.h"
#include "Velmor/files/VelmorFilesModel.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/ui/VelmorChip.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

namespace {

constexpr int kPadX = 16;
// Made up of the numbers in paintEvent: 5 above, 17 for the title, 1 between, 14 for the path line
// and 5 below make 42. Change them together.
constexpr int kRowHeight = 42;
constexpr int kDateWidth = 78;

// "notes/a.md" gives "a.md"; a path without a slash comes back whole.
std::string fileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

VelmorFileList::VelmorFileList(VelmorFilesModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName("fileList");
    // Without tracking, move events arrive only while a button is held down, and rows would not
    // light up under a free pointer.
    setMouseTracking(true);
    rebuild();
}

QString VelmorFileList::tooltip(const VelmorFileRow& row) {
    const std::string place = row.ref.repo ? *row.ref.repo + " \u00B7 " + row.ref.path : row.ref.path;
    return q(row.status ? place + "\n" + *row.status : place);
}

void VelmorFileList::rebuild() {
    m_items.clear();
    const std::string& query = m_model.query();
    // Judged on the trimmed query, so that a query of blanks neither opens the repos nor claims
    // that nothing matches it.
    const bool active = !VelmorMarkdown::trimmed(query).empty();
    const std::vector<VelmorFileGroup> data = VelmorFileIndex::filter(m_model.velmor(), query);
    const std::vector<VelmorFileGroup> repos = VelmorFileIndex::filter(m_model.others(), query);
    int y = 0;
    // Places each item right below the one before, with no gaps: a group of 34 and two rows of 42
    // get the tops 0, 34 and 76. itemAt relies on this order.
    const auto add = [&](Item item, int height) {
        item.y = y;
        item.height = height;
        y += height;
        m_items.push_back(std::move(item));
    };
    // The note does not end the build: groups the model already holds are still listed under it.
    if (!m_model.loaded()) {
        add({Item::Kind::Note, "Reading your files\u2026"}, 56);
    } else if (data.empty() && repos.empty()) {
        add({Item::Kind::Note,
             active ? "Nothing matches \u201C" + query + "\u201D" : std::string(VelmorSheetModel::kNoFolder)},
            56);
    }
    // Independent of the note above, so an empty list can carry both.
    if (m_model.loaded() && m_model.unread() > 0) {
        add({Item::Kind::Note, "Some files are not listed: Velmor ran short of open files while reading."},
            56);
    }
    for (const VelmorFileGroup& g : data) {
        add({Item::Kind::Group, g.title, static_cast<int>(g.rows.size()), g.id}, 34);
        for (const VelmorFileRow& r : g.rows) add({Item::Kind::Row, {}, 0, {}, false, r}, kRowHeight);
    }
    if (!repos.empty()) {
        add({Item::Kind::RepoSection, "Other repos"}, 44);
        for (const VelmorFileGroup& g : repos) {
            // A query opens every repo that has matches, without touching the model's own expanded
            // state. Clearing the query therefore brings back the repos as the user left them.
            const bool open = active || m_model.expanded(g.id);
            // The count is that of the filtered rows and is set before the closed case is skipped,
            // so a closed repo still tells how many rows it holds.
            add({Item::Kind::Repo, g.title, static_cast<int>(g.rows.size()), g.id, open}, 30);
            if (!open) continue;
            for (const VelmorFileRow& r : g.rows) add({Item::Kind::Row, {}, 0, {}, false, r}, kRowHeight);
        }
    }
    // The 18 is free space under the last item and belongs to no item.
    m_height = y + 18;
    // The old index may now mean another item or lie past the end of the new vector.
    m_hover = -1;
    // As a minimum, the height makes a surrounding scroll area scroll instead of squeezing the
    // list.
    setMinimumHeight(m_height);
    updateGeometry();
    update();
}

QSize VelmorFileList::sizeHint() const {
    return QSize(600, m_height);
}

// Returns the index of the item at `y`, or -1 above the first, below the last or in an empty list.
// The top edge belongs to an item and the bottom edge to the next: with a group at 0 to 34, y = 33
// is the group and y = 34 the row below it.
int VelmorFileList::itemAt(int y) const {
    // Items are in y order: a binary search keeps hover cheap on long lists.
    int lo = 0;
    int hi = static_cast<int>(m_items.size()) - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const Item& it = m_items[static_cast<std::size_t>(mid)];
        if (y < it.y) {
            hi = mid - 1;
        } else if (y >= it.y + it.height) {
            lo = mid + 1;
        } else {
            return mid;
        }
    }
    return -1;
}

void VelmorFileList::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Starts at the item that crosses the top of the dirty area, so a small repaint skips all
    // items above it. A -1 becomes 0, which keeps the conversion to an unsigned index valid.
    const int first = std::max(0, itemAt(e->rect().top()));
    for (std::size_t i = static_cast<std::size_t>(first); i < m_items.size(); ++i) {
        const Item& it = m_items[i];
        // Tops only grow, so the first item below the dirty area ends the work.
        if (it.y > e->rect().bottom()) break;
        const QRect box(kPadX, it.y, width() - 2 * kPadX, it.height);
        switch (it.kind) {
            case Item::Kind::Note:
                p.setFont(systemFont(12));
                p.setPen(VelmorInk::faint());
                // 20 off the top and bottom of a 56 high note leaves a line of 16. The 12 taken
                // off the width is the 6 on either side.
                p.drawText(box.adjusted(6, 20, -6, -20),
                           Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                           QFontMetrics(p.font()).elidedText(q(it.text), Qt::ElideRight, box.width() - 12));
                break;
            case Item::Kind::Group:
            case Item::Kind::Repo: {
                int x = box.x() + 6;
                // Headers keep more room above than below, so they sit closer to their own rows: a
                // group's text line is 34 - 14 - 4 = 16 high, a repo's 30 - 6 - 4 = 20.
                const QRect line = box.adjusted(0, it.kind == Item::Kind::Group ? 14 : 6, 0, -4);
                if (it.kind == Item::Kind::Repo) {
                    if (m_hover == static_cast<int>(i)) p.fillRect(box, QColor(255, 255, 255, 15));
                    p.setFont(systemFont(9, QFont::Bold));
                    p.setPen(VelmorInk::faint());
                    p.drawText(QRect(x, line.y(), 10, line.height()), Qt::AlignCenter,
                               it.open ? QString::fromUtf8("\u25BE") : QString::fromUtf8("\u25B8"));
                    // The triangle's 10 and a gap of 6; a group has no triangle, so its title
                    // starts at the edge.
                    x += 16;
                }
                p.setFont(systemFont(12, QFont::DemiBold));
                p.setPen(QColor("#B8B2A7"));
                const QString title = q(it.text);
                p.drawText(QRect(x, line.y(), box.right() - x, line.height()),
                           Qt::AlignLeft | Qt::AlignVCenter, title);
                // Measured with the title's font, so it must come before the font changes for the
                // count.
                x += QFontMetrics(p.font()).horizontalAdvance(title) + 6;
                p.setFont(systemFont(11));
                p.setPen(VelmorInk::faint());
                p.drawText(QRect(x, line.y(), box.right() - x, line.height()),
                           Qt::AlignLeft | Qt::AlignVCenter, QString::number(it.count));
                break;
            }
            case Item::Kind::RepoSection: {
                const QRect line = box.adjusted(6, 22, 0, -4);
                p.setFont(systemFont(13, QFont::DemiBold));
                p.setPen(QColor("#ECE6DC"));
                p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, "Other repos");
                const int x = line.x() + QFontMetrics(p.font()).horizontalAdvance("Other repos") + 6;
                p.setFont(systemFont(11.5));
                p.setPen(VelmorInk::faint());
                p.drawText(QRect(x, line.y(), line.right() - x, line.height()),
                           Qt::AlignLeft | Qt::AlignVCenter, "read-only");
                break;
            }
            case Item::Kind::Row: {
                if (m_hover == static_cast<int>(i)) p.fillRect(box, QColor(255, 255, 255, 15));
                const VelmorFileRow& r = it.row;
                const QRect inner = box.adjusted(8, 5, -8, -5);
                // The right limit for title and path. It starts 8 before the date column and moves
                // further left when there is a chip.
                int textRight = inner.right() - kDateWidth - 8;
                // Date, always in its 78-wide column.
                p.setFont(monoFont(11));
                p.setPen(VelmorInk::faint());
                p.drawText(QRect(inner.right() - kDateWidth, inner.y(), kDateWidth, inner.height()),
                           Qt::AlignRight | Qt::AlignVCenter, q(r.date));
                if (r.chip) {
                    const QString chip = q(*r.chip);
                    QFont f = systemFont(11, QFont::Medium);
                    // The 11 is the dot of 6 and a gap of 5. A chip text 40 wide makes w = 51;
                    // with textRight at 500 the dot starts at 449 and the title has to end at 441.
                    const int w = QFontMetrics(f).horizontalAdvance(chip) + 11;
                    const int x = textRight - w;
                    p.setBrush(VelmorChip::tone(chip));
                    p.setPen(Qt::NoPen);
                    p.drawEllipse(QRectF(x, inner.center().y() - 2.5, 6, 6));
                    p.setFont(f);
                    p.setPen(VelmorInk::soft());
                    p.drawText(QRect(x + 11, inner.y(), w - 11, inner.height()),
                               Qt::AlignLeft | Qt::AlignVCenter, chip);
                    textRight = x - 8;
                }
                // In a very narrow widget the date and chip can use up the whole row; the width
                // then stops at zero instead of going negative.
                const int textWidth = std::max(0, textRight - inner.x());
                p.setFont(systemFont(13));
                p.setPen(QColor("#ECE6DC"));
                const QFontMetrics title(p.font());
                p.drawText(QRect(inner.x(), inner.y(), textWidth, 17), Qt::AlignLeft | Qt::AlignVCenter,
                           title.elidedText(q(r.title), Qt::ElideRight, textWidth));
                p.setFont(monoFont(10.5));
                p.setPen(VelmorInk::faint());
                // A file with no folder shows its bare name. The middle is elided, so the end of
                // the file name stays readable in a long path.
                const std::string place =
                    r.folder.empty() ? fileName(r.ref.path) : r.folder + "/" + fileName(r.ref.path);
                p.drawText(QRect(inner.x(), inner.y() + 18, textWidth, 14), Qt::AlignLeft | Qt::AlignVCenter,
                           QFontMetrics(p.font()).elidedText(q(place), Qt::ElideMiddle, textWidth));
                break;
            }
        }
    }
}

void VelmorFileList::mouseMoveEvent(QMouseEvent* e) {
    int at = itemAt(e->pos().y());
    if (at >= 0) {
        const Item::Kind k = m_items[static_cast<std::size_t>(at)].kind;
        // Notes and plain headings do nothing on a click, so they get neither tint nor hand
        // cursor.
        if (k != Item::Kind::Row && k != Item::Kind::Repo) at = -1;
    }
    // Repaints only when the pointer crosses into another item, not on every pixel of movement.
    if (at != m_hover) {
        m_hover = at;
        setCursor(at >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void VelmorFileList::leaveEvent(QEvent*) {
    m_hover = -1;
    update();
}

void VelmorFileList::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const int at = itemAt(e->pos().y());
    if (at < 0) return;
    // A copy, not a reference: the signal or the toggle can lead to a rebuild, which clears
    // m_items while `it` is still in use.
    const Item it = m_items[static_cast<std::size_t>(at)];
    if (it.kind == Item::Kind::Row) emit rowClicked(it.row.ref);
    if (it.kind == Item::Kind::Repo) m_model.toggle(it.id);
}

bool VelmorFileList::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const int at = itemAt(help->pos().y());
        if (at >= 0 && m_items[static_cast<std::size_t>(at)].kind == Item::Kind::Row) {
            QToolTip::showText(help->globalPos(),
                               plainToolTip(tooltip(m_items[static_cast<std::size_t>(at)].row)), this);
        } else {
            QToolTip::hideText();
        }
        // Handled even where there is no row, so the event does not travel on to a parent widget.
        return true;
    }
    return QWidget::event(e);
}

}  // namespace velmor
