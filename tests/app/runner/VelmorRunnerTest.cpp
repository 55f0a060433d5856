// The bridge over the fake runner: refusals, the argument vector, the key line, JSON answers,
// the runner-text cache and setting writes.
#include <gtest/gtest.h>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Velmor/runner/VelmorKeychain.h"
#include "Velmor/runner/VelmorRunHandle.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/runner/VelmorStoppableRun.h"
#include "tests/app/runner/RunnerTestSupport.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using test::Bridge;

// The fake runner prints each argument it received on a line of its own after "arg:". The four
// characters are cut off, the order is kept, and other output such as the stdin line is skipped.
std::vector<std::string> argLines(const test::Collected& c) {
    std::vector<std::string> out;
    for (const auto& l : c.lines) {
        if (l.rfind("arg:", 0) == 0) out.push_back(l.substr(4));
    }
    return out;
}

TEST(VelmorRunner, NothingStartsWithoutRunnerOrWords) {
    Bridge notInstalled(false);
    auto c = notInstalled.run({"version"});
    EXPECT_FALSE(notInstalled.started);
    Bridge b;
    b.run({});
    // Gives anything queued a chance to run first. Without it, a start that was merely delayed
    // would go unnoticed.
    test::drainEvents();
    EXPECT_FALSE(notInstalled.started);
    EXPECT_FALSE(b.started);
}

TEST(VelmorRunner, FolderVerbWithoutFolderIsRefusedLikeTheRunnerWould) {
    Bridge b;
    // The bridge has no folder until top is set, and ledger is a verb that needs one.
    auto c = b.run({"ledger", "--json"});
    // The run counts as started although it is refused: the caller still gets a line and an
    // ending, and needs no separate path for this case.
    ASSERT_TRUE(b.started);
    const std::string line =
        "velmor-runner: REFUSED Choose your Velmor folder first (Settings, or Getting started).";
    EXPECT_EQ(c->lines, std::vector<std::string>{line});
    // The same 3 that a REFUSED line from the real runner leads to, so callers cannot tell who
    // refused.
    EXPECT_EQ(c->ending->status, 3);
    EXPECT_EQ(c->ending->errorText, line);
    // note swaps the "velmor-runner: REFUSED" prefix for wording meant for a person.
    EXPECT_EQ(c->ending->note(), "Refused: Choose your Velmor folder first (Settings, or Getting started).");
    EXPECT_EQ(b.logged,
              std::vector<std::string>{"Velmor runner: ledger not started: no Velmor folder chosen"});
}

TEST(VelmorRunner, KeyVerbOnKeyRouteGetsTheKeyLineFirst) {
    Bridge b;
    // Keys are looked up by provider name, here anthropic for the AnthropicKey route.
    b.keys["anthropic"] = VelmorKeyRead{std::string("sk-test-1234"), false};
    auto c = b.run({"check-ai"}, std::string("more\n"), VelmorRoute::AnthropicKey);
    ASSERT_TRUE(c->ending);
    // The arguments announce that a key will come on standard input but do not contain it.
    // Arguments can be read in the process list, standard input cannot.
    EXPECT_EQ(argLines(*c), (std::vector<std::string>{"--backend", "anthropic-key", "--key-stdin", "--engine",
                                                      b.resources + "/engine", "check-ai"}));
    // The fake runner shows each line end as a bar. The key has the first line to itself, and the
    // caller's own input follows it unchanged.
    EXPECT_EQ(c->lines.back(), "stdin:sk-test-1234|more|");
}

TEST(VelmorRunner, LoginRoutesNeverReadAKey) {
    Bridge b;
    bool asked = false;
    // Replaces the bridge's reader with one that records being asked. It still calls done, so a
    // wrongly made request would fail the check below instead of leaving the run waiting.
    b.runner->setKeyReader([&](const std::string&, std::function<void(VelmorKeyRead)> done) {
        asked = true;
        done({});
    });
    auto c = b.run({"check-ai"}, std::nullopt, VelmorRoute::ClaudeLogin);
    EXPECT_FALSE(asked);
    // --key-stdin is absent too; with it the runner would be told to expect a key that nobody
    // sends.
    EXPECT_EQ(argLines(*c), (std::vector<std::string>{"--backend", "claude-login", "--engine",
                                                      b.resources + "/engine", "check-ai"}));
}

