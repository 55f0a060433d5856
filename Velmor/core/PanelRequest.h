#pragma once
// What a caller wants from an open or save panel. VelmorPanels turns it into a file dialog; the
// models take a PanelRun so tests can answer without a dialog.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct PanelRequest {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    std::string title;    // a few words for the title bar; the message says the rest
    std::string prompt;   // the accept button's label
    std::string message;  // the line shown above the files
    std::string startDir;
    // A save panel's name field as it opens; the answer is startDir's folder (or the one the person
    // went to) with the name typed there, which need not exist yet.
    std::string name;
    bool chooseFolders = true;
    bool chooseFiles = false;
    bool multiple = false;
    bool canCreateFolders = false;
    // The message tells the person to answer in startDir as the panel opens: a desktop's dialog
    // that cannot open there is not used.
    bool startsThere = false;
    // Which items may be picked: the panel greys out the others and drops them from the picks.
    // Unset: everything may be picked.
    std::function<bool(const std::string& path)> allowed;
};

// Shows one panel; the chosen paths, or absent when cancelled or refused.
using PanelRun = std::function<std::optional<std::vector<std::string>>(const PanelRequest&)>;

}  // namespace velmor
