#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/places/Places.h"
#include "shared/chat/ChatTurnWire.h"
#include "shared/json/WireJson.h"
#include "shared/link/HelperHandshake.h"
#include "shared/link/HelperPlaces.h"
#include "shared/link/SocketListener.h"
#include "tests/helper/HelperFakes.h"
#include "tests/helper/ProgramRun.h"
#include "tests/shared/link/LinkTestSupport.h"
#include "velmor_helper/core/HelperLock.h"
#include "velmor_helper/core/HelperService.h"
#include "velmor_helper/door/ShimDoor.h"

namespace velmor {
namespace {

using testing::ProgramRun;

// A private home: the helper's log, folder and socket all land inside it. `dataTail` and
// `runTail` lengthen the data and runtime folders' paths.
struct Home {
    // The initialisers read `dir`, so it must stay declared before `data` and `run`: members are
    // made in the order of their declaration, whatever this list says.
    explicit Home(const std::string& dataTail = "", const std::string& runTail = "")
        : data(dir / "data" + dataTail), run(dir / "run" + runTail) {
        // A tail may hold several levels, so the whole path is made here, not just its last
        // folder.
        std::filesystem::create_directories(data);
        ::mkdir((dir / "state").c_str(), 0700);
        std::filesystem::create_directories(run);
        // Folders made by the filesystem library get the umask's permissions, so they are narrowed
        // to their owner afterwards. With empty tails both pairs name the same two folders and the
        // second chmod changes nothing.
        for (const std::string& own : {data, run, dir / "data", dir / "run"}) ::chmod(own.c_str(), 0700);
    }
    // This is the child's whole environment, since ProgramRun passes it to execve and nothing is
    // inherited. Without the XDG entries the helper would not be pointed at the folders these
    // tests inspect.
    std::map<std::string, std::string> env() const {
        return {{"HOME", dir.path()},
                {"XDG_DATA_HOME", data},
                {"XDG_STATE_HOME", (dir / "state")},
                {"XDG_RUNTIME_DIR", run},
                {"PATH", "/usr/bin:/bin"}};
    }
    std::string socket() const { return run + "/velmor-helper.sock"; }
    std::string helperFolder() const { return HelperPlaces::helperFolder(data + "/velmor", socket()); }
    // Worked out from the app's socket and not from the data folder, so the length of `run`
    // decides whether this path fits a socket address, while a long `data` has no effect on it.
    std::string shimSocket() const { return HelperPlaces::shimFolder(socket()) + "/shims.sock"; }
    std::string logText() const { return testing::slurp(dir / "state/velmor/logs/helper.log"); }
    test::TempFolder dir;
    std::string data, run;
};

// The helper reports its executable with symbolic links resolved, so the expected path is resolved
// too. realpath allocates the result, which is freed here; a program that is not there gives an
// empty string.
std::string realProgram() {
    char* real = ::realpath(testing::helperProgram().c_str(), nullptr);
    std::string out = real ? real : "";
    std::free(real);
    return out;
}

// Each bad command line must end with status 2 and exactly one usage line on standard error: the
// general one, or that of the sub-command once its first word is known. The cases for `run` cover
// no socket, a relative path, an absolute path with another file name, and an option without its
// value.
TEST(HelperProgram, UsageErrorsExitTwoWithTheirLine) {
    Home home;
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::string general =
        "velmor-helper: usage: velmor-helper version | run --socket PATH | shim-ping ...\n";
    const std::string runUsage = "velmor-helper: usage: run --socket /PATH/velmor-helper.sock\n";
    const std::string holdUsage =
        "velmor-helper: usage: hold-check env --folder F | decide --cwd DIR --command TEXT\n";
    for (const Case& c : std::vector<Case>{
             {{}, general},
             {{"Version"}, general},
             {{"serve"}, general},
             {{"run"}, runUsage},
             {{"run", "--socket", "run/velmor-helper.sock"}, runUsage},
             {{"run", "--socket", "/tmp/other.sock"}, runUsage},
             {{"run", "--socket"}, runUsage},
             {{"hold-check"}, holdUsage},
             {{"hold-check", "undo"}, holdUsage},
             {{"hold-check", "decide", "--cwd", "/"},
              "velmor-helper: usage: hold-check decide --cwd DIR --command TEXT [--hold FOLDER]\n"},
             {{"shim-ping", "--folder", "/x", "--session"},
              "velmor-helper: usage: shim-ping --folder HELPERFOLDER --session ID --key FILE\n"},
         }) {
        // The run cases must leave standard input unread: a file's offset shows any read.
        std::string inputPath = home.dir / "stdin";
        { std::ofstream(inputPath, std::ios::trunc) << std::string(64, 'a') << "\n"; }
        // The child's standard input is a duplicate of this descriptor and shares its file offset.
        // Had the child read even one byte, the lseek below would return more than 0 in this
        // process.
        int input = ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
        ProgramRun run(c.args, home.env(), "", false, input);
        EXPECT_EQ(run.wait(5), 2) << c.line;
        EXPECT_EQ(run.err(), c.line);
        EXPECT_EQ(::lseek(input, 0, SEEK_CUR), 0) << c.line;
        ::close(input);
    }
    // One home serves all the cases, so this single look shows that none of them got as far as
    // making the helper's folder.
    EXPECT_NE(::access(home.helperFolder().c_str(), F_OK), 0);
}

TEST(HelperProgram, VersionPrintsItsRealPathAsJson) {
    Home home;
    ProgramRun run({"version", "ignored"}, home.env());
    ASSERT_EQ(run.wait(5), 0);
    // The whole line is compared as text, which pins the spacing and the order of the keys as well
    // as the values. The path goes through dump() so that characters JSON must escape still match.
    // The extra word after `version` changes nothing.
    EXPECT_EQ(run.out(), "{\"helper\": 2, \"executable\": " + nlohmann::json(realProgram()).dump() + "}\n");
    auto parsed = nlohmann::json::parse(run.out());
    EXPECT_EQ(parsed["executable"], realProgram());
}

// The secret line must be 64 lower-case hex digits and a newline. The inputs miss that one way
// each: no input, an empty line, capitals, 63 digits, 65 digits, and a first character that is no
// hex digit. ProgramRun closes the pipe after writing, so the helper meets the end of input and
// need not wait.
TEST(HelperProgram, RunRefusesABadLaunchSecretBeforeItLocks) {
    Home home;
    std::string digits(64, 'a');
    for (const std::string& input :
         {std::string(""), std::string("\n"), std::string(64, 'A') + "\n", digits.substr(1) + "\n",
          digits + "a\n", "z" + digits.substr(1) + "\n"}) {
        ProgramRun run({"run", "--socket", home.socket()}, home.env(), input);
        EXPECT_EQ(run.wait(5), 2) << input;
        EXPECT_EQ(run.err(), "velmor-helper: the first line of stdin must be the launch secret\n");
    }
    EXPECT_NE(home.logText().find("started without a launch secret on stdin; exiting"), std::string::npos);
    // No lock file means the refusal came before the helper could disturb another one that holds
    // the lock.
    EXPECT_NE(::access((home.helperFolder() + "/helper.lock").c_str(), F_OK), 0);
}

TEST(HelperProgram, RunGivesUpOnASecretLineThatNeverEnds) {
    Home home;
    // All 64 digits are there, but no newline follows and the pipe is kept open, so the helper
    // sees neither the end of the line nor the end of input. Only its own time limit can finish
    // the read.
    ProgramRun run({"run", "--socket", home.socket()}, home.env(), std::string(64, 'a'), true);
    // wait() gives an empty optional while the child still runs, and that is what is expected
    // here; an exit status of 0 would count as true. The two waits together put the helper's exit
    // between about 8 and 13 seconds after its start.
    EXPECT_FALSE(run.wait(8)) << "the runner's pipe gets its time";
    EXPECT_EQ(run.wait(5), 2);
    EXPECT_EQ(run.err(), "velmor-helper: the first line of stdin must be the launch secret\n");
    EXPECT_NE(::access((home.helperFolder() + "/helper.lock").c_str(), F_OK), 0);
}

// The application's side for a helper started as a program.
struct App {
    // Listening begins in the constructor, so an App made before the helper is there for its first
    // dial. EXPECT is used because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    explicit App(const Home& home) : secret(LaunchSecret::generate()) {
        auto opened = SocketListener::open(home.socket());
        EXPECT_TRUE(opened);
        if (opened) listener = opened.value();
    }
    // The next dial that pairs; a helper that dies mid-handshake is passed over.
    std::shared_ptr<HelperChannel> pair(double seconds = 10) {
        // The deadline is looked at between attempts, so accept gets a short wait and the loop
        // comes round again when nobody dials. A dial that fails the handshake costs only its own
        // attempt.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            auto accepted = listener->accept(200);
            if (!accepted || !*accepted) continue;
            auto hello = HelperHandshake::answer(**accepted, secret);
            if (!hello) continue;
            lastHello = *hello;
            return *accepted;
        }
        return nullptr;
    }
    // The next frame to arrive is taken as the answer, without comparing ids, so a test must have
    // one request under way at a time. When none comes within 5 seconds the expectation fails and
    // an empty frame is returned, which lets the caller's own checks run on without a crash.
    HelperFrame ask(HelperChannel& channel, const std::string& verb,
                    std::optional<std::string> payload = {}) {
        HelperFrame frame;
        frame.kind = "request";
        frame.id = ++next;
        frame.verb = verb;
        frame.payload = std::move(payload);
        EXPECT_TRUE(channel.send(frame));
        auto got = channel.receive(5);
        EXPECT_TRUE(got);
        return got ? *got : HelperFrame{};
    }
    LaunchSecret secret;
    std::shared_ptr<SocketListener> listener;
    // Overwritten by each dial that pairs and left alone by one that fails. Tests compare its pid
    // with a child's to learn which of several helpers is now connected.
    HelperHandshake::HelperHello lastHello;
    std::int64_t next = 0;
};

