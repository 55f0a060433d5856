#pragma once
// The expanded island's home view: a sentence about what needs the person, the one or two most
// recently busy sessions, the first setup problem with its fix, and chips that open pages.

#include <QWidget>
#include <vector>

#include "Velmor/island/IslandContext.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace velmor {

class IslandPageChip;

class IslandHomeView : public QWidget {
    Q_OBJECT
public:
    explicit IslandHomeView(const IslandContext& context, QWidget* parent = nullptr);

    QString sentenceText() const;
    // "Choose Folder…" beside the sentence, shown only while it is the way to choose one.
    QPushButton* chooseButton() const { return m_choose; }
    const std::vector<IslandPageChip*>& chips() const { return m_chips; }
    QWidget* sessionsBlock() const { return m_sessions; }
    void refresh();
    // The home view came on screen: start the store and the rest, once the motion settles.
    void activate();

private:
    void rebuildSessions();

    IslandContext m_context;
    QLabel* m_sentence = nullptr;
    QPushButton* m_choose = nullptr;
    QWidget* m_sessions = nullptr;
    QWidget* m_problem = nullptr;
    QVBoxLayout* m_layout = nullptr;
    std::vector<IslandPageChip*> m_chips;
};

}  // namespace velmor
