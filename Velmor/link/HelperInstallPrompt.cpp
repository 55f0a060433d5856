/*
 * Picks the wording for three states and runs the install, with the outside effects going through
 * the seam. Removal is asked of the seam each time a text is read, and while it holds it overrides
 * both the install and the update wording.
 */
#include "Velmor/link/HelperInstallPrompt.h"

namespace velmor {

HelperInstallPrompt::HelperInstallPrompt(bool outdated, std::shared_ptr<HelperInstallSeam> seam,
                                         QObject* parent)
    : QObject(parent), m_outdated(outdated), m_seam(std::move(seam)) {}

std::string HelperInstallPrompt::title() const {
    if (m_seam->velmorRemoved()) return removed::kTitle;
    return m_outdated ? "The helper is out of date" : "One step first: install the helper";
}

std::string HelperInstallPrompt::installButton() const {
    if (m_seam->velmorRemoved()) return removed::kQuit;
    return m_outdated ? "Update the Helper\u2026" : "Install the Helper\u2026";
}

std::string HelperInstallPrompt::explanation() const {
    return m_seam->velmorRemoved() ? kRemovedExplanation : kExplanation;
}

void HelperInstallPrompt::install() {
    if (m_seam->velmorRemoved()) {
        m_seam->quit();
        return;
    }
    if (m_seam->confirmCopy(kConfirmQuestion)) {
        // A successful copy returns nothing, which also clears the sentence of an earlier failure.
        m_problem = m_seam->installHelper();
    } else {
        m_problem = kNothingCopied;
    }
    emit problemChanged();
    refreshRunnerState();
}

void HelperInstallPrompt::checkAgain() {
    refreshRunnerState();
}

// Runs after a declined or failed copy too, so the flag follows what is really installed and not
// the outcome of the click.
void HelperInstallPrompt::refreshRunnerState() {
    bool installed = m_seam->runnerInstalled();
    m_seam->setInstalled(installed);
    m_seam->clearCheckedVersion();
    if (installed) m_seam->checkVersion();
}

}  // namespace velmor
