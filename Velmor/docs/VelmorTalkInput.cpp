#include "Velmor/docs/VelmorTalkInput.h"

namespace velmor {

VelmorTalkInput::VelmorTalkInput(Voice voice, QObject* parent) : QObject(parent), m_voice(std::move(voice)) {}

VelmorTalkInput::~VelmorTalkInput() = default;

VelmorTalkInput::Phase VelmorTalkInput::phase() const {
    return m_voice.phase ? m_voice.phase() : Phase::Unavailable;
}

double VelmorTalkInput::level() const {
    return m_voice.level ? m_voice.level() : 0;
}

std::string VelmorTalkInput::reason() const {
    return m_voice.reason ? m_voice.reason() : std::string(kNotHere);
}

bool VelmorTalkInput::listening() const {
    const Phase p = phase();
    return p == Phase::Listening || p == Phase::Asking;
}

std::optional<std::string> VelmorTalkInput::unavailableHere() const {
    if (!m_voice.begin) return std::string(kNotHere);
    return std::nullopt;
}

void VelmorTalkInput::begin(Target target) {
    if (!m_voice.begin) {
        // Nothing to listen with: the box that asked says so.
        m_key = target.key;
        emit changed();
        return;
    }
    m_voice.begin(std::move(target));
}

void VelmorTalkInput::end(bool send) {
    if (m_voice.end) m_voice.end(send);
}

void VelmorTalkInput::voiceChanged() {
    // The service forgets its field once input ends; the box that asked must still show why.
    if (listening()) m_key = m_voice.target ? m_voice.target() : std::nullopt;
    emit changed();
}

}  // namespace velmor
