#pragma once
// The plus beside the composer's field: a menu to give the AI a folder, go back to talking only,
// start a piece of background work or show the day before. Its items are made each time it opens,
// from the models as they stand. Main thread.

#include <QToolButton>
#include <functional>

namespace velmor {

class ChatComposerState;
class VelmorAgentChat;
class VelmorThread;

class VelmorChatMore : public QToolButton {
    Q_OBJECT
public:
    // Background work, when the application has it.
    struct Work {
        std::function<bool()> composing;
        std::function<void()> open;
        std::function<void()> refresh;
    };

    VelmorChatMore(VelmorAgentChat& agent, ChatComposerState& state, VelmorThread& thread, Work work,
                   QWidget* parent = nullptr);

    // Fills the menu from the models; done each time it opens.
    void fill();

protected:
    void showEvent(QShowEvent* event) override;

private:
    VelmorAgentChat& m_agent;
    ChatComposerState& m_state;
    VelmorThread& m_thread;
    Work m_work;
    bool m_refreshed = false;
};

}  // namespace velmor
