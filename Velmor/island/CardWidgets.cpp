/*
 * Builds the plain Qt widgets that the cards are put together from and styles each with its own
 * style sheet. Colours pass through hex() on their way into a sheet, so their alpha is kept.
 * button() creates its widget and leaves the look to setButtonEnabled(), which can be called again
 * later to switch the same button on or off. Widgets are created under the parent passed in, which
 * then owns them by Qt's parent rule.
 */
#include "Velmor/island/CardWidgets.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include "Velmor/island/IslandPalette.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"

namespace velmor::CardWidgets {

// The form is #AARRGGBB, which style sheets read with alpha first: white at half opacity gives
// "#80ffffff". The default name() would drop the alpha and turn faint tints solid.
QString hex(QColor colour) {
    return colour.name(QColor::HexArgb);
}

QWidget* head(const QString& folder, const QString& what, const std::optional<QString>& trailing,
              QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // One line each: a long folder or tool name ends in "…" rather than at the island's edge. The
    // cards are styled, so each colour is the label's own style sheet.
    auto* folderLabel =
        inkLabel(folder, systemFont(13, QFont::DemiBold), IslandPalette::cardText(),
                 InkLabel{.elide = Qt::ElideRight, .holdsColour = true, .name = "cardFolder"}, row);
    auto* dot = inkLabel(QString::fromUtf8("\u00b7"), appFont(), IslandPalette::cardDim(),
                         InkLabel{.holdsColour = true}, row);
    auto* whatLabel =
        inkLabel(what, systemFont(13), IslandPalette::cardSoft(),
                 InkLabel{.elide = Qt::ElideRight, .holdsColour = true, .name = "cardWhat"}, row);
    // Maximum lets the two texts shrink below their size hint, which is when the elision applies,
    // but not grow past it. The dot is Fixed, so a tight row takes the space from the texts.
    folderLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    whatLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    dot->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(folderLabel);
    layout->addWidget(dot);
    layout->addWidget(whatLabel);
    // The stretch takes up the spare width: it keeps folder and what together on the left and
    // pushes a trailing label to the right edge.
    layout->addStretch(1);
    if (trailing) {
        layout->addWidget(inkLabel(*trailing, systemFont(11, QFont::DemiBold), IslandPalette::cardAmber(),
                                   InkLabel{.holdsColour = true, .name = "cardTrailing"}, row));
    }
    return row;
}

// The sheet has no :disabled rule, so both colours are chosen here and the whole sheet is
// replaced. Calling setEnabled() alone would leave the old colours in place. Pass the enabled
// colours even when disabling, since the dim ones are filled in here.
void setButtonEnabled(QPushButton* b, QColor tint, QColor textColour, bool enabled) {
    b->setEnabled(enabled);
    b->setStyleSheet(QString("QPushButton { color:%1; background:%2; border:none; border-radius:4px;"
                             " padding:0 12px; min-height:28px; font-size:12px; font-weight:600; }")
                         .arg(hex(enabled ? textColour : IslandPalette::cardDim()),
                              hex(enabled ? tint : IslandPalette::white(0.05))));
}

QPushButton* button(const QString& title, QColor tint, QColor textColour, bool enabled, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    // Without a focus policy, neither a click nor the Tab key moves keyboard focus to the button.
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    setButtonEnabled(b, tint, textColour, enabled);
    return b;
}

QPushButton* terminalButton(const QString& label, QWidget* parent) {
    // The arrow is added here, so callers pass the bare label.
    auto* b = new QPushButton(label + QString::fromUtf8(" \u2197"), parent);
    b->setObjectName("terminalButton");
    b->setFocusPolicy(Qt::NoFocus);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip("Claude Code asks there instead");
    b->setStyleSheet(QString("QPushButton { color:%1; background:transparent; border:none; font-size:12px; }")
                         .arg(hex(IslandPalette::cardDim())));
    return b;
}

// Only the vertical bar is styled. The line rules of zero height remove the arrow buttons, the
// transparent page rules leave nothing drawn beside the handle, and min-height keeps the handle
// large enough to grab when the content is very long.
void thinScrollBar(QAbstractScrollArea* area) {
    area->verticalScrollBar()->setStyleSheet(
        QString(
            "QScrollBar:vertical { background:transparent; width:6px; margin:2px 1px 2px 0; border:none; }"
            " QScrollBar::handle:vertical { background:%1; border-radius:2px; min-height:24px; }"
            " QScrollBar::handle:vertical:hover { background:%2; }"
            " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height:0; border:none; }"
            " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background:transparent; }")
            .arg(hex(IslandPalette::white(0.22)), hex(IslandPalette::white(0.35))));
}

}  // namespace velmor::CardWidgets
