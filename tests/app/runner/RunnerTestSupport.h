#pragma once
// Shared pieces of the runner tests: the fake runner, a way to wait for a run's end on the event
// loop, and a bridge wired to fakes.

#include <QElapsedTimer>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <QTemporaryDir>
#include <fstream>
#include <map>

#include "Velmor/runner/RunnerProcess.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerEnding.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "VelmorBuildPaths.h"
#include "tests/support/WaitFor.h"

namespace velmor::test {

inline std::string fakeRunner() {
    return std::string(VELMOR_TEST_DATA_DIR) + "/runner/fake-runner";
}
inline std::string realRunnerDir() {
    return std::string(VELMOR_SOURCE_DIR) + "/resources/runner";
}

struct Collected {
    std::vector<std::string> lines;
    std::optional<VelmorRunnerEnding> ending;
    int endings = 0;
    bool lineAfterEnd = false;
};

inline std::shared_ptr<Collected> collector() {
    return std::make_shared<Collected>();
}

inline RunnerLineCallback onLineOf(const std::shared_ptr<Collected>& c) {
    return [c](const std::string& line) {
        if (c->endings) c->lineAfterEnd = true;
        c->lines.push_back(line);
    };
}

inline RunnerDoneCallback onDoneOf(const std::shared_ptr<Collected>& c) {
    return [c](const VelmorRunnerEnding& ending) {
        ++c->endings;
        c->ending = ending;
    };
}

inline bool waitForEnd(const std::shared_ptr<Collected>& c, int ms = 20000) {
    return QTest::qWaitFor([&] { return c->endings > 0; }, ms);
}

// The fake runner's script for one run: FAKE_* variables as it reads them.
using FakeScript = std::map<std::string, std::string>;

inline RunnerEnvironment environmentOf(const FakeScript& script) {
    RunnerEnvironment out;
    for (const auto& [name, value] : script) out.push_back(name + "=" + value);
    return out;
}

// Runs the fake runner with a verb and waits for its end.
inline std::shared_ptr<Collected> runFake(const std::string& verb, std::optional<std::string> input = {},
                                          std::vector<std::string> more = {}, const FakeScript& script = {}) {
    auto c = collector();
    std::vector<std::string> args = {fakeRunner(), "--backend", "claude-login", verb};
    args.insert(args.end(), more.begin(), more.end());
    RunnerProcess::launch(fakeRunner(), args, std::move(input), onLineOf(c), onDoneOf(c), {},
                          environmentOf(script));
    waitForEnd(c);
    return c;
}

// A bridge over the fake runner, with fakes for the folder, keys, log and clock.
struct Bridge {
    QTemporaryDir dir;
    std::string resources = dir.path().toStdString() + "/share";
    VelmorRunnerFiles files{[] {
        VelmorRunnerFiles::Locations l;
        return l;
    }()};
    std::optional<std::string> top;
    std::map<std::string, VelmorKeyRead> keys;
    FakeScript script;  // what the fake runner replies, handed to each run it starts
    const FakeScript* scriptFrom = &script;
    void useScript(const FakeScript& other) { scriptFrom = &other; }
    std::vector<std::string> logged;
    double clock = 100;
    int launches = 0;  // runs started, for a test to wait until one more has gone by
    int ended = 0;     // runs whose ending was reported
    VelmorRoute route = VelmorRoute::ClaudeLogin;
    std::unique_ptr<VelmorRunner> runner;

    explicit Bridge(bool installed = true) {
        ::mkdir(resources.c_str(), 0755);
        ::mkdir((resources + "/engine").c_str(), 0755);
        std::ofstream(resources + "/engine/AGENTS.md") << "engine\n";
        if (installed) files.setScriptOverride(test::fakeRunner());
        files.setBundleOverride(resources);
        VelmorRunner::Deps d;
        d.files = &files;
        d.currentRoute = [this] { return route; };
        d.folderTop = [this] { return top; };
        d.readKey = [this](const std::string& account, std::function<void(VelmorKeyRead)> done) {
            auto it = keys.find(account);
            done(it == keys.end() ? VelmorKeyRead{} : it->second);
        };
        d.log = [this](const std::string& text) { logged.push_back(text); };
        d.monotonicSeconds = [this] { return clock; };
        d.launch = [this](const std::string& program, const VelmorRunner::Words& args,
                          std::optional<std::string> input, RunnerLineCallback onLine,
                          RunnerDoneCallback onDone, std::shared_ptr<VelmorRunHandle> handle) {
            ++launches;
            RunnerDoneCallback counted = [this, onDone = std::move(onDone)](const VelmorRunnerEnding& e) {
                ++ended;
                if (onDone) onDone(e);
            };
            RunnerProcess::launch(program, args, std::move(input), std::move(onLine), std::move(counted),
                                  std::move(handle), environmentOf(*scriptFrom));
        };
        runner = std::make_unique<VelmorRunner>(d);
    }

    // A run still going would outlive the test and the bridge its ending reports to.
    ~Bridge() {
        EXPECT_TRUE(::velmor::test::waitFor([this] { return ended == launches; }, 30000))
            << "a run outlived its test";
    }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Keys come from a key store from now on.
    template <typename Store>
    void readKeyFrom(Store& store) {
        runner->setKeyReader([&store](const std::string& account, std::function<void(VelmorKeyRead)> done) {
            store.read(account, std::move(done));
        });
    }

    std::shared_ptr<test::Collected> run(std::vector<std::string> args, std::optional<std::string> input = {},
                                         std::optional<VelmorRoute> r = {}) {
        auto c = test::collector();
        started = runner->run(args, std::move(input), r, false, test::onLineOf(c), test::onDoneOf(c));
        EXPECT_EQ(c->endings, 0);
        EXPECT_TRUE(c->lines.empty());
        if (started) test::waitForEnd(c);
        return c;
    }
    bool started = false;
};

}  // namespace velmor::test
