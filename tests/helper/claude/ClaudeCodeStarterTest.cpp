/*
 * Checks what ClaudeCodeStarter puts on disk, on the command line and into the environment for a
 * run, and which specs it refuses. The fixture builds a temporary folder tree and gives the
 * starter replacement parts whose output echoes their arguments, so a test can read a generated
 * file back and see which program, folder and options were passed. prepare() writes a run's files
 * and returns its launch, while start() also spawns the agent. A refused, failed or finished run
 * must leave neither a run folder nor a canary behind. The tests at the end cover private files,
 * guard session ids and the terminal's arguments.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "velmor_helper/claude/ClaudeCodeCommand.h"
#include "velmor_helper/claude/ClaudeCodeStarter.h"
#include "velmor_helper/claude/ClaudeCodeTerminal.h"

using namespace velmor;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A file that cannot be opened reads as an empty string, so a wrong path shows up as a failed
// comparison, or as a parse error where the text goes to json::parse.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string toLower(std::string text) {
    // tolower is undefined for negative values other than EOF, which a plain char can hold, hence
    // the cast to unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// SetUp leaves the guard, hook and sweep programs unset. A test that needs them calls
// actingReady() or sets the one it wants, so the behaviour without them can be tested as well.
class StarterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velmor-starter-XXXXXX";
        m_root = ::mkdtemp(pattern);
        // The sessions folder is left out on purpose of this list: the starter makes it when a run
        // needs it, and an early refusal leaves it absent.
        for (const char* d : {"helper", "helper/chat", "canaries", "work", "handin"})
            fs::create_directories(m_root + "/" + d);
        m_starter.sessionsFolder = m_root + "/helper/sessions";
        // Neither of these config files is created here, so by default a run meets the case of a
        // missing base file.
        m_starter.doorConfigFile = m_root + "/helper/chat/talk-mcp.json";
        m_starter.actingMCPConfigFile = m_root + "/helper/chat/worn-mcp.json";
        m_starter.helperFolders = {m_root + "/helper"};
        m_starter.canaryFolder = m_root + "/canaries";
        // VELMOR_X is there to be dropped: the talking test checks that it does not reach the
        // agent's environment.
        m_starter.baseEnvironment = {{"PATH", "/usr/bin:/bin"}, {"VELMOR_X", "1"}};
        // Keeps the last `local` object it was given, so m_guardLocal speaks for the most recent
        // run only. The hooks file holds the program's name, which lets a test see which program
        // the hooks would run.
        m_starter.parts.guardFiles = [this](const std::string& program, const std::string& plugin,
                                            const json& local) {
            m_guardLocal = local;
            return std::vector<ClaudeCodeStarter::GuardFile>{{".claude-plugin/plugin.json", "{}"},
                                                             {"hooks/hooks.json", program + " guard"},
                                                             {"guard.json", local.dump()}};
            (void)plugin;
        };
        // In a run with both an ask tool and a door, this output becomes the `base` of the door
        // part below, so the final mcp.json holds it as a string inside JSON and has to be parsed
        // twice.
        m_starter.parts.askMcpFile = [](const std::optional<std::string>& base, const std::string& program,
                                        const std::string& plugin, const std::string& sha) {
            return json{{"ask", plugin}, {"program", program}, {"sha", sha}, {"base", base.value_or("none")}}
                .dump();
        };
        // m_hands stays empty until this part is called, so comparing it with true or false also
        // proves that the run had a door file made.
        m_starter.parts.doorMcpFile = [this](const std::optional<std::string>& base,
                                             const std::string& program, const std::string& door,
                                             const std::string&, bool hands) {
            m_hands = hands;
            return json{{"door", door}, {"program", program}, {"base", base.value_or("none")}}.dump();
        };
    }
    void TearDown() override { fs::remove_all(m_root); }

    // The smallest spec the starter accepts: no door, no hand-in folder and no web search. Tests
    // change single fields from here, so a refusal can be put down to that change.
    SessionSpec talking() {
        SessionSpec spec;
        spec.kind = SessionSpec::Kind::talking;
        spec.program = {"/bin/sh", "unknown"};
        spec.folder = m_root + "/work";
        spec.persona = {"persona"};
        spec.brake.timeLimit = std::chrono::seconds(30);
        return spec;
    }
    // The default session is 32 lower-case hex digits, the form isGuardSession() accepts. Tests
    // give the door a session of 'd' to tell its key file from the guard's.
    ShimHookup hookup(std::string session = std::string(32, 'a')) {
        return ShimHookup{m_root + "/helper/shims.sock", SessionSecret::generate(), std::move(session)};
    }
    // An acting run also needs the programs that actingReady() sets; with this spec alone
    // prepare() refuses.
    SessionSpec acting() {
        SessionSpec spec = talking();
        spec.kind = SessionSpec::Kind::acting;
        spec.guardHookup = hookup();
        spec.askHookup = hookup();
        spec.edges.writeRoots = {m_root + "/work"};
        spec.edges.denyRead = {m_root + "/secret"};
        return spec;
    }
    // Called again before each refusal case, since some cases take one of these programs away.
    void actingReady() {
        m_starter.guardProgram = "/usr/lib/velmor/velmor-helper";
        m_starter.guardHookProgram = "/usr/lib/velmor/velmor-guard-hook";
        m_starter.sweepProgram = "/usr/lib/velmor/velmor-sweep";
    }

    // Nothing of a run is left: no run folder, no canary.
    void expectNothingLeft() {
        // After an early refusal the sessions folder may not exist, and is_empty would throw on
        // it. The canary folder comes from SetUp, so it needs no such check.
        if (fs::exists(m_starter.sessionsFolder)) {
            EXPECT_TRUE(fs::is_empty(m_starter.sessionsFolder));
        }
        EXPECT_TRUE(fs::is_empty(m_root + "/canaries"));
    }

    // For tests where preparing has to work. On an error it records the description and returns an
    // empty Prepared, so the test goes on to its own checks instead of throwing from std::get.
    ClaudeCodeStarter::Prepared prepared(const SessionSpec& spec,
                                         const std::optional<SessionID>& resume = {}) {
        auto result = m_starter.prepare(spec, resume);
        if (auto* error = std::get_if<AgentSeamError>(&result)) {
            ADD_FAILURE() << error->description();
            return {};
        }
        return std::get<ClaudeCodeStarter::Prepared>(result);
    }

    std::string m_root;
    ClaudeCodeStarter m_starter;
    json m_guardLocal;
    std::optional<bool> m_hands;
};

}  // namespace

TEST_F(StarterTest, RefusesUnsafeSpecsBeforeWritingAnything) {
    // The file lies in the parent of the work folder, so the trusted-project case is refused only
    // if the folders above are searched too. Of its three names just one is Velmor's, and the
    // error has to name that one.
    std::ofstream(m_root + "/.mcp.json") << R"({"mcpServers":{"b":{},"VelmorTools":{},"a":{}}})";
    // The folder really exists, so its case fails for the parentheses in the name and not for a
    // missing folder.
    fs::create_directories(m_root + "/hand(in)");
    struct Case {
        const char* name;
        // Changes the spec or the resume id in place. Some changes also reach into m_starter,
        // which outlives the case.
        std::function<void(SessionSpec&, std::optional<SessionID>&)> change;
        AgentSeamError error;
    };
    const std::vector<Case> cases = {
        {"door without program",
         [&](SessionSpec& s, auto&) {
             s.door = hookup();
             m_starter.guardProgram.reset();
         },
         AgentSeamError::hookupMissing()},
        {"acting without ask",
         [&](SessionSpec& s, auto&) {
             s = acting();
             s.askHookup.reset();
         },
         AgentSeamError::hookupMissing()},
        {"guard session not hex",
         [&](SessionSpec& s, auto&) {
             s = acting();
             s.guardHookup = hookup("ABC");
         },
         AgentSeamError::hookupMissing()},
        {"resume without hyphens",
         [&](SessionSpec&, auto& r) { r = SessionID{"0f1e2d3c4b5a69788a9bacbdcedfe0f1"}; },
         AgentSeamError::startFailed("not a session id Velmor can resume")},
        {"hand-in and web search",
         [&](SessionSpec& s, auto&) {
             s.webSearch = true;
             s.handInFolder = m_root + "/handin";
         },
         AgentSeamError::startFailed("a talk that reads a handed-in file cannot also search the web")},
        {"hand-in with a parenthesis", [&](SessionSpec& s, auto&) { s.handInFolder = m_root + "/hand(in)"; },
         AgentSeamError::startFailed("a folder name Velmor cannot guard: " + m_root + "/hand(in)")},
        {"relative folder", [&](SessionSpec& s, auto&) { s.folder = "relative/work"; },
         AgentSeamError::startFailed("a folder name Velmor cannot guard: relative/work")},
        {"line feed in a closed place", [&](SessionSpec& s, auto&) { s.edges.denyRead = {m_root + "/a\nb"}; },
         AgentSeamError::startFailed("a folder name Velmor cannot guard: " + m_root + "/a\nb")},
        {"acting without sweep",
         [&](SessionSpec& s, auto&) {
             s = acting();
             m_starter.sweepProgram.reset();
         },
         AgentSeamError::startFailed("an acting run needs the sweep that stops what it leaves running")},
        {"trusted project using the product name",
         [&](SessionSpec& s, auto&) {
             s = acting();
             s.folderSettingsTrusted = true;
         },
         AgentSeamError::startFailed("this folder's tool servers use Velmor's own name: VelmorTools")},
    };
    for (const auto& c : cases) {
        // Puts back a program that the case before may have reset; without this, one case would
        // decide the next one's error.
        actingReady();
        SessionSpec spec = talking();
        std::optional<SessionID> resume;
        c.change(spec, resume);
        auto result = m_starter.prepare(spec, resume);
        ASSERT_TRUE(std::holds_alternative<AgentSeamError>(result)) << c.name;
        // Comparing the whole error, not just its kind, matters because many cases share
        // startFailed and differ in the text alone.
        EXPECT_EQ(std::get<AgentSeamError>(result), c.error) << c.name;
        expectNothingLeft();
    }
    // The same project untrusted is fine; held pushes wait for the push hold.
    actingReady();
    EXPECT_TRUE(std::holds_alternative<ClaudeCodeStarter::Prepared>(m_starter.prepare(acting(), {})));
    SessionSpec held = acting();
    held.heldPushes = m_root + "/work";
    // The accepted run above was only prepared, so no session cleans up after it. Its run folder
    // and canaries are removed by hand, or expectNothingLeft() below would find them and blame the
    // refused run.
    fs::remove_all(m_starter.sessionsFolder);
    for (const auto& e : fs::directory_iterator(m_root + "/canaries")) fs::remove(e.path());
    ASSERT_TRUE(std::holds_alternative<AgentSeamError>(m_starter.prepare(held, {})));
    expectNothingLeft();
}

TEST_F(StarterTest, TalkingRunWritesSettingsAndItsMcpFile) {
    auto spec = talking();
    auto run = prepared(spec, SessionID{"0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1"});
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(run.runFolder)) names.push_back(e.path().filename());
    // A directory iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"mcp.json", "settings.json"}));
    EXPECT_EQ(slurp(run.runFolder + "/mcp.json"), R"({"mcpServers":{}})");  // the base file is missing
    struct stat st {};
    ::stat((run.runFolder + "/settings.json").c_str(), &st);
    // The mask keeps the nine permission bits and drops the file type. The file is for its owner
    // alone, and so is the run folder below.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::stat(run.runFolder.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto& argv = run.launch.argv;
    EXPECT_TRUE(contains(argv, "--mcp-config=" + run.runFolder + "/mcp.json"));
    EXPECT_TRUE(contains(argv, "--resume=0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1"));
    EXPECT_EQ(argv.back(), "--tools=");
    EXPECT_EQ(run.launch.environment.count("VELMOR_X"), 0u);
    EXPECT_EQ(run.launch.tag.size(), 36u);
    // The tag doubles as the run folder's name, which ties a launch to its files.
    EXPECT_EQ(run.runFolder.substr(run.runFolder.rfind('/') + 1), run.launch.tag);
    EXPECT_FALSE(run.launch.sweep);

    // The base file is read again for each run: written between two of them, it changes the
    // second, and its text is copied unchanged.
    std::ofstream(m_starter.doorConfigFile) << R"({"mcpServers":{"x":{}}})";
    auto copied = prepared(spec);
    EXPECT_EQ(slurp(copied.runFolder + "/mcp.json"), R"({"mcpServers":{"x":{}}})");
}

// A new session gets its id from the starter, which tells it as hosted before the run starts; a
// resumed one keeps its own and is not told again.
TEST_F(StarterTest, ANewSessionsIdIsChosenAndToldAsHosted) {
    std::vector<std::string> told;
    // The callback holds a reference to `told`, which works because no run is prepared after this
    // test's body ends.
    m_starter.parts.hosted = [&](const std::string& session) { told.push_back(session); };
    auto fresh = prepared(talking());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(ClaudeCodeCommand::isSessionID(told[0]));
    // Comparing the id with its own lower-case form shows that it has no capital letters, apart
    // from the check of its shape above.
    EXPECT_EQ(told[0], toLower(told[0]));
    EXPECT_TRUE(contains(fresh.launch.argv, "--session-id=" + told[0]));

    auto resumed = prepared(talking(), SessionID{"0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1"});
    EXPECT_EQ(told.size(), 1u);
    // rfind with position 0 can match only at the start of the word, so npos means that the word
    // does not begin with the option.
    for (const auto& word : resumed.launch.argv) EXPECT_EQ(word.rfind("--session-id", 0), std::string::npos);
}

TEST_F(StarterTest, TalkingRunWithHandInAndDoorGetsALocalGuardAndTheHandsOption) {
    // Only the helper's program is set. A talking run needs no sweep, and without a hook program
    // the hooks fall back to the helper, as the last check shows.
    m_starter.guardProgram = "/usr/lib/velmor/velmor-helper";
    auto spec = talking();
    spec.handInFolder = m_root + "/handin";
    spec.door = hookup(std::string(32, 'd'));
    spec.handsTool = true;
    auto run = prepared(spec);
    EXPECT_EQ(m_guardLocal["localOnly"], true);
    // The guard gets the resolved path, so a symlink anywhere above the folder does not make it
    // differ from the place really read.
    EXPECT_EQ(m_guardLocal["handIn"], fs::canonical(m_root + "/handin").string());
    EXPECT_EQ(m_hands, true);
    auto& argv = run.launch.argv;
    auto plugin = std::find(argv.begin(), argv.end(), "--plugin-dir");
    // Has to be an ASSERT: the next line reads the word after the option, which does not exist if
    // the option was not found.
    ASSERT_NE(plugin, argv.end());
    EXPECT_EQ(*(plugin + 1), run.runFolder + "/guard");
    std::string doorGuard = slurp(run.runFolder + "/door/guard.json");
    // The text looked for has its slashes escaped as \/, which dump() in the replacement guard
    // part does not do, so this file is not that part's output. The 32 'd' show that it names the
    // door's key.
    EXPECT_NE(doorGuard.find("\\/keys\\/" + std::string(32, 'd')), std::string::npos) << doorGuard;
    // Parsing undoes the escapes. In one and the same run the guard is local only while the door's
    // guard is not.
    EXPECT_EQ(json::parse(doorGuard)["localOnly"], false);
    EXPECT_EQ(json::parse(slurp(run.runFolder + "/mcp.json"))["door"], run.runFolder + "/door");
    EXPECT_EQ(slurp(run.runFolder + "/guard/hooks/hooks.json"), "/usr/lib/velmor/velmor-helper guard")
        << "without a hook program of its own the plugin's hooks run the helper";
}

TEST_F(StarterTest, ActingRunClosesItsCanariesAndRunsUnderTheAskTool) {
    actingReady();
    // The run gets its folder through this link, so the launch folder checked below proves that
    // the starter resolves it first.
    fs::create_symlink(m_root + "/work", m_root + "/worklink");
    auto spec = acting();
    spec.folder = m_root + "/worklink";
    spec.handsTool = true;
    spec.door = hookup(std::string(32, 'd'));
    auto run = prepared(spec);
    EXPECT_EQ(run.launch.folder, fs::canonical(m_root + "/work").string());
    // Has to be an ASSERT, since the optional is dereferenced right after it.
    ASSERT_TRUE(run.launch.sweep);
    const auto& sweep = *run.launch.sweep;
    EXPECT_TRUE(sweep.intact());
    EXPECT_TRUE(sweep.allowed.ends_with(".open"));
    EXPECT_TRUE(sweep.canary.ends_with(".deny"));
    struct stat st {};
    ::stat(sweep.canary.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto settings = json::parse(slurp(run.runFolder + "/settings.json"));
    auto fsRules = settings["sandbox"]["filesystem"];
    // The two files differ in one way: both are closed to writing, but only the canary is closed
    // to reading. A process held by these rules can therefore read the .open file and not the
    // .deny file. The fixed indexes also require these entries to come before the other closed
    // places.
    EXPECT_EQ(fsRules["denyRead"][0], sweep.canary);
    EXPECT_EQ(fsRules["denyWrite"][0], sweep.canary);
    EXPECT_EQ(fsRules["denyWrite"][1], sweep.allowed);
    EXPECT_FALSE(contains(fsRules["denyRead"].get<std::vector<std::string>>(), sweep.allowed));
    EXPECT_TRUE(contains(fsRules["denyRead"].get<std::vector<std::string>>(), m_root + "/helper"));

    auto& argv = run.launch.argv;
    auto prompt = std::find(argv.begin(), argv.end(), "--permission-prompt-tool");
    // Stops the test if the option is absent, because the check below steps to the word behind it.
    ASSERT_NE(prompt, argv.end());
    EXPECT_EQ(*(prompt + 1), "mcp__velmor-ask__approve");
    EXPECT_TRUE(contains(argv, "--plugin-dir"));
    // The spec asks for the hands tool, so the false comes from the starter. An empty m_hands
    // would not equal false, which shows that the door part was called.
    EXPECT_EQ(m_hands, false);  // an acting run never gets the hands option
    EXPECT_EQ(m_guardLocal["localOnly"], false);
    // The name is the guard hookup's session, 32 times 'a', and not the door's 32 times 'd', so
    // the two keys are not mixed up.
    EXPECT_EQ(m_guardLocal["keyFile"],
              fs::canonical(m_root + "/helper").string() + "/keys/" + std::string(32, 'a'));
    EXPECT_FALSE(m_guardLocal.contains("handIn"));
    auto mcp = json::parse(slurp(run.runFolder + "/mcp.json"));
    EXPECT_EQ(mcp["door"], run.runFolder + "/door");
    // The ask file was built first and handed to the door part as its base, so it sits in mcp.json
    // as a string and needs a second parse.
    EXPECT_EQ(json::parse(mcp["base"].get<std::string>())["ask"], run.runFolder + "/guard");
    // The hooks run the guard's own program; the ask and door tool servers stay the helper's.
    EXPECT_EQ(slurp(run.runFolder + "/guard/hooks/hooks.json"), "/usr/lib/velmor/velmor-guard-hook guard");
    EXPECT_EQ(mcp["program"], "/usr/lib/velmor/velmor-helper");
    EXPECT_EQ(json::parse(mcp["base"].get<std::string>())["program"], "/usr/lib/velmor/velmor-helper");
}

// Every git folder below the top keeps what runs code later read-only in the sandbox alone: the
// guard still sees a tool's write there and asks, rather than a deny rule refusing it unasked.
TEST_F(StarterTest, GitFoldersBelowTheTopAreReadOnlyInTheSandbox) {
    actingReady();
    const std::string work = fs::canonical(m_root + "/work").string();
    // Lays out what a git folder is known by, HEAD and objects, along with a config. `hooks`
    // decides whether the folder has hooks, which changes how the starter lists it.
    auto gitFolder = [](const std::string& at, bool hooks) {
        fs::create_directories(at + "/objects");
        std::ofstream(at + "/HEAD") << "ref: refs/heads/main\n";
        std::ofstream(at + "/config") << "[core]\n";
        if (hooks) fs::create_directories(at + "/hooks");
    };
    gitFolder(work + "/.git", true);
    gitFolder(work + "/.git/modules/sub", true);
    gitFolder(work + "/.git/modules/sub/modules/inner", true);
    // A linked worktree's folder has HEAD and commondir but no objects of its own, so it has to be
    // recognised by other signs than a full git folder.
    fs::create_directories(work + "/.git/worktrees/w");
    std::ofstream(work + "/.git/worktrees/w/HEAD") << "x\n";
    std::ofstream(work + "/.git/worktrees/w/commondir") << "../..\n";
    std::ofstream(work + "/.git/worktrees/w/config.worktree") << "[core]\n";
    gitFolder(work + "/vendor/lib/.git", false);
    // This git folder does not have the name .git, so a walk by name would miss it. It is found
    // through the .git file in sub2, whose gitdir path counts from the folder that file is in.
    gitFolder(work + "/elsewhere", true);
    fs::create_directories(work + "/sub2");
    std::ofstream(work + "/sub2/.git") << "gitdir: ../elsewhere\n";
    fs::create_directories(work + "/plain/.git");  // not a git folder: nothing in it

    // A folder with hooks gives two entries, its config and its hooks, so git can still write the
    // rest. One without hooks is listed whole, which also covers a hooks folder made in it later.
    const std::vector<std::string> expected = {
        work + "/.git/modules/sub/config",
        work + "/.git/modules/sub/hooks",
        work + "/.git/modules/sub/modules/inner/config",
        work + "/.git/modules/sub/modules/inner/hooks",
        work + "/.git/worktrees/w",  // no hooks of its own: kept whole
        work + "/vendor/lib/.git",
        work + "/elsewhere/config",
        work + "/elsewhere/hooks",
    };
    auto parts = ClaudeCodeStarter::gitPartsBelow(m_root + "/work");
    std::sort(parts.begin(), parts.end());
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    // An exact match also rules out extra entries, such as the top .git or the empty plain/.git.
    EXPECT_EQ(parts, sorted);

    auto run = prepared(acting());
    auto settings = json::parse(slurp(run.runFolder + "/settings.json"));
    auto denyWrite = settings["sandbox"]["filesystem"]["denyWrite"].get<std::vector<std::string>>();
    for (const auto& part : expected) EXPECT_TRUE(contains(denyWrite, part)) << part;
    EXPECT_FALSE(contains(denyWrite, work + "/.git/config"));  // Claude Code keeps the top one
    // Searching the dumped rules for one word is enough: "modules" occurs in the nested paths, so
    // a deny rule for one of those would contain it.
    const std::string rules = settings["permissions"]["deny"].dump();
    EXPECT_EQ(rules.find("modules"), std::string::npos) << rules;
    // The guard's own list must not hold the nested config either, or the guard would refuse the
    // write instead of asking.
    EXPECT_FALSE(contains(m_guardLocal["deniedWrite"].get<std::vector<std::string>>(), expected[0]));
}

TEST_F(StarterTest, TheWalkForGitFoldersHasNoCapOnEntriesOnlyOnTime) {
    // A large folder of dependencies before a nested clone: the walk reaches the clone however many
    // entries come first.
    const std::string work = m_root + "/work";
    const std::string padded = work + "/node_modules";
    fs::create_directories(padded);
    // Uses open and close directly and closes each descriptor at once, so 200100 files never hold
    // more than one open.
    for (int i = 0; i < 200100; ++i) {
        int fd = ::open((padded + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    fs::create_directories(padded + "/clone/.git/objects");
    std::ofstream(padded + "/clone/.git/HEAD") << "ref: refs/heads/main\n";
    // Starts as true, so the check below passes only if the walk itself sets it to false.
    bool stopped = true;
    auto parts = ClaudeCodeStarter::gitPartsBelow(work, ClaudeCodeStarter::kGitWalkTime, &stopped);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(parts, std::vector<std::string>{padded + "/clone/.git"});

    // Out of time, it says so.
    parts = ClaudeCodeStarter::gitPartsBelow(work, std::chrono::milliseconds(0), &stopped);
    EXPECT_TRUE(stopped);
    fs::remove_all(padded);
}

TEST_F(StarterTest, AFailedStartRemovesTheRunAndAFinishedSessionCleansUp) {
    actingReady();
    asio::io_context io;
    auto spec = acting();
    // The path does not exist, so the failure comes at the spawn, after the run's files were
    // written. start() then has to remove them itself.
    spec.program = {"/nonexistent/claude", "unknown"};
    auto result = m_starter.start(io.get_executor(), spec, {});
    ASSERT_TRUE(std::holds_alternative<AgentSeamError>(result));
    EXPECT_EQ(std::get<AgentSeamError>(result),
              AgentSeamError::startFailed("the agent did not start: spawn: No such file or directory"));
    expectNothingLeft();

    // This program exits at once without a turn, so the session ends by itself and no stop() is
    // needed.
    spec.program = {"/bin/true", "unknown"};
    auto started = m_starter.start(io.get_executor(), spec, {});
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AgentSession>>(started));
    auto session = std::get<std::shared_ptr<AgentSession>>(started);
    // There is no work guard here: run() lives on the work the started session already queued.
    // That is why the thread starts only after start() has returned.
    std::thread runner([&] { io.run(); });
    while (session->events()->nextFor(std::chrono::seconds(20))) {
    }
    // Joining before the checks lets the io thread finish its cleanup, which may still be going on
    // when the stream runs dry.
    runner.join();
    EXPECT_TRUE(session->events()->finished());
    expectNothingLeft();
}

TEST(StarterFiles, PrivateFilesAreNewAndFoldersOwned) {
    char pattern[] = "/tmp/velmor-private-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    // An empty result means success, here and for makePrivate() below.
    EXPECT_FALSE(ClaudeCodeStarter::writePrivate("x", dir + "/f.json"));
    // The second write fails with EEXIST and leaves the first content in place: a private file is
    // always created, never overwritten.
    EXPECT_EQ(ClaudeCodeStarter::writePrivate("y", dir + "/f.json"),
              AgentSeamError::startFailed("cannot write f.json: errno " + std::to_string(EEXIST)));
    EXPECT_EQ(slurp(dir + "/f.json"), "x");
    fs::create_symlink(dir + "/f.json", dir + "/link");
    // A link counts as an existing file and is not followed, so nothing is written through it.
    EXPECT_TRUE(ClaudeCodeStarter::writePrivate("z", dir + "/link"));
    EXPECT_FALSE(ClaudeCodeStarter::makePrivate(dir + "/sub"));
    // The second call finds the folder from the first and accepts it, so the starter can call this
    // for each run. A link in its place is refused.
    EXPECT_FALSE(ClaudeCodeStarter::makePrivate(dir + "/sub"));
    EXPECT_EQ(ClaudeCodeStarter::makePrivate(dir + "/link"),
              AgentSeamError::startFailed("link is not the helper's own folder"));
    fs::remove_all(dir);

    // A guard session is exactly 32 lower-case hex digits; capitals and a length of 31 both fail.
    // It becomes part of a key file's path, so a looser rule would let other text into that path.
    EXPECT_TRUE(ClaudeCodeStarter::isGuardSession(std::string(32, 'f')));
    EXPECT_FALSE(ClaudeCodeStarter::isGuardSession(std::string(32, 'F')));
    EXPECT_FALSE(ClaudeCodeStarter::isGuardSession(std::string(31, 'a')));
}

TEST(ClaudeCodeTerminal, HandsOverOnlyCheckedFoldersAndIds) {
    const std::string id = "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1";
    // A resume without an id is dropped, leaving the folder alone to be passed on.
    EXPECT_EQ(ClaudeCodeTerminal::runnerArguments({{"claude", "--resume"}, "/p"}),
              (std::vector<std::string>{"terminal", "--folder", "/p"}));
    // The folder stays one argument with its space and without quotes, since the result is a list
    // of words and not a shell line.
    EXPECT_EQ(ClaudeCodeTerminal::runnerArguments({{"claude", "--resume", id}, "/p q"}),
              (std::vector<std::string>{"terminal", "--folder", "/p q", "--resume", id}));
    // An id of the wrong shape gives no arguments at all; it is not left out while the rest goes
    // through. A relative folder or one with a line feed is refused in the same way.
    EXPECT_FALSE(ClaudeCodeTerminal::runnerArguments({{"claude", "--resume", "x; rm -rf ~"}, "/p"}));
    EXPECT_FALSE(ClaudeCodeTerminal::runnerArguments({{}, "relative"}));
    EXPECT_FALSE(ClaudeCodeTerminal::runnerArguments({{}, "/p\nq"}));
}
