/*
 * Runs HookRelay against a fake process table, an environment map, a temporary folder and a real
 * Unix socket, and checks what it sends, what it prints and how long it waits. The fixture builds
 * the runtime and home folders; its run() hands one event to a fresh relay. exchange() pairs that
 * with a server that answers on its own thread, while sends() only looks for a connection left
 * waiting. Later tests call connect, answer and socketPaths directly to reach time-outs and path
 * rules. Tests change m_env and the process table between steps, so the order of steps within a
 * test matters.
 */
#include "hook/HookRelay.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shared/hook/HookEvent.h"
#include "tests/support/TempFolder.h"
#include "tests/tools/FakeProcessTable.h"
#include "tests/tools/HookTestServer.h"

namespace velmor {
namespace {

using nlohmann::json;
using test::FakeProcessTable;
using test::HookTestServer;
using test::TempFolder;

// The pid handed to each relay as its parent. It has to match the first entry the constructor
// adds, since the lookup of terminal and host starts there.
constexpr pid_t kParent = 500;

// Gtest builds a new fixture for each test, so sockets, folders and changes to m_env never carry
// over from one test to the next.
class HookRelayTest : public ::testing::Test {
protected:
    // Folders come before the environment that names them; the server is left to each test, so
    // that a test can also run with no application present.
    HookRelayTest() {
        // The relay's parent is a shell on /dev/pts/7 inside konsole.
        m_processes.add(kParent, 501, FakeProcessTable::pts(7), "sh");
        // The chain runs 500, 501, 502, 1: each entry names its parent as the second argument. The
        // tests expect the relay to climb past the shell and this process and report 502.
        m_processes.add(501, 502, FakeProcessTable::pts(7), "claude");
        // This entry has no terminal (0), so the expected /dev/pts/7 can only come from a process
        // further down the chain.
        m_processes.add(502, 1, 0, "konsole");
        m_runtime = m_dir / "run";
        // create_directory leaves the mode to the umask; the chmod after it makes the folder 0700
        // whatever the umask is.
        std::filesystem::create_directory(m_runtime);
        ::chmod(m_runtime.c_str(), 0700);
        // create_directory makes one level only, so m_runtime has to exist by now.
        std::filesystem::create_directory(m_runtime + "/velmor");
        // The relay is given this map as its environment, so a test can add or erase a variable
        // without touching the real one.
        m_env = {{"XDG_RUNTIME_DIR", m_runtime}, {"TERM_PROGRAM", "kitty"}};
        m_home = m_dir / "home";
        std::filesystem::create_directory(m_home);
    }

    // The release socket, which the relay tries first: socketPaths() returns it at the front of
    // its list.
    std::string socketPath() const { return m_runtime + "/velmor/velmor.sock"; }

    // Builds a new relay for each call and reads m_env as it is at that moment, so a change to the
    // map applies from the next call on. The real user id is passed because the test's sockets
    // belong to that user and the relay skips those of others.
    std::string run(const std::string& input, const std::vector<std::string>& args = {}) {
        return HookRelay(m_processes, ::getuid(), kParent).run(input, args, m_env, m_home);
    }

    // Runs the relay against a server that answers with `reply`; returns what the relay printed
    // and sets `sent` to the message the server received.
    std::string exchange(const std::string& input, std::vector<std::string> reply, json* sent = nullptr,
                         const std::vector<std::string>& args = {}) {
        // The server binds and listens in its constructor, so it has to exist before run();
        // otherwise the relay finds no socket and returns at once.
        HookTestServer server(socketPath());
        // EXPECT and not ASSERT here, because ASSERT can only return from a void function. The
        // test of `got` further down guards the dereference instead.
        EXPECT_TRUE(server.listening());
        // Must come before run(), which blocks this thread: the reply has to come from the
        // server's own thread.
        server.serveOnce(std::move(reply));
        std::string out = run(input, args);
        // Can be asked once per serveOnce, as it takes the value out of a future.
        auto got = server.received();
        EXPECT_TRUE(got);
        if (got && sent) {
            // The first newline is also the last byte, so there is exactly one. A message with a
            // newline inside it, or none at the end, fails here.
            EXPECT_EQ(got->find('\n'), got->size() - 1) << "one line, ending in a newline";
            *sent = json::parse(*got);
        }
        return out;
    }

