// The shipped runner, installed into a temporary scripts folder and run verb by verb through the
// bridge against a temporary Velmor folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QTest>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/schedule/VelmorScheduledList.h"
#include "tests/app/runner/ShippedRunnerFixture.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using RealRunner = test::ShippedRunner;
using test::readAll;

// The served verbs are listed here by hand, while the refused ones are read from the shipped
// script itself, so a verb moved in the script without the bridge following makes this test fail.
TEST_F(RealRunner, TakesOnlyWhatTheRunnerServes) {
    for (const char* served : {"helper",   "ledger",  "setting",  "history",       "check-ai",   "agents",
                               "terminal", "viewer",  "--engine", "--grants",      "new-folder", "manual",
                               "orders",   "skills",  "skill",    "scheduled",     "job",        "record",
                               "file",     "capture", "act",      "reminder-card", "reports",    "summary"}) {
        EXPECT_TRUE(runner->takes(served)) << served;
    }
    // Every verb the runner answers with "cannot do ... yet".
    std::ifstream in(test::realRunnerDir() + "/velmor-runner.py");
    // Stream buffer iterators copy every byte, line breaks included. The extra parentheses round
    // the first argument keep this from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = text.find("NOT_YET = frozenset(\"\"\"");
    ASSERT_NE(start, std::string::npos);
    // The offset just past the three opening quotes. The search for the closing quotes starts
    // here, or it would find the opening ones again.
    const auto body = start + std::string("NOT_YET = frozenset(\"\"\"").size();
    // Reading word by word splits on any white space, so the set may be laid out over several
    // lines in the script.
    std::istringstream words(text.substr(body, text.find("\"\"\"", body) - body));
    int refused = 0;
    for (std::string verb; words >> verb; ++refused) EXPECT_FALSE(runner->takes(verb)) << verb;
    // Guards the loop above: with an empty set it would check nothing and still pass.
    EXPECT_GT(refused, 3);
    for (const char* unserved : {"ask", "check"}) {
        EXPECT_FALSE(runner->takes(unserved)) << unserved;
    }
}

// Right after installation the helper state is Ready, and the version must agree in three places:
// the JSON answer, the VERSION status line and the bundled files.
TEST_F(RealRunner, InstallsReadyAndAnswersVersionAndModels) {
    EXPECT_EQ(files->helperState(std::nullopt).kind, VelmorHelperState::Kind::Ready);
    EXPECT_TRUE(runner->takes("--engine"));
    EXPECT_TRUE(runner->takes("history"));
    auto [version, ending] = json({"version", "--json"});
    ASSERT_TRUE(version);
    EXPECT_EQ((*version)["version"], *files->bundledVersion());
    // The status line carries text, so the bundled number is turned into a string for the
    // comparison.
    EXPECT_EQ(ending.line("VERSION"), std::to_string(*files->bundledVersion()));
    EXPECT_TRUE((*version)["offered"].contains("claude-login"));

    // The route given to the call has to come back in the answer, which shows that it reached the
    // runner and was not replaced by a default.
    auto [models, e2] = json({"models", "--json", folder}, VelmorRoute::AnthropicKey);
    ASSERT_TRUE(models);
    EXPECT_EQ((*models)["route"], "anthropic-key");
    EXPECT_TRUE((*models)["offered"].get<bool>());
    EXPECT_FALSE((*models)["tasks"].empty());
}

// With no claude program to find, both routes report the same state. The install plan is only
// printed, because of the dry-run flag, and login is refused with status 3 on the key route.
TEST_F(RealRunner, CheckAiAndInstallPlan) {
    auto [check, e] = json({"check-ai"});
    ASSERT_TRUE(check);
    EXPECT_EQ((*check)["state"], "not-installed");
    auto [keyed, e2] = json({"check-ai"}, VelmorRoute::AnthropicKey);
    ASSERT_TRUE(keyed);
    EXPECT_EQ((*keyed)["state"], "not-installed");
    auto [plan, e3] = json({"install", "claude", "--dry-run"});
    ASSERT_TRUE(plan);
    EXPECT_NE((*plan)["command"].get<std::string>().find("npm install"), std::string::npos);
    // The closing @ requires something to be attached to the package name, so a plan naming the
    // bare package would fail.
    EXPECT_NE((*plan)["command"].get<std::string>().find("@anthropic-ai/claude-code@"), std::string::npos);
    auto login = run({"login"}, std::nullopt, VelmorRoute::AnthropicKey);
    EXPECT_EQ(login->ending->status, 3);
}