TEST(VelmorRunner, MissingKeyAndMissingKeyringRefuse) {
    Bridge b;
    // The bridge holds no key for openrouter yet, so the refusal asks for one to be pasted.
    auto c = b.run({"check-ai"}, std::nullopt, VelmorRoute::Openrouter);
    EXPECT_EQ(c->ending->status, 3);
    EXPECT_EQ(c->ending->note(),
              "Refused: No key for An OpenRouter key (Claude models) yet. Paste one in Settings, "
              "Your AI.");
    // No key and no keyring: the status stays 3, but the sentence must name the keyring, since
    // pasting a key would not help.
    b.keys["openrouter"] = VelmorKeyRead{std::nullopt, true};
    c = b.run({"check-ai"}, std::nullopt, VelmorRoute::Openrouter);
    EXPECT_EQ(c->ending->status, 3);
    EXPECT_NE(c->ending->note()->find("No keyring answered"), std::string::npos);
}

TEST(VelmorRunner, AKeyringThatDidNotOpenIsNotMissingKey) {
    Bridge b;
    VelmorKeyRead locked;
    // Tells a keyring that stayed shut from one that has no such key.
    locked.notOpened = true;
    b.keys["openrouter"] = locked;
    auto c = b.run({"check-ai"}, std::nullopt, VelmorRoute::Openrouter);
    // Refused before any runner started: the refusal is the only line.
    EXPECT_EQ(c->lines.size(), 1u);
    EXPECT_EQ(c->ending->status, 3);
    EXPECT_EQ(c->ending->note(),
              "Refused: Your keyring did not open, so Velmor cannot read the key for An OpenRouter "
              "key (Claude models). Your saved key is untouched; unlock your keyring and try again.");
    // Asking for a new key would be misleading while the saved one is still there.
    EXPECT_EQ(c->ending->note()->find("Paste one"), std::string::npos);
}

