#pragma once
// What the composer's small views show: the more menu's items, the line that says where the AI
// works today, and whether the one-line reminder of the AI's limits still shows. Computed from
// the models; the views only draw them and call the actions. Main thread.

#include <optional>
#include <string>

#include <vector>
#include "Velmor/core/SettingsKeys.h"

class QSettings;

namespace velmor {

class VelmorAgentChat;

namespace VelmorChatLines {

constexpr const char* kFirstDayKey = defaults::kChatFirstDay;
constexpr const char* kProblemColour = "#F5A524";

enum class Action { PickFolder, TalkOnly, StartWork, ShowOlder };

struct MenuItem {
    std::string title;
    Action action;
    bool enabled = true;
    bool dividerBefore = false;
    bool operator==(const MenuItem&) const = default;
};

// The more menu's items, in order.
std::vector<MenuItem> moreMenu(const VelmorAgentChat& agent, bool answerRunning, bool workComposing);

struct FolderLine {
    bool present = false;
    bool workingOnComputer = false;    // "Working on your computer" and the link "Talk only"
    std::vector<std::string> folders;  // "Working in", the names, "Add a folder…" and "Talk only"
    std::optional<std::string> problem;
    bool enabled = true;
    bool operator==(const FolderLine&) const = default;
};

FolderLine folderLine(const VelmorAgentChat& agent, bool answerRunning);
// The last path component shown for a folder.
std::string folderName(const std::string& path);

// Stores today's key the first time the person sends; later sends change nothing.
void sent(QSettings& settings, const std::string& todayKey);
// The limit line shows on the first day of chatting only.
bool showsLimitLine(QSettings& settings, const std::string& todayKey);

}  // namespace VelmorChatLines
}  // namespace velmor
