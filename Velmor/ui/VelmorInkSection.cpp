/*
 * Stacks an optional divider, the title and an optional subtitle in one column, with an inner
 * layout for the rows at its end. The constructor sets up that inner layout, and addRow then
 * appends to it, so rows appear in the order they are added.
 */
#include "Velmor/ui/VelmorInkSection.h"

#include <QVBoxLayout>

#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

VelmorInkSection::VelmorInkSection(const QString& title, const QString& subtitle, bool first, QWidget* parent)
    : QWidget(parent) {
    setObjectName("inkSection");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 30);
    // No automatic spacing, so the gaps are exactly those added by hand below, whichever optional
    // parts are present.
    column->setSpacing(0);
    if (!first) {
        m_divider = new QWidget(this);
        m_divider->setObjectName("sectionRule");
        m_divider->setFixedHeight(1);
        // A plain QWidget child does not fill itself from its palette unless told to, so without
        // this the line would not show.
        m_divider->setAutoFillBackground(true);
        QPalette pal = m_divider->palette();
        pal.setColor(QPalette::Window, VelmorInk::rule());
        m_divider->setPalette(pal);
        column->addWidget(m_divider);
        // With the 30 that a section leaves at its bottom, sections stacked without spacing stand
        // 30 + 1 + 26 = 57 apart, from last row to next title.
        column->addSpacing(26);
    }
    auto* titleLabel = inkLabel(title, systemFont(15, QFont::DemiBold), VelmorInk::title(), false, this);
    titleLabel->setObjectName("sectionTitle");
    column->addWidget(titleLabel);
    if (!subtitle.isEmpty()) {
        column->addSpacing(4);
        auto* sub = inkLabel(subtitle, systemFont(12), VelmorInk::faint(), true, this);
        sub->setObjectName("sectionSubtitle");
        column->addWidget(sub);
    }
    column->addSpacing(16);
    m_content = new QVBoxLayout;
    m_content->setSpacing(18);
    m_content->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_content);
}

void VelmorInkSection::addRow(QWidget* row) {
    // The layout also makes the section the row's parent, which then deletes it.
    m_content->addWidget(row);
}

}  // namespace velmor
