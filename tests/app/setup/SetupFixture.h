/*
 * Tests steer the setup model by changing plain fields, and the closures from deps() read those
 * fields afresh at each call, so a change made after make() still counts. What the model asks for
 * comes back as lists and counters to check. Callbacks for delayed work and for runs are stored,
 * and they fire only when the test calls them. The settings object outlives the model, so dropping
 * the model and calling make() again acts as a restart.
 */
#pragma once
// A setup model on fakes: a temporary home and user's folder, a settings file, a runner that
// records each run and lets the test end it, and a log kept in memory.

#include <gtest/gtest.h>

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Velmor/setup/VelmorSetup.h"
#include "tests/support/TempFolder.h"

namespace velmor::test {

class SetupFixture : public ::testing::Test {
protected:
    struct Run {
        std::vector<std::string> args;
        std::optional<std::string> input;
        RunnerLineCallback onLine;
        RunnerDoneCallback onDone;
        // Sends each line to onLine in order, then calls onDone once. Ending with status 1 and the
        // lines "velmor-runner: busy" and "hello" gives two onLine calls, while runnerLines holds
        // just the first.
        void end(int status, const std::vector<std::string>& lines = {}) {
            VelmorRunnerEnding ending;
            ending.status = status;
            for (const auto& line : lines) {
                onLine(line);
                // Searching backwards from position 0 can match only at the start, so the marker
                // in the middle of a line does not count.
                if (line.rfind("velmor-runner: ", 0) == 0) ending.runnerLines.push_back(line);
            }
            onDone(ending);
        }
    };

    // The folder at top gets both data and engine, which is what the isProductFolder fake looks
    // for. Nothing is chosen yet: chosen stays empty until a test or a fake sets it.
    void SetUp() override {
        home = root + "/home";
        top = home + "/Velmor";
        std::filesystem::create_directories(top + "/data");
        std::filesystem::create_directories(top + "/engine");
        settings =
            std::make_unique<QSettings>(QString::fromStdString(root + "/Velmor.conf"), QSettings::IniFormat);
    }
    // The model goes first because it holds a bare pointer to the settings. Dropping it here also
    // matters for the fields declared below setup: they are destroyed before setup would be, and
    // the closures still point at them.
    void TearDown() override {
        setup.reset();
        settings.reset();
    }

