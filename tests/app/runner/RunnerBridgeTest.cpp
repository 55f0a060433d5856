// The wired bridge: the AI route reaches runs, with the budget flags, the chosen model and the
// grants, which go only to a runner that takes them.
#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/runner/GrantPlaces.h"
#include "Velmor/runner/RunnerBridge.h"
#include "Velmor/runner/VelmorAI.h"
#include "Velmor/runner/VelmorModels.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "tests/app/folder/FolderFixture.h"
#include "tests/app/runner/FakeKeyStore.h"
#include "tests/app/runner/RunnerTestSupport.h"

namespace velmor {
namespace {

class RunnerBridgeTest : public test::FolderFixture {
protected:
    // Builds the whole bridge over a temporary folder and the given runner script. The folder is
    // chosen and the route stored before the bridge is made, and the model list is handed in
    // directly, so no runner has to be asked for it.
    std::unique_ptr<RunnerBridge> bridge(const std::string& script) {
        folder = std::make_unique<VelmorFolder>(settings.get(), root + "/support", home, PanelRun{});
        EXPECT_TRUE(folder->use(makeFolder(root + "/User"), false, std::nullopt));
        settings->setValue("velmorRoute", "openrouter");
        auto files = std::make_unique<VelmorRunnerFiles>(VelmorRunnerFiles::Locations{});
        files->setScriptOverride(script);
        // The parts that would reach outside are replaced: the day is written by simply going on,
        // unfolding does nothing and the keys come from a fake store.
        auto made = makeRunnerBridge(
            *settings, {.folder = *folder,
                        .grants = std::make_unique<VelmorGrants>(
                            *settings, VelmorGrants::Deps{.folder = [this] { return grantFolder(*folder); },
                                                          .log = [](const std::string&) {},
                                                          .home = home}),
                        .writeDay = [](std::function<void()> then) { then(); },
                        .foldForWindow = [] { return false; },
                        .unfold = [] {},
                        .files = std::move(files),
                        .keys = std::make_unique<test::FakeKeyStore>()});
        // The list offers one model, small, while the recommendation for answers names big, which
        // is not in the list. The tests below expect small to be passed.
        made->models->take(nlohmann::json::parse(R"({"route": "openrouter", "offered": true,
        "models": [{"model": "small", "level": "everyday"}], "tasks": [{"task": "answers", "recommended": "big"}]})"),
                           VelmorRoute::Openrouter);
        return made;
    }
    // Kept in the fixture because the bridge refers to it and the tests compare with its path. It
    // outlives the bridge, which is local to each test.
    std::unique_ptr<VelmorFolder> folder;
};

TEST_F(RunnerBridgeTest, RouteBudgetModelAndGrantsReachTheVector) {
    auto b = bridge(test::fakeRunner());
    // Only builds the argument vector; no process is started.
    auto args = b->runner->arguments({"ask", "hello"}, b->ai->route());
    ASSERT_TRUE(args);
    // The order is part of the contract: flags first, then the verb, then the folder, which the
    // caller did not pass, then the caller's words. With nothing granted the grants are still
    // sent, as two empty lists.
    EXPECT_EQ(*args, (std::vector<std::string>{"--model", "small", "--day", "2.00", "--month", "20.00",
                                               "--grants", R"({"repos":[],"repos_folders":[]})", "ask",
                                               *folder->top(), "hello"}));
}

TEST_F(RunnerBridgeTest, ARunnerThatDoesNotNameTheGrantsFlagGetsNone) {
    const std::string older = root + "/older-runner";
    // The script mentions the verb ask, in a comment, but not the grants flag. It gets no run bit,
    // as its text is all this test needs.
    std::ofstream(older) << "#!/bin/sh\n# \"ask\"\n";
    auto b = bridge(older);
    auto args = b->runner->arguments({"ask", "hello"}, b->ai->route());
    ASSERT_TRUE(args);
    // The same vector as above without the flag and its value: both go, so no stray JSON is left
    // for an older runner to take as a word.
    EXPECT_EQ(*args, (std::vector<std::string>{"--model", "small", "--day", "2.00", "--month", "20.00", "ask",
                                               *folder->top(), "hello"}));
}

}  // namespace
}  // namespace velmor
