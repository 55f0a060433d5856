#include "Velmor/ui/VelmorInkRow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

VelmorInkRow::VelmorInkRow(const QString& label, const QString& advice, QWidget* control, QWidget* parent)
    : QWidget(parent) {
    setObjectName("inkRow");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_label = inkLabel(label, systemFont(13, QFont::Medium), VelmorInk::text(), true, this);
    m_label->setObjectName("rowLabel");
    texts->addWidget(m_label);
    if (!advice.isEmpty()) {
        m_advice = inkLabel(advice, systemFont(11.5), VelmorInk::faint(), true, this);
        m_advice->setObjectName("rowAdvice");
        texts->addWidget(m_advice);
    }
    row->addLayout(texts, 1);
    if (control) {
        control->setParent(this);
        row->addWidget(control, 0, Qt::AlignTop);
    }
}

}  // namespace velmor
