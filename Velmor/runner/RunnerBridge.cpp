#include "Velmor/runner/RunnerBridge.h"

#include "Velmor/runner/VelmorAI.h"
#include "Velmor/runner/VelmorBudget.h"
#include "Velmor/runner/VelmorHistory.h"
#include "Velmor/runner/VelmorKeychain.h"
#include "Velmor/runner/VelmorModels.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/runner/VelmorVerbs.h"

namespace velmor {

RunnerBridge::RunnerBridge() = default;
RunnerBridge::~RunnerBridge() = default;

std::unique_ptr<RunnerBridge> makeRunnerBridge(QSettings& settings, RunnerBridgeSeams seams,
                                               std::unique_ptr<VelmorRunnerFiles> files,
                                               std::unique_ptr<VelmorKeyStore> keys) {
    auto b = std::make_unique<RunnerBridge>();
    b->files = files ? std::move(files)
                     : std::make_unique<VelmorRunnerFiles>(VelmorRunnerFiles::installedLocations());
    b->keys = keys ? std::move(keys) : std::make_unique<VelmorKeychain>();
    auto folder = seams.folder ? seams.folder : [] { return VelmorGrants::Folder{}; };

    VelmorRunner::Deps d;
    d.files = b->files.get();
    d.folderTop = [folder] { return folder().top; };
    d.writeDay = seams.writeDay;
    d.foldForWindow = seams.foldForWindow;
    d.unfold = seams.unfold;
    VelmorKeyStore* store = b->keys.get();
    d.readKey = [store](const std::string& account, std::function<void(VelmorKeyRead)> done) {
        store->read(account, std::move(done));
    };
    b->runner = std::make_unique<VelmorRunner>(d);
    VelmorRunner* runner = b->runner.get();

    b->ai = std::make_unique<VelmorAI>(settings, *runner, *store);
    VelmorAI* ai = b->ai.get();
    runner->setCurrentRoute([ai] { return ai->route(); });

    b->budget = std::make_unique<VelmorBudget>(settings, *runner, [ai] { return ai->route(); });
    VelmorBudget* budget = b->budget.get();
    runner->setBudgetFlags(
        [budget](const std::string& verb, VelmorRoute route) { return budget->flags(verb, route); });

    b->models = std::make_unique<VelmorModels>(
        settings, *runner, [ai] { return ai->route(); },
        [folder] {
            auto f = folder();
            return VelmorModels::Folder{f.top, f.isDemo};
        });
    VelmorModels* models = b->models.get();
    runner->setModelFor(
        [models](const std::vector<std::string>& args, VelmorRoute route) -> std::optional<std::string> {
            auto task = VelmorModels::task(args);
            if (!task) return std::nullopt;
            return models->model(*task, route);
        });
    ai->setRouteListeners([budget] { budget->routeChanged(); }, [models] { models->refresh(); });

    b->history = std::make_unique<VelmorHistory>(*runner);

    VelmorJSONFile::Deps j;
    j.runner = runner;
    j.folderTop = [folder] { return folder().top; };
    j.configData = seams.configData;
    j.placesReload = seams.placesReload;
    b->jsonFile = std::make_unique<VelmorJSONFile>(j);

    VelmorGrants::Deps g;
    g.folder = folder;
    g.places = seams.places;
    g.runnerTakes = [runner](const std::string& word) { return runner->takes(word); };
    b->grants = std::make_unique<VelmorGrants>(settings, g);
    VelmorGrants* grants = b->grants.get();
    runner->setGrantFlags([grants] { return grants->flags(); });

    b->verbs = std::make_unique<VelmorVerbs>(*runner, seams.reloadJobs);
    return b;
}

void startRunnerBridge(RunnerBridge& bridge) {
    bridge.models->refresh();
}

}  // namespace velmor
