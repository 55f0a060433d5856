/*
 * Derives what the chat's menu and folder line show from the present state of VelmorAgentChat and
 * the caller's flags. It keeps no copy, so a view has to ask again after a change. The one lasting
 * value is the first-day key in the settings, which sent() writes and showsLimitLine() compares
 * with today.
 */
#include "Velmor/chat/VelmorChatLines.h"

#include <QSettings>

#include "Velmor/chat/VelmorAgentChat.h"

namespace velmor::VelmorChatLines {

std::vector<MenuItem> moreMenu(const VelmorAgentChat& agent, bool answerRunning, bool workComposing) {
    const bool none = agent.current().empty();
    std::vector<MenuItem> items;
    items.push_back(
        {none ? "Work in a folder\u2026" : "Add a folder\u2026", Action::PickFolder, !answerRunning, false});
    if (!none || agent.working()) items.push_back({"Talk only", Action::TalkOnly, !answerRunning, false});
    items.push_back(
        {"Start a piece of work in the background\u2026", Action::StartWork, !workComposing, true});
    items.push_back({"Show the day before", Action::ShowOlder, true, false});
    return items;
}

std::string folderName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

FolderLine folderLine(const VelmorAgentChat& agent, bool answerRunning) {
    FolderLine line;
    line.folders = agent.current();
    // The line has room for one problem; the terminal's hides the folder's while both are set.
    line.problem = agent.terminalProblem() ? agent.terminalProblem() : agent.folderProblem();
    line.workingOnComputer = line.folders.empty() && agent.working();
    line.present = !line.folders.empty() || agent.working() || line.problem;
    line.enabled = !answerRunning;
    return line;
}

void sent(QSettings& settings, const std::string& todayKey) {
    if (!settings.value(kFirstDayKey).toString().isEmpty()) return;
    settings.setValue(kFirstDayKey, QString::fromStdString(todayKey));
}

bool showsLimitLine(QSettings& settings, const std::string& todayKey) {
    const auto first = settings.value(kFirstDayKey).toString();
    // An empty value means nothing has been sent yet, so the line also shows before a first day is
    // recorded.
    return first.isEmpty() || first.toStdString() == todayKey;
}

}  // namespace velmor::VelmorChatLines
