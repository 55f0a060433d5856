#pragma once
// The shipped runner and engine, installed into a temporary scripts folder and run through the
// bridge against a Velmor folder in a temporary home. PATH and HOME are the test's while it runs;
// programs the runner starts are stood in for by scripts in ~/.local/bin.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "VelmorBuildPaths.h"
#include "tests/app/runner/RunnerTestSupport.h"
#include "tests/support/WaitFor.h"

namespace velmor::test {

inline std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class ShippedRunner : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path().toStdString();
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("PATH", "/usr/bin:/bin", 1);
        ::setenv("HOME", root.c_str(), 1);
        folder = root + "/Velmor";
        data = folder + "/data";
        for (const std::string& made : {folder, data, root + "/.local", root + "/.local/bin"}) {
            ::mkdir(made.c_str(), 0700);
        }
        VelmorRunnerFiles::Locations l;
        l.scriptsFolder = root + "/scripts";
        l.resourcesFolder = std::string(VELMOR_SOURCE_DIR) + "/resources";
        l.sweepProgram = std::string(VELMOR_BIN_DIR) + "/velmor-sweep";
        files = std::make_unique<VelmorRunnerFiles>(l);
        ASSERT_EQ(files->installHelper(), std::nullopt);
        VelmorRunner::Deps d;
        d.files = files.get();
        d.currentRoute = [this] { return route; };
        d.folderTop = [this] { return std::optional<std::string>(folder); };
        d.readKey = [](const std::string&, std::function<void(VelmorKeyRead)> done) {
            done(VelmorKeyRead{std::string("sk-ant-test-key-0000"), false});
        };
        d.log = [](const std::string&) {};
        runner = std::make_unique<VelmorRunner>(d);
    }
    void TearDown() override {
        ::setenv("PATH", oldPath.c_str(), 1);
        ::setenv("HOME", oldHome.c_str(), 1);
    }

    // A stand-in for Claude Code that answers like its headless stream: a session start, then one
    // final answer of that subtype. It keeps its prompt (standard input) in ~/prompt.txt and its
    // arguments in ~/args.txt.
    void claude(const std::string& answer, const std::string& subtype = "success") {
        const std::string path = root + "/.local/bin/claude";
        std::ofstream(path)
            << "#!/bin/sh\n"
            << "cat > \"$HOME/prompt.txt\"\n"
            << "printf '%s' \"$*\" > \"$HOME/args.txt\"\n"
            << "printf '%s\\n' '{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"s1\","
               "\"apiKeySource\":\"none\",\"model\":\"m\"}'\n"
            << "printf '%s\\n' '{\"type\":\"result\",\"subtype\":\"" << subtype << "\",\"result\":\""
            << answer << "\"}'\n";
        ::chmod(path.c_str(), 0700);
    }

    std::shared_ptr<Collected> run(std::vector<std::string> args, std::optional<std::string> input = {},
                                   std::optional<VelmorRoute> r = {}) {
        auto c = collector();
        EXPECT_TRUE(runner->run(args, std::move(input), r, false, onLineOf(c), onDoneOf(c)));
        EXPECT_TRUE(waitForEnd(c, 30000));
        return c;
    }
    // A verb read as JSON: its object, when it gave one, and how it ended.
    std::pair<std::optional<nlohmann::json>, VelmorRunnerEnding> json(std::vector<std::string> args,
                                                                      std::optional<VelmorRoute> r = {}) {
        std::optional<nlohmann::json> object;
        std::optional<VelmorRunnerEnding> ending;
        EXPECT_TRUE(runner->json(args, r, [&](const auto& o, const VelmorRunnerEnding& e) {
            object = o;
            ending = e;
        }));
        EXPECT_TRUE(::velmor::test::waitFor([&] { return ending.has_value(); }, 30000));
        return {object, ending.value_or(VelmorRunnerEnding{})};
    }

    QTemporaryDir dir;
    std::string root, folder, data, oldPath, oldHome;
    VelmorRoute route = VelmorRoute::ClaudeLogin;
    std::unique_ptr<VelmorRunnerFiles> files;
    std::unique_ptr<VelmorRunner> runner;
};

}  // namespace velmor::test
