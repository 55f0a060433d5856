/*
 * Lays a table out as a fixed grid of text views and paints the lines around them. The static
 * functions first settle how many columns and rows fit a limit on cells, then the width of each
 * column from the cells shown. The constructor places the cells and records where each row ends,
 * and paintEvent() draws from those same widths and row ends, so both must step through the grid
 * alike.
 */
#include "Velmor/docsview/VelmorTableView.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "Velmor/docsview/VelmorTextView.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorFonts.h"

namespace velmor {

namespace {

constexpr double kSize = 12.5;
constexpr int kPadX = 8;
constexpr int kPadY = 5;

// Columns past the end of the alignment list go left.
Qt::Alignment alignOf(const VelmorBlock::Table& t, std::size_t column) {
    if (column >= t.align.size()) return Qt::AlignLeft;
    switch (t.align[column]) {
        case VelmorBlock::Align::Center:
            return Qt::AlignHCenter;
        case VelmorBlock::Align::Trailing:
            return Qt::AlignRight;
        default:
            return Qt::AlignLeft;
    }
}

}  // namespace

double VelmorTableView::measure(const VelmorText& text, const QFont& font) {
    const double w = QFontMetricsF(font).horizontalAdvance(
        QString::fromUtf8(text.chars.data(), static_cast<qsizetype>(text.chars.size())));
    // The text is measured in one plain font, so any code in it earns an allowance of 15 % over
    // the whole: 100 becomes 115.
    return text.anyRun(kCode) ? w * 1.15 : w;
}

std::size_t VelmorTableView::shownColumns(const VelmorBlock::Table& table, std::size_t most) {
    // Room for a row under every column shown.
    return std::min({table.header.size(), kMostColumns, most / 2});
}

std::size_t VelmorTableView::shownRows(const VelmorBlock::Table& table, std::size_t most) {
    // The header row counts among the cells.
    const std::size_t columns = shownColumns(table, most);
    if (columns == 0) return 0;
    // Columns are at most half the limit, so the division gives 2 or more and the subtraction
    // cannot wrap below zero. With a limit of 100 and 4 columns, 100 / 4 - 1 = 24 rows, which with
    // the header make 100 cells.
    return std::min<std::size_t>(table.rows.size(), most / columns - 1);
}

// Returns nothing when the table is shown whole. The cuts come from the same functions as the
// layout, so pass the same limit to both or the sentence will not match the table.
std::optional<std::string> VelmorTableView::cutSentence(const VelmorBlock::Table& table, std::size_t most) {
    const std::size_t columns = shownColumns(table, most), rows = shownRows(table, most);
    if (columns == 0 && !table.header.empty())
        return std::string(
            "This table is not shown: the tables above it are already as much as Velmor shows of "
            "one document.");
    const bool fewerColumns = columns < table.header.size(), fewerRows = rows < table.rows.size();
    if (!fewerColumns && !fewerRows) return std::nullopt;
    const QLocale english(QLocale::English);
    // English grouping, so 24 of 1200 rows reads "the first 24 of its 1,200 rows".
    auto part = [&](std::size_t shown, std::size_t all, const char* what) {
        return "the first " + english.toString(static_cast<qulonglong>(shown)).toStdString() + " of its " +
               english.toString(static_cast<qulonglong>(all)).toStdString() + " " + what;
    };
    std::string shown;
    if (fewerColumns) shown = part(columns, table.header.size(), "columns");
    if (fewerColumns && fewerRows) shown += " and ";
    if (fewerRows) shown += part(rows, table.rows.size(), "rows");
    return "This table is too big to show whole here, so Velmor shows " + shown + ".";
}

std::vector<int> VelmorTableView::columnWidths(const VelmorBlock::Table& table, std::size_t most) {
    const QFont regular = systemFont(kSize);
    const QFont semibold = systemFont(kSize, QFont::DemiBold);
    const std::size_t columns = shownColumns(table, most), rows = shownRows(table, most);
    std::vector<int> widths;
    widths.reserve(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        double w = measure(table.header[c], semibold);
        // Only rows that are shown count, so a long cell further down does not widen its column.
        for (std::size_t r = 0; r < rows; ++r) {
            const auto& row = table.rows[r];
            if (c < row.size()) w = std::max(w, measure(row[c], regular));
        }
        // The 18 covers the padding of 8 on both sides and 2 to spare. A text 60.2 wide gives 61 +
        // 18 = 79; one of 20 is raised from 38 to 48, and one of 400 is held at 300.
        widths.push_back(std::clamp(static_cast<int>(std::ceil(w)) + 18, 48, 300));
    }
    return widths;
}

VelmorTableView::VelmorTableView(const VelmorBlock::Table& table, bool selectable, std::size_t most,
                                 double opacity, QWidget* parent)
    : QWidget(parent), m_widths(columnWidths(table, most)), m_opacity(opacity) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    VelmorTextView::Look head{systemFont(kSize, QFont::DemiBold), colorFromHex("#F4EFE6"), kSize};
    VelmorTextView::Look body{systemFont(kSize), colorFromHex("#D6D0C5"), kSize};
    // The cells are widgets that paint themselves, so the painter's opacity in paintEvent() does
    // not reach them.
    head.opacity = body.opacity = opacity;
    const int total = [&] {
        int sum = 0;
        for (int w : m_widths) sum += w;
        // One for each line between columns and 2 for the outline: widths of 79 and 48 give 127 +
        // 1 + 2 = 130.
        return sum + std::max<int>(0, static_cast<int>(m_widths.size()) - 1) + 2;
    }();
    int y = 1;
    const auto addRow = [&](const auto& row, const VelmorTextView::Look& base) {
        int x = 1;
        int tallest = 0;
        // Runs over the columns shown, not the row's own cells: a short row is filled with empty
        // cells, and cells past the last shown column are dropped.
        for (std::size_t c = 0; c < m_widths.size(); ++c) {
            VelmorTextView::Look look = base;
            look.align = alignOf(table, c);
            auto* cell = new VelmorTextView(c < row.size() ? row[c] : VelmorText{}, look, selectable, this);
            connect(cell, &VelmorTextView::linkActivated, this, &VelmorTableView::linkActivated);
            const int inner = m_widths[c] - 2 * kPadX;
            const int h = cell->heightAt(inner);
            // Each cell keeps its own height and starts at the top; the row takes the height of
            // the tallest.
            cell->setGeometry(x + kPadX, y + kPadY, inner, h);
            tallest = std::max(tallest, h);
            m_cells.push_back(cell);
            x += m_widths[c] + 1;
        }
        y += tallest + 2 * kPadY;
        // The y of the line under the row, not of its last pixel. A first row whose tallest cell
        // is 16 starts at 1, has its line at 1 + 16 + 10 = 27, and the next row starts at 28.
        m_rowBottoms.push_back(y);
        y += 1;  // the line under the row
    };
    addRow(table.header, head);
    const std::size_t rows = shownRows(table, most);
    for (std::size_t r = 0; r < rows; ++r) addRow(table.rows[r], body);
    // The outline's bottom edge replaces the last row's line; 6 of space below the table.
    setFixedSize(total, y + 6);
}

