#pragma once
// The page sheet put together for the island: its model, page visits and growth, the island's
// sheet functions over them, and the factory of the sheet's view with its pages. The shell owns
// it; it must outlive the island that reads it. Main thread.

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Velmor/sheet/VelmorPage.h"

namespace velmor {

class Clock;
class DesktopOpen;
class HookInstaller;
class HostDesktop;
class IslandNeighbours;
class IslandPrewarm;
class VelmorBoard;
class VelmorFolder;
class VelmorNotch;
class VelmorActions;
class VelmorAfterMotion;
class VelmorPageVisits;
class VelmorPlaces;
class VelmorStore;
class VelmorNotNow;
class VelmorRunner;
class VelmorSessionForward;
class VelmorSheetModel;
class VelmorTalkInput;
struct ShellServices;

class ShellSheet {
public:
    struct Deps {
        VelmorBoard& board;
        VelmorNotch& notch;
        // Raises a session's window when the user goes to it.
        HostDesktop& desktop;
        // Shows a file in the file manager (Show in the file manager on a need) and opens a
        // document in its app (Open in editor).
        DesktopOpen& files;
        // The hook installer the Sessions page offers while no hook is set up.
        HookInstaller& installer;
        VelmorFolder& folder;
        VelmorPlaces& places;
        // Lists the sessions the hooks never reported, and runs the document actions.
        VelmorRunner& runner;
        Clock& clock;
        VelmorStore& store;
        VelmorNotNow& notNow;
        // The chat page's refresh when it is shown.
        std::function<void()> chatAppear;
        // A scheduled job failed within the past day (the rail's mark).
        std::function<bool()> schedulerFailed;
        // The chat page, and closing its select-text layer when the sheet leaves it.
        std::function<QWidget*(QWidget* parent)> chatPage;
        std::function<void()> closeChatSelection;
        // The version the runner reported to the chat's model; none before it was asked.
        std::function<std::optional<int>()> runnerVersion;
        // Pages built outside the sheet (setup, settings); null for the others.
        std::function<QWidget*(VelmorPage, QWidget*)> morePages;
        // "Back to Setting Up" on the demo folder's bar.
        std::function<void()> backToSetup = {};
        // A task's page, with the action panel of the report or decision file it stands for.
        std::function<QWidget*(const std::string& id,
                               std::function<QWidget*(const std::string& path, QWidget*)> panel,
                               QWidget* parent)>
            taskPage = {};
        // The sheet moved to the Settings page: a new settings visit.
        std::function<void()> settingsVisited = {};
        // A read-back filed from a need's row with its words, through the chat's filing; `done`
        // gets the line that tells how it went.
        std::function<void(const std::string& number, const std::string& path, const std::string& key,
                           const std::string& project, std::function<void(std::string line)> done)>
            readBack;
        // The voice input the document actions' words boxes fill their fields through.
        VelmorTalkInput& talk;
    };

    explicit ShellSheet(Deps deps);
    ~ShellSheet();
    ShellSheet(const ShellSheet&) = delete;
    ShellSheet& operator=(const ShellSheet&) = delete;

    // Fills the sheet entries of `neighbours` and `services` and gives the island's factory of the
    // sheet's view.
    std::function<QWidget*(QWidget*)> wire(IslandNeighbours& neighbours, ShellServices& services);
    // The island's prewarm stages also build the sheet and its Chat and Settings pages.
    void followPrewarm(IslandPrewarm& prewarm);
    // Made with the sheet.
    VelmorSheetModel& model() const;
    // Which page is really in front; made with the sheet.
    VelmorPageVisits& visits() const;
    // The work a page does once the sheet's motion has settled waits here.
    VelmorAfterMotion& afterMotion() const;
    // The store and the current page read again after something may have changed the files.
    void afterAction();
    // Asks the runner which Claude Code sessions run now (one run at a time), for the Sessions
    // page and the home view alike.
    void refreshAgents();
    // Going to a session, for the island's finished card too; made by wire().
    VelmorSessionForward* forward() const;
    // Builds the Schedule page over the sheet's document actions and visits; set by the shell.
    using SchedulePage = std::function<QWidget*(VelmorActions&, VelmorSheetModel&, VelmorPageVisits&,
                                                VelmorAfterMotion&, QWidget*)>;
    void setSchedulePage(SchedulePage build);
    // Opens the capture panel on Idea over the sheet's document actions; set by the shell.
    void setNewIdea(std::function<void(VelmorActions&)> newIdea);

private:
    struct Parts;
    Deps m_deps;
    std::unique_ptr<Parts> m_parts;
};

}  // namespace velmor
