#include "Velmor/chatview/VelmorAgentLimitLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "Velmor/chatview/VelmorChatRows.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

namespace R = VelmorChatRows;

VelmorAgentLimitLine::VelmorAgentLimitLine(std::function<void()> showLimits, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 2, 0, 0);
    row->setSpacing(4);
    // Soft, not faint: at 11 px the thin strokes of a short word like "See" drawn in faint came out
    // under 4.5:1 on the page's lighter ground.
    auto words = [this, row](const QString& t) {
        QLabel* l = inkLabel(t, systemFont(11), VelmorInk::soft(), R::kQuiet, this);
        l->setWordWrap(false);
        row->addWidget(l);
    };
    words(QStringLiteral("Your AI can follow harmful words in files or pages."));
    if (showLimits) {
        words(QStringLiteral("See"));
        m_link = R::underlined(QStringLiteral("What Velmor cannot do"), 11, this);
        m_link->setAccessibleDescription(QStringLiteral("Opens the limits page"));
        connect(m_link, &QToolButton::clicked, this, [showLimits] { showLimits(); });
        row->addWidget(m_link);
        words(QStringLiteral("in Settings."));
    }
    row->addStretch(1);
}

}  // namespace velmor
