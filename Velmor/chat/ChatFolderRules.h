#pragma once
// The folder rules the helper applies before a folder is given to the chat's AI, as the app
// applies them first: the home places that are always closed, and the test whether one folder
// may be given at all. The app's adapter over the shared chat checks; Linux tables. Pure; any
// thread.

#include <optional>
#include <string>
#include <vector>

namespace velmor::ChatFolderRules {

constexpr const char* kWholeComputer = "Pick a project folder, not the whole computer or your whole home.";
constexpr const char* kSystemFolder =
    "Velmor keeps this computer's own folders closed to your AI. Pick a project folder.";
constexpr const char* kClosedFolder = "Velmor keeps that folder closed to your AI. Pick another one.";

// The home's secret, start-up, mail and browser places and Velmor's own, each home + "/" + name
// (Velmor's own from their XDG variables when set).
std::vector<std::string> baselineClosed(const std::string& home);
// Nothing when the folder may be given, else the sentence why not. Paths are compared as given.
std::optional<std::string> folderRefusal(const std::string& folder, const std::string& home,
                                         const std::vector<std::string>& closed);
// True when `path` equals `place` or lies inside it.
bool within(const std::string& path, const std::string& place);

}  // namespace velmor::ChatFolderRules
