/*
 * Builds one option as a mark beside wrapped text, at a height that follows from its width. The
 * row holds the chosen flag, and both its own fill and the mark are painted from it. The labels
 * and the mark let the mouse through, so a click on them reaches the row.
 */
#include "Velmor/island/IslandOptionRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Velmor/island/IslandPalette.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {

namespace {
constexpr int kMark = 13;

// Keeps no state of its own: it asks the row for symbol and colour at each paint. The row is also
// its parent, so the pointer lasts as long as it is needed.
class MarkView : public QWidget {
public:
    explicit MarkView(const IslandOptionRow* row, QWidget* parent) : QWidget(parent), m_row(row) {
        // Three taller than the symbol, which is painted 2 down and so ends at 15 of 16.
        setFixedSize(kMark, kMark + 3);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Centred on the label's first line.
        VelmorSymbols::paint(p, m_row->markSymbol(), QRectF(0, 2, kMark, kMark), m_row->markColour());
    }

private:
    const IslandOptionRow* m_row;
};
}  // namespace

IslandOptionRow::IslandOptionRow(const QString& label, const QString& description, bool multiSelect,
                                 QWidget* parent)
    : VelmorHoverButton(parent), m_multi(multiSelect) {
    // paintEvent() does not draw this text; the wrapped label below shows it.
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    m_mark = new MarkView(this, this);
    row->addWidget(m_mark, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    // The card's scroll view is styled: the colours are the labels' own style sheets.
    m_label = inkLabel(label, systemFont(13), IslandPalette::cardText(),
                       InkLabel{.wrap = true, .holdsColour = true, .name = "optionLabel"}, this);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(m_label);
    // Without a description m_description stays null, and so does what descriptionLabel() returns.
    if (!description.isEmpty()) {
        m_description =
            inkLabel(description, systemFont(11), IslandPalette::cardDim(),
                     InkLabel{.wrap = true, .holdsColour = true, .name = "optionDescription"}, this);
        m_description->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(m_description);
    }
    row->addLayout(column, 1);
}

void IslandOptionRow::setChosen(bool chosen) {
    if (chosen == m_chosen) return;
    m_chosen = chosen;
    update();
    m_mark->update();
}

QString IslandOptionRow::markSymbol() const {
    if (m_multi) return m_chosen ? "checkmark.square.fill" : "square";
    return m_chosen ? "largecircle.fill.circle" : "circle";
}

QColor IslandOptionRow::markColour() const {
    return m_chosen ? IslandPalette::cardAmber() : IslandPalette::cardDim();
}

int IslandOptionRow::heightForWidth(int width) const {
    // The total includes the margins. At a width of 300 the text wraps in 300 - 16 - 13 - 8 = 263.
    const int h = layout()->totalHeightForWidth(width);
    // A layout that gives no positive height falls back to the size hint.
    return h > 0 ? h : sizeHint().height();
}

void IslandOptionRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(IslandPalette::white(m_chosen ? 0.10 : 0.04));
    p.drawRoundedRect(rect(), 4, 4);
}

}  // namespace velmor
