/*
 * Shows the history switch and, below it, at most one line on how starting the history went. The
 * box is read from the config and the line from the history object, so a change in either runs
 * refresh(), which sets the box again and replaces the line whole. Both objects are held by
 * reference and must outlive the section.
 */
#include "Velmor/setupview/VelmorHistorySection.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkNotice.h"
#include "Velmor/ui/VelmorInkRow.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

VelmorHistorySection::VelmorHistorySection(VelmorConfig& config, VelmorHistory& history, QWidget* parent)
    : QWidget(parent), m_config(config), m_history(history) {
    setObjectName("historySection");
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(10);
    m_switch = new QCheckBox(this);
    m_switch->setObjectName("historyCommit");
    m_column->addWidget(new VelmorInkRow(
        "Keep a history of every change (git)",
        "Default: off. On, Velmor keeps a history of your folder's data, so any day can be looked at or "
        "undone. It stays on this computer; nothing is ever pushed anywhere.",
        m_switch, this));
    // Uses clicked because refresh() calls setChecked(), which emits toggled but not clicked; with
    // toggled, a mere redraw could save the key and start the history verb. The key is written
    // before the history is told, so it is already set when switched() runs.
    connect(m_switch, &QCheckBox::clicked, this, [this](bool on) {
        m_config.set("commit", on);
        m_history.switched(on);
    });
    connect(&m_history, &VelmorHistory::changed, this, &VelmorHistorySection::refresh);
    connect(&m_config, &VelmorConfig::revisionChanged, this, &VelmorHistorySection::refresh);
    refresh();
}

void VelmorHistorySection::refresh() {
    // Only a value equal to true ticks the box; anything else shows as off, the default.
    m_switch->setChecked(m_config.boolValue("commit") == true);
    retireWidget(m_line);
    // Cleared at once because the Idle case returns without setting a new line, and the next
    // refresh would otherwise retire the same widget twice.
    m_line = nullptr;
    // Each state must either return or set m_line, since the code after the switch dereferences
    // it. A new state without a case would arrive there with null.
    switch (m_history.state()) {
        case VelmorHistory::State::Idle:
            return;
        case VelmorHistory::State::Working: {
            m_line =
                inkLabel("Starting the history\u2026", systemFont(11.5), VelmorInk::faint(), false, this);
            break;
        }
        case VelmorHistory::State::Started:
            m_line = new VelmorInkNotice(VelmorInk::green(),
                                         "History started: your data folder now keeps every change.",
                                         std::nullopt, {}, this);
            break;
        case VelmorHistory::State::Already:
            m_line = new VelmorInkNotice(VelmorInk::green(), "Your data folder already keeps a history.",
                                         std::nullopt, {}, this);
            break;
        case VelmorHistory::State::NeedsNewerHelper:
            m_line =
                new VelmorInkNotice(VelmorInk::amber(),
                                    "Your switch is saved, but this helper cannot start the history yet. It "
                                    "comes with the next helper update; nothing is kept until then.",
                                    std::nullopt, {}, this);
            break;
        case VelmorHistory::State::Failed:
            m_line = new VelmorInkNotice(
                VelmorInk::red(),
                "The history could not start: " + QString::fromStdString(m_history.reason()), std::nullopt,
                {}, this);
            break;
    }
    // The same name whichever widget was built, so the line can be found without knowing the
    // state.
    m_line->setObjectName("historyLine");
    m_column->addWidget(m_line);
}

}  // namespace velmor
