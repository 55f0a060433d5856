/*
 * Builds the whole frame in its constructor: a rule one pixel high, a gap of 14, then an empty
 * column that callers fill through content(), which the outer layout owns from addLayout on.
 */
#include "Velmor/docsview/VelmorActionCard.h"

#include <QVBoxLayout>

namespace velmor {

VelmorActionCard::VelmorActionCard(QWidget* parent) : QWidget(parent) {
    setObjectName("actionCard");
    setMaximumWidth(760);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 6, 0, 6);
    outer->setSpacing(0);
    auto* rule = new QWidget(this);
    rule->setFixedHeight(1);
    rule->setAttribute(Qt::WA_StyledBackground, true);
    rule->setStyleSheet("background: rgba(255,255,255,18);");
    outer->addWidget(rule);
    outer->addSpacing(4 + 10);
    m_content = new QVBoxLayout;
    m_content->setSpacing(10);
    outer->addLayout(m_content);
}

}  // namespace velmor
