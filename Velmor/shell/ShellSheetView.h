#pragma once
// The page sheet's view and its pages, for the island: made over the sheet's state after every
// part that builds a page of it (Today, the setup and settings pages, the capture panel, the
// chat page). The island's panel makes the view through view(); the view follows the island's
// prewarm stages. The shell owns it; it must outlive the island that reads it. Main thread.

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>

#include "Velmor/sheet/VelmorPage.h"

class QWidget;

namespace velmor {

class DesktopOpen;
class HookInstaller;
class IslandNeighbours;
class IslandPrewarm;
class ShellCapture;
class ShellSetup;
class ShellSheet;
class ShellToday;
class VelmorActions;
class VelmorBoard;
class VelmorFolder;
class VelmorNotNow;
class VelmorNotch;
class VelmorPlaces;
class VelmorScheduler;
class VelmorSheetView;
class VelmorStore;
class VelmorTodayModel;

class ShellSheetView {
public:
    struct Deps {
        ShellSheet& sheet;
        VelmorNotch& notch;
        // The marks of the rail and the mood sources the view follows.
        IslandNeighbours& neighbours;
        VelmorBoard& board;
        // The hook installer the Sessions page offers while no hook is set up.
        HookInstaller& installer;
        VelmorFolder& folder;
        VelmorPlaces& places;
        VelmorStore& store;
        VelmorNotNow& notNow;
        // Shows a file in the file manager (Show in the file manager on a need).
        DesktopOpen& files;
        // The rail's marks: Today writing, a scheduled job running or failed within the past day.
        VelmorTodayModel& today;
        VelmorScheduler& scheduler;
        // The pages built by their own parts: Today and a task's page, the setup and settings
        // pages, and Ideas' "New idea".
        ShellToday& todayPages;
        ShellSetup& setup;
        ShellCapture& capture;
        std::function<QWidget*(QWidget* parent)> chatPage;
        // The Schedule page over the sheet's document actions and visits.
        std::function<QWidget*(QWidget* parent)> schedulePage;
        // The chat page's refresh when it is shown, and the keyboard put in its field.
        std::function<void()> chatAppear;
        std::function<void()> chatFocus;
        // "Back to Setting Up" on the demo folder's bar.
        std::function<void()> backToSetup;
        // A read-back filed from a need's row with its words, through the chat's filing; `done`
        // gets the line that tells how it went.
        std::function<void(const std::string& number, const std::string& path, const std::string& key,
                           const std::string& project, std::function<void(std::string line)> done)>
            readBack;
    };

    explicit ShellSheetView(Deps deps);
    // What it was made with, for the whole-shell test to read its seams.
    const Deps& deps() const { return m_deps; }
    ShellSheetView(const ShellSheetView&) = delete;
    ShellSheetView& operator=(const ShellSheetView&) = delete;

    // The island panel's page view; the panel owns it.
    QWidget* view(QWidget* parent);
    // The island's prewarm stages also build the sheet and its Chat and Settings pages.
    void followPrewarm(IslandPrewarm& prewarm);

private:
    QWidget* page(VelmorPage page, QWidget* parent);
    QWidget* docPanel(const std::string& path, QWidget* parent);

    Deps m_deps;
    QPointer<VelmorSheetView> m_view;
    // What follows the notch goes with this.
    QObject m_life;
};

}  // namespace velmor
