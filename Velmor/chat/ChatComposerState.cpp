/*
 * Holds the unsent message and hands it to one of two senders, chosen by whether an answer runs.
 * The setters stay silent when the value is unchanged, so a listener may write back the same value
 * without starting a loop.
 */
#include "Velmor/chat/ChatComposerState.h"

namespace velmor {

void ChatComposerState::setDraft(std::string text) {
    if (m_draft == text) return;
    m_draft = std::move(text);
    emit draftChanged();
}

std::size_t ChatComposerState::attach(const std::vector<std::string>& paths) {
    std::size_t dropped = 0;
    for (const auto& p : paths) {
        // With 3 attached and 4 given, the first 2 are added and 2 is returned.
        if (m_attachments.size() >= kMaxAttachments) {
            ++dropped;
            continue;
        }
        m_attachments.push_back(p);
    }
    emit changed();
    return dropped;
}

void ChatComposerState::setAttachments(std::vector<std::string> paths) {
    if (paths.size() > kMaxAttachments) paths.resize(kMaxAttachments);
    if (m_attachments == paths) return;
    m_attachments = std::move(paths);
    emit changed();
}

void ChatComposerState::setProblem(std::optional<std::string> problem) {
    if (m_problem == problem) return;
    m_problem = std::move(problem);
    emit changed();
}

void ChatComposerState::setRunning(bool running) {
    if (m_running == running) return;
    m_running = running;
    emit changed();
}

void ChatComposerState::send(bool work) {
    const auto first = m_draft.find_first_not_of(" \t\r\n");
    const std::string text = first == std::string::npos
                                 ? std::string()
                                 : m_draft.substr(first, m_draft.find_last_not_of(" \t\r\n") - first + 1);
    // A draft of blanks alone, with no pictures, is left as it stands.
    if (text.empty() && m_attachments.empty()) return;
    // Emptied and published before the sender is called, so whatever a sender puts back into the
    // composer is not wiped afterwards.
    auto images = std::move(m_attachments);
    m_attachments.clear();
    const bool hadDraft = !m_draft.empty();
    m_draft.clear();
    if (hadDraft) emit draftChanged();
    emit changed();
    if (m_running) {
        if (m_queue) m_queue(text, images, work);
    } else if (m_send) {
        m_send(text, images, work);
    }
}

}  // namespace velmor
