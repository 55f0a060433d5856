/*
 * Draws a list of file entries by hand in one widget and turns mouse positions back into rows.
 * setFiles stores the entries, and layoutRows fixes each row's top, height and pair-button
 * rectangle; rowAt, paintEvent and the mouse handlers then work from that shared geometry. The
 * pair rectangle depends on the widget's width, so a resize runs the layout again. Row heights are
 * sums of fixed pixel counts, and rowHeight, layoutRows and paintEvent must change together, or
 * clicks and drawing drift apart. Clicks leave as signals that carry the row's file.
 */
#include "Velmor/filesview/VelmorFlatFileList.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "Velmor/core/QtText.h"
#include "Velmor/files/VelmorFlatFilesIndex.h"
#include "Velmor/ui/VelmorChip.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {
namespace {

// The two side paddings add up: text starts at x 24 (16 + 8), and the inner box is 48 pixels
// narrower than the widget.
constexpr int kFlatPadX = 16;
constexpr int kRowPadX = 8;
constexpr int kRowPadY = 6;
constexpr int kSpacing = 2;
constexpr int kFlatDateWidth = 78;
constexpr int kEmptyHeight = 56;

// A summary that is present but empty counts as none, so it takes no line in rowHeight or in
// paintEvent.
bool hasSummary(const VelmorForYou::File& f) {
    return f.summary && !f.summary->empty();
}

bool hasWords(const VelmorForYou::File& f) {
    return f.statusWords && !f.statusWords->empty();
}

// With a summary: 6 + 17 + 2 + 15 + 2 + 1 + 15 + 6 = 64 pixels; without one, 47. paintEvent steps
// down by the same amounts, so a new line or gap has to be added in both.
int rowHeight(const VelmorForYou::File& f) {
    return kRowPadY + 17 + kSpacing + (hasSummary(f) ? 15 + kSpacing : 0) + 1 + 15 + kRowPadY;
}

// The 11 pixels hold the 6-pixel dot and the 5-pixel gap before the words. The font must be the
// one paintEvent sets for the chip, or the pair button would be placed by a wrong width.
int chipWidth(const QString& words) {
    return 11 + QFontMetrics(systemFont(11, QFont::Medium)).horizontalAdvance(words);
}

// 12 pixels of symbol and a gap of 4, which is why paintEvent starts the label 16 pixels into the
// rectangle.
int pairWidth(const QString& label) {
    return 12 + 4 + QFontMetrics(systemFont(10.5, QFont::Medium)).horizontalAdvance(label);
}

}  // namespace

VelmorFlatFileList::VelmorFlatFileList(QWidget* parent) : QWidget(parent) {
    setObjectName("flatFileList");
    // Without tracking, Qt sends move events only while a button is held, and the hover highlight
    // would not follow the pointer.
    setMouseTracking(true);
    layoutRows();
}

// An empty result is the sign for "no partner" that layoutRows and paintEvent both test.
QString VelmorFlatFileList::pairLabel(const VelmorForYou::File& file) {
    if (!file.pair) return {};
    return VelmorFlatFilesIndex::typeKey(file) == "report" ? "its brief" : "its report";
}

// Falls back to the last part of the path: "notes/a/plan.md" gives "plan.md", and a path without a
// slash is used whole.
QString VelmorFlatFileList::title(const VelmorForYou::File& file) {
    if (file.title) return q(*file.title);
    const std::size_t slash = file.path.rfind('/');
    return q(slash == std::string::npos ? file.path : file.path.substr(slash + 1));
}

QString VelmorFlatFileList::tooltip(const VelmorForYou::File& file) {
    return q(file.repo ? *file.repo + " \u00B7 " + file.path : file.path);
}

void VelmorFlatFileList::setFiles(std::vector<VelmorForYou::File> shown) {
    m_rows.clear();
    m_rows.reserve(shown.size());
    for (VelmorForYou::File& f : shown) m_rows.push_back(Row{std::move(f), 0, 0, QRect()});
    // The hover index belongs to the old rows and could point past the end of the new ones; the
    // next mouse move finds it again.
    m_hover = -1;
    layoutRows();
}

