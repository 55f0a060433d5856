/*
 * Builds the runner and the models around it, and ties them together with callbacks. The runner
 * needs the route, budget, model and grant flags from objects that themselves need the runner, so
 * it is made first and receives these through setters afterwards. The callbacks hold plain
 * pointers to objects the bridge owns, so none of those may be replaced while the bridge lives,
 * and the folder must live as long.
 */
#include "Velmor/runner/RunnerBridge.h"

#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/runner/VelmorAI.h"
#include "Velmor/runner/VelmorBudget.h"
#include "Velmor/runner/VelmorHistory.h"
#include "Velmor/runner/VelmorKeychain.h"
#include "Velmor/runner/VelmorModels.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/runner/VelmorVerbs.h"

namespace velmor {

// Defined here, where the owned types are complete: a unique_ptr cannot destroy a type that is
// only declared.
RunnerBridge::RunnerBridge() = default;
RunnerBridge::~RunnerBridge() = default;

std::unique_ptr<RunnerBridge> makeRunnerBridge(QSettings& settings, RunnerBridge::Deps deps) {
    auto b = std::make_unique<RunnerBridge>();
    // Given files and keys are used as they are; the installed locations and the keychain stand in
    // only when the caller passes none.
    b->files = deps.files ? std::move(deps.files)
                          : std::make_unique<VelmorRunnerFiles>(VelmorRunnerFiles::installedLocations());
    b->keys = deps.keys ? std::move(deps.keys) : std::make_unique<VelmorKeychain>();
    b->grants = std::move(deps.grants);
    VelmorFolder* folder = &deps.folder;

    VelmorKeyStore* store = b->keys.get();
    // The route, budget, model and grant flags come from the models made below, which need the runner.
    VelmorRunner::Deps d{
        .files = b->files.get(),
        .folderTop = [folder] { return folder->top(); },
        .readKey = [store](
                       const std::string& account,
                       std::function<void(VelmorKeyRead)> done) { store->read(account, std::move(done)); },
        .writeDay = std::move(deps.writeDay),
        .foldForWindow = std::move(deps.foldForWindow),
        .unfold = std::move(deps.unfold),
    };
    b->runner = std::make_unique<VelmorRunner>(d);
    VelmorRunner* runner = b->runner.get();

    b->ai = std::make_unique<VelmorAI>(settings, *runner, *store);
    VelmorAI* ai = b->ai.get();
    // Asked anew at each call, so a change of route reaches the next run without setting anything
    // again.
    runner->setCurrentRoute([ai] { return ai->route(); });

    b->budget = std::make_unique<VelmorBudget>(settings, *runner, [ai] { return ai->route(); });
    VelmorBudget* budget = b->budget.get();
    runner->setBudgetFlags(
        [budget](const std::string& verb, VelmorRoute route) { return budget->flags(verb, route); });

    b->models = std::make_unique<VelmorModels>(
        settings, *runner, [ai] { return ai->route(); },
        [folder] {
            return VelmorModels::Folder{folder->top(), folder->isDemo()};
        });
    VelmorModels* models = b->models.get();
    runner->setModelFor(
        [models](const std::vector<std::string>& args, VelmorRoute route) -> std::optional<std::string> {
            // Arguments that belong to no model task yield no model.
            auto task = VelmorModels::task(args);
            if (!task) return std::nullopt;
            return models->model(*task, route);
        });
    // Set only now because both listeners need models made after the AI object. A new route
    // changes which budget applies and which models are on offer.
    ai->setRouteListeners([budget] { budget->routeChanged(); }, [models] { models->refresh(); });

    b->history = std::make_unique<VelmorHistory>(*runner);

    VelmorJSONFile::Deps j{
        .runner = runner,
        .folderTop = [folder] { return folder->top(); },
        .configData = [](const nlohmann::json& object,
                         const std::string& path) { return VelmorPlaces::configData(object, path); },
    };
    b->jsonFile = std::make_unique<VelmorJSONFile>(j);

    // An older runner that does not know the flag gets none.
    VelmorGrants* grants = b->grants.get();
    // The runner is asked at each call, not once at the start, so the answer follows what it
    // supports at that moment.
    runner->setGrantFlags([grants, runner] {
        return runner->takes("--grants") ? grants->flags() : std::vector<std::string>{};
    });
    return b;
}

// Separate from the building, so the caller chooses when the first refresh runs. The bridge must
// come from makeRunnerBridge, since `models` is null in one made by its constructor alone.
void startRunnerBridge(RunnerBridge& bridge) {
    bridge.models->refresh();
}

}  // namespace velmor