void VelmorTableView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setOpacity(m_opacity);
    const int right = width() - 1;
    const int bottom = m_rowBottoms.empty() ? 1 : m_rowBottoms.back();
    // Header background.
    if (!m_rowBottoms.empty())
        p.fillRect(QRect(1, 1, right - 1, m_rowBottoms.front() - 1), QColor(255, 255, 255, 13));
    // Lines between rows.
    for (std::size_t r = 0; r + 1 < m_rowBottoms.size(); ++r) {
        p.fillRect(QRect(1, m_rowBottoms[r], right - 1, 1), QColor(255, 255, 255, 18));
    }
    // Lines between columns.
    int x = 1;
    // Steps by width plus one, as the constructor does when placing cells. The last column has no
    // line, since the outline closes it.
    for (std::size_t c = 0; c + 1 < m_widths.size(); ++c) {
        x += m_widths[c];
        p.fillRect(QRect(x, 1, 1, bottom - 1), QColor(255, 255, 255, 15));
        x += 1;
    }
    // The outline.
    p.setPen(QPen(QColor(255, 255, 255, 26), 1));
    // The half-pixel offset centres the 1-wide pen on whole pixels, so the outline covers column 0
    // and column width() - 1 without blur, and its lower edge falls on the last row's recorded
    // bottom.
    p.drawRect(QRectF(0.5, 0.5, right, bottom));
}

}  // namespace velmor
