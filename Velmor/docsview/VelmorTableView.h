#pragma once
// A table block: every column as wide as its widest cell in the font it is drawn in (header
// semibold, body regular, inline code 15 % wider), rounded up, plus 18, kept within 48 and 300;
// a table wider than the column scrolls sideways instead of squeezing its columns. A table past
// kMostColumns columns or its share of cells is cut to its first ones (any written or synced file
// can hold one), and `cutSentence` says so. The tables of one document share kMostCells cells.

#include <QWidget>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/docs/VelmorBlock.h"

namespace velmor {

class VelmorTextView;

class VelmorTableView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t kMostColumns = 20;
    // A cell is a text view of its own: these many keep a table's build near 100 ms.
    static constexpr std::size_t kMostCells = 200;

    // `most`: the cells this table may have; `opacity`: what its words and lines are drawn at.
    VelmorTableView(const VelmorBlock::Table& table, bool selectable, std::size_t most = kMostCells,
                    double opacity = 1, QWidget* parent = nullptr);

    static double measure(const VelmorText& text, const QFont& font);
    // The widths of the columns drawn, measured over the rows drawn.
    static std::vector<int> columnWidths(const VelmorBlock::Table& table, std::size_t most = kMostCells);
    // How many columns and body rows are drawn.
    static std::size_t shownColumns(const VelmorBlock::Table& table, std::size_t most = kMostCells);
    static std::size_t shownRows(const VelmorBlock::Table& table, std::size_t most = kMostCells);
    // The sentence under a cut table, or nothing when it is drawn whole.
    static std::optional<std::string> cutSentence(const VelmorBlock::Table& table,
                                                  std::size_t most = kMostCells);

    const std::vector<int>& widths() const { return m_widths; }
    // Cells in row order, the header row first.
    const std::vector<VelmorTextView*>& cells() const { return m_cells; }

signals:
    void linkActivated(const QString& link);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<int> m_widths;
    std::vector<VelmorTextView*> m_cells;
    std::vector<int> m_rowBottoms;
    double m_opacity = 1;
};

}  // namespace velmor
