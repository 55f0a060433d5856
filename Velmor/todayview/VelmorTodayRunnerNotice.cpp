/*
 * Draws a warning row with one button and, on demand, an install panel under it. refresh reads the
 * helper's state through the service callbacks and stores what it found; flip, run by the button,
 * acts on those stored flags and not on the live state. So refresh must run after each change of
 * state, or the button acts on an old one. The panel is made at its first opening and then only
 * shown or hidden, until a change of state retires it.
 */
#include "Velmor/todayview/VelmorTodayRunnerNotice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Velmor/core/VelmorRemoved.h"
#include "Velmor/sheetview/SheetPageParts.h"
#include "Velmor/todayview/VelmorTodayPieces.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {

// Keeps a reference to the services, not a copy, so they must outlive this widget.
VelmorTodayRunnerNotice::VelmorTodayRunnerNotice(const VelmorTodayDeps& services, QWidget* parent)
    : QWidget(parent), m_s(services) {
    setObjectName("runnerNotice");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 22);
    column->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto* mark = new QLabel(this);
    mark->setPixmap(VelmorSymbols::pixmap("exclamationmark", 12, colorFromHex("#F5A524"), 2.0));
    row->addWidget(mark, 0, Qt::AlignVCenter);
    m_text =
        inkLabel(QString(), systemFont(12), QColor("#D6D0C5"), InkLabel{.wrap = true, .yields = true}, this);
    row->addWidget(m_text, 1);
    row->addSpacing(8);
    m_button = new QPushButton(this);
    m_button->setObjectName("installHelper");
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setStyleSheet(VelmorTodayPieces::faintButtonStyle(8, 4, 11, 500));
    connect(m_button, &QPushButton::clicked, this, &VelmorTodayRunnerNotice::flip);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    column->addLayout(row);
    // Comes last because it writes to the label and the button made above.
    refresh();
}

void VelmorTodayRunnerNotice::refresh() {
    // Missing callbacks are allowed: without helperState a default state is used, and without
    // runnerInstalled the runner counts as not installed.
    const VelmorHelperState state = m_s.helperState ? m_s.helperState() : VelmorHelperState{};
    const bool installed = m_s.runnerInstalled && m_s.runnerInstalled();
    const bool outdated = state.kind == VelmorHelperState::Kind::NeedsUpdate;
    // Removal outranks the rest: the notice then shows even on the demo folder. Otherwise an
    // installed but outdated helper shows it, and the demo folder hides it.
    const bool hidden = ((installed && !outdated) || (m_s.isDemo && m_s.isDemo())) && !state.removed;
    setVisible(!hidden);
    m_removed = state.removed;
    if (m_removed) {
        // Velmor itself is gone: nothing to install or update from, only to quit.
        if (m_panel) {
            retireWidget(m_panel);
            m_panel = nullptr;
            // Closed together with the panel, so the open flag does not outlive the widget it
            // speaks of.
            m_open = false;
        }
        m_text->setText(QString(removed::kTitle) + ". This shows the last page written.");
        m_button->setText(removed::kQuit);
        return;
    }
    // Compares with the state of the last refresh, so m_outdated may be set only after this. When
    // nothing changed, an open panel is left as it is.
    if (outdated != m_outdated && m_panel) {
        // The panel speaks of an install or an update: make it again for the new state.
        retireWidget(m_panel);
        m_panel = nullptr;
        m_open = false;
    }
    m_outdated = outdated;
    m_text->setText(outdated ? "The helper is out of date. This shows the last page written."
                             : "Writing this page needs the helper. This shows the last page written.");
    m_button->setText(m_open ? "Hide" : "Install the helper");
}

void VelmorTodayRunnerNotice::flip() {
    // In the removed state the same button quits, and no panel is opened.
    if (m_removed) {
        if (m_s.quit) m_s.quit();
        return;
    }
    m_open = !m_open;
    if (m_open && !m_panel && m_s.installPanel) {
        m_panel = m_s.installPanel(m_outdated, this);
        if (m_panel) {
            // The cast holds because the constructor gave this widget a QVBoxLayout. A new panel
            // goes in at the bottom, below the row.
            auto* column = static_cast<QVBoxLayout*>(layout());
            column->addSpacing(4);
            column->addWidget(m_panel);
        }
    }
    if (m_panel) m_panel->setVisible(m_open);
    m_button->setText(m_open ? "Hide" : "Install the helper");
}

// Draws a one-pixel rule along the top edge; the column's top margin of 10 keeps the row clear of
// it.
void VelmorTodayRunnerNotice::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 1), VelmorInk::rule());
}

}  // namespace velmor
