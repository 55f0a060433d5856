// The wired bridge: the AI route reaches runs, with the budget flags and the chosen model.
#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "Velmor/runner/RunnerBridge.h"
#include "Velmor/runner/VelmorAI.h"
#include "Velmor/runner/VelmorModels.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "tests/app/runner/FakeKeyStore.h"
#include "tests/app/runner/RunnerTestSupport.h"

namespace velmor {
namespace {

TEST(RunnerBridge, RouteBudgetAndModelReachTheVector) {
    QTemporaryDir dir;
    QSettings settings(dir.filePath("Velmor.conf"), QSettings::IniFormat);
    settings.setValue("velmorRoute", "openrouter");
    auto files = std::make_unique<VelmorRunnerFiles>(VelmorRunnerFiles::Locations{});
    files->setScriptOverride(test::fakeRunner());
    RunnerBridgeSeams seams;
    seams.folder = [] {
        return VelmorGrants::Folder{std::string("/tmp/f"), std::string("/tmp/f/data"), false};
    };
    auto bridge = makeRunnerBridge(settings, seams, std::move(files), std::make_unique<test::FakeKeyStore>());
    bridge->models->take(nlohmann::json::parse(R"({"route": "openrouter", "offered": true,
        "models": [{"model": "small", "level": "everyday"}], "tasks": [{"task": "answers", "recommended": "big"}]})"),
                         VelmorRoute::Openrouter);
    auto args = bridge->runner->arguments({"ask", "hello"}, bridge->ai->route());
    ASSERT_TRUE(args);
    EXPECT_EQ(*args,
              (std::vector<std::string>{"--model", "small", "--day", "2.00", "--month", "20.00", "--grants",
                                        R"({"repos":[],"repos_folders":[]})", "ask", "/tmp/f", "hello"}));
}

}  // namespace
}  // namespace velmor