    // True when the relay connected at all.
    bool sends(const std::string& input, const std::vector<std::string>& args = {}) {
        // Nothing accepts the connection; the kernel completes it into the listen queue, where it
        // stays visible after the relay has closed its end. An event that waits for an answer
        // would hold the test until the wait ends, so pass send-only events here or ones expected
        // to be dropped.
        HookTestServer server(socketPath());
        run(input, args);
        return server.hasPendingConnection();
    }

    // Holds the runtime folder, the home folder and the extra sockets. It is declared first, so it
    // is ready when the constructor derives the other paths from it.
    TempFolder m_dir;
    std::string m_runtime;
    std::string m_home;
    HookEnvironment m_env;
    FakeProcessTable m_processes;
};

// The input is spread over several lines on purpose; exchange() checks that what arrives is a
// single line.
TEST_F(HookRelayTest, AnEventGoesOutAsOneCompactLineWithTheRelaysKeys) {
    json sent;
    const std::string out = exchange(
        "{\n \"hook_event_name\" : \"PostToolUse\",\n \"tool_input\": {\"command\": \"ls\"},"
        " \"cwd\": \"/work\", \"session_id\": \"abc\"\n}\n",
        {}, &sent);
    // The server closes without a reply and the relay prints nothing, so the hook's caller sees
    // empty output.
    EXPECT_EQ(out, "");
    EXPECT_EQ(sent["hook_event_name"], "PostToolUse");
    EXPECT_EQ(sent["tool_input"], json({{"command", "ls"}}));
    EXPECT_EQ(sent["session_id"], "abc");
    EXPECT_EQ(sent["cwd"], "/work");
    EXPECT_EQ(sent["term_program"], "kitty");
    // The environment names no bundle, so this and the pid below come from the process table: 500
    // leads to 501 and on to 502, "konsole".
    EXPECT_EQ(sent["bundle_id"], "konsole");
    EXPECT_EQ(sent["velmor_host_pid"], 502);
    EXPECT_EQ(sent["velmor_tty"], "/dev/pts/7");
    // Keys with nothing to report are left out, not sent empty.
    EXPECT_FALSE(sent.contains("velmor_title"));
    EXPECT_FALSE(sent.contains("velmor_job"));
    EXPECT_FALSE(sent.contains("velmor_kind"));
}

// Feeds the relay's line to the parser the application uses, so a key renamed or retyped on one
// side alone fails here.
TEST_F(HookRelayTest, TheApplicationsParseReadsEveryMemberTheRelayAdds) {
    HookTestServer server(socketPath());
    ASSERT_TRUE(server.listening());
    // An empty reply list: the server reads the line and closes.
    server.serveOnce({});
    run(R"({"hook_event_name":"Stop","session_id":"abc","cwd":"/work","last_assistant_message":"Done."})");
    const auto line = server.received();
    ASSERT_TRUE(line);
    Result<HookEvent> e = HookEvent::parseLine(*line);
    ASSERT_TRUE(e) << e.status().message();
    // An empty list means the parser raised no complaint about a member, which the value checks
    // below would not show for one they leave out.
    EXPECT_TRUE(e->faults.empty());
    EXPECT_EQ(e->name, HookEvent::Name::Stop);
    EXPECT_EQ(e->sessionId, "abc");
    EXPECT_EQ(e->cwd, "/work");
    EXPECT_EQ(e->lastAssistantMessage, "Done.");
    EXPECT_EQ(e->termProgram, "kitty");
    EXPECT_EQ(e->bundleId, "konsole");
    EXPECT_EQ(e->hostPid, 502);
    EXPECT_EQ(e->tty, "/dev/pts/7");
}

// Presence decides, not type: the number 7 and the null both stay as the event gave them. With
// bundle_id taken from the event, the host pid that would go with the relay's own value is left
// out.
TEST_F(HookRelayTest, TheEventsOwnValuesWinExceptAnEmptyCwd) {
    json sent;
    exchange(R"({"hook_event_name":"Notification","term_program":7,"bundle_id":null,"cwd":""})", {}, &sent);
    EXPECT_EQ(sent["term_program"], 7);
    EXPECT_EQ(sent["bundle_id"], nullptr);
    EXPECT_FALSE(sent.contains("velmor_host_pid"));
    // An empty cwd counts as missing and is replaced by the folder the relay runs in, here the
    // test's own.
    EXPECT_EQ(sent["cwd"], std::filesystem::current_path().string());

    m_env.erase("TERM_PROGRAM");
    // Replaces the konsole entry, so that no process in the chain is a terminal the relay knows.
    // Both program keys then go out as empty strings, while the host pid is left out.
    m_processes.add(502, 1, 0, "init-ish");
    // A cwd that is not a string is replaced just as an empty one is. `sent` can be used again
    // because exchange() assigns the whole object.
    exchange(R"({"hook_event_name":"Notification","cwd":5})", {}, &sent);
    EXPECT_EQ(sent["term_program"], "");
    EXPECT_EQ(sent["bundle_id"], "");
    EXPECT_EQ(sent["cwd"], std::filesystem::current_path().string());
    EXPECT_FALSE(sent.contains("velmor_host_pid"));
}

TEST_F(HookRelayTest, NothingIsSentForInputThatIsNotAnObjectOrTooLarge) {
    EXPECT_FALSE(sends(""));
    EXPECT_FALSE(sends("[1,2]"));
    EXPECT_FALSE(sends("{\"a\":"));
    const std::string event = R"({"hook_event_name":"Notification"})";
    // Spaces after the closing brace are still valid JSON, so the size can be set exactly. The
    // event has 34 bytes, so kInputLimitBytes - 34 spaces bring it to the limit; one more space on
    // the line after next takes it over.
    const std::string exact = event + std::string(HookRelay::kInputLimitBytes - event.size(), ' ');
    EXPECT_TRUE(sends(exact));
    EXPECT_FALSE(sends(exact + " "));
    // An event that fits but whose message reaches 1 MiB is not sent at all.
    const std::string big =
        R"({"hook_event_name":"Notification","pad":")" + std::string(1048500, 'x') + "\"}";
    // Shows that the input limit is not what stops this event. It is 1048543 bytes, 33 short of 1
    // MiB (1048576), and the term_program and bundle_id keys the relay adds take more than those
    // 33.
    ASSERT_LE(big.size(), HookRelay::kInputLimitBytes);
    EXPECT_FALSE(sends(big));
}

// Passes the home folder as a function and counts its calls, so that a lookup made without need
// shows up as a wrong count.
TEST_F(HookRelayTest, TheHomeFolderIsLookedUpOnlyForAPathBelowIt) {
    const std::string event = R"({"hook_event_name":"Notification"})";
    int lookups = 0;
    std::string home = m_home;
    // Captures by reference: each case sets `home` and resets `lookups`, and the same function
    // object sees the new values.
    const HookRelay::HomeLookup lookup = [&] {
        ++lookups;
        return home;
    };
    // Like sends(), but with the counting lookup in place of the fixed home folder.
    auto sendsWith = [&] {
        HookTestServer server(socketPath());
        HookRelay(m_processes, ::getuid(), kParent).run(event, {}, m_env, lookup);
        return server.hasPendingConnection();
    };
    // `lookups` is the exact number of calls expected, and `sent` whether a connection reached the
    // socket in m_runtime.
    struct Case {
        const char* what;
        std::optional<std::string> runtime;  // XDG_RUNTIME_DIR; the socket lives in m_runtime
        std::optional<std::string> jobDir;
        bool homeKnown;
        int lookups;
        bool sent;
    };
    const std::string jobs = m_home + "/.claude/jobs/a1b2c3d4";
    // With the socket in place and no job folder the home is never asked for, known or not. Naming
    // m_dir as the runtime folder misses the socket, which lies one level deeper under run, so the
    // relay goes on to paths that need the home: one lookup even when it comes back empty. A job
    // folder costs one lookup as well, since it has to be compared with the home.
    const Case cases[] = {
        {"socket in the runtime folder", m_runtime, std::nullopt, true, 0, true},
        {"no account entry, socket in the runtime folder", m_runtime, std::nullopt, false, 0, true},
        {"runtime folder without the socket", m_dir.path(), std::nullopt, true, 1, false},
        {"no account entry, no runtime socket", m_dir.path(), std::nullopt, false, 1, false},
        {"a job folder held against the home folder", m_runtime, jobs, true, 1, true},
    };
    for (const auto& c : cases) {
        // m_env lives on from case to case, so the last row's job folder must not leak into the
        // next.
        m_env.erase("CLAUDE_JOB_DIR");
        if (c.jobDir) m_env["CLAUDE_JOB_DIR"] = *c.jobDir;
        // Dereferenced unchecked: every row has to give a runtime folder.
        m_env["XDG_RUNTIME_DIR"] = *c.runtime;
        // An empty string stands for a user without an account entry.
        home = c.homeKnown ? m_home : std::string();
        lookups = 0;
        EXPECT_EQ(sendsWith(), c.sent) << c.what;
        EXPECT_EQ(lookups, c.lookups) << c.what;
    }
    // A stale socket in the runtime folder sends the relay on to the later candidates, which
    // need the home folder.
    m_env.erase("CLAUDE_JOB_DIR");
    // The last case may have left another folder here, and the stale socket has to lie where the
    // relay looks first.
    m_env["XDG_RUNTIME_DIR"] = m_runtime;
    // Bound but never listened on, then closed: the file stays on disk, and a connect to it is
    // refused.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socketPath().c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(stale);
    std::filesystem::create_directory(m_runtime + "/velmor.debug");
    // The development build's socket is among the later candidates, so a connection here proves
    // the relay went on after the refusal.
    HookTestServer debug(m_runtime + "/velmor.debug/velmor.sock");
    home = m_home;
    lookups = 0;
    HookRelay(m_processes, ::getuid(), kParent).run(event, {}, m_env, lookup);
    EXPECT_TRUE(debug.hasPendingConnection());
    // One lookup serves all the later candidates together.
    EXPECT_EQ(lookups, 1);
    ::unlink(socketPath().c_str());
}

TEST_F(HookRelayTest, SessionsVelmorStartedStaySilent) {
    // The event itself says kitty, so the silence that follows can only come from the environment.
    const std::string event = R"({"hook_event_name":"PermissionRequest","term_program":"kitty"})";
    m_env["TERM_PROGRAM"] = "velmor-runner";
    EXPECT_FALSE(sends(event));
    // Put back, so that the run tag alone has to silence the next event.
    m_env["TERM_PROGRAM"] = "kitty";
    m_env["VELMOR_RUN_TAG"] = "run-1";
    EXPECT_FALSE(sends(event));
    m_env.erase("VELMOR_RUN_TAG");
    // Only the variable counts: an event that says so itself is still relayed.
    EXPECT_TRUE(sends(R"({"hook_event_name":"Notification","term_program":"velmor-runner"})"));
}

// A job is named when its folder lies directly in the jobs folder of the configuration in force:
// the one in CLAUDE_CONFIG_DIR if set, otherwise .claude in the home.
TEST_F(HookRelayTest, BackgroundJobsAreNamedOnlyInsideTheJobsFolder) {
    const std::string jobs = m_home + "/.claude/jobs";
    std::filesystem::create_directories(jobs + "/a1b2c3d4");
    std::filesystem::create_directories(jobs + "/.hidden");
    // The raw string keeps \n as a JSON escape, so the parsed name has blanks and a newline around
    // it, and the expected "Nightly tidy" shows they are trimmed. The unnamed stream closes at the
    // end of the statement, so the file is complete before a relay reads it.
    std::ofstream(jobs + "/a1b2c3d4/state.json") << R"({"name":" Nightly tidy \n"})";
    struct Case {
        std::optional<std::string> configDir;
        std::string jobDir;
        std::optional<std::string> job;
        std::optional<std::string> name;
    };
    // A jobs folder outside the home: refused by default, accepted once CLAUDE_CONFIG_DIR points
    // to its parent.
    const std::string other = m_dir / "elsewhere";
    std::filesystem::create_directories(other + "/jobs/feedbeef");
    // Trailing slashes on either path make no difference. A hidden name, a folder nested deeper
    // and an empty path name no job. A job without a state file is still named, but has no
    // velmor_name. In the last row the home's own jobs stop counting, because another
    // configuration folder is set.
    const Case cases[] = {
        {std::nullopt, jobs + "/a1b2c3d4", "a1b2c3d4", "Nightly tidy"},
        {std::nullopt, jobs + "/a1b2c3d4//", "a1b2c3d4", "Nightly tidy"},
        {std::nullopt, jobs + "/.hidden", std::nullopt, std::nullopt},
        {std::nullopt, jobs + "/deadbeef", "deadbeef", std::nullopt},  // no state file
        {std::nullopt, other + "/jobs/feedbeef", std::nullopt, std::nullopt},
        {std::nullopt, jobs + "/a1b2c3d4/sub", std::nullopt, std::nullopt},
        {std::nullopt, "", std::nullopt, std::nullopt},
        {other, other + "/jobs/feedbeef", "feedbeef", std::nullopt},
        {other + "/", other + "/jobs/feedbeef", "feedbeef", std::nullopt},
        {other, jobs + "/a1b2c3d4", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Erased first, so a row without a configuration folder really runs without the variable
        // and not with the one from the row before.
        m_env.erase("CLAUDE_CONFIG_DIR");
        if (c.configDir) m_env["CLAUDE_CONFIG_DIR"] = *c.configDir;
        m_env["CLAUDE_JOB_DIR"] = c.jobDir;
        json sent;
        exchange(R"({"hook_event_name":"Notification"})", {}, &sent);
        // contains() is asked first because operator[] on a non-const json would add the missing
        // key as null. A missing key and an expected nullopt then compare equal.
        EXPECT_EQ(sent.contains("velmor_job") ? std::optional<std::string>(sent["velmor_job"]) : std::nullopt,
                  c.job)
            << c.jobDir;
        EXPECT_EQ(
            sent.contains("velmor_name") ? std::optional<std::string>(sent["velmor_name"]) : std::nullopt,
            c.name)
            << c.jobDir;
    }
}

TEST_F(HookRelayTest, TitlesGoWithTheEventsThatShowThem) {
    const std::string transcript = m_dir / "t.jsonl";
    // One JSON object on a line of its own, in the form the relay reads titles from.
    std::ofstream(transcript) << R"({"type":"ai-title","aiTitle":"Fix the build"})"
                              << "\n";
    // Four events that carry the title and one, PostToolUse, that must not, although its
    // transcript has one too.
    for (const char* name : {"Stop", "StopFailure", "SessionStart", "UserPromptSubmit", "PostToolUse"}) {
        json sent;
        exchange(json({{"hook_event_name", name}, {"transcript_path", transcript}}).dump(), {}, &sent);
        const bool wanted = std::string(name) != "PostToolUse";
        EXPECT_EQ(sent.contains("velmor_title"), wanted) << name;
        if (wanted) {
            EXPECT_EQ(sent["velmor_title"], "Fix the build");
        }
    }
    json sent;
    // A path that is not a string costs the title only: exchange() still expects the event to
    // arrive.
    exchange(R"({"hook_event_name":"Stop","transcript_path":5})", {}, &sent);
    EXPECT_FALSE(sent.contains("velmor_title"));
}

TEST_F(HookRelayTest, PermissionRepliesBecomeHookOutput) {
    // Carries one suggestion, which an "always" reply hands back as updatedPermissions.
    const std::string event = R"({"hook_event_name":"PermissionRequest","tool_name":"Bash",)"
                              R"("permission_suggestions":[{"type":"addRules"}]})";
    const json allow = {{"hookSpecificOutput",
                         {{"hookEventName", "PermissionRequest"}, {"decision", {{"behavior", "allow"}}}}}};
    struct Case {
        std::string event;
        std::vector<std::string> reply;
        std::optional<json> output;
    };
    // Built from a copy of `allow`: "always" is an allow with the event's own suggestions added.
    json always = allow;
    always["hookSpecificOutput"]["decision"]["updatedPermissions"] = json::parse(R"([{"type":"addRules"}])");
    json alwaysBare = allow;
    // An event without suggestions still gets the member, as an empty array.
    alwaysBare["hookSpecificOutput"]["decision"]["updatedPermissions"] = json::array();
    json deny = allow;
    // Replaces the whole decision, so no "allow" member is left beside the message.
    deny["hookSpecificOutput"]["decision"] = {{"behavior", "deny"}, {"message", "Denied in Velmor"}};
    const std::string bare = R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})";
    // Only allow, always and deny produce output. An unknown word, a value of another type, a
    // reply that is no object or no JSON, and a connection closed without a reply all give none,
    // so the relay never makes up a decision.
    const Case cases[] = {
        {event, {"{\"permissionDecision\":\"allow\"}\n"}, allow},
        {event, {"{\"permissionDecision\":", "\"always\"}\n"}, always},  // split over two receives
        {bare, {"{\"permissionDecision\":\"always\"}\n"}, alwaysBare},
        {event, {"{\"permissionDecision\":\"deny\"}"}, deny},  // no newline, then the connection closes
        {event, {"{\"permissionDecision\":\"answer\"}\n"}, std::nullopt},
        {event, {"{\"permissionDecision\":true}\n"}, std::nullopt},
        {event, {"{}\n"}, std::nullopt},
        {event, {"[\"allow\"]\n"}, std::nullopt},
        {event, {"not json\n"}, std::nullopt},
        {event, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string out = exchange(c.event, c.reply);
        // No decision means no output at all, not an empty object.
        if (!c.output) {
            EXPECT_EQ(out, "") << c.reply.size();
            continue;
        }
        ASSERT_FALSE(out.empty());
        // Again exactly one line, ended by its newline, this time on the relay's output.
        EXPECT_EQ(out.find('\n'), out.size() - 1);
        EXPECT_EQ(json::parse(out), *c.output);
    }
}

TEST_F(HookRelayTest, QuestionsAreAnsweredOnlyForAskUserQuestion) {
    const std::vector<std::string> ask = {"--ask"};
    const std::string event = R"({"hook_event_name":"PreToolUse","tool_name":"AskUserQuestion",)"
                              R"("tool_input":{"questions":[{"question":"Which?"}]}})";
    json sent;
    // The flag is found behind another argument, so its position does not matter.
    std::string out = exchange(event,
                               {R"({"permissionDecision":"answer","answers":{"Which?":"That"}})"
                                "\n"},
                               &sent, {"--verbose", "--ask"});
    EXPECT_EQ(sent["velmor_kind"], "ask_user_question");
    // A question goes out without the terminal key that ordinary events carry, though the host is
    // still found.
    EXPECT_FALSE(sent.contains("velmor_tty"));
    EXPECT_EQ(sent["bundle_id"], "konsole");
    // updatedInput is the event's tool_input with the answers added, so the questions have to come
    // back unchanged.
    EXPECT_EQ(json::parse(out), json::parse(R"({"hookSpecificOutput":{"hookEventName":"PreToolUse",
        "permissionDecision":"allow","updatedInput":{"questions":[{"question":"Which?"}],
        "answers":{"Which?":"That"}}}})"));

