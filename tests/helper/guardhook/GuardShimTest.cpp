/*
 * Checks the guard hook at two levels: GuardShim's functions called directly with rules that give
 * a fixed verdict, and the built programs run as Claude Code would run them. A call travels from
 * the hook's JSON through guard.json, whose digest must match, to the local rules and then to the
 * helper's ShimDoor, which asks the FakeGuardBook. RunFixture holds this chain together; its
 * write() has to come before a check, since it makes guard.json and returns the digest that the
 * check needs. Tests then set the book's verdict and read from its lists what reached the helper.
 * The failures tried here must end in a refusal and within a time limit, while the start hook must
 * stay silent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "shared/files/AccountHome.h"
#include "shared/json/RecordCoding.h"
#include "shared/link/SocketListener.h"
#include "tests/helper/HelperFakes.h"
#include "tests/helper/ProgramRun.h"
#include "tests/shared/link/LinkTestSupport.h"
#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/guard/GuardRefusals.h"
#include "velmor_helper/guardhook/ClaudeCodeGuard.h"
#include "velmor_helper/guardhook/GuardShim.h"

namespace velmor {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The door issues its key for this session and guard.json names the same one, so the two have to
// agree.
const std::string kSession = "00112233445566778899aabbccddeeff";

// The steady clock does not jump when the system time is set, so the time limits below hold.
double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string bashInput(const std::string& command = "ls") {
    return json{{"hook_event_name", "PreToolUse"},
                {"tool_name", "Bash"},
                {"tool_input", {{"command", command}}},
                {"cwd", "/w"}}
        .dump();
}

// A run's plugin folder with its guard.json, and a helper with a shim door for acting runs.
struct RunFixture {
    // The log and the book are made first because the door is opened with them. The key is issued
    // here too, so the key file that write() names belongs to a session the door knows.
    RunFixture() {
        log = std::make_shared<HelperLog>(dir.path());
        book = std::make_shared<testing::FakeGuardBook>();
        door = ShimDoor::open(dir / "helper", log, book, nullptr).value();
        door->start();
        hookup = door->issue(kSession).value();
        ::mkdir(plugin().c_str(), 0700);
    }
    ~RunFixture() { door->close(); }
    std::string plugin() const { return dir / "plugin"; }
    // Writes guard.json and gives its digest.
    std::string write(bool localOnly, std::optional<std::string> handIn = std::nullopt, mode_t mode = 0600) {
        GuardLocal local;
        local.session = kSession;
        local.helperFolder = dir / "helper";
        local.keyFile = door->keyPath(kSession);
        local.localOnly = localOnly;
        local.handIn = handIn;
        // Only guard.json is taken from these files. The tests call the check or start the program
        // themselves, so the program path "/p" is not run.
        auto files = ClaudeCodeGuard::files("/p", plugin(), local);
        // The old file is removed before writing, so every call makes a new file with a single
        // name instead of writing through a link left by a test. The mode is set afterwards,
        // because the umask decides the one a new file starts with.
        std::string path = plugin() + "/guard.json";
        ::unlink(path.c_str());
        { std::ofstream(path) << files.files[2].second; }
        ::chmod(path.c_str(), mode);
        return files.digest;
    }

    // Members are destroyed in reverse order, so the folder goes last, after the door and the log
    // that use it.
    test::TempFolder dir;
    std::shared_ptr<HelperLog> log;
    std::shared_ptr<testing::FakeGuardBook> book;
    std::shared_ptr<ShimDoor> door;
    std::optional<ShimHookup> hookup;
};

// The programs a plugin's hook lines may name: the guard's own, and the helper, which answers the
// same words alike for plugins written before.
class HookProgram : public ::testing::TestWithParam<std::string> {
protected:
    // With keepInput the program's input stays open after the given text, which makes an input
    // that does not end.
    testing::ProgramRun hook(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env, const std::string& input,
                             bool keepInput = false) {
        return testing::ProgramRun(args, env, input, keepInput, -1, GetParam());
    }
};

// Test names may hold only letters, digits and underscores, so the program paths cannot serve as
// names.
INSTANTIATE_TEST_SUITE_P(GuardShim, HookProgram,
                         ::testing::Values(testing::guardHookProgram(), testing::helperProgram()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param == testing::helperProgram() ? std::string("Helper")
                                                                           : std::string("GuardHook");
                         });

// The verdict is copied into the function, so the rules can outlive this call; the request is
// ignored.
GuardShim::Rules rulesGiving(GuardVerdict verdict) {
    return [verdict](const GuardRequest&, const GuardContext&) { return verdict; };
}

TEST(GuardShim, LoadsOnlyAPrivateUnchangedGuardJson) {
    RunFixture f;
    std::string sha = f.write(false);
    EXPECT_TRUE(GuardShim::loadLocal(f.plugin(), sha));
    std::string upper = sha;
    // The cast is needed because toupper is undefined for negative values, which a plain char can
    // have.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The digest is compared without regard to upper and lower case.
    EXPECT_TRUE(GuardShim::loadLocal(f.plugin(), upper));
    EXPECT_FALSE(GuardShim::loadLocal(f.plugin(), std::string(64, '0')));

    sha = f.write(false, std::nullopt, 0640);
    // write() returned a matching digest for this file as well, so the mode alone causes the
    // refusal.
    EXPECT_FALSE(GuardShim::loadLocal(f.plugin(), sha)) << "open to the group";
    sha = f.write(false);
    ASSERT_EQ(::link((f.plugin() + "/guard.json").c_str(), (f.dir / "second-name").c_str()), 0);
    EXPECT_FALSE(GuardShim::loadLocal(f.plugin(), sha)) << "hard-linked";
    ::unlink((f.dir / "second-name").c_str());
    // With the second name gone the same file loads again, which ties the refusal above to the
    // link count.
    EXPECT_TRUE(GuardShim::loadLocal(f.plugin(), sha));

    ::rename((f.plugin() + "/guard.json").c_str(), (f.dir / "real.json").c_str());
    ASSERT_EQ(::symlink((f.dir / "real.json").c_str(), (f.plugin() + "/guard.json").c_str()), 0);
    // The target is still the private file with the right digest; it is refused only because the
    // plugin folder holds a link to it.
    EXPECT_FALSE(GuardShim::loadLocal(f.plugin(), sha)) << "a link";
}

TEST(GuardShim, TalkingRunsDecideLocallyAndActingRunsAskTheHelper) {
    RunFixture f;
    auto input = bashInput();
    // Talking run with a hand-in folder: the local verdict, and the helper never hears of it.
    std::string sha = f.write(true, "/hand/in");
    EXPECT_EQ(GuardShim::check(f.plugin(), input, sha, rulesGiving(GuardVerdict::allow())),
              GuardVerdict::allow());
    EXPECT_EQ(GuardShim::check(f.plugin(), input, sha, rulesGiving(GuardVerdict::pass())),
              GuardVerdict::pass());
    // Without a hand-in folder a talking run has nothing to judge by, so even an allow from the
    // rules turns into a refusal.
    sha = f.write(true);
    EXPECT_EQ(GuardShim::check(f.plugin(), input, sha, rulesGiving(GuardVerdict::allow())),
              GuardVerdict::deny(GuardRefusals::kUnreachable));
    // None of the three checks so far reached the helper's book.
    EXPECT_TRUE(f.book->decided.empty());

    // Acting run: the helper's verdict replaces the local one, except that a local deny is final.
    sha = f.write(false);
    f.book->verdict = GuardVerdict::deny("the helper says no");
    EXPECT_EQ(GuardShim::check(f.plugin(), input, sha, rulesGiving(GuardVerdict::allow())),
              GuardVerdict::deny("the helper says no"));
    f.book->verdict = GuardVerdict::pass();
    // The helper's pass also replaces a local allow, so the local allow alone is not enough.
    EXPECT_EQ(GuardShim::check(f.plugin(), input, sha, rulesGiving(GuardVerdict::allow())),
              GuardVerdict::pass());
    f.book->verdict = GuardVerdict::allow();
    EXPECT_EQ(GuardShim::check(f.plugin(), input, sha, rulesGiving(GuardVerdict::deny("closed folder"))),
              GuardVerdict::deny("closed folder"));
    // One entry for each of the three checks of the acting run, including the one that the local
    // rules had already refused.
    ASSERT_EQ(f.book->decided.size(), 3u) << "the helper learns of the refused call too";
    EXPECT_EQ(f.book->decided.back().first, kSession);
    EXPECT_EQ(f.book->decided.back().second.command, "ls");

    // The helper gone: a local deny keeps its message, anything else is unreachable.
    f.door->revoke(kSession);
    // Revoking ends this session's access while the door keeps running; the hook treats that like
    // a helper that is not there.
    EXPECT_EQ(GuardShim::check(f.plugin(), input, sha, rulesGiving(GuardVerdict::deny("closed folder"))),
              GuardVerdict::deny("closed folder"));
    EXPECT_EQ(GuardShim::check(f.plugin(), input, sha, rulesGiving(GuardVerdict::allow())),
              GuardVerdict::deny(GuardRefusals::kUnreachable));
}

TEST(GuardShim, UnreadableInputOrConfigurationIsDenied) {
    RunFixture f;
    std::string sha = f.write(false);
    // The rules would allow everything, so each refusal below must come from the steps before or
    // after them.
    auto allow = rulesGiving(GuardVerdict::allow());
    EXPECT_EQ(GuardShim::check(f.plugin(), std::nullopt, sha, allow),
              GuardVerdict::deny(GuardRefusals::kUnreadableCall));
    EXPECT_EQ(GuardShim::check(f.plugin(), "not json", sha, allow),
              GuardVerdict::deny(GuardRefusals::kUnreadableCall));
    EXPECT_EQ(GuardShim::check(f.plugin(), R"({"hook_event_name":"SessionStart"})", sha, allow),
              GuardVerdict::deny(GuardRefusals::kUnreadableCall));
    // Faults in the call and faults in the setup give different messages: a missing folder, a
    // missing digest or a wrong one counts as unreachable, not as an unreadable call.
    EXPECT_EQ(GuardShim::check(std::nullopt, bashInput(), sha, allow),
              GuardVerdict::deny(GuardRefusals::kUnreachable));
    EXPECT_EQ(GuardShim::check(f.plugin(), bashInput(), std::nullopt, allow),
              GuardVerdict::deny(GuardRefusals::kUnreachable));
    EXPECT_EQ(GuardShim::check(f.plugin(), bashInput(), std::string(64, 'a'), allow),
              GuardVerdict::deny(GuardRefusals::kUnreachable));
}

TEST(GuardShim, RunChildKeepsOnlyAWholeVerdictInTime) {
    EXPECT_EQ(GuardShim::runChild("/bin/sh", {"-c", "cat"}, "echoed", 2), "echoed");
    // The output is complete, but the exit status 1 makes it worthless: a check that failed may
    // have printed its text too early.
    EXPECT_FALSE(GuardShim::runChild("/bin/sh", {"-c", "printf '{}'; exit 1"}, "", 2));
    // Output beyond the limit is cut, and the child still counts as finished. Here 70,000 letters
    // go in and fewer come back.
    auto cut = GuardShim::runChild("/bin/sh", {"-c", "head -c 70000 /dev/zero | tr '\\0' x"}, "", 2);
    ASSERT_TRUE(cut);
    EXPECT_LT(cut->size(), 70000u);
    EXPECT_FALSE(GuardShim::runChild("/nonexistent/program", {}, "", 2));
    auto start = Clock::now();
    // With "exec" the sleep takes the place of the shell, so stopping the child stops the sleep as
    // well and leaves no process behind.
    EXPECT_FALSE(GuardShim::runChild("/bin/sh", {"-c", "exec sleep 30"}, "", 0.5));
    EXPECT_LT(since(start), 1.5);
}

TEST(GuardShim, ReadsInputWithinItsTime) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The writing end stays open after these four bytes, so the reader sees no end of input and
    // has to give up by its clock.
    ASSERT_EQ(::write(fds[1], "part", 4), 4);
    auto start = Clock::now();
    // The part already read is thrown away; a cut-off call must not be judged as a whole one.
    EXPECT_FALSE(GuardShim::readInput(0.3, fds[0])) << "input that never ends";
    EXPECT_LT(since(start), 1.0);
    ::close(fds[1]);
    // The first call has used up "part" and the writing end is now closed, so the end comes at
    // once. An empty input is a result, unlike one that ran out of time.
    EXPECT_EQ(GuardShim::readInput(1, fds[0]), "");
    ::close(fds[0]);
}

// The hook as Claude Code runs it: the built program, its child, and the helper's shim door.
// The guard's own program answers its two words and nothing else.
TEST(GuardShim, TheGuardHookProgramTakesOnlyTheHookWords) {
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"version"}, {"run", "--socket", "/s"}}) {
        testing::ProgramRun run(args, env, "", false, -1, testing::guardHookProgram());
        // Wrong words end with status 2 and a usage text on the error output. Standard output
        // stays empty, so nothing there could be read as a verdict.
        EXPECT_EQ(run.wait(15), 2) << args.size();
        EXPECT_NE(run.err().find("usage: guard --plugin"), std::string::npos) << run.err();
        EXPECT_EQ(run.out(), "");
    }
}

TEST_P(HookProgram, AlwaysAnswersAndNeverAllowsUnchecked) {
    RunFixture f;
    std::string sha = f.write(false);
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", f.dir.path()}};
    auto denial = [](const std::string& message) {
        return *ClaudeCodeGuard::answer(GuardVerdict::deny(message));
    };

    // Claude Code reads the JSON answer only when the hook ends with status 0, so a refusal is
    // printed with success as the exit status.
    auto noPlugin = hook({"guard"}, env, bashInput());
    EXPECT_EQ(noPlugin.wait(15), 0);
    EXPECT_EQ(noPlugin.out(), denial(GuardRefusals::kUnreachable));

    auto start = Clock::now();
    auto endless = hook({"guard", "--plugin", f.plugin(), "--local-sha", sha}, env, "{", true);
    EXPECT_EQ(endless.wait(15), 0);
    EXPECT_EQ(endless.out(), denial(GuardRefusals::kUnreadableCall));
    // Given up at the input's own limit, before the alarm; starting the program on a loaded
    // machine can take more than the second and a half left above that limit.
    EXPECT_LT(since(start), double(GuardShim::kAlarmSeconds));

    // Another check program is taken only in a home a test made for itself.
    std::string liar = f.dir / "lying-check";
    { std::ofstream(liar) << "#!/bin/sh\nprintf '{\"allow\":{}}'\nexit 1\n"; }
    ::chmod(liar.c_str(), 0700);
    // This run without the option is the yardstick: if the other check program is ignored, the
    // next run has to print the same. Had the script been used, its exit status would have given
    // the "stopped" message instead.
    auto own = hook({"guard", "--plugin", f.plugin(), "--local-sha", sha}, env, bashInput());
    EXPECT_EQ(own.wait(15), 0);
    auto ignored = hook({"guard", "--plugin", f.plugin(), "--local-sha", sha, "--check-program", liar}, env,
                        bashInput());
    EXPECT_EQ(ignored.wait(15), 0);
    EXPECT_EQ(ignored.out(), own.out());
    EXPECT_NE(ignored.out(), denial(GuardShim::kStopped));
    std::ofstream(f.dir / kTestHomeMarker) << "";
    ::chmod(f.dir.path().c_str(), 0700);
    // With the marker file, the folder closed to others and this variable all in place, the home
    // counts as a test's own, and from here on the given check program is used.
    env[kTestAccountHomeVariable] = f.dir.path();

    std::string stuck = f.dir / "stuck-check";
    { std::ofstream(stuck) << "#!/bin/sh\nexec sleep 60\n"; }
    ::chmod(stuck.c_str(), 0700);
    start = Clock::now();
    auto hung = hook({"guard", "--plugin", f.plugin(), "--local-sha", sha, "--check-program", stuck}, env,
                     bashInput());
    EXPECT_EQ(hung.wait(15), 0);
    EXPECT_EQ(hung.out(), denial(GuardShim::kStopped));
    // Stopped at the check's own limit, before the alarm would end the hook with no answer; a
    // sanitizer build under load needs more than a second and a half to start and end the check.
    EXPECT_LT(since(start), double(GuardShim::kAlarmSeconds));

    // The script prints an allow and then fails with status 1. The hook has to drop that answer
    // and refuse, as runChild does in the test above.
    auto failed = hook({"guard", "--plugin", f.plugin(), "--local-sha", sha, "--check-program", liar}, env,
                       bashInput());
    EXPECT_EQ(failed.wait(15), 0);
    EXPECT_EQ(failed.out(), denial(GuardShim::kStopped));

    // The start hook of an acting run reaches the helper and prints nothing.
    f.book->known = kSession;
    auto startHook =
        hook({"guard", "--event", "start", "--plugin", f.plugin(), "--local-sha", sha}, env, "{}");
    EXPECT_EQ(startHook.wait(15), 0);
    EXPECT_EQ(startHook.out(), "");
    // Exactly one entry: the start hook reported its session, and none of the checks before it
    // did.
    EXPECT_EQ(f.book->canaries, std::vector<std::string>{kSession});

    // With the helper gone, the start hook still ends quietly.
    f.door->close();
    auto lonely = hook({"guard", "--event", "start", "--plugin", f.plugin(), "--local-sha", sha}, env, "{}");
    EXPECT_EQ(lonely.wait(15), 0);
    EXPECT_EQ(lonely.out(), "");
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// The whole hook with the guard's own rules: the helper decides what the rules let through, and
// what they refuse stays refused whatever the helper says.
TEST_P(HookProgram, DecidesWithTheGuardRulesAndTheHelper) {
    RunFixture f;
    GuardLocal local;
    local.session = kSession;
    local.helperFolder = f.dir / "helper";
    local.keyFile = f.door->keyPath(kSession);
    local.denied = {(f.dir / "closed")};
    ::mkdir((f.dir / "closed").c_str(), 0700);
    // guard.json is written by hand here because the fixture's write() has no way to set denied
    // folders.
    auto files = ClaudeCodeGuard::files(testing::helperProgram(), f.plugin(), local);
    { std::ofstream(f.plugin() + "/guard.json") << files.files[2].second; }
    ::chmod((f.plugin() + "/guard.json").c_str(), 0600);
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", f.dir.path()}};
    std::vector<std::string> args = {"guard", "--plugin", f.plugin(), "--local-sha", files.digest};

    // The book goes on allowing for the whole test, so the refusal further down can only come from
    // the guard's own rules.
    f.book->verdict = GuardVerdict::allow();
    auto allowed = hook(args, env, bashInput("ls"));
    ASSERT_EQ(allowed.wait(8), 0);
    EXPECT_EQ(allowed.out(), *ClaudeCodeGuard::answer(GuardVerdict::allow()));

    // The file does not exist; its path under the closed folder is enough to refuse it.
    std::string read = json{
        {"hook_event_name", "PreToolUse"},
        {"tool_name", "Read"},
        {"tool_input", {{"file_path", (f.dir / "closed") + "/secret.txt"}}},
        {"cwd", "/w"}}.dump();
    auto refused = hook(args, env, read);
    ASSERT_EQ(refused.wait(8), 0);
    auto output = json::parse(refused.out());
    // Only the decision is compared, since the wording of the reason belongs to the rules.
    EXPECT_EQ(output["hookSpecificOutput"]["permissionDecision"], "deny") << refused.out();
    EXPECT_EQ(f.book->decided.size(), 2u) << "the helper heard of both calls";
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// A helper that takes the connection and then never says a word.
TEST_P(HookProgram, AStuckHelperStillGivesADenyInTime) {
    RunFixture f;
    std::string sha = f.write(false);
    // The door has to give up its socket first, as the silent listener opens the same path in its
    // place.
    f.door->close();
    auto stuck = SocketListener::open(f.dir / "helper/shims.sock");
    ASSERT_TRUE(stuck);
    // Accepted connections are kept here. Letting one go could close it, and the hook would then
    // see an ended connection instead of a silent one.
    std::vector<std::shared_ptr<HelperChannel>> held;
    std::atomic<bool> done{false};
    std::thread taker([&] {
        while (!done) {
            // The wait has a limit, so the thread comes back regularly to look at the flag and can
            // finish.
            auto accepted = stuck.value()->accept(100);
            if (accepted && *accepted) held.push_back(*accepted);
        }
    });
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", f.dir.path()}};
    auto start = Clock::now();
    auto run = hook({"guard", "--plugin", f.plugin(), "--local-sha", sha}, env, bashInput("ls"));
    // No ASSERT is used while the thread runs: leaving the test early would destroy a thread that
    // has not been joined, and that ends the whole test program.
    EXPECT_EQ(run.wait(10), 0);
    // The child's 4.5 s leave one and a half seconds for starting and ending the programs.
    EXPECT_LT(since(start), 6.0);
    EXPECT_EQ(run.out(), *ClaudeCodeGuard::answer(GuardVerdict::deny(GuardRefusals::kUnreachable)))
        << "the helper's 3.5 s run out inside the child's 4.5 s";
    // The start hook gives up on it as quickly and ends quietly.
    start = Clock::now();
    auto startHook =
        hook({"guard", "--event", "start", "--plugin", f.plugin(), "--local-sha", sha}, env, "{}");
    EXPECT_EQ(startHook.wait(10), 0);
    EXPECT_EQ(startHook.out(), "");
    EXPECT_LT(since(start), 5.0);
    // Has to be set before the join, or the thread would go on accepting and the join would not
    // return.
    done = true;
    taker.join();
}

}  // namespace
}  // namespace velmor
