/*
 * Signals a change only when the text really differs, so setting the same words again wakes no
 * listener.
 */
#include "Velmor/schedule/VelmorWorkDraft.h"

#include "Velmor/runner/VelmorRunnerEnding.h"

namespace velmor {

void VelmorWorkDraft::setText(std::string text) {
    if (text == m_text) return;
    m_text = std::move(text);
    emit changed();
}

bool VelmorWorkDraft::hasWords() const {
    return !trimmedText(m_text).empty();
}

}  // namespace velmor
