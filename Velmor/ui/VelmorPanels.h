#pragma once
// The one way to show an open or save panel: one at a time, with the island stepped aside while
// it is up. A second request while a panel is up is refused (logged) and answers like a cancel.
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

class VelmorPanels {
public:
    // The filter of the panel about to run or running; run() clears it.
    static std::shared_ptr<PanelFilter>& filter();
    // The island's step-aside switch (on, reason); absent until the island exists.
    static void setStepAside(std::function<void(bool on, const std::string& reason)> stepAside);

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
};

}  // namespace velmor
