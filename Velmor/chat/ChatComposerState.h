#pragma once
// What the chat thread needs of the composer: the draft's text, the attached pictures, the
// problem line and whether an answer runs. The chat page's composer draws and edits it; voice
// writes the draft and sends it. Main thread only. The draft's text is published with
// draftChanged() alone: it changes with every keystroke, and only what shows the draft follows it;
// every other change is published with changed().

#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

class ChatComposerState : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxAttachments = 5;

    using Send =
        std::function<void(const std::string& text, const std::vector<std::string>& images, bool work)>;

    explicit ChatComposerState(QObject* parent = nullptr) : QObject(parent) {}

    // Called with the draft when the composer sends while no answer runs, and while one runs.
    void setSenders(Send send, Send queue) {
        m_send = std::move(send);
        m_queue = std::move(queue);
    }

    const std::string& draft() const { return m_draft; }
    void setDraft(std::string text);
    const std::vector<std::string>& attachments() const { return m_attachments; }
    // Adds pictures up to the limit; the number left out.
    std::size_t attach(const std::vector<std::string>& paths);
    void setAttachments(std::vector<std::string> paths);
    const std::optional<std::string>& problem() const { return m_problem; }
    void setProblem(std::optional<std::string> problem);
    bool running() const { return m_running; }
    void setRunning(bool running);

    // Sends the draft trimmed, with the pictures, and empties both; nothing when both are empty.
    void send(bool work);

signals:
    void changed();
    void draftChanged();

private:
    std::string m_draft;
    std::vector<std::string> m_attachments;
    std::optional<std::string> m_problem;
    bool m_running = false;
    Send m_send, m_queue;
};

}  // namespace velmor