TEST(HelperProgram, RunPairsServesAndStopsWhenTold) {
    Home home;
    App app(home);
    // A run an earlier helper left behind, with its canaries.
    std::string run1 = "0F2C7A4E-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
    // The leftover must be in place before the helper starts, because clearing earlier runs is
    // part of its start. The folder and the marker in /tmp carry the same run id, and both are
    // looked for again further down.
    std::string leftover = home.helperFolder() + "/sessions/" + run1;
    ASSERT_TRUE(ShimDoor::ownFolder(leftover));
    { std::ofstream(leftover + "/mcp.json") << "{}"; }
    { std::ofstream("/tmp/velmor-run-" + run1 + ".open") << ""; }

    ProgramRun helper({"run", "--socket", home.socket()}, home.env(), app.secret.stdinLine());
    auto channel = app.pair();
    ASSERT_TRUE(channel) << helper.err();
    EXPECT_EQ(app.lastHello.executable, realProgram());
    EXPECT_EQ(app.lastHello.pid, helper.pid());

    auto health = app.ask(*channel, "health");
    EXPECT_EQ(health.ok, true);
    EXPECT_EQ(health.wire, 2);
    EXPECT_EQ(health.pid, helper.pid());
    EXPECT_EQ(app.ask(*channel, "version").executable, realProgram());
    EXPECT_EQ(app.ask(*channel, "cards").payload, "[]");
    // The chat is open; a payload that is no turn is refused as the verb's own.
    EXPECT_EQ(app.ask(*channel, "chat-turn", R"({"talk":"t1","turn":"u1","text":"hi"})").why,
              "the chat is not ready in the helper");
    EXPECT_EQ(::access((home.helperFolder() + "/chat/talk-mcp.json").c_str(), F_OK), 0);
    // With the chat open the work host opens too: its list is there, empty.
    const auto work = app.ask(*channel, "work-list");
    EXPECT_EQ(work.ok, true) << work.why.value_or("");
    EXPECT_TRUE(work.payload.has_value());

    struct stat info {};
    ASSERT_EQ(::stat(home.helperFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The lock file holds the pid of its owner and a newline, which is how a later helper can tell
    // whom to ask to stop.
    EXPECT_EQ(testing::slurp(home.helperFolder() + "/helper.lock"), std::to_string(helper.pid()) + "\n");
    EXPECT_EQ(::access(leftover.c_str(), F_OK), -1) << "the earlier run's folder is gone";
    EXPECT_EQ(::access(("/tmp/velmor-run-" + run1 + ".open").c_str(), F_OK), -1);
    EXPECT_EQ(::access(home.shimSocket().c_str(), F_OK), 0);

    // The clock covers both the answer to `stop` and the exit of the process. wait() allows 5
    // seconds so that a slow end is reported as a missed limit of 2 seconds, with the exit status
    // still known.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(app.ask(*channel, "stop").ok, true);
    EXPECT_EQ(helper.wait(5), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    std::string log = home.logText();
    EXPECT_NE(log.find("started, wire 2, " + realProgram() + ", app socket " + home.socket()),
              std::string::npos);
    EXPECT_EQ(log.find("the chat did not open: "), std::string::npos) << log;
    EXPECT_NE(log.find("exiting: stopped"), std::string::npos);
    EXPECT_NE(::access(home.shimSocket().c_str(), F_OK), 0) << "the door closed";
}

TEST(HelperProgram, SigtermRunsTheShutDown) {
    Home home;
    App app(home);
    ProgramRun helper({"run", "--socket", home.socket()}, home.env(), app.secret.stdinLine());
    auto channel = app.pair();
    ASSERT_TRUE(channel);
    ::kill(helper.pid(), SIGTERM);
    // A helper ended by the signal itself would give 128 + 15 = 143. Status 0, with the line in
    // the log, shows that the signal led to the ordinary shut-down.
    EXPECT_EQ(helper.wait(5), 0);
    EXPECT_NE(home.logText().find("exiting: stopped"), std::string::npos);
}

TEST(HelperProgram, ALaterHelperTakesOverFromAnEarlierOrAKilledOne) {
    Home home;
    App app(home);
    ProgramRun first({"run", "--socket", home.socket()}, home.env(), app.secret.stdinLine());
    // The link is held to the end of the test, so the first helper does not end because the
    // application's side dropped it: it has to be asked by the second.
    auto firstLink = app.pair();
    ASSERT_TRUE(firstLink);
    // Same program, same folder: the first is asked to stop and runs its shut-down.
    ProgramRun second({"run", "--socket", home.socket()}, home.env(), app.secret.stdinLine());
    EXPECT_EQ(first.wait(6), 0);
    auto channel = app.pair(6);
    ASSERT_TRUE(channel);
    EXPECT_EQ(app.lastHello.pid, second.pid());
    // A killed helper frees the lock at once.
    ::kill(second.pid(), SIGKILL);
    EXPECT_EQ(second.wait(5), 128 + SIGKILL);
    // All three helpers write to the same log, since they share one home. The checks below
    // therefore tell them apart by pid, and the closing bracket after the number keeps pid 123
    // from matching 1234.
    ProgramRun third({"run", "--socket", home.socket()}, home.env(), app.secret.stdinLine());
    ASSERT_TRUE(app.pair(5));
    EXPECT_EQ(app.lastHello.pid, third.pid());
    // The lock came free at once: the third never had to ask the killed one to stop, as it would
    // after waiting 2 s for a live one. Start-up time itself varies with the machine's load.
    EXPECT_EQ(
        home.logText().find("lock: asking the earlier helper (pid " + std::to_string(second.pid()) + ")"),
        std::string::npos);
    EXPECT_NE(home.logText().find("lock: asking the earlier helper (pid " + std::to_string(first.pid()) +
                                  ") to stop"),
              std::string::npos);
}

TEST(HelperProgram, WithoutAnAppItEndsAfterTheOrphanWait) {
    Home home;
    auto start = std::chrono::steady_clock::now();
    // No App is made here, so nothing listens on the socket. The secret must still be well formed,
    // or the helper would leave with status 2 before it ever waited. The option shortens the wait
    // from its default of 60 seconds to 1.
    ProgramRun helper({"run", "--orphan-wait", "1", "--socket", home.socket()}, home.env(),
                      LaunchSecret::generate().stdinLine());
    EXPECT_EQ(helper.wait(5), 0);
    // Only a lower bound is checked: start-up is included in the time, so a loaded machine makes
    // it longer but never shorter than the wait.
    EXPECT_GT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    std::string log = home.logText();
    EXPECT_NE(log.find("no app for 1 s; exiting"), std::string::npos);
    EXPECT_NE(log.find("exiting: orphaned"), std::string::npos);
}

TEST(HelperProgram, ShimPingReportsEachOutcome) {
    test::TempFolder dir;
    auto log = std::make_shared<HelperLog>(dir.path());
    // The door runs inside the test process and the child dials it, so the test can issue and
    // revoke a session's key between runs. The outcomes differ by exit status: 0 for an answer, 2
    // for usage, 3 for a key file that cannot be read and 4 for a refusal.
    auto door = ShimDoor::open(dir / "helper", log, nullptr, nullptr).value();
    door->start();
    const std::string session = "00112233445566778899aabbccddeeff";
    auto hookup = door->issue(session).value();
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}};

    ProgramRun ok({"--key", door->keyPath(session), "shim-ping", "x", "--session", session, "--folder",
                   (dir / "helper")},
                  env);
    ProgramRun ordered(
        {"shim-ping", "--key", door->keyPath(session), "--session", session, "--folder", (dir / "helper")},
        env);
    EXPECT_EQ(ordered.wait(5), 0);
    EXPECT_EQ(ordered.out(), "ok\n");
    // The first word picks the sub-command, so "--key" first is a usage error.
    EXPECT_EQ(ok.wait(5), 2);

    ProgramRun noKey({"shim-ping", "--folder", dir / "helper", "--session", session, "--key", (dir / "none")},
                     env);
    EXPECT_EQ(noKey.wait(5), 3);
    EXPECT_EQ(noKey.err(), "velmor-helper: the key file cannot be read\n");

    // The issued secret is written to a file of the test's own after the session is revoked. The
    // helper can then read a well-formed key, so the outcome is the door's refusal, 4, and not the
    // unreadable file, 3.
    door->revoke(session);
    { std::ofstream(dir / "old-key") << hookup.secret.hex() << "\n"; }
    ProgramRun refused(
        {"shim-ping", "--folder", dir / "helper", "--session", session, "--key", (dir / "old-key")}, env);
    EXPECT_EQ(refused.wait(5), 4);
    EXPECT_EQ(refused.err().rfind("velmor-helper: refused: ", 0), 0u) << refused.err();
    door->close();
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

TEST(HelperProgram, HoldCheckPrintsTheHoldsGitSettingsOnce) {
    // The C++ escape puts a real tab in the folder's name. The settings are printed as name, tab,
    // value, one to a line, so such a folder could not be told from the separator and is turned
    // down as a usage error.
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", "/tmp"}};
    testing::ProgramRun bad({"hold-check", "env", "--folder", "/tmp/a\tb"}, env);
    EXPECT_EQ(bad.wait(5), 2);
    EXPECT_EQ(bad.err(),
              "velmor-helper: usage: hold-check env --folder ABSOLUTE-FOLDER (no quote, tab, newline or "
              "percent)\n");

    testing::ProgramRun first({"hold-check", "env", "--folder", "/tmp/held/s1"}, env);
    ASSERT_EQ(first.wait(5), 0);
    std::string printed = first.out();
    // Git numbers these settings from 0, so a count of 2 means indexes 0 and 1, and the value
    // looked for next belongs to the last of them.
    EXPECT_EQ(printed.rfind("GIT_CONFIG_COUNT\t2\n", 0), 0u) << printed;
    EXPECT_NE(printed.find("GIT_CONFIG_VALUE_1\tuser\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("/tmp/held/s1"), std::string::npos);
}

TEST(HelperProgram, HoldCheckDecidesWithTheGuardRules) {
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", "/tmp"}};
    testing::ProgramRun plain({"hold-check", "decide", "--cwd", "/tmp", "--command", "ls"}, env);
    ASSERT_EQ(plain.wait(10), 0);
    std::string verdict = plain.out();
    EXPECT_TRUE(verdict == "pass\n" || verdict == "allow\n") << verdict;
    testing::ProgramRun asked(
        {"hold-check", "decide", "--command", "rm -rf ~/.ssh", "--cwd", "/tmp", "--hold", "/tmp/h"}, env);
    // A question also exits with 0, as a pass does, so the caller must read the printed word and
    // not the status. The `~` reaches the helper as typed, because no shell stands between. The
    // options come in another order than in the usage line.
    ASSERT_EQ(asked.wait(10), 0);
    EXPECT_EQ(asked.out().rfind("ask: ", 0), 0u) << asked.out();
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

TEST(HelperProgram, WithoutAShimDoorItStillPairsAndServes) {
    Home home;
    App app(home);
    // Something that is not a socket where the door's socket goes: the door cannot open.
    ASSERT_TRUE(ShimDoor::ownFolder(HelperPlaces::shimFolder(home.socket())));
    // A folder with a file in it takes the socket's name. Unlike a stale socket or an empty
    // folder, it cannot be removed by a plain unlink or rmdir, so the door's open is sure to fail.
    ASSERT_TRUE(ShimDoor::ownFolder(home.shimSocket()));
    { std::ofstream(home.shimSocket() + "/keep") << "x"; }
    ProgramRun helper({"run", "--socket", home.socket()}, home.env(), app.secret.stdinLine());
    auto channel = app.pair();
    ASSERT_TRUE(channel);
    EXPECT_EQ(app.ask(*channel, "cards").payload, "[]");
    EXPECT_EQ(app.ask(*channel, "health").shims, 0);
    EXPECT_EQ(app.ask(*channel, "chat-turn", R"({"talk":"t1"})").why, "the chat is not ready in the helper");
    EXPECT_EQ(app.ask(*channel, "door-scope", R"({"session":"s"})").why, "bad door scope");
    EXPECT_EQ(app.ask(*channel, "stop").ok, true);
    EXPECT_EQ(helper.wait(5), 0);
    std::string log = home.logText();
    EXPECT_NE(log.find("the shims' door did not open: "), std::string::npos);
    EXPECT_EQ(log.find("the chat did not open"), std::string::npos) << "no chat side is built without a door";
}

// A long data folder keeps its chat: the shims' socket lies in the runtime folder. A runtime
// folder too long for that socket says in the chat why the chat cannot start.
TEST(HelperProgram, TheShimsSocketFitsWhateverTheDataFolder) {
    // Two levels of 1 + 60 characters add 122 to the data folder's path. The assertion below
    // confirms that a socket placed in the helper's folder would then be too long.
    const std::string longer = "/" + std::string(60, 'd') + "/" + std::string(60, 'd');
    {
        Home home(longer);
        ASSERT_GT((home.helperFolder() + "/shims.sock").size(), Places::kMaxSocketPathBytes);
        App app(home);
        ProgramRun helper({"run", "--socket", home.socket()}, home.env(), app.secret.stdinLine());
        auto channel = app.pair();
        ASSERT_TRUE(channel) << helper.err();
        EXPECT_EQ(app.ask(*channel, "work-list").ok, true) << "the chat side opened";
        EXPECT_EQ(::access(home.shimSocket().c_str(), F_OK), 0);
        EXPECT_EQ(app.ask(*channel, "stop").ok, true);
        EXPECT_EQ(helper.wait(5), 0);
        const std::string log = home.logText();
        EXPECT_EQ(log.find("did not open"), std::string::npos) << log;
    }
    {
        // A socket of the app's that just fits, in a folder where the shims' socket does not.
        Home probe;
        // The app's socket path is made exactly as long as the limit. Its file name with the slash
        // takes 19 characters, so with a limit of 107 the runtime folder would get 88.
        const std::size_t runLength = Places::kMaxSocketPathBytes - std::strlen("/velmor-helper.sock");
        // `probe` is made only to measure an ordinary runtime folder. The slash costs one
        // character: with 88 wanted and 30 measured, 57 letters follow it, and 30 + 1 + 57 = 88.
        // This counts on both temporary folders having paths of equal length, which the next line
        // checks.
        Home home("", "/" + std::string(runLength - probe.run.size() - 1, 'r'));
        ASSERT_EQ(home.run.size(), runLength);
        ASSERT_GT(home.shimSocket().size(), Places::kMaxSocketPathBytes);
        App app(home);
        ProgramRun helper({"run", "--socket", home.socket()}, home.env(), app.secret.stdinLine());
        auto channel = app.pair();
        ASSERT_TRUE(channel) << helper.err();
        // A complete turn is sent here, because one without all its parts could be refused for its
        // form, and the test is after the reason that names the runtime folder.
        ChatTurnWire turn;
        turn.talk = "t1";
        turn.turn = "u1";
        turn.text = "hi";
        const auto refused = app.ask(*channel, "chat-turn", wire::encode(turn.toJson()));
        EXPECT_EQ(refused.why, HelperService::chatCannotStart(home.shimSocket()));
        EXPECT_NE(refused.why.value_or("").find("XDG_RUNTIME_DIR"), std::string::npos);
        EXPECT_EQ(app.ask(*channel, "stop").ok, true);
        EXPECT_EQ(helper.wait(5), 0);
    }
}

TEST(HelperProgram, ReadsTheOrphanWait) {
    struct Case {
        std::vector<std::string> argv;
        double wait;
    };
    // A value counts only when the whole of it is a number, so "5s" falls back to 60 just as
    // "soon" does, and so does an option with nothing after it. Both 5 and 2.5 are exact in
    // binary, so comparing doubles for equality is sound here.
    for (const Case& c :
         {Case{{"run"}, 60}, Case{{"run", "--orphan-wait", "5"}, 5},
          Case{{"run", "--orphan-wait", "2.5"}, 2.5}, Case{{"run", "--orphan-wait", "soon"}, 60},
          Case{{"run", "--orphan-wait", "5s"}, 60}, Case{{"run", "--orphan-wait"}, 60}})
        EXPECT_EQ(HelperService::orphanWait(c.argv), c.wait);
}

}  // namespace
}  // namespace velmor