TEST_F(RealRunner, InstallLoginAndCheckDriveThePrograms) {
    // Stand-ins for npm and claude record their arguments, one per line.
    const std::string bin = root + "/bin";
    ::mkdir(bin.c_str(), 0700);
    const std::string argsLog = root + "/args";
    for (const char* name : {"npm", "claude"}) {
        const std::string path = bin + "/" + name;
        // The stream is a temporary that closes at the end of the statement, so the script is
        // complete before it gets its run bit. Called with --version first it also prints a
        // version; in every case it logs its arguments, prints a line with braces and exits with
        // 0.
        std::ofstream(path)
            << "#!/bin/sh\nfor a in \"$@\"; do echo \"" << name << ":$a\" >> " << argsLog
            << "; done\n[ \"$1\" = --version ] && echo '2.1.0 (Claude Code)'\necho \"working {1}\"\n"
               "exit 0\n";
        ::chmod(path.c_str(), 0755);
    }
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    auto [check, e0] = json({"check-ai"});
    ASSERT_TRUE(check);
    EXPECT_EQ((*check)["state"], "not-logged-in");
    ::mkdir((root + "/.claude").c_str(), 0700);
    // An empty JSON object is enough for the state to become ready, so this check does not depend
    // on a usable login inside the file.
    std::ofstream(root + "/.claude/.credentials.json") << "{}";
    auto [ready, e1] = json({"check-ai"});
    EXPECT_EQ((*ready)["state"], "ready");

    ::unlink(argsLog.c_str());
    // The log was removed just before, so calls made by the checks above cannot be mistaken for
    // those of the install.
    auto install = run({"install", "claude"});
    EXPECT_EQ(install->ending->status, 0);
    EXPECT_NE(std::find(install->lines.begin(), install->lines.end(), "working (1)"), install->lines.end());
    std::string log = readAll(argsLog);
    // One search over joined lines proves both the order of the arguments and that nothing stands
    // between them. The text stops at the @ so that the test need not know which version follows.
    EXPECT_NE(log.find("npm:install\nnpm:--global\nnpm:--prefix\nnpm:" + root +
                       "/.local\nnpm:@anthropic-ai/claude-code@"),
              std::string::npos)
        << log;

    ::unlink(argsLog.c_str());
    EXPECT_EQ(run({"login"})->ending->status, 0);
    // Compared whole, unlike the install log: login must make exactly this one call, with these
    // three arguments.
    EXPECT_EQ(readAll(argsLog), "claude:auth\nclaude:login\nclaude:--claudeai\n");
}

