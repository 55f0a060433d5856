#pragma once
// A table block: every column as wide as its widest cell in the font it is drawn in (header
// semibold, body regular, inline code 15 % wider), rounded up, plus 18, kept within 48 and 300;
// a table wider than the column scrolls sideways instead of squeezing its columns.

#include <QWidget>
#include <vector>

#include "Velmor/docs/VelmorBlock.h"

namespace velmor {

class VelmorTextView;

class VelmorTableView : public QWidget {
    Q_OBJECT
public:
    VelmorTableView(const VelmorBlock::Table& table, bool selectable, QWidget* parent = nullptr);

    static double measure(const VelmorText& text, const QFont& font);
    static std::vector<int> columnWidths(const VelmorBlock::Table& table);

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
};

}  // namespace velmor
