/*
 * A checkable button that reports clicks and leaves the choice to its owner, which sets the
 * checked state back through setOn(). It watches one run key to know when to lock itself.
 */
#include "Velmor/docsview/VelmorPickButton.h"

#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

VelmorPickButton::VelmorPickButton(VelmorActions::Verb verb, const QString& label, std::string key,
                                   VelmorActions& actions, QWidget* parent)
    : QPushButton(label, parent), m_verb(verb), m_key(std::move(key)), m_actions(actions) {
    setObjectName(QString::fromStdString("pick-" + VelmorActions::raw(verb)));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFont(systemFont(11.5, QFont::DemiBold));
    setStyleSheet(
        "QPushButton { color:#E6E0D5; background: rgba(255,255,255,18); border:none; padding:4px 10px; }"
        "QPushButton:hover { color:#F4EFE6; background: rgba(255,255,255,28); }"
        "QPushButton:checked { color:#0B0B0A; background:#F4EFE6; }"
        "QPushButton:disabled { color:" +
        VelmorInk::css(VelmorInk::faint()) + "; }");
    connect(&m_actions, &VelmorActions::runsChanged, this, &VelmorPickButton::refresh);
    // A run may already be working when the button is made, and no signal would announce it.
    refresh();
}

void VelmorPickButton::setOn(bool on) {
    // Emits toggled() but not clicked(), so the owner's click handler can set both buttons without
    // being called again.
    setChecked(on);
}

void VelmorPickButton::refresh() {
    const std::optional<VelmorActions::Run> run = m_actions.run(m_key);
    // Missing, done and failed runs all leave the button enabled, so a failed action can be tried
    // again.
    setEnabled(!(run && run->state == VelmorActions::Run::State::Working));
}

}  // namespace velmor
