#pragma once
// A waiting Claude Code permission request: what the session wants, the detail, and four
// answers. Allow, Always and Deny ignore clicks for half a second after the card appears.

#include <QWidget>

#include "Velmor/island/IslandBoardRecords.h"
#include "Velmor/island/IslandContext.h"
#include "shared/hook/HookAnswer.h"

class QPushButton;

namespace velmor {

class VelmorApprovalCard : public QWidget {
    Q_OBJECT
public:
    VelmorApprovalCard(BoardApproval approval, const IslandContext& context, QWidget* parent = nullptr);

    const BoardApproval& approval() const { return m_approval; }
    QPushButton* allowButton() const { return m_allow; }
    QPushButton* denyButton() const { return m_deny; }
    QPushButton* alwaysButton() const { return m_always; }
    QPushButton* terminalButton() const { return m_terminal; }

private:
    void decide(HookAnswer answer);

    BoardApproval m_approval;
    IslandContext m_context;
    double m_shownAt = 0;
    QPushButton* m_allow = nullptr;
    QPushButton* m_deny = nullptr;
    QPushButton* m_always = nullptr;
    QPushButton* m_terminal = nullptr;
};

}  // namespace velmor
