#pragma once
// The page sheet's state put together for the island: its model, page visits and growth, the
// document actions, the files list and going to a session, and what the island reads of the sheet
// over them. Made after the chat it shows and before the pages made over it (Today, the setup, the
// capture panel, ShellSheetView). The shell owns it; it must outlive the island that reads it.
// Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmor {

class Clock;
class DesktopOpen;
class HostDesktop;
class VelmorActions;
class VelmorAfterMotion;
class VelmorAgentList;
class VelmorBoard;
class VelmorFilesModel;
class VelmorFolder;
class VelmorNotch;
class VelmorPageVisits;
class VelmorPlaces;
class VelmorRunner;
class VelmorSessionForward;
class VelmorSettingsVisit;
class VelmorSheet;
class VelmorSheetModel;
class VelmorSheetShowing;
class VelmorStore;
class VelmorTalkInput;

class ShellSheet {
public:
    struct Deps {
        VelmorBoard& board;
        VelmorNotch& notch;
        // Raises a session's window when the user goes to it.
        HostDesktop& desktop;
        // Opens a document in its app (Open in editor).
        DesktopOpen& files;
        VelmorFolder& folder;
        VelmorPlaces& places;
        // Lists the sessions the hooks never reported, and runs the document actions.
        VelmorRunner& runner;
        Clock& clock;
        // Read again after an action, at once.
        VelmorStore& store;
        // The voice input the document actions' words boxes fill their fields through.
        VelmorTalkInput& talk;
        // A move to the Settings page is a new settings visit.
        VelmorSettingsVisit& settingsVisit;
        // The chat page's refresh when it is shown, and closing its select-text layer when the
        // sheet leaves it.
        std::function<void()> chatAppear;
        std::function<void()> closeChatSelection;
        // The version the runner reported to the chat's model; none before it was asked.
        std::function<std::optional<int>()> runnerVersion;
    };

    explicit ShellSheet(Deps deps);
    // What it was made with, for the whole-shell test to read its seams.
    const Deps& deps() const { return m_deps; }
    ~ShellSheet();
    ShellSheet(const ShellSheet&) = delete;
    ShellSheet& operator=(const ShellSheet&) = delete;

    VelmorSheetModel& model() const { return *m_model; }
    // Which page is really in front.
    VelmorPageVisits& visits() const { return *m_visits; }
    // Whether the sheet is on screen.
    VelmorSheetShowing& showing() const { return *m_showing; }
    // The work a page does once the sheet's motion has settled waits here.
    VelmorAfterMotion& afterMotion() const { return *m_afterMotion; }
    // The runner runs with the person's words that the sheet's pages start.
    VelmorActions& actions() const { return *m_actions; }
    VelmorFilesModel& files() const { return *m_files; }
    // Going to a session, for the Sessions page and the island's finished card.
    VelmorSessionForward& forward() const { return *m_forward; }
    // The page a raw name ("today", "needs", …) names, shown; an unknown name is logged.
    void show(const std::string& page);
    // The sheet is on the chat page with nothing open in it.
    bool onBareChat() const;
    // The raw name of the page in front; empty when none is.
    std::string currentPage() const;
    // The sheet's own keys; true when one was handled.
    bool keys(int key, int modifiers) const;
    // The island grows into the sheet.
    void grow();
    // The store and the current page read again after something may have changed the files.
    void afterAction();
    // Asks the runner which Claude Code sessions run now (one run at a time), for the Sessions
    // page and the home view alike.
    void refreshAgents();

private:
    Deps m_deps;
    std::unique_ptr<VelmorSheetShowing> m_showing;
    std::unique_ptr<VelmorPageVisits> m_visits;
    std::unique_ptr<VelmorAfterMotion> m_afterMotion;
    std::unique_ptr<VelmorSheetModel> m_model;
    std::unique_ptr<VelmorSheet> m_sheet;
    std::unique_ptr<VelmorActions> m_actions;
    std::unique_ptr<VelmorFilesModel> m_files;
    std::unique_ptr<VelmorSessionForward> m_forward;
    std::unique_ptr<VelmorAgentList> m_agents;
};

}  // namespace velmor