TEST(VelmorKeychain, EachKeyringAnswerReadsAsItsOwnOutcome) {
    using Bus = VelmorKeychain::BusView;
    // The three situations on the bus that matter: the keyring service answers, it answers but
    // holds the item locked, or nobody is there. The error code alone does not settle the outcome,
    // as the same code appears below with different views.
    const Bus answered{true, false}, lockedItem{true, true}, nobody{false, false};
    struct Case {
        QKeychain::Error error;
        QByteArray data;
        Bus bus;
        std::optional<std::string> key;
        bool noKeyring, notOpened;
    };
    // Each row gives at most one of a key, noKeyring and notOpened. A row with none of them means
    // that the keyring answered but had no usable key, as with the bytes ff fe, which are not
    // valid UTF-8.
    const Case cases[] = {
        {QKeychain::NoError, "sk-1", answered, std::string("sk-1"), false, false},
        {QKeychain::NoError, "", answered, std::nullopt, false, false},
        {QKeychain::NoError, QByteArray("\xff\xfe"), answered, std::nullopt, false, false},
        {QKeychain::EntryNotFound, "", answered, std::nullopt, false, false},
        // A locked keyring whose prompt could not show says "not found" while it holds the item.
        {QKeychain::EntryNotFound, "", lockedItem, std::nullopt, false, true},
        {QKeychain::NoBackendAvailable, "", nobody, std::nullopt, true, false},
        {QKeychain::NotImplemented, "", nobody, std::nullopt, true, false},
        {QKeychain::AccessDenied, "", answered, std::nullopt, false, true},
        {QKeychain::AccessDeniedByUser, "", answered, std::nullopt, false, true},
        {QKeychain::CouldNotDeleteEntry, "", answered, std::nullopt, false, true},
        {QKeychain::OtherError, "", answered, std::nullopt, false, true},
        // No bus, nobody owning the name, nothing to start it: the same error, but nobody answered.
        {QKeychain::OtherError, "", nobody, std::nullopt, true, false},
        {QKeychain::AccessDenied, "", nobody, std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        // Takes the error, the data and the bus view as plain values, so no real keyring is
        // needed.
        const VelmorKeyRead r = VelmorKeychain::readOutcome(c.error, c.data, c.bus);
        EXPECT_EQ(r.key, c.key) << int(c.error) << c.bus.keyringOnBus;
        EXPECT_EQ(r.noKeyring, c.noKeyring) << int(c.error) << c.bus.keyringOnBus;
        EXPECT_EQ(r.notOpened, c.notOpened) << int(c.error) << c.bus.keyringOnBus;
    }
}

TEST(VelmorRunner, ArgumentVectorOrder) {
    Bridge b;
    // Set so that the folder can be seen taking its place right after the verb.
    b.top = "/home/u/Velmor";
    b.runner->setModelFor(
        [](const std::vector<std::string>& args, VelmorRoute) -> std::optional<std::string> {
            if (args.front() == "skill") return std::string("haiku");
            return std::nullopt;
        });
    b.runner->setBudgetFlags([](const std::string& verb, VelmorRoute) {
        return verb == "skill" ? std::vector<std::string>{"--day", "2.00"} : std::vector<std::string>{};
    });
    b.runner->setGrantFlags([] { return std::vector<std::string>{"--grants", "{}"}; });
    auto skill = b.runner->arguments({"skill", "morning", "--", "x"}, VelmorRoute::AnthropicKey);
    ASSERT_TRUE(skill);
    // Model, budget and grants come before the engine, and all of these before the verb. After the
    // verb comes the folder, then the caller's words, with "--" and what follows it untouched.
    // --backend is not among them, though a finished run has it in front.
    EXPECT_EQ(*skill, (std::vector<std::string>{"--model", "haiku", "--day", "2.00", "--grants", "{}",
                                                "--engine", b.resources + "/engine", "skill",
                                                "/home/u/Velmor", "morning", "--", "x"}));
    auto version = b.runner->arguments({"version", "--json"}, VelmorRoute::ClaudeLogin);
    // version gets neither grants nor folder, although both are set: the verb decides which extras
    // apply.
    EXPECT_EQ(*version, (std::vector<std::string>{"--engine", b.resources + "/engine", "version", "--json"}));
    b.top.reset();
    // A verb that needs the folder has no valid argument list without one, so nothing is returned.
    EXPECT_FALSE(b.runner->arguments({"ledger"}, VelmorRoute::ClaudeLogin));
}

TEST(VelmorRunner, JsonIsReadFromStandardOutputOnly) {
    Bridge b;
    std::optional<nlohmann::json> got;
    // Counted apart from got, so that a callback without an object ends the wait and fails at the
    // check for got instead of running into the timeout.
    int calls = 0;
    ASSERT_TRUE(b.runner->json({"json"}, std::nullopt, [&](const auto& object, const VelmorRunnerEnding& e) {
        ++calls;
        got = object;
        EXPECT_EQ(e.status, 0);
    }));
    ASSERT_TRUE(::velmor::test::waitFor([&] { return calls > 0; }, 10000));
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["answer"], 42);
}

TEST(VelmorRunner, ObjectFromRefusesTrailingTextAndNonObjects) {
    // Text ahead of the object is tolerated, as long as the object is the last thing in the
    // output.
    EXPECT_TRUE(VelmorRunner::objectFrom("status line\n{\"a\": 1}\n"));
    // Two objects are refused outright; neither the first nor the last is chosen.
    EXPECT_FALSE(VelmorRunner::objectFrom("{\"a\": 1}\n{\"b\": 2}\n"));
    EXPECT_FALSE(VelmorRunner::objectFrom("{\"a\": 1} tail"));
    // An object wrapped in an array does not count as one.
    EXPECT_FALSE(VelmorRunner::objectFrom("[{\"a\": 1}]"));
    EXPECT_FALSE(VelmorRunner::objectFrom("no brace"));
}

