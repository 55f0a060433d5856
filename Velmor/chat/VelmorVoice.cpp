#include "Velmor/chat/VelmorVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "Velmor/chat/ChatComposerState.h"
#include "Velmor/chat/SpeechInput.h"
#include "Velmor/core/AppLog.h"

namespace velmor {

VelmorVoice::VelmorVoice(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

VelmorVoice::~VelmorVoice() {
    *m_alive = false;
}

void VelmorVoice::log(const std::string& line) const {
    if (m_deps.log)
        m_deps.log(line);
    else
        appendAppLog(line);
}

void VelmorVoice::setPhase(Phase phase, std::string sentence) {
    m_phase = phase;
    m_sentence = std::move(sentence);
    emit changed();
}

double VelmorVoice::nextLevel(double level, double loudness) {
    const double target = std::clamp((20 * std::log10(std::max(loudness, 0.00001)) + 50) / 40, 0.0, 1.0);
    return level + (target - level) * (target > level ? 0.5 : 0.2);
}

void VelmorVoice::begin(std::optional<Target> target) {
    if (m_phase == Phase::Asking || m_phase == Phase::Listening) return;
    m_released = false;
    m_sendOnStop = false;
    m_heard.clear();
    m_target = std::move(target);
    m_targetKey = m_target ? std::optional(m_target->key) : std::nullopt;
    m_prefix = m_target ? (m_target->get ? m_target->get() : std::string())
                        : (m_deps.composer ? m_deps.composer->draft() : std::string());
    setPhase(Phase::Asking);
    askAndStart();
}

void VelmorVoice::askAndStart() {
    if (!m_deps.speech) return setPhase(Phase::Unavailable, NoSpeechInput::kSentence);
    // Where there is no recogniser at all, say so without asking anything.
    if (auto none = m_deps.speech->unavailable()) {
        log("Velmor voice: refused, " + *none);
        m_target.reset();
        m_targetKey.reset();
        return setPhase(Phase::Unavailable, *none);
    }
    std::weak_ptr<bool> alive = m_alive;
    if (m_deps.stepAside) m_deps.stepAside(true, "speech question");
    m_deps.speech->authorize([this, alive](bool speech, bool microphone) {
        if (alive.expired()) return;
        if (m_deps.stepAside) m_deps.stepAside(false, "speech question");
        if (!speech || !microphone) {
            std::string names;
            if (!speech) names = "Speech Recognition";
            if (!microphone) names += std::string(names.empty() ? "" : " and ") + "Microphone";
            log("Velmor voice: refused, " + names + " not allowed");
            return setPhase(Phase::Unavailable,
                            names +
                                " is off for Velmor. Allow it in settings, then try again. "
                                "Typing still works.");
        }
        if (auto why = m_deps.speech->recognizerProblem(m_deps.locale)) {
            log("Velmor voice: refused, " + *why);
            return setPhase(Phase::Unavailable, *why);
        }
        if (m_released) return setPhase(Phase::Idle);
        start();
    });
}

void VelmorVoice::start() {
    std::weak_ptr<bool> alive = m_alive;
    const auto session = ++m_session;
    auto problem = m_deps.speech->start(
        [this, alive, session](double loudness) {
            if (alive.expired() || session != m_session || m_phase != Phase::Listening) return;
            m_level = nextLevel(m_level, loudness);
            emit changed();
        },
        [this, alive, session](std::optional<std::string> words, bool final, bool error) {
            if (alive.expired() || session != m_session) return;
            if (words) heardWords(*words);
            if (final)
                finish();
            else if (error && m_released)
                finish();
        });
    if (problem) return setPhase(Phase::Unavailable, *problem);
    m_started = m_deps.clock->now();
    setPhase(Phase::Listening);
    log("Velmor voice: listening, on device (" + m_deps.locale + "), requiresOnDeviceRecognition=true");
}

void VelmorVoice::heardWords(const std::string& words) {
    m_heard = words;
    const auto b = m_prefix.find_first_not_of(" \t\r\n");
    const std::string prefix = b == std::string::npos
                                   ? std::string()
                                   : m_prefix.substr(b, m_prefix.find_last_not_of(" \t\r\n") - b + 1);
    const std::string field = prefix.empty() ? words : prefix + " " + words;
    if (m_target) {
        if (m_target->set) m_target->set(field);
    } else if (m_deps.composer) {
        m_deps.composer->setDraft(field);
    }
    emit changed();
}

void VelmorVoice::end(bool send) {
    m_released = true;
    m_sendOnStop = send;
    if (m_phase != Phase::Listening) return;
    m_deps.speech->endAudio();
    const auto started = m_started;
    std::weak_ptr<bool> alive = m_alive;
    m_deps.clock->callAfter(kFinishAfterRelease, [this, alive, started] {
        if (alive.expired() || m_started != started) return;
        finish();
    });
}

void VelmorVoice::finish() {
    if (!m_started && m_phase != Phase::Listening) return;
    m_deps.speech->cancel();
    ++m_session;
    const double length = m_started ? m_deps.clock->now() - *m_started : 0;
    m_started.reset();
    m_level = 0;
    setPhase(Phase::Idle);
    std::istringstream in(m_heard);
    std::size_t words = 0;
    for (std::string w; in >> w;) ++words;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", length);
    log("Velmor voice: heard " + std::to_string(words) + " word(s) in " + seconds + " s" +
        (m_sendOnStop ? ", sent" : ""));
    if (m_sendOnStop && !m_heard.empty() && !m_target && m_deps.composer) m_deps.composer->send(false);
    m_sendOnStop = false;
    m_target.reset();
    m_targetKey.reset();
    emit changed();
}

}  // namespace velmor