TEST_F(RealRunner, SettingKeepsTheFileOrderAndTheLedgerShowsQueuedWrites) {
    // Neither level is in alphabetical order, so a write that sorted the keys would show.
    std::ofstream(folder + "/data/config.json")
        << "{\n  \"zeta\": 1,\n  \"alpha\": {\"b\": 1, \"a\": 2}\n}\n";
    std::optional<VelmorSettingResult> got;
    // nlohmann::json sorts object keys, so the new value arrives as alpha, new, zeta. The order
    // zeta, alpha has to be taken from the existing file.
    runner->setting("config.json",
                    nlohmann::json{{"alpha", {{"a", 3}, {"b", 1}}}, {"new", "~/x/y"}, {"zeta", 2}},
                    std::nullopt, [&](VelmorSettingResult r) { got = r; });
    // The answer comes through a callback while events are processed. The callback writes to a
    // local variable by reference, so the test must wait here before it goes on.
    ASSERT_TRUE(::velmor::test::waitFor([&] { return got.has_value(); }, 30000));
    EXPECT_EQ(*got, VelmorSettingResult::written());
    // Known keys stay in their places at both levels, with b before a, while their values change:
    // zeta from 1 to 2 and a from 2 to 3. The key the file did not have goes last.
    EXPECT_EQ(
        readAll(folder + "/data/config.json"),
        "{\n  \"zeta\": 2,\n  \"alpha\": {\n    \"b\": 1,\n    \"a\": 3\n  },\n  \"new\": \"~/x/y\"\n}\n");

    // While another run holds the folder, the write waits and lands when the lock is next taken.
    int lock = ::open((folder + "/data/.runner/run.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    // The lock belongs to this open of the file, so the runner, which opens it for itself, finds
    // it taken. Close-on-exec keeps a started process from inheriting the descriptor and holding
    // the lock after the close below.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    got.reset();
    runner->setting("config.json", nlohmann::json{{"zeta", 3}}, std::nullopt,
                    [&](VelmorSettingResult r) { got = r; });
    ASSERT_TRUE(::velmor::test::waitFor([&] { return got.has_value(); }, 30000));
    // Queued is a result of its own: the caller learns that the value was accepted but is not in
    // the file yet.
    EXPECT_EQ(*got, VelmorSettingResult::queued());
    ::close(lock);
    got.reset();
    // Any write that gets the lock will do. This one is for another file, and the waiting
    // config.json value has to land along with it.
    runner->setting("jobs.json", nlohmann::json::object(), std::nullopt,
                    [&](VelmorSettingResult r) { got = r; });
    ASSERT_TRUE(::velmor::test::waitFor([&] { return got.has_value(); }, 30000));
    // The queued value replaces the whole object and is not merged into it: alpha and new were not
    // in it, so they are gone.
    EXPECT_EQ(readAll(folder + "/data/config.json"), "{\n  \"zeta\": 3\n}\n");
    auto [ledger, e] = json({"ledger", "--json"});
    ASSERT_TRUE(ledger);
    ASSERT_FALSE((*ledger)["last"].empty());
    // The late write is entered under its own name with the status applied, and it is the newest
    // entry even though a jobs.json write triggered it.
    EXPECT_EQ((*ledger)["last"].back()["job"], "setting config.json");
    EXPECT_EQ((*ledger)["last"].back()["status"], "applied");
    EXPECT_EQ((*ledger)["cost_kind"], "list-price");

    got.reset();
    // The second argument is a proper object. The array text given as the third is what draws the
    // refusal.
    runner->setting("config.json", nlohmann::json{{"a", 1}}, std::string("[1, 2]"), [&](auto r) { got = r; });
    ASSERT_TRUE(::velmor::test::waitFor([&] { return got.has_value(); }, 30000));
    EXPECT_EQ(got->kind, VelmorSettingResult::Kind::Failed);
    EXPECT_EQ(got->sentence, "REFUSED the new config.json is not one JSON object");
}

// Asking for a state that already holds is a refusal with status 3, not a silent success. The
// switch starts off and is left off.
TEST_F(RealRunner, HistorySwitch) {
    auto [before, e1] = json({"history", "status"});
    ASSERT_TRUE(before);
    EXPECT_FALSE((*before)["history"].get<bool>());
    EXPECT_EQ(run({"history", "on"})->ending->status, 0);
    auto again = run({"history", "on"});
    EXPECT_EQ(again->ending->status, 3);
    EXPECT_NE(again->ending->errorText.find("already"), std::string::npos);
    EXPECT_EQ(run({"history", "off"})->ending->status, 0);
    auto [after, e2] = json({"history", "status"});
    EXPECT_FALSE((*after)["history"].get<bool>());
}

// Status and status line are checked together: status 3 alone would leave the caller with no
// sentence to show.
TEST_F(RealRunner, VerbsNotServedYetAreRefusedPlainly) {
    for (const char* verb : {"skill", "cancel", "frobnicate"}) {
        SCOPED_TRACE(verb);
        auto c = run({verb, "x"});
        EXPECT_EQ(c->ending->status, 3);
        EXPECT_TRUE(c->ending->line("REFUSED"));
    }
}

TEST_F(RealRunner, AModuleMissingBesideTheRunnerIsRefusedPlainly) {
    // A scripts folder thinned out by hand: the runner names what it could not load, no Python trace.
    ASSERT_EQ(::unlink((root + "/scripts/runner_jobs.py").c_str()), 0);
    // This local name hides the fixture's bridge. The test starts the script itself, so the bridge
    // has no chance to refuse the damaged folder first.
    const std::string runner = root + "/scripts/velmor-runner";
    auto c = test::collector();
    // Without the bridge the argument vector is written out in full: the program's own path comes
    // first and the backend is named by hand.
    RunnerProcess::launch(runner, {runner, "--backend", "claude-login", "version"}, std::nullopt,
                          test::onLineOf(c), test::onDoneOf(c));
    ASSERT_TRUE(test::waitForEnd(c, 30000));
    EXPECT_EQ(c->ending->status, 3);
    const auto refused = c->ending->line("REFUSED");
    ASSERT_TRUE(refused);
    // The message has to name the missing module, so that someone reading it knows which file to
    // restore.
    EXPECT_NE(refused->find("runner_jobs"), std::string::npos) << *refused;
}

TEST_F(RealRunner, HelperStartHandsTheSecretLineToTheHelper) {
    const std::string bin = root + "/bin";
    ::mkdir(bin.c_str(), 0700);
    const std::string helper = bin + "/velmor-helper";
    std::ofstream(helper) << "#!/bin/sh\nread line\nprintf '%s|%s %s %s\\n' \"$line\" \"$1\" \"$2\" \"$3\" > "
                             "\"$(dirname \"$0\")/../helper-out\"\n";
    ::chmod(helper.c_str(), 0755);
    const std::string out = root + "/helper-out";
    const std::string socket = root + "/velmor-helper.sock";
    auto c = run({"helper", "start", helper, socket}, std::string("secret-line-1\n"));
    EXPECT_EQ(c->ending->status, 0);
    // The runner's ending does not mean that the helper has written its file yet, so the test
    // waits for content instead of reading at once.
    ASSERT_TRUE(::velmor::test::waitFor([&] { return readAll(out).size() > 0; }, 10000));
    // The arguments right of the bar are run, --socket and the path. The secret is not among them,
    // which matters because other processes can list arguments.
    EXPECT_EQ(readAll(out), "secret-line-1|run --socket " + socket + "\n");
    // The same program is refused when the socket path is not absolute.
    EXPECT_EQ(run({"helper", "start", helper, "relative.sock"}, std::string("s\n"))->ending->status, 3);

    auto wrong = run({"helper", "start", "/bin/sh"}, std::string("s\n"));
    EXPECT_EQ(wrong->ending->status, 3);
}

// The scheduled-job verbs, read back the way the scheduler reads them.
class RealRunnerJobs : public RealRunner {
protected:
    // Opening the stream empties the file, so each call replaces the previous jobs. It closes at
    // the semicolon, before a runner can read it.
    void writeJobs(const std::string& text) { std::ofstream(folder + "/data/jobs.json") << text; }
    // Puts the runner's output lines back together and gives them to the scheduler's own parser.
    // The result is empty when that parser cannot read the text, so callers assert it before use.
    std::optional<VelmorScheduledList> list() {
        auto c = run({"scheduled", "list", "--json"});
        EXPECT_EQ(c->ending->status, 0) << c->ending->errorText;
        std::string text;
        for (const auto& line : c->lines) text += line + "\n";
        return VelmorScheduledList::parse(text);
    }
    // Returns a pointer into the given list, or null when no job has that name. The pointer is
    // good only as long as that list is neither destroyed nor assigned anew.
    const VelmorScheduledJob* named(const VelmorScheduledList& l, const std::string& name) {
        for (const auto& j : l.jobs)
            if (j.name == name) return &j;
        return nullptr;
    }
};

TEST_F(RealRunnerJobs, ListIsReadableByTheSchedulerAndShowsTimeOverrides) {
    // No job has been written yet, and the answer must still be a readable list with nothing in
    // it, not a refusal.
    auto empty = list();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->jobs.empty());

    // Hand edits: a nameless entry, a name that is an option, a duplicate and a wrongly typed
    // field must not make the whole list unreadable.
    writeJobs(R"({"jobs": [
        {"name": "morning", "description": "d", "when": "every day", "runs": "skill", "on": true,
         "calendar": [{"Hour": 8, "Minute": 0}], "cost_usd": 0.12},
        {"name": "-rf"}, 7, {"description": "x"},
        {"name": "r1", "runs": "remind", "at": "2026-12-16T20:00:00+00:00", "text": "call mom", "exit": "1"},
        {"name": "r1", "runs": "skill"},
        {"name": "tick", "runs": "skill", "interval": 600}],
      "settings": {"morning": {"calendar": [{"Hour": 9, "Minute": 30}]}, "tick": {"interval": 60}}})");
    auto l = list();
    ASSERT_TRUE(l);
    // Of the seven entries morning, r1 and tick remain. The option-like name, the bare number, the
    // nameless entry and the second r1 are dropped one by one.
    ASSERT_EQ(l->jobs.size(), 3u);
    const auto* morning = named(*l, "morning");
    ASSERT_TRUE(morning);
    ASSERT_TRUE(morning->calendar);
    // The job itself says 8:00 and the settings say 9:30. The settings win, and the list shows the
    // time that is in force.
    EXPECT_EQ((*morning->calendar)[0].at("Hour"), 9);
    EXPECT_EQ(morning->on, std::optional<bool>(true));
    EXPECT_EQ(morning->costUsd, std::optional<double>(0.12));
    const auto* r1 = named(*l, "r1");
    ASSERT_TRUE(r1);
    // The first of two equal names is kept: the later r1 has runs set to skill.
    EXPECT_EQ(r1->runs, "remind");
    // The exit value is a string where a number belongs. Only that field is left out; the rest of
    // the reminder survives.
    EXPECT_EQ(r1->exit, std::nullopt);
    // The override works for intervals as well: 600 in the job, 60 in the settings.
    EXPECT_EQ(named(*l, "tick")->interval, std::optional<std::int64_t>(60));

    // Damage to the file as a whole is treated differently from a bad entry: broken JSON, an array
    // at the top and a jobs value that is no array are each refused.
    for (const char* bad : {"{\"jobs\": ", "[1, 2]", "{\"jobs\": {}}"}) {
        SCOPED_TRACE(bad);
        writeJobs(bad);
        auto c = run({"scheduled", "list", "--json"});
        EXPECT_EQ(c->ending->status, 3);
        EXPECT_TRUE(c->ending->line("REFUSED"));
    }
}