TEST(VelmorRunner, TakesReadsTheDiskAtMostOnceASecond) {
    QTemporaryDir dir;
    const std::string script = dir.path().toStdString() + "/velmor-runner";
    std::ofstream(script) << "#!/bin/sh\n# \"old\"\n";
    ::chmod(script.c_str(), 0755);
    Bridge b;
    // Points the lookup at a script the test can rewrite, away from the shared fake runner.
    b.files.setScriptOverride(script);
    // The first question reads the script and starts the one-second period.
    EXPECT_TRUE(b.runner->takes("old"));
    // Overwriting keeps the file's mode. The new text is longer, so the size differs even if both
    // writes get the same timestamp.
    std::ofstream(script) << "#!/bin/sh\n# \"new\" and more bytes\n";
    // The bridge's clock has not moved, so the answer still comes from the old text.
    EXPECT_FALSE(b.runner->takes("new"));
    // 1.5 seconds is past the limit of one, so the next question reads the file again. The clock
    // is the test's own, which avoids sleeping.
    b.clock += 1.5;
    EXPECT_TRUE(b.runner->takes("new"));
    EXPECT_FALSE(b.runner->takes("--engine"));
}

// mode goes to the fake runner through FAKE_SETTING and selects how it behaves.
struct SettingCase {
    const char* mode;
    VelmorSettingResult expected;
};

TEST(VelmorRunner, SettingOutcomes) {
    Bridge b;
    b.top = "/tmp";
    const SettingCase cases[] = {
        {"written", VelmorSettingResult::written()},
        {"queued", VelmorSettingResult::queued()},
        {"unconfirmed", VelmorSettingResult::failed("The runner did not confirm the setting write.")},
        {"silent-fail", VelmorSettingResult::failed("It stopped before it finished: Disk full")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.mode);
        // Has to be set before the call, since the run it starts is the one that must see it.
        b.script["FAKE_SETTING"] = k.mode;
        std::optional<VelmorSettingResult> got;
        b.runner->setting("config.json", nlohmann::json{{"a", 1}}, std::nullopt,
                          [&](VelmorSettingResult r) { got = r; });
        ASSERT_TRUE(::velmor::test::waitFor([&] { return got.has_value(); }, 10000));
        EXPECT_EQ(*got, k.expected);
    }
    // Leaves the bridge without a scripted behaviour for the two refusals that follow.
    b.script.erase("FAKE_SETTING");
    std::optional<VelmorSettingResult> refused;
    b.runner->setting("settings.json", nlohmann::json::object(), std::nullopt, [&](auto r) { refused = r; });
    // This refusal is delivered before setting returns, so there is nothing to wait for.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->sentence, "The new settings are not one JSON object.");
    b.top.reset();
    std::optional<VelmorSettingResult> noFolder;
    b.runner->setting("jobs.json", nlohmann::json::object(), std::nullopt, [&](auto r) { noFolder = r; });
    ASSERT_TRUE(::velmor::test::waitFor([&] { return noFolder.has_value(); }, 5000));
    // Here the sentence keeps the word REFUSED and loses just the "velmor-runner: " in front.
    EXPECT_EQ(noFolder->sentence, "REFUSED Choose your Velmor folder first (Settings, or Getting started).");
}

