/*
 * Puts a label and optional advice in one column and hands that column and the control to a layout
 * that sets them beside or below each other. Everything is built in the constructor.
 */
#include "Velmor/ui/VelmorInkRow.h"

#include <QVBoxLayout>

#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorBesideRow.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

VelmorInkRow::VelmorInkRow(const QString& label, const QString& advice, QWidget* control, QWidget* parent)
    : QWidget(parent) {
    setObjectName("inkRow");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // On a narrow page the control goes below its words rather than past the page's edge.
    auto* row = new VelmorBesideRow(this);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_label = inkLabel(label, systemFont(13, QFont::Medium), VelmorInk::text(), true, this);
    m_label->setObjectName("rowLabel");
    texts->addWidget(m_label);
    // With empty advice no label is made and advice() returns null, so callers must check it.
    if (!advice.isEmpty()) {
        m_advice = inkLabel(advice, systemFont(11.5), VelmorInk::faint(), true, this);
        m_advice->setObjectName("rowAdvice");
        texts->addWidget(m_advice);
    }
    row->addLayout(texts);
    if (control) {
        // Makes the row the control's parent, so the control is deleted with it; a null control
        // leaves a row of words only.
        control->setParent(this);
        row->addWidget(control);
    }
}

}  // namespace velmor
