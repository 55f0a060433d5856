#pragma once
// The Sessions page of the sheet: the person's Claude Code terminal sessions as the board holds
// them, the detail of the chosen one, what the list leaves out, and the hook installer when the
// hooks are missing. It refreshes when shown and every 30 s while it is in front.

#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Velmor/board/BoardSession.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace velmor {

class HookInstaller;
class VelmorBoard;
class VelmorPageVisits;
class VelmorSessionDetail;

class VelmorSessionsPage : public QWidget {
    Q_OBJECT
public:
    struct Deps {
        VelmorBoard* board = nullptr;
        HookInstaller* installer = nullptr;
        VelmorPageVisits* visits = nullptr;
        // Brings a session forward; gives the note to show.
        std::function<std::string(const BoardSession&)> go = nullptr;
        // Asks for the background list again (the runner's agent list); may be empty.
        std::function<void()> refreshAgents = nullptr;
        std::function<BoardTime()> clock = nullptr;
    };

    explicit VelmorSessionsPage(Deps services, std::optional<std::string> initial = std::nullopt,
                                QWidget* parent = nullptr);

    void refresh();
    const std::optional<std::string>& chosen() const { return m_chosen; }
    bool showEnded() const { return m_showEnded; }
    VelmorSessionDetail* detail() const { return m_detail; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The installer has a message or a failure to show, which Done takes away.
    bool installerSays() const;
    void rebuild();
    // The board's changes: one rebuild per turn of the event loop while the page shows, and one
    // when it comes back while it was hidden.
    void boardChanged();
    bool seen() const;

    Deps m_s;
    std::optional<std::string> m_chosen;
    bool m_showEnded = false;
    bool m_rebuildPending = false;
    bool m_stale = false;
    bool m_showInstall = false;
    QTimer m_tick;
    QVBoxLayout* m_column = nullptr;
    QLabel* m_subtitle = nullptr;
    QPushButton* m_hookButton = nullptr;
    QWidget* m_installer = nullptr;
    QWidget* m_body = nullptr;
    VelmorSessionDetail* m_detail = nullptr;
};

}  // namespace velmor
