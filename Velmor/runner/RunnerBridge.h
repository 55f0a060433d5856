#pragma once
// The runner bridge as start-up makes it: every model of this subsystem, wired to each other.
// What comes from other subsystems (the user's folder, the project places, the order-keeping
// settings writer, the day file, the scheduler) enters through Seams; a seam left empty means
// "not there yet" (no folder chosen, no places, runs that wait for no day file).

#include <QSettings>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/runner/VelmorGrants.h"
#include "Velmor/runner/VelmorJSONFile.h"

namespace velmor {

class VelmorAI;
class VelmorBudget;
class VelmorHistory;
class VelmorKeyStore;
class VelmorModels;
class VelmorRunner;
class VelmorRunnerFiles;
class VelmorVerbs;

struct RunnerBridgeSeams {
    std::function<VelmorGrants::Folder()> folder;              // VelmorFolder: top, data, isDemo
    std::function<std::vector<VelmorGrants::Place>()> places;  // VelmorPlaces.places with grants
    VelmorJSONFile::ConfigData configData;                     // VelmorPlaces.configData
    std::function<void()> placesReload;                        // VelmorPlaces.reload
    std::function<void(std::function<void()>)> writeDay;       // VelmorCalendar.writeDay
    std::function<void(std::function<void()>)> reloadJobs;     // VelmorScheduler.reload(thenCheck: false)
    std::function<bool()> foldForWindow;                       // DesktopOpen.foldForWindow
    std::function<void()> unfold;                              // DesktopOpen.unfold
};

struct RunnerBridge {
    std::unique_ptr<VelmorRunnerFiles> files;
    std::unique_ptr<VelmorKeyStore> keys;
    std::unique_ptr<VelmorRunner> runner;
    std::unique_ptr<VelmorAI> ai;
    std::unique_ptr<VelmorBudget> budget;
    std::unique_ptr<VelmorModels> models;
    std::unique_ptr<VelmorHistory> history;
    std::unique_ptr<VelmorJSONFile> jsonFile;
    std::unique_ptr<VelmorGrants> grants;
    std::unique_ptr<VelmorVerbs> verbs;

    RunnerBridge();
    ~RunnerBridge();
};

// Builds and wires the bridge. `files` and `keys` default to the installed runner files and the
// desktop keyring.
std::unique_ptr<RunnerBridge> makeRunnerBridge(QSettings& settings, RunnerBridgeSeams seams,
                                               std::unique_ptr<VelmorRunnerFiles> files = {},
                                               std::unique_ptr<VelmorKeyStore> keys = {});
// What start-up does once the bridge exists: the model choice asks the runner.
void startRunnerBridge(RunnerBridge& bridge);

}  // namespace velmor