    // With a tool_input that is not an object and a reply without answers, both members are still
    // printed, as an empty list and an empty object.
    out = exchange(R"({"hook_event_name":"PreToolUse","tool_name":"AskUserQuestion","tool_input":"text"})",
                   {R"({"permissionDecision":"answer"})"
                    "\n"},
                   nullptr, ask);
    EXPECT_EQ(json::parse(out)["hookSpecificOutput"]["updatedInput"],
              json::parse(R"({"questions":[],"answers":{}})"));

    // A plain "allow" answers no question, so nothing is printed.
    EXPECT_EQ(exchange(event,
                       {R"({"permissionDecision":"allow"})"
                        "\n"},
                       nullptr, ask),
              "");
    // With the flag set, another tool's event is dropped before a connection is made.
    EXPECT_FALSE(sends(R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})", ask));
}

TEST_F(HookRelayTest, AnAbsentApplicationCostsNoWait) {
    const auto start = std::chrono::steady_clock::now();
    // An event that would wait for an answer, so a relay that began its wait without a connection
    // would overrun the limit below.
    EXPECT_EQ(run(R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A stale socket file with no listener behind it is the same.
    { HookTestServer server(socketPath()); }
    EXPECT_EQ(run(R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})"), "");
}

TEST_F(HookRelayTest, SocketCandidatesAreCheckedBeforeUse) {
    const std::string event = R"({"hook_event_name":"Notification"})";
    // A development build's socket is found when the release one is missing.
    std::filesystem::create_directory(m_runtime + "/velmor.debug");
    {
        // Both sockets listen here, and the release one has to win. Each server removes its socket
        // file when its block ends, so the next block starts with neither.
        HookTestServer debug(m_runtime + "/velmor.debug/velmor.sock");
        HookTestServer release(socketPath());
        run(event);
        EXPECT_TRUE(release.hasPendingConnection());
        EXPECT_FALSE(debug.hasPendingConnection());
    }
    {
        HookTestServer debug(m_runtime + "/velmor.debug/velmor.sock");
        run(event);
        EXPECT_TRUE(debug.hasPendingConnection());
    }
    // A link to a socket is not followed, and a socket of another user is skipped.
    {
        // Listens outside the folders the relay searches, so it can be reached only through the
        // link made next.
        HookTestServer real(m_dir / "real.sock");
        ASSERT_EQ(::symlink(real.path().c_str(), socketPath().c_str()), 0);
        run(event);
        EXPECT_FALSE(real.hasPendingConnection());
        ::unlink(socketPath().c_str());
    }
    {
        HookTestServer server(socketPath());
        // A user id one above the real one makes the test's own socket look like somebody else's,
        // with no second account needed.
        HookRelay(m_processes, ::getuid() + 1, kParent).run(event, {}, m_env, m_home);
        EXPECT_FALSE(server.hasPendingConnection());
    }
}

TEST_F(HookRelayTest, SocketPathsMustFitTheAddress) {
    // The runtime folder's name is padded so that the socket path is 107 bytes, then 108.
    for (std::size_t length : {std::size_t(107), std::size_t(108)}) {
        const std::string fixed = m_dir.path() + "/r/velmor/velmor.sock";
        // Pads the folder name to reach the length. With an 8-byte m_dir, `fixed` has 8 + 2 + 19 =
        // 29 bytes and 107 - 29 = 78 letters are added. m_dir has to be short enough for `fixed`
        // to stay below the length, as the subtraction is unsigned.
        const std::string runtime = m_dir.path() + "/r" + std::string(length - fixed.size(), 'x');
        std::filesystem::create_directories(runtime + "/velmor");
        ::chmod(runtime.c_str(), 0700);
        const std::string path = runtime + "/velmor/velmor.sock";
        ASSERT_EQ(path.size(), length);
        m_env["XDG_RUNTIME_DIR"] = runtime;
        // The path is listed at either length; the refusal comes only when the relay tries to
        // connect.
        auto paths = HookRelay::socketPaths(m_env, m_home, ::getuid());
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(paths.front(), path);

        // Bind through a short relative name: the listener can, the relay must refuse the path.
        const auto cwd = std::filesystem::current_path();
        // The working folder belongs to the whole process, hence the care below to put it back.
        std::filesystem::current_path(runtime + "/velmor");
        {
            HookTestServer server("velmor.sock");
            ASSERT_TRUE(server.listening());
            // Back to the starting folder, so that the relay reaches the socket by its full path
            // and not from beside it.
            std::filesystem::current_path(cwd);
            run(R"({"hook_event_name":"Notification"})");
            EXPECT_EQ(server.hasPendingConnection(), length == 107) << length;
            // The server removes its file by the same relative name when the block ends, so the
            // folder has to be the right one at that point.
            std::filesystem::current_path(runtime + "/velmor");
        }
        std::filesystem::current_path(cwd);
    }
}

// Connects directly and reads the options back from the kernel, so no time has to pass.
TEST_F(HookRelayTest, TimeOutsAreSetOnBothDirections) {
    HookTestServer server(socketPath());
    const HookRelay relay(m_processes, ::getuid(), kParent);
    struct Case {
        double seconds;
        long sec;
        long usec;
    };
    // Splits seconds into whole seconds and microseconds: 0.3 becomes 0 and 300000, 118 becomes
    // 118 and 0.
    for (const Case& c : {Case{0.3, 0, 300000}, Case{118, 118, 0}, Case{125, 125, 0}}) {
        // The caller owns the descriptor and closes it at the end of each round. Nobody accepts,
        // so the three connections stay in the listen queue, which has room for eight.
        const int fd = relay.connect({socketPath()}, c.seconds);
        ASSERT_GE(fd, 0);
        for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
            timeval tv{};
            socklen_t len = sizeof tv;
            ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, option, &tv, &len), 0);
            EXPECT_EQ(tv.tv_sec, c.sec) << c.seconds;
            EXPECT_EQ(tv.tv_usec, c.usec) << c.seconds;
        }
        // Without this flag a program started by the relay would inherit the connection and keep
        // it open.
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ::close(fd);
    }
}