TEST(VelmorRunner, StoppableRunStopsOnlyItsOwnRunAndOnce) {
    Bridge b;
    std::vector<std::string> logged;
    VelmorStoppableRun today("today", [&](const std::string& t) { logged.push_back(t); });
    today.stop();  // before any run: remembered
    auto c = test::collector();
    ASSERT_TRUE(b.runner->run({"sleep"}, std::nullopt, std::nullopt, false, test::onLineOf(c),
                              test::onDoneOf(c), today.handle()));
    ASSERT_TRUE(test::waitForEnd(c, 8000));
    // 128 + 15, the status of a run ended by SIGTERM. The early stop was applied as soon as the
    // handle got its run.
    EXPECT_EQ(c->ending->status, 143);
    // Already stopped, so nothing more happens and the log keeps its single entry.
    today.stop();
    EXPECT_EQ(logged.size(), 1u);
    // Clears the remembered stop. Without this the next run on the same handle would be stopped at
    // once, too.
    today.reset();
    auto d = test::collector();
    ASSERT_TRUE(b.runner->run({"sleep"}, std::nullopt, std::nullopt, false, test::onLineOf(d),
                              test::onDoneOf(d), today.handle()));
    // Waits for the first line of output, so that this stop reaches a process that is really
    // running, unlike the early one above.
    ASSERT_TRUE(::velmor::test::waitFor([&] { return !d->lines.empty(); }, 10000));
    today.stop();
    ASSERT_TRUE(test::waitForEnd(d, 8000));
    EXPECT_EQ(d->ending->status, 143);
    EXPECT_EQ(logged.size(), 2u);
}

// A terminal opened through the runner is a window for the person: the island folds before it,
// and comes back only when the terminal did not open; other verbs leave the island alone.
TEST(VelmorRunner, TheTerminalVerbFoldsTheIslandAndARefusalBringsItBack) {
    // Status 0 means that the terminal opened and 4 that it did not. The record row has the same
    // failing status as the one before it, which shows that the verb makes the difference.
    struct Case {
        const char* verb;
        int status;
        int folds, unfolds;
    } cases[] = {{"terminal", 0, 1, 0}, {"terminal", 4, 1, 1}, {"record", 4, 0, 0}};
    for (const auto& c : cases) {
        VelmorRunnerFiles files{VelmorRunnerFiles::Locations{}};
        // The locations are empty, so without this override no runner would be found and nothing
        // would start.
        files.setScriptOverride(test::fakeRunner());
        int folds = 0, unfolds = 0, launches = 0;
        VelmorRunner::Deps d;
        d.files = &files;
        d.folderTop = [] { return std::optional<std::string>("/tmp"); };
        d.log = [](const std::string&) {};
        // Returning true reports that the island did fold.
        d.foldForWindow = [&] {
            ++folds;
            return true;
        };
        d.unfold = [&] { ++unfolds; };
        // Replaces the real process: it starts nothing and calls onDone with the chosen status
        // before it returns, so the order of events does not depend on timing.
        d.launch = [&](const std::string&, const VelmorRunner::Words&, std::optional<std::string>,
                       RunnerLineCallback, RunnerDoneCallback onDone, std::shared_ptr<VelmorRunHandle>) {
            ++launches;
            // The island must not come back before the outcome is known.
            EXPECT_EQ(unfolds, 0) << c.verb;
            VelmorRunnerEnding ending;
            ending.status = c.status;
            onDone(ending);
        };
        // Declared after the counters and files its callbacks refer to, so it is destroyed before
        // them.
        VelmorRunner runner(d);
        int ended = 0;
        ASSERT_TRUE(runner.run(
            {c.verb, "--folder", "/tmp"}, std::nullopt, std::nullopt, false, [](const std::string&) {},
            [&](const VelmorRunnerEnding&) { ++ended; }));
        // The ending may reach the caller later, through the event loop, even though launch has
        // already reported it.
        VELMOR_WAIT_EQ(ended, 1, 5000) << c.verb;
        EXPECT_EQ(launches, 1) << c.verb;
        EXPECT_EQ(folds, c.folds) << c.verb << " " << c.status;
        EXPECT_EQ(unfolds, c.unfolds) << c.verb << " " << c.status;
    }
}

}  // namespace
}  // namespace velmor