TEST_F(RealRunnerJobs, ReminderFromAddToRemove) {
    writeJobs(
        R"({"jobs": [{"name": "morning", "description": "d", "when": "w", "runs": "skill", "on": true}]})");
    // The reminder's text and time go in as JSON on standard input, not as arguments.
    auto add = run({"scheduled", "add", "--on"},
                   std::string(R"({"spec": {"text": "stretch", "in_minutes": 10}, "words": "w"})"));
    ASSERT_EQ(add->ending->status, 0) << add->ending->errorText;
    std::string name;
    // Only the line that mentions the new name is parsed, since other output need not be JSON and
    // parsing it would throw.
    for (const auto& line : add->lines)
        if (line.find("added") != std::string::npos) name = nlohmann::json::parse(line)["added"];
    ASSERT_FALSE(name.empty());
    auto l = list();
    ASSERT_TRUE(l);
    const auto* r = named(*l, name);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->isReminder());
    EXPECT_EQ(r->text, std::optional<std::string>("stretch"));
    EXPECT_EQ(r->source, std::optional<std::string>("user"));
    EXPECT_TRUE(r->at);
    // Compared with true instead of false, so both a missing field and an explicit false count as
    // not done.
    EXPECT_NE(r->done, std::optional<bool>(true));

    EXPECT_EQ(run({"job", name})->ending->status, 0);
    // The double dash ends the options, so whatever follows is taken as a name.
    EXPECT_EQ(run({"scheduled", "clear-need", "--", name})->ending->status, 0);
    // Assigning the list again invalidates the pointer r from above, which is why the lines below
    // look the job up anew.
    l = list();
    EXPECT_EQ(named(*l, name)->done, std::optional<bool>(true));
    EXPECT_TRUE(named(*l, name)->lastRun);
    auto log = run({"scheduled", "log", name});
    ASSERT_FALSE(log->lines.empty());
    // A log line has at least two fields, parted by a tab.
    EXPECT_NE(log->lines.back().find('\t'), std::string::npos);

    // Switched on, a reminder cannot be removed; off, it can. Velmor's own jobs never can.
    EXPECT_EQ(run({"scheduled", "remove", name})->ending->status, 3);
    EXPECT_EQ(run({"scheduled", "off", name})->ending->status, 0);
    EXPECT_EQ(run({"scheduled", "remove", name})->ending->status, 0);
    // Being switched off is enough to remove a reminder but not this job, so the refusal that
    // follows cannot be blamed on the switch.
    EXPECT_EQ(run({"scheduled", "off", "morning"})->ending->status, 0);
    EXPECT_EQ(run({"scheduled", "remove", "morning"})->ending->status, 3);
    l = list();
    // One job left means the reminder is gone and morning stayed. Its off state was written
    // although its removal was refused.
    ASSERT_EQ(l->jobs.size(), 1u);
    EXPECT_EQ(l->jobs[0].on, std::optional<bool>(false));
}