TEST_F(HookRelayTest, TheWaitCountsFromTheLastDataReceived) {
    const HookRelay relay(m_processes, ::getuid(), kParent);
    using std::chrono::milliseconds;
    {
        // Seven pieces 250 ms apart: 1.5 s in all, more than the 1 s wait, but never silent for
        // that long.
        HookTestServer server(socketPath());
        // Counted from the start, a 1 s limit would run out around the fifth piece, so the full
        // reply shows the wait begins anew with each piece.
        server.serveOnce({"{", "\"permi", "ssionDec", "ision\":", "\"allow", "\"", "}\n"}, milliseconds(250));
        EXPECT_EQ(relay.answer("{}", 1.0, {socketPath()}).stringValue("permissionDecision"), "allow");
    }
    {
        // A silent application: the relay gives up after the wait, with no reply.
        HookTestServer server(socketPath());
        // The first half arrives at once and the second 3 s later. The server's destructor joins
        // its thread, so this block lasts the full 3 s even though the relay gives up sooner.
        server.serveOnce({"{\"permissionDecision\"", ":\"allow\"}\n"}, milliseconds(3000));
        const auto start = std::chrono::steady_clock::now();
        // A half-received reply is thrown away: the result is an empty object, the same as for no
        // reply.
        EXPECT_EQ(relay.answer("{}", 1.0, {socketPath()}).text(), "{}");
        const auto took = std::chrono::steady_clock::now() - start;
        // 100 ms of slack below the 1 s wait; the upper limit stays under 3 s, which shows the
        // second half was not waited for.
        EXPECT_GE(took, milliseconds(900));
        EXPECT_LT(took, milliseconds(2900));
    }
}

