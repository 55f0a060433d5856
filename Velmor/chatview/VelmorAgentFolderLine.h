#pragma once
// The composer's line saying where the AI works today: "Working in" and the chosen folders with
// "Add a folder…" and "Talk only", or "Working on your computer", and the amber sentence of a
// refused folder or a failed hand-off. Empty when there is nothing to say; disabled while an
// answer runs. Main thread.

#include <QWidget>

#include "Velmor/chat/VelmorChatLines.h"

class QHBoxLayout;
class QLabel;

namespace velmor {

class ChatComposerState;
class VelmorAgentChat;

class VelmorAgentFolderLine : public QWidget {
    Q_OBJECT
public:
    VelmorAgentFolderLine(VelmorAgentChat& agent, ChatComposerState& state, QWidget* parent = nullptr);

    // The row's words and links in order, for tests.
    QStringList texts() const;
    QLabel* problem() const { return m_problem; }
    void sync();

private:
    VelmorAgentChat& m_agent;
    ChatComposerState& m_state;
    VelmorChatLines::FolderLine m_shown;
    QWidget* m_row = nullptr;
    QHBoxLayout* m_rowLayout = nullptr;
    QLabel* m_problem = nullptr;
};

}  // namespace velmor
