/*
 * Saves captured words by one of two routes and keeps them until they are known to be taken. The
 * action route clears the text at once and holds a copy in m_sent, which watch() puts back if the
 * run fails. The capture route keeps the text in place until its callback reports success, then
 * shows the saved line briefly before calling onSaved.
 */
#include "Velmor/docs/VelmorCaptureModel.h"

#include "Velmor/runner/VelmorRunnerEnding.h"

namespace velmor {

VelmorCaptureModel::VelmorCaptureModel(Deps deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)) {
    // Uses m_deps because deps has been moved from by now.
    connect(m_deps.actions, &VelmorActions::runsChanged, this, &VelmorCaptureModel::watch);
}

void VelmorCaptureModel::setKind(VelmorActions::Verb kind) {
    if (kind == m_kind) return;
    m_kind = kind;
    emit changed();
}

void VelmorCaptureModel::setText(const std::string& text) {
    if (text == m_text) return;
    m_text = text;
    emit changed();
}

bool VelmorCaptureModel::capturePath() const {
    return m_deps.takes && m_deps.takes("record") && m_deps.takes("orders") && m_deps.takes("file");
}

bool VelmorCaptureModel::send() {
    if (capturePath()) return sendToThread();
    if (!m_deps.actions->send(m_kind, std::nullopt, m_text)) return false;
    m_sent = m_text;
    m_text.clear();
    emit changed();
    return true;
}

bool VelmorCaptureModel::sendToThread() {
    // m_saving turns away a second send until the first has reported back.
    if (m_saving || trimmedText(m_text).empty() || !m_deps.capture) return false;
    m_saving = true;
    m_failure.reset();
    emit changed();
    // The callbacks may outlive the model. m_alive dies with it, so an expired pointer tells them
    // not to touch `this`.
    std::weak_ptr<bool> alive = m_alive;
    m_deps.capture(m_text, m_kind == VelmorActions::Verb::Idea ? "idea" : "file",
                   [this, alive](Saved result) {
                       if (alive.expired()) return;
                       m_saving = false;
                       if (!result.saved) {
                           m_failure = result.text;
                           emit changed();
                           return;
                       }
                       m_savedLine = result.text;
                       m_text.clear();
                       emit changed();
                       m_deps.clock->callAfter(1.2, [this, alive] {
                           if (alive.expired()) return;
                           m_savedLine.reset();
                           emit changed();
                           if (onSaved) onSaved();
                       });
                   });
    return true;
}

void VelmorCaptureModel::watch() {
    const std::optional<VelmorActions::Run> run = m_deps.actions->run(kKey);
    // Words typed since the send win over the failed ones. Clearing m_sent makes the restore
    // happen once per send.
    if (run && run->state == VelmorActions::Run::State::Failed && m_text.empty() && !m_sent.empty()) {
        m_text = m_sent;
        m_sent.clear();
        emit changed();
    }
}

void VelmorCaptureModel::opened() {
    const std::optional<VelmorActions::Run> run = m_deps.actions->run(kKey);
    // A working run, or a failed one whose words are back in the panel, keeps its entry.
    if ((!run || run->state != VelmorActions::Run::State::Working) && m_text.empty()) {
        m_deps.actions->clear(kKey);
    }
    ++m_openCount;
    emit changed();
}

void VelmorCaptureModel::copyWords() {
    if (m_deps.copy) m_deps.copy(m_text);
}

}  // namespace velmor
