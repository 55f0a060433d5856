#include "Velmor/setupview/VelmorManualCard.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Velmor/setupview/SetupBlocks.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkNotice.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorSetupButton.h"

namespace velmor {

VelmorManualCard::VelmorManualCard(VelmorManualModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_box(new QVBoxLayout(this)) {
    setObjectName("VelmorManualCard");
    setMaximumWidth(640);
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(8);
    connect(&m_model, &VelmorManualModel::stateChanged, this, &VelmorManualCard::redraw,
            Qt::QueuedConnection);
    redraw();
}

void VelmorManualCard::redraw() {
    // A button of the card that has the keyboard focus (the one just clicked) gives it up before it
    // goes: a hidden focus widget hands the focus on to the next one in the window, and a scroll
    // area around the card then scrolls to that one, far from the card.
    QString focused;
    if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f)) {
        focused = f->objectName();
        f->clearFocus();
    }
    retireLayoutItems(m_box);
    setVisible(m_model.changed());
    if (!m_model.changed()) return;
    auto* title = inkLabel("Your manual changed. Velmor won't use it until you look.", systemFont(13.5),
                           colorFromHex("#DDD7CC"), setupblocks::kSetupText, this);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    m_box->addWidget(title);
    if (m_model.showing()) {
        const auto lines = VelmorManualModel::plain(m_model.manual()->diff);
        auto* list = new QWidget;
        auto* v = new QVBoxLayout(list);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(4);
        if (lines.empty())
            v->addWidget(inkLabel("Only its layout changed.", systemFont(12), VelmorInk::dim(),
                                  setupblocks::kSetupText, list));
        for (const auto& line : lines)
            v->addWidget(inkLabel(QString::fromStdString(line), systemFont(13.5), colorFromHex("#DDD7CC"),
                                  setupblocks::kSetupText, list));
        if (lines.size() >= 9) {
            auto* scroll = new QScrollArea(this);
            scroll->setObjectName("manualChangeScroll");
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            scroll->setMaximumHeight(220);
            scroll->setWidget(list);
            // The card's ground shows through: the scroll area would fill it with a system pane.
            scroll->viewport()->setAutoFillBackground(false);
            list->setAutoFillBackground(false);
            m_box->addWidget(scroll);
        } else {
            list->setParent(this);
            m_box->addWidget(list);
        }
    }
    if (m_model.problem())
        m_box->addWidget(new VelmorInkNotice(VelmorInk::amber(), QString::fromStdString(*m_model.problem()),
                                             std::nullopt, {}, this));
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(new VelmorSetupButton(
        m_model.showing() ? "Hide the change" : "Show the change", {}, false, true,
        [this] { m_model.setShowing(!m_model.showing()); }, row));
    h->itemAt(0)->widget()->setObjectName("manualShowChange");
    auto* accept = new VelmorSetupButton(
        "Accept", {}, true, m_model.showing(), [this] { m_model.accept(); }, row);
    accept->setObjectName("manualAccept");
    h->addWidget(accept);
    h->addStretch(1);
    m_box->addWidget(row);
    // The focus stays on the card's button of the same name.
    if (!focused.isEmpty()) {
        if (auto* again = row->findChild<QWidget*>(focused); again && again->isEnabled())
            again->setFocus(Qt::OtherFocusReason);
    }
}

}  // namespace velmor
