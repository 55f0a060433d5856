#pragma once
// Shared pieces of the runner tests: the fake runner, a way to wait for a run's end on the event
// loop, and a bridge wired to fakes.

#include <QElapsedTimer>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/runner/RunnerProcess.h"
#include "Velmor/runner/VelmorRunnerEnding.h"

namespace velmor::test {

inline std::string fakeRunner() { return std::string(VELMOR_TEST_DATA_DIR) + "/runner/fake-runner"; }
inline std::string realRunnerDir() { return std::string(VELMOR_SOURCE_DIR) + "/resources/runner"; }

struct Collected {
    std::vector<std::string> lines;
    std::optional<VelmorRunnerEnding> ending;
    int endings = 0;
    bool lineAfterEnd = false;
};

inline std::shared_ptr<Collected> collector() { return std::make_shared<Collected>(); }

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

// Runs the fake runner with a verb and waits for its end.
inline std::shared_ptr<Collected> runFake(const std::string& verb, std::optional<std::string> input = {},
                                          std::vector<std::string> more = {}) {
    auto c = collector();
    std::vector<std::string> args = {fakeRunner(), "--backend", "claude-login", verb};
    args.insert(args.end(), more.begin(), more.end());
    RunnerProcess::launch(fakeRunner(), args, std::move(input), onLineOf(c), onDoneOf(c));
    waitForEnd(c);
    return c;
}

}  // namespace velmor::test
