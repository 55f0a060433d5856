#pragma once
// The one way to show an open or save panel: one at a time. A second request while a panel is up
// is refused (logged) and answers like a cancel. Where the desktop offers its own file dialog (the
// portal) it is used, unless the request greys out what it refuses, which only Qt's own dialog
// can do; Qt's own dialog shows the request's sentence above the files, and while the desktop's is
// up the sentence stands in a note of ours at the top of the screen ("panelNote").
//
// The island is a window above all others that the window manager cannot stack under anything, so
// every other window of the application (a panel, a message box, About, the capture panel) would
// open beneath it. While the step-aside switch is set, every window the application shows steps
// the island aside until the last such window is hidden; menus, tooltips and the windows marked
// with kAboveTheIsland (the island itself, the floating character and its bubble) do not count.
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/core/PanelFilter.h"
#include "Velmor/core/PanelRequest.h"

class QDialog;
class QFileDialog;

namespace velmor {

class DesktopFileChooser;

class VelmorPanels {
public:
    // The window property (a true bool) that keeps a window of ours from stepping the island aside.
    static constexpr const char* kAboveTheIsland = "velmorAboveTheIsland";

    // The filter of the panel about to run or running; run() clears it.
    static std::shared_ptr<PanelFilter>& filter();
    // The island's step-aside switch (on, reason); absent until the island exists. Setting one
    // starts watching the application's windows, an empty one stops.
    static void setStepAside(std::function<void(bool on, const std::string& reason)> stepAside);

    // The desktop's file dialog, set once by the application; none: Qt's own dialog always.
    static void setDesktopChooser(std::unique_ptr<DesktopFileChooser> chooser);

    static std::optional<std::vector<std::string>> run(const PanelRequest& request);
    // Runs a dialog the caller set up; the same rules.
    static std::optional<std::vector<std::string>> run(QFileDialog& dialog);
    static bool panelUp();
    // The panel being shown, if any. Panels run in a local loop without blocking the rest of the
    // application, so the status menu stays usable while one is up.
    static QDialog* current();

private:
    // A save panel for a new folder: at the request's folder, its name typed in.
    static std::optional<std::vector<std::string>> runNewFolder(const PanelRequest& request);
    // Through the desktop's dialog; nullopt in `handled` when the desktop could not show one.
    static std::optional<std::vector<std::string>> runDesktop(const PanelRequest& request, bool& handled);
};

}  // namespace velmor
