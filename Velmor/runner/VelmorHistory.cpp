/*
 * Runs the runner's history verb and turns its answers into one state with an optional reason.
 * status() can only move Idle to Already, while switched() goes to Working and then to an outcome
 * chosen from the exit status and error text. Both answers arrive through callbacks, and each
 * state change passes through set(), which emits changed().
 */
#include "Velmor/runner/VelmorHistory.h"

#include <QPointer>
#include <QString>
#include <nlohmann/json.hpp>

#include "Velmor/core/AppLog.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerEnding.h"
#include "shared/text/SecretMask.h"

namespace velmor {

VelmorHistory::VelmorHistory(VelmorRunner& runner, std::function<void(const std::string&)> log,
                             QObject* parent)
    : QObject(parent), m_runner(runner), m_log(std::move(log)) {
    if (!m_log) m_log = [](const std::string& text) { appendAppLog(text); };
}

// A call without a reason clears the old one, so the reason of an earlier failure does not outlive
// it.
void VelmorHistory::set(State state, std::string reason) {
    m_state = state;
    m_reason = std::move(reason);
    emit changed();
}

void VelmorHistory::status() {
    QPointer<VelmorHistory> self(this);
    m_runner.json({"history", "status"}, std::nullopt, [self](const auto& object, const auto&) {
        // An answer that arrives after switched() has begun must not replace Working or its
        // outcome, hence the check for Idle.
        if (!self || !object || self->m_state != State::Idle) return;
        auto it = object->find("history");
        if (it != object->end() && it->is_boolean() && it->template get<bool>()) self->set(State::Already);
    });
}

void VelmorHistory::switched(bool on) {
    set(State::Working);
    QPointer<VelmorHistory> self(this);
    const std::string word = on ? "on" : "off";
    const bool started = m_runner.run(
        {"history", word}, std::nullopt, std::nullopt, false, [](const std::string&) {},
        [self, on, word](const VelmorRunnerEnding& ending) {
            // The callback may outlive this object, and the guarded pointer is then null.
            if (!self) return;
            const QString text = QString::fromStdString(ending.errorText).trimmed();
            const QString lower = text.toLower();
            const auto failedWith = [&] { return ending.note().value_or(VelmorRunnerEnding::kSilentStop); };
            if (ending.status == 0) {
                // Switching off ends in Idle, which lets a later status() report again.
                self->set(on ? State::Started : State::Idle);
            } else if (ending.status == 2 || (ending.status == 3 && text.contains("unknown verb"))) {
                self->set(State::NeedsNewerHelper);
            } else if (ending.status == 3 && lower.contains("already")) {
                // "does not exist" is no sign of a history that is already on.
                self->set(State::Already);
            } else {
                self->set(State::Failed, failedWith());
            }
            // The runner's words can quote a remote or a setting with a secret in it.
            const QString shown = QString::fromStdString(SecretMask::mask(text.toStdString()).text);
            // Masking comes before the cut to the last 160 characters; the other way round, a
            // secret cut in half might no longer be recognised.
            self->m_log("Velmor history: " + word + " exit " + std::to_string(ending.status) + " " +
                        shown.right(160).toStdString());
        });
    if (!started) set(State::Failed, VelmorRunner::kHelperMissing);
}

}  // namespace velmor