// Places rows top to bottom, which leaves m_rows sorted by y as rowAt needs. An empty list starts
// at 58 so that the line about no matches has room.
void VelmorFlatFileList::layoutRows() {
    int y = m_rows.empty() ? kEmptyHeight + kSpacing : 0;
    const int right = width() - kFlatPadX - kRowPadX;
    for (Row& r : m_rows) {
        r.y = y;
        r.height = rowHeight(r.file);
        y += r.height + kSpacing;
        r.pair = QRect();
        const QString label = pairLabel(r.file);
        if (label.isEmpty()) continue;
        // The facts line: text, chip, then the pair button; the text gives way first.
        const int factsY = r.y + r.height - kRowPadY - 15;
        // The same right edge as the text in paintEvent: at a width of 600 it is 576 - 78 - 8 =
        // 490, leaving the date column free.
        const int textRight = right - kFlatDateWidth - 8;
        const QString facts = q(VelmorFlatFilesIndex::facts(r.file));
        const int left = kFlatPadX + kRowPadX;
        int x = left + QFontMetrics(systemFont(11)).horizontalAdvance(facts) + 6;
        if (hasWords(r.file)) x += chipWidth(q(*r.file.statusWords)) + 6;
        const int w = pairWidth(label);
        // Long facts would push the button into the date column, so it stops at the text's right
        // edge: with that edge at 490 and a 60-pixel button, x is at most 430. The later max keeps
        // it from sliding left of the text in a very narrow widget.
        x = std::min(x, textRight - w);
        r.pair = QRect(std::max(x, left), factsY, w, 15);
    }
    // The gap after the last row is taken off and 18 pixels of bottom space added: rows of 64 and
    // 47 give 115 - 2 + 18 = 131. As a minimum height, this is what makes a surrounding scroll
    // area scroll.
    m_height = y - (m_rows.empty() ? 0 : kSpacing) + 18;
    setMinimumHeight(m_height);
    updateGeometry();
    update();
}

QSize VelmorFlatFileList::sizeHint() const {
    return QSize(600, m_height);
}

void VelmorFlatFileList::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutRows();
}

// Binary search by vertical position alone, so the side margins count as part of a row. The
// 2-pixel gaps between rows, and the space below the last one, give -1.
int VelmorFlatFileList::rowAt(int y) const {
    int lo = 0;
    int hi = static_cast<int>(m_rows.size()) - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const Row& r = m_rows[static_cast<std::size_t>(mid)];
        if (y < r.y) {
            hi = mid - 1;
        } else if (y >= r.y + r.height) {
            lo = mid + 1;
        } else {
            return mid;
        }
    }
    return -1;
}