// After its request the relay may send one more line, telling the application why it stopped
// waiting, so that line is read as well.
TEST_F(HookRelayTest, AWaitThatEndsWithoutAnAnswerSaysWhy) {
    using std::chrono::milliseconds;
    const std::string request =
        R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","session_id":"s","cwd":"/w"})";
    struct Case {
        const char* name;
        int goneAfterChecks;  // the parent is gone from this check on; never when negative
        double wait;
        std::string said;
    };
    // In the first two rows the wait is 30 s, far above the 5 s limit below, so they pass only if
    // the parent's end is noticed. In the last row the parent stays and the 0.5 s wait runs out.
    const Case cases[] = {
        {"the parent ends while the card shows", 2, 30.0, "{\"velmor_end\":\"session_ended\"}\n"},
        {"the parent ended before the wait began", 0, 30.0, "{\"velmor_end\":\"session_ended\"}\n"},
        {"the wait runs out", -1, 0.5, "{\"velmor_end\":\"gave_up\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HookTestServer server(socketPath());
        // Reading to the end keeps the connection open with no reply; otherwise the server would
        // close after the line and the relay would see that instead of waiting.
        server.serveOnce({}, milliseconds(30), true);
        int checks = 0;
        // The last argument replaces the check for a parent that is gone. With 2, the checks
        // numbered 0 and 1 say no and the third says yes; with 0 the first one does; a negative
        // value never does.
        const HookRelay relay(m_processes, ::getuid(), kParent,
                              [&] { return c.goneAfterChecks >= 0 && checks++ >= c.goneAfterChecks; });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(relay.answer(request, c.wait, {socketPath()}).text(), "{}");
        // A gone parent is noticed within a check or two, long before the wait ends.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // Returns once the relay has closed its end, so the text is complete.
        EXPECT_EQ(server.afterLine(), c.said);
    }
    {
        SCOPED_TRACE("an answer came: nothing more is said");
        HookTestServer server(socketPath());
        server.serveOnce({"{\"permissionDecision\":\"allow\"}\n"}, milliseconds(30), true);
        const HookRelay relay(m_processes, ::getuid(), kParent, [] { return false; });
        EXPECT_EQ(relay.answer(request, 30.0, {socketPath()}).stringValue("permissionDecision"), "allow");
        // Empty and not nullopt: the relay closed the connection and had sent nothing after its
        // line.
        EXPECT_EQ(server.afterLine(), "");
    }
}

TEST_F(HookRelayTest, SendOnlyEventsGiveUpOnAStuckApplication) {
    // A listener that never accepts, with a full backlog: the connect waits at most 0.3 s.
    HookTestServer server(socketPath());
    std::vector<int> fillers;
    // The server listens with a backlog of 8, so the queue is full long before 64; the number only
    // keeps the loop finite. Each connect gets 0.05 s, so the one that finds the queue full fails
    // quickly and ends the loop.
    for (int i = 0; i < 64; ++i) {
        HookRelay relay(m_processes, ::getuid(), kParent);
        const int fd = relay.connect({socketPath()}, 0.05);
        if (fd < 0) break;
        fillers.push_back(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    run(R"({"hook_event_name":"Notification"})");
    // Far above the 0.3 s, to leave room for a slow machine, yet short enough to catch a connect
    // that blocks.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    for (int fd : fillers) ::close(fd);
}

}  // namespace
}  // namespace velmor
