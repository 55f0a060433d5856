#pragma once
// What the Today page, the task page and the Today home read and call, handed over by the shell.
// The objects are the shared ones; a null object or an empty function leaves its part out.

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/runner/VelmorRoute.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/todayview/VelmorHomeEvent.h"

class QWidget;

namespace velmor {

class VelmorBoard;
class VelmorScheduler;
class VelmorSheetModel;
class VelmorStore;
class VelmorTodayHomeModel;
class VelmorTodayModel;

struct VelmorTodayDeps {
    VelmorStore* store = nullptr;
    VelmorTodayModel* today = nullptr;
    VelmorSheetModel* sheet = nullptr;
    VelmorTodayHomeModel* home = nullptr;
    VelmorBoard* board = nullptr;
    VelmorScheduler* scheduler = nullptr;

    // Seconds since 1970.
    std::function<double()> now;
    // The configuration's "user_name" when it is a text.
    std::function<std::optional<std::string>()> userName;
    std::function<VelmorRoute()> route;
    // The runner state for the runner notice.
    std::function<bool()> runnerInstalled;
    std::function<VelmorHelperState()> helperState;
    // Quits the app, offered once Velmor itself was removed.
    std::function<void()> quit;
    std::function<bool()> isDemo;
    // The calendar's meetings of today, as last read; none while reading the calendar is off.
    std::function<std::vector<VelmorHomeMeeting>()> meetings;
    // The install panel under the runner notice.
    std::function<QWidget*(bool outdated, QWidget* parent)> installPanel;
    // The animated character of the Today home.
    std::function<QWidget*(QWidget* parent)> character;
    // The action panel of a report or decision file below the data folder.
    std::function<QWidget*(const std::string& path, QWidget* parent)> actionPanel;
    // Puts a need off for three days ("Not now").
    std::function<void(const std::string& key)> notNow;
    // "Talk to Velmor": reload the summary soon, open the chat, grow the sheet, focus the input.
    std::function<void()> talk;
    // A word link's path, "~" expanded against `home`, opened in the sheet.
    std::function<void(const QString& path, const std::string& home)> openWordLink;
    std::string homeFolder;
};

}  // namespace velmor