TEST_F(RealRunnerJobs, RefusesWhatItCannotDoAndLeavesTheFileAlone) {
    const std::string jobs =
        R"({"jobs": [{"name": "morning", "description": "d", "when": "w", "runs": "skill", "on": true}, )"
        R"({"name": "r", "runs": "remind", "text": "t", "interval": 60}]})";
    writeJobs(jobs);
    // One refused call: the words after the runner's name and, if present, what it gets on
    // standard input.
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> input;
    };
    // The calls fail for different reasons: a job of the wrong kind, names that are malformed,
    // unknown or missing, an unknown subcommand, a list without its JSON flag, and bad reminder
    // specs such as hour 25, minus five minutes or blank text.
    const std::vector<Case> cases = {
        {{"job", "morning"}, {}},  // only reminders run here
        {{"scheduled", "on", "--", "-x"}, {}},
        {{"scheduled", "on", "a/b"}, {}},
        {{"scheduled", "on", "nope"}, {}},
        {{"scheduled", "on"}, {}},
        {{"scheduled", "clear-need", "--", "morning"}, {}},
        {{"scheduled", "frob", "morning"}, {}},
        {{"scheduled", "list"}, {}},
        {{"scheduled", "add"}, std::string("not json")},
        {{"scheduled", "add"}, std::string(R"({"spec": {"text": "x", "at": "25:00"}})")},
        {{"scheduled", "add"}, std::string(R"({"spec": {"text": "x", "in_minutes": -5}})")},
        {{"scheduled", "add"}, std::string(R"({"spec": {"text": " ", "in_minutes": 5}})")},
    };
    for (const auto& c : cases) {
        // Every case has at least two words. The third is added to the trace only where it exists.
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
        auto r = run(c.args, c.input);
        EXPECT_EQ(r->ending->status, 3);
        EXPECT_TRUE(r->ending->line("REFUSED"));
    }
    // Compared byte by byte after all the refusals, so even a rewrite that changed nothing but
    // spacing would be noticed.
    EXPECT_EQ(readAll(folder + "/data/jobs.json"), jobs);
    // A repeating reminder has nothing to clear.
    EXPECT_EQ(run({"scheduled", "clear-need", "--", "r"})->ending->status, 0);
    // Success with nothing to do must not touch the file either.
    EXPECT_EQ(readAll(folder + "/data/jobs.json"), jobs);

    // While a run holds the folder the edit is refused, not lost halfway.
    int lock = ::open((folder + "/data/.runner/run.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    // Unlike a setting, which is queued while the folder is held, a job edit is turned down at
    // once and has to be asked for again.
    auto held = run({"scheduled", "off", "morning"});
    ::close(lock);
    // The checks come after the lock is released, so a failing one cannot leave it held.
    EXPECT_EQ(held->ending->status, 3);
    EXPECT_NE(held->ending->errorText.find("holds the Velmor folder"), std::string::npos);
    EXPECT_EQ(readAll(folder + "/data/jobs.json"), jobs);
}

}  // namespace
}  // namespace velmor
