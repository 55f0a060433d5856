/*
 * Fills a column with amber notices from the lines its owner supplies, when it is made, at each
 * show and after each click on a fix. With no source of lines the column is empty.
 */
#include "Velmor/setupview/VelmorProblemLines.h"

#include <QLayoutItem>
#include <QVBoxLayout>

#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkNotice.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

VelmorProblemLines::VelmorProblemLines(Deps services, QWidget* parent)
    : QWidget(parent), m_s(std::move(services)) {
    setObjectName("problemLines");
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(10);
    refresh();
}

void VelmorProblemLines::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_s.appeared) m_s.appeared();
    refresh();
}

void VelmorProblemLines::refresh() {
    retireLayoutItems(m_column);
    auto lines = m_s.lines ? m_s.lines() : std::vector<SetupProblems::Line>{};
    // Compact mode keeps the first line: three problems give one notice, with shortAction as its
    // button title.
    if (m_s.compact && lines.size() > 1) lines.resize(1);
    for (const auto& line : lines) {
        // The fix is copied out because the list of lines is local and gone by the time the button
        // is clicked.
        const auto fix = line.fix;
        m_column->addWidget(new VelmorInkNotice(
            VelmorInk::amber(), QString::fromStdString(line.text),
            QString::fromStdString(m_s.compact ? line.shortAction : line.action),
            [this, fix] {
                if (m_s.fix) m_s.fix(fix);
                // Next turn: the redraw deletes the clicked row.
                QMetaObject::invokeMethod(this, &VelmorProblemLines::refresh, Qt::QueuedConnection);
            },
            this));
    }
    // It stays on screen without lines, taking no room, so it notices when it comes on screen.
    m_column->setContentsMargins(0, 0, 0, lines.empty() ? 0 : m_s.gapBelow);
}

}  // namespace velmor
