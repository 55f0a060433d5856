#pragma once
// The runner bridge as start-up makes it: every model of this subsystem, wired to each other.
// It stands on the user's folder and the folder grants, both made before it; what is made after
// it and reads it (the project places, the scheduled jobs) is heard, not asked: the grants take the
// places after each read of them (followPlaces), and a finished settings write is announced by
// the JSON file (VelmorJSONFile::written).

#include <QSettings>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/runner/VelmorGrants.h"
#include "Velmor/runner/VelmorJSONFile.h"
#include "Velmor/runner/VelmorKeyStore.h"
#include "Velmor/runner/VelmorRunnerFiles.h"

namespace velmor {

class VelmorAI;
class VelmorBudget;
class VelmorFolder;
class VelmorHistory;
class VelmorModels;
class VelmorRunner;
class VelmorVerbs;

struct RunnerBridge {
    struct Deps {
        VelmorFolder& folder;
        // The application's copy of the grant keys, which the bridge keeps from here on.
        std::unique_ptr<VelmorGrants> grants;
        // Writes today's day file, then calls its argument: skill and job runs wait for it.
        std::function<void(std::function<void()>)> writeDay;
        // A terminal opened through the runner is a window for the person like any other: the
        // island folds out of its way first, and comes back when the verb failed.
        std::function<bool()> foldForWindow;
        std::function<void()> unfold;
        // The installed runner files and the desktop keyring when not given.
        std::unique_ptr<VelmorRunnerFiles> files = nullptr;
        std::unique_ptr<VelmorKeyStore> keys = nullptr;
    };

    std::unique_ptr<VelmorRunnerFiles> files;
    std::unique_ptr<VelmorKeyStore> keys;
    std::unique_ptr<VelmorRunner> runner;
    std::unique_ptr<VelmorAI> ai;
    std::unique_ptr<VelmorBudget> budget;
    std::unique_ptr<VelmorModels> models;
    std::unique_ptr<VelmorHistory> history;
    std::unique_ptr<VelmorJSONFile> jsonFile;
    std::unique_ptr<VelmorGrants> grants;
    // Made by who makes the scheduled jobs, once they exist and before anything reads the verbs:
    // undoing a reminder reads the job list again.
    std::unique_ptr<VelmorVerbs> verbs;

    RunnerBridge();
    ~RunnerBridge();
};

// Builds and wires the bridge, all but its verbs.
std::unique_ptr<RunnerBridge> makeRunnerBridge(QSettings& settings, RunnerBridge::Deps deps);
// What start-up does once the bridge exists: the model choice asks the runner.
void startRunnerBridge(RunnerBridge& bridge);

}  // namespace velmor
