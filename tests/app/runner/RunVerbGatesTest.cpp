// The gates in front of the run verbs, over real runner files installed into a temporary scripts
// place: the sweep must be runnable, then the installed files must match the shipped ones, then a
// folder must be chosen. A closed gate refuses with its sentence and starts nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include <functional>

#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "VelmorBuildPaths.h"
#include "tests/app/runner/RunnerTestSupport.h"

namespace velmor {
namespace {

// A complete runner installation in a folder of its own. The order of the members matters: scripts
// is built from dir and files from scripts, and the runner, which points at files, is declared
// last and so destroyed first. The callbacks capture this object's address, so it has to stay
// where it was made.
struct Installed {
    QTemporaryDir dir;
    std::string scripts = dir.path().toStdString() + "/scripts";
    // The locations are filled in by a lambda that is called on the spot, because files needs them
    // in its constructor.
    VelmorRunnerFiles files{[this] {
        VelmorRunnerFiles::Locations l;
        l.scriptsFolder = scripts;
        l.resourcesFolder = std::string(VELMOR_SOURCE_DIR) + "/resources";
        l.sweepProgram = std::string(VELMOR_BIN_DIR) + "/velmor-sweep";
        return l;
    }()};
    std::optional<std::string> top = dir.path().toStdString();
    std::vector<std::string> logged;
    std::unique_ptr<VelmorRunner> runner;

    Installed() {
        VelmorRunner::Deps d;
        d.files = &files;
        // Reads top at the time of each call, so a test can take the folder away after the runner
        // was built.
        d.folderTop = [this] { return top; };
        d.log = [this](const std::string& text) { logged.push_back(text); };
        runner = std::make_unique<VelmorRunner>(d);
    }
    std::string sweep() const { return scripts + "/" + VelmorRunnerFiles::kSweep; }
};

// The starting point for the cases below: with nothing spoiled both file gates are open, so a
// refusal there comes from what the case changed.
TEST(RunVerbGates, AnIntactInstallPassesBothGates) {
    Installed i;
    ASSERT_EQ(i.files.installHelper(), std::nullopt);
    EXPECT_TRUE(i.files.sweepReady());
    EXPECT_EQ(i.files.filesDiffer(), std::nullopt);
}

TEST(RunVerbGates, EachClosedGateRefusesInOrderAndStartsNothing) {
    // The spoil step damages a fresh installation. The two texts differ on purpose: the log names
    // the exact cause, while the refusal tells the user what to do.
    struct Case {
        const char* name;
        std::function<void(Installed&)> spoil;
        const char* logged;
        const char* refusal;
    };
    auto removeSweep = [](Installed& i) { ASSERT_EQ(::unlink(i.sweep().c_str()), 0); };
    auto deadSweep = [](Installed& i) {
        ::unlink(i.sweep().c_str());
        // The link's name exists but its target does not. That has to count as not runnable, which
        // is a different message from missing.
        ASSERT_EQ(::symlink((i.scripts + "/gone").c_str(), i.sweep().c_str()), 0);
    };
    auto plainSweep = [](Installed& i) {
        ::unlink(i.sweep().c_str());
        // The old entry was unlinked first, so this makes a new file and does not write into the
        // installed one. It has content but, with mode 0644, no run bit.
        std::ofstream(i.sweep()) << "#!/bin/sh\n";
        ::chmod(i.sweep().c_str(), 0644);
    };
    auto changeCompanion = [](Installed& i) {
        // An added comment leaves the script working, so only a comparison with the shipped file
        // can notice the change.
        std::ofstream(i.scripts + "/" + VelmorRunnerFiles::kCompanion, std::ios::app) << "\n# changed\n";
    };
    auto noFolder = [](Installed& i) { i.top.reset(); };
    const Case cases[] = {
        {"sweep missing", removeSweep, "Velmor runner: skill not started: the helper's sweep is missing",
         VelmorRunner::kUpdateFirst},
        {"sweep behind a dead link", deadSweep,
         "Velmor runner: skill not started: the helper's sweep is not runnable", VelmorRunner::kUpdateFirst},
        {"sweep without its run bit", plainSweep,
         "Velmor runner: skill not started: the helper's sweep is not runnable", VelmorRunner::kUpdateFirst},
        {"a runner file changed", changeCompanion,
         "Velmor runner: skill not started: it is from another build of Velmor", VelmorRunner::kUpdateFirst},
        {"sweep before files",
         [&](Installed& i) {
             // Two gates are closed at once. Only the sweep's message may appear, which proves
             // that it is looked at before the files.
             changeCompanion(i);
             removeSweep(i);
         },
         "Velmor runner: skill not started: the helper's sweep is missing", VelmorRunner::kUpdateFirst},
        {"files before folder",
         [&](Installed& i) {
             // The same for the next pair: changed files are reported and the absent folder is not
             // mentioned.
             changeCompanion(i);
             noFolder(i);
         },
         "Velmor runner: skill not started: it is from another build of Velmor", VelmorRunner::kUpdateFirst},
        {"folder last", noFolder, "Velmor runner: skill not started: no Velmor folder chosen",
         VelmorRunner::kChooseFolder},
    };
    for (const auto& c : cases) {
        // Every case gets its own installation, so damage does not carry over to the next.
        Installed i;
        ASSERT_EQ(i.files.installHelper(), std::nullopt) << c.name;
        c.spoil(i);
        auto got = test::collector();
        // The call returns true even though the run is refused: the refusal arrives through the
        // same callbacks as a real run's lines and ending.
        ASSERT_TRUE(i.runner->run({"skill", "morning"}, std::nullopt, VelmorRoute::ClaudeLogin, false,
                                  test::onLineOf(got), test::onDoneOf(got)))
            << c.name;
        ASSERT_TRUE(test::waitForEnd(got)) << c.name;
        EXPECT_EQ(got->ending->status, 3) << c.name;
        EXPECT_EQ(got->ending->note(), "Refused: " + std::string(c.refusal)) << c.name;
        // Only the refusal line: no runner process printed anything.
        EXPECT_EQ(got->lines, std::vector<std::string>{"velmor-runner: REFUSED " + std::string(c.refusal)})
            << c.name;
        // Exactly one entry in the log: checking stops at the first closed gate.
        EXPECT_EQ(i.logged, std::vector<std::string>{c.logged}) << c.name;
    }
}

}  // namespace
}  // namespace velmor