    VelmorSetup::Deps deps() {
        VelmorSetup::Deps d;
        d.settings = settings.get();
        d.now = [this] { return clock; };
        // Nothing is timed here. The delay is only noted, and the work runs when a test calls
        // pending[i].second().
        d.later = [this](int ms, std::function<void()> fn) { pending.push_back({ms, std::move(fn)}); };
        d.log = [this](const std::string& line) { logs.push_back(line); };
        d.today = [] { return std::string("2026-12-16"); };
        d.home = home;
        d.runnerInstalled = [this] { return installed; };
        d.helperState = [this] { return helperKind; };
        d.refreshHelperFacts = [this] { ++helperRefreshes; };
        d.installHelper = [this] { return installAnswer; };
        d.bundledEngine = [this] { return engine; };
        d.runnerTakes = [this](const std::string&) { return takesRecord; };
        // A refused start records nothing and drops both callbacks. A true answer means the
        // callbacks wait in runs until the test calls end().
        d.run = [this](const std::vector<std::string>& args, std::optional<std::string> input,
                       RunnerLineCallback line, RunnerDoneCallback done) {
            if (!installed) return false;
            runs.push_back({args, std::move(input), std::move(line), std::move(done)});
            return true;
        };
        // The answer arrives inside the call, before manualShow returns, so a test sets
        // manualState beforehand.
        d.manualShow = [this](std::function<void(VelmorVerbs::Reply<VelmorVerbs::Manual>)> done) {
            ++manualShows;
            done(manualState);
        };
        d.manualAccept = [this](const std::string& sha, VelmorVerbs::Why done) {
            accepted.push_back(sha);
            done(std::nullopt);
        };
        d.manualCheck = [this] { ++manualChecks; };
        d.folderTop = [this] { return chosen; };
        d.folderData = [this]() -> std::optional<std::string> {
            if (!chosen) return std::nullopt;
            return *chosen + "/data";
        };
        d.isDemo = [this] { return demo; };
        d.folderProblem = [] { return std::optional<std::string>(); };
        d.isProductFolder = [](const std::string& p) {
            return std::filesystem::is_directory(p + "/engine") && std::filesystem::is_directory(p + "/data");
        };
        // The path is noted before the refusal, so used also lists failed tries. With useWorks
        // false, chosen and demo keep their values.
        d.useFolder = [this](const std::string& p) {
            used.push_back(p);
            if (!useWorks) return false;
            chosen = p;
            demo = false;
            return true;
        };
        d.chooseFolder = [this] {
            if (choiceAnswer) chosen = choiceAnswer;
        };
        // Only the flag is cleared; chosen still names the demo folder until something else is
        // chosen.
        d.leaveDemo = [this] {
            ++leftDemo;
            demo = false;
        };
        // The text comes back even when demoPath is set, so success shows only in the first half
        // of the pair.
        d.makeDemo = [this] {
            return std::pair<std::optional<std::string>, std::string>{demoPath, "no demo copy"};
        };
        d.useDemo = [this](const std::string& p) {
            chosen = p;
            demo = true;
        };
        d.panels = [this](const PanelRequest& r) {
            lastPanel = r;
            return panelAnswer;
        };
        // With home as the prefix, home + "/Velmor" is written "~/Velmor"; a path outside home
        // comes back whole.
        d.written = [this](const std::string& p) {
            if (p.rfind(home, 0) == 0) return "~" + p.substr(home.size());
            return p;
        };
        d.readConfig = [this] { return configRead; };
        // The direct flag is recorded even for a refused change, but the edit then never runs.
        // Edits land in config, while readConfig answers from configRead, so a test that wants a
        // change read back must set configRead itself.
        d.changeConfig = [this](bool direct, VelmorSetup::ConfigEdit edit) -> std::optional<std::string> {
            directs.push_back(direct);
            if (configRefusal) return configRefusal;
            edit(config);
            return std::nullopt;
        };
        // The contains check comes first because indexing a json object with a missing key would
        // add that key with a null value.
        d.grantValue = [this](const std::string& key) -> std::optional<nlohmann::json> {
            if (!grants.contains(key)) return std::nullopt;
            return grants[key];
        };
        d.setGrant = [this](const std::string& key, const std::optional<nlohmann::json>& v) {
            if (v) grants[key] = *v;
        };
        d.placesReload = [this] { ++placesReloads; };
        d.storeStartSoon = [this] { ++storeStarts; };
        d.storeReload = [this] { ++storeReloads; };
        d.showPage = [this](const std::string& page) { pages.push_back(page); };
        d.openSheet = [this] { ++sheetOpens; };
        return d;
    }

    // The new model is built before the old one is destroyed, so a test that wants a clean restart
    // calls setup.reset() first. The returned reference lasts until the next make() or reset.
    VelmorSetup& make() {
        setup = std::make_unique<VelmorSetup>(deps());
        return *setup;
    }
    // Needs a chosen folder: reading an empty optional here is undefined.
    std::string manualPath() const { return *chosen + "/data/me/manual.md"; }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is written out before the method returns.
    static void write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // A missing file reads as an empty string, just like an empty one.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Declared before root, which takes its path from it, and so destroyed after the settings and
    // the model that use the folder.
    TempFolder temp{"velmor-setup"};
    const std::string root = temp.path();
    std::string home, top;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<VelmorSetup> setup;

    double clock = 1000;
    std::vector<std::pair<int, std::function<void()>>> pending;
    std::vector<std::string> logs;
    bool installed = true;
    VelmorHelperState::Kind helperKind = VelmorHelperState::Kind::Ready;
    int helperRefreshes = 0;
    std::optional<std::string> installAnswer;
    std::optional<std::string> engine = std::string("/opt/velmor/engine");
    bool takesRecord = true;
    std::vector<Run> runs;
    VelmorVerbs::Reply<VelmorVerbs::Manual> manualState{VelmorVerbs::Manual{}, std::nullopt};
    int manualShows = 0, manualChecks = 0;
    std::vector<std::string> accepted;
    std::optional<std::string> chosen;
    bool demo = false;
    bool useWorks = true;
    std::vector<std::string> used;
    std::optional<std::string> choiceAnswer;
    int leftDemo = 0;
    std::optional<std::string> demoPath;
    std::optional<std::vector<std::string>> panelAnswer;
    PanelRequest lastPanel;
    VelmorSetup::ConfigRead configRead;
    nlohmann::json config = nlohmann::json::object();
    std::optional<std::string> configRefusal;
    std::vector<bool> directs;
    nlohmann::json grants = nlohmann::json::object();
    int placesReloads = 0, storeStarts = 0, storeReloads = 0, sheetOpens = 0;
    std::vector<std::string> pages;
};

}  // namespace velmor::test