void VelmorFlatFileList::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_rows.empty()) {
        p.setFont(systemFont(12));
        p.setPen(VelmorInk::faint());
        p.drawText(QRect(kFlatPadX + 6, 20, width() - 2 * kFlatPadX - 12, kEmptyHeight - 40),
                   Qt::AlignLeft | Qt::AlignVCenter, "Nothing matches these filters.");
        return;
    }
    // Starts at the row under the top of the area to repaint. If that point lies in a gap, rowAt
    // gives -1 and drawing starts from row 0, which costs time but loses no row.
    const int first = std::max(0, rowAt(e->rect().top()));
    for (std::size_t i = static_cast<std::size_t>(first); i < m_rows.size(); ++i) {
        const Row& r = m_rows[i];
        if (r.y > e->rect().bottom()) break;
        const VelmorForYou::File& f = r.file;
        const QRect box(kFlatPadX, r.y, width() - 2 * kFlatPadX, r.height);
        if (m_hover == static_cast<int>(i)) p.fillRect(box, QColor(255, 255, 255, 15));
        const QRect inner = box.adjusted(kRowPadX, kRowPadY, -kRowPadX, -kRowPadY);
        p.setFont(monoFont(11));
        p.setPen(VelmorInk::faint());
        p.drawText(QRect(inner.right() - kFlatDateWidth + 1, inner.y(), kFlatDateWidth, 17),
                   Qt::AlignRight | Qt::AlignVCenter, q(f.date.value_or(std::string())));
        const int textWidth = std::max(0, inner.width() - kFlatDateWidth - 8);
        int y = inner.y();
        p.setFont(systemFont(13));
        p.setPen(QColor("#ECE6DC"));
        p.drawText(QRect(inner.x(), y, textWidth, 17), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(p.font()).elidedText(title(f), Qt::ElideRight, textWidth));
        y += 17 + kSpacing;
        if (hasSummary(f)) {
            p.setFont(systemFont(11.5));
            p.setPen(QColor("#A8A297"));
            p.drawText(QRect(inner.x(), y, textWidth, 15), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(p.font()).elidedText(q(*f.summary), Qt::ElideRight, textWidth));
            y += 15 + kSpacing;
        }
        y += 1;
        // Chip and pair button keep their size; the facts text is cut in the middle.
        const QString label = pairLabel(f);
        const QString words = hasWords(f) ? q(*f.statusWords) : QString();
        // Room for the chip and the button is set aside before the facts are shortened, each with
        // its 6-pixel gap. This matches the clamped button position in layoutRows, so the three do
        // not overlap while the text width can hold them.
        int reserved = 0;
        if (!words.isEmpty()) reserved += chipWidth(words) + 6;
        if (!label.isEmpty()) reserved += pairWidth(label) + 6;
        p.setFont(systemFont(11));
        p.setPen(VelmorInk::faint());
        const QFontMetrics fm(p.font());
        const QString facts = fm.elidedText(q(VelmorFlatFilesIndex::facts(f)), Qt::ElideMiddle,
                                            std::max(0, textWidth - reserved));
        p.drawText(QRect(inner.x(), y, textWidth, 15), Qt::AlignLeft | Qt::AlignVCenter, facts);
        int x = inner.x() + fm.horizontalAdvance(facts) + 6;
        if (!words.isEmpty()) {
            p.setBrush(VelmorChip::tone(words));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QRectF(x, y + 4.5, 6, 6));
            p.setFont(systemFont(11, QFont::Medium));
            p.setPen(VelmorInk::soft());
            p.drawText(QRect(x + 11, y, chipWidth(words) - 11 + 1, 15), Qt::AlignLeft | Qt::AlignVCenter,
                       words);
            x += chipWidth(words) + 6;
        }
        if (!r.pair.isEmpty()) {
            const QColor blue("#8FB8FF");
            VelmorSymbols::paint(p, "arrow.left.arrow.right", QRectF(r.pair.x(), r.pair.y() + 1.5, 12, 12),
                                 blue);
            p.setFont(systemFont(10.5, QFont::Medium));
            p.setPen(blue);
            p.drawText(r.pair.adjusted(16, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, label);
        }
    }
}

void VelmorFlatFileList::mousePressEvent(QMouseEvent* e) {
    // Alongside the rows' own clicks: any press on the list closes an open drop-down.
    emit pressed();
    QWidget::mousePressEvent(e);
}

void VelmorFlatFileList::mouseMoveEvent(QMouseEvent* e) {
    const int at = rowAt(e->pos().y());
    if (at != m_hover) {
        m_hover = at;
        setCursor(at >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void VelmorFlatFileList::leaveEvent(QEvent*) {
    m_hover = -1;
    update();
}

void VelmorFlatFileList::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const int at = rowAt(e->pos().y());
    if (at < 0) return;
    // A copy, because a slot may lead to setFiles, which replaces m_rows while the signal still
    // refers to the file.
    const Row r = m_rows[static_cast<std::size_t>(at)];
    // The button is only 15 pixels high, so its click area reaches 2 pixels further on each side.
    // Elsewhere in the row, a click opens the file itself.
    if (!r.pair.isEmpty() && r.pair.adjusted(-2, -2, 2, 2).contains(e->pos())) {
        emit openPair(r.file);
    } else {
        emit open(r.file);
    }
}

bool VelmorFlatFileList::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const int at = rowAt(help->pos().y());
        if (at >= 0) {
            QToolTip::showText(help->globalPos(),
                               plainToolTip(tooltip(m_rows[static_cast<std::size_t>(at)].file)), this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(e);
}

}  // namespace velmor
