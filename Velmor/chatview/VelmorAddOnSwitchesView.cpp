/*
 * Shows a list of add-ons as rows with a switch each, between a status line and a failure line.
 * setPaired creates or drops the model that holds the list, and each change of the model runs
 * sync, which brings the labels, rows and switches into line with it. A click goes to the model,
 * and the switch is then set from the model's answer. The list is asked for once per pairing, when
 * the view is on screen.
 */
#include "Velmor/chatview/VelmorAddOnSwitchesView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Velmor/chat/VelmorAddOnSwitches.h"
#include "Velmor/scheduleview/VelmorSmallSwitch.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkRow.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {
VelmorAddOnSwitchesView::VelmorAddOnSwitchesView(ChatHelperLink& link, QWidget* parent)
    : QWidget(parent), m_link(link) {
    setObjectName(QStringLiteral("addOnSwitches"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    m_status = inkLabel(QString(), systemFont(12), VelmorInk::faint(),
                        InkLabel{.wrap = true, .yields = true, .name = "addOnsStatus"}, this);
    m_status->hide();
    column->addWidget(m_status);
    m_rowsBox = new QWidget(this);
    m_rows = new QVBoxLayout(m_rowsBox);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(18);
    column->addWidget(m_rowsBox);
    m_failed = inkLabel(QString(), systemFont(12), VelmorInk::faint(),
                        InkLabel{.wrap = true, .yields = true, .name = "addOnsFailed"}, this);
    m_failed->hide();
    column->addWidget(m_failed);
    // Must come last, as it runs sync, which uses the labels and the row layout made above.
    setPaired(true);
}

VelmorAddOnSwitchesView::~VelmorAddOnSwitchesView() = default;

void VelmorAddOnSwitchesView::setPaired(bool paired) {
    // The model's presence is the paired state, so a repeated call keeps the current model and its
    // list.
    if (paired == (m_model != nullptr)) return;
    m_model.reset();
    m_loadAsked = false;
    if (paired) {
        m_model = std::make_unique<VelmorAddOnSwitches>(m_link);
        connect(m_model.get(), &VelmorAddOnSwitches::changed, this, &VelmorAddOnSwitchesView::sync);
    }
    sync();
    // Hidden without a paired helper; a view never hidden needs no showing.
    if (!paired)
        hide();
    else if (testAttribute(Qt::WA_WState_ExplicitShowHide) && isHidden())
        show();
    // Already on screen: the list is read now, not at the next showing.
    if (paired && isVisible() && !m_loadAsked) {
        // Set before loading, so that showEvent does not ask a second time for the same model.
        m_loadAsked = true;
        m_model->load();
    }
}

void VelmorAddOnSwitchesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Covers a view that was paired while off screen; later showings find the flag set and keep
    // the list they have.
    if (m_model && !m_loadAsked) {
        m_loadAsked = true;
        m_model->load();
    }
}

VelmorSmallSwitch* VelmorAddOnSwitchesView::switchOf(const std::string& server) const {
    auto it = m_switches.find(server);
    return it == m_switches.end() ? nullptr : it->second;
}

void VelmorAddOnSwitchesView::sync() {
    const auto status = m_model ? m_model->statusLine() : std::nullopt;
    m_status->setText(QString::fromStdString(status.value_or("")));
    m_status->setVisible(status.has_value());
    const auto failed = m_model ? m_model->failed() : std::nullopt;
    m_failed->setText(QString::fromStdString(failed.value_or("")));
    m_failed->setVisible(failed.has_value());

    // Rows in the helper's order; rebuilt only when the list of names changes.
    std::vector<std::string> names;
    if (m_model)
        for (const auto& s : m_model->servers()) names.push_back(s.server);
    std::vector<std::string> shown;
    // The names on screen are read back from the rows, so every item in this layout must be a
    // widget carrying the "server" property.
    for (int i = 0; i < m_rows->count(); ++i)
        shown.push_back(m_rows->itemAt(i)->widget()->property("server").toString().toStdString());
    // Order counts: "a, b" against "b, a" rebuilds. With equal lists the same switches stay and
    // only their state is updated.
    if (names != shown) {
        retireLayoutItems(m_rows);
        // Cleared along with the rows, so that switchOf does not return a switch from a retired
        // row.
        m_switches.clear();
        for (const auto& name : names) {
            auto* control = new VelmorSmallSwitch;
            control->setAccessibleName(QStringLiteral("Ask before each call to ") +
                                       QString::fromStdString(name));
            // Uses clicked and not toggled, because setChecked below emits toggled and would send
            // the model's own state back as a change. The name is captured by value, as the list
            // it comes from ends with sync.
            connect(control, &QAbstractButton::clicked, this, [this, name](bool on) {
                if (m_model) m_model->flip(name, on);
            });
            auto* row = new VelmorInkRow(QString::fromStdString(name), QStringLiteral("Ask before each call"),
                                         control, m_rowsBox);
            row->setProperty("server", QString::fromStdString(name));
            m_rows->addWidget(row);
            m_switches[name] = control;
        }
    }
    if (m_model) {
        for (const auto& s : m_model->servers()) {
            // at throws for an unknown name; the rebuild above gives each listed server its entry
            // first.
            VelmorSmallSwitch* control = m_switches.at(s.server);
            // Overrides what the click left on the switch, so it shows the value the model holds.
            control->setChecked(s.askEachCall);
            control->setEnabled(!m_model->busy(s.server));
        }
    }
    m_rowsBox->setVisible(!names.empty());
}

}  // namespace velmor
