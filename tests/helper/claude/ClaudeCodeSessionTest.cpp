/*
 * Drives ClaudeCodeSession against a real child process, a small Python script that reads one JSON
 * message per line and answers in the same form. The fixture runs an io_context on a background
 * thread; the test thread submits coroutines to it, blocks on their futures and then reads the
 * session's event stream with a timeout. A test starts a session, sends turns, reads up to the
 * ended event and at last drains the stream, by which time the cleanup callback must have run
 * exactly once.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "velmor_helper/claude/ClaudeCodeSession.h"

using namespace velmor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A stand-in for Claude Code in stream-json mode: each user line's text names what it does.
constexpr const char* kScript = R"PY(
import json, os, signal, sys, time
def out(o):
    sys.stdout.write(json.dumps(o) + "\n"); sys.stdout.flush()
def delta(t):
    out({"type": "stream_event", "event": {"type": "content_block_delta", "delta": {"type": "text_delta", "text": t}}})
def start():
    out({"type": "stream_event", "event": {"type": "message_start"}})
def block(t):
    out({"type": "assistant", "message": {"content": [{"type": "text", "text": t}]}})
def result(text="", **extra):
    out(dict({"type": "result", "subtype": "success", "session_id": "s1", "result": text}, **extra))
for line in sys.stdin:
    msg = json.loads(line)["message"]["content"]
    text = msg[0]["text"]
    out({"type": "system", "subtype": "init", "session_id": "s1", "model": "m"})
    if text == "hello":
        start(); delta("Hel"); delta("lo"); block("Hello")
        start(); delta("again"); block("again")
        result("ignored")
    elif text == "result-only":
        result("R")
    elif text == "images":
        kinds = ",".join(b["source"]["media_type"] + ":" + str(len(b["source"]["data"])) for b in msg[1:])
        start(); delta(kinds); block(kinds); result()
    elif text == "exit1":
        sys.stderr.write("first\nboom\n\n"); sys.stderr.flush(); sys.exit(1)
    elif text == "segv":
        os.kill(os.getpid(), signal.SIGSEGV)
    elif text == "hang-ignore-term":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        start(); delta("working")
        while True: time.sleep(1)
    elif text == "hang":
        start(); delta("working")
)PY";

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/velmor-session-XXXXXX";
        m_dir = ::mkdtemp(pattern);
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the script before a session can run it.
        std::ofstream(m_dir + "/fake.py") << kScript;
        // run() returns as soon as it has no work; m_work, built before SetUp, keeps the thread
        // alive between coroutines.
        m_thread = std::thread([this] { m_io.run(); });
    }
    void TearDown() override {
        // The order matters: run() can return only after the guard is dropped, so joining first
        // would block for good. The folder goes last, when nothing on the io thread can still use
        // it.
        m_work.reset();
        m_thread.join();
        fs::remove_all(m_dir);
    }

    // `limit` is the time one turn may take. On failure the test is marked failed and the pointer
    // is null.
    std::shared_ptr<ClaudeCodeSession> start(std::chrono::milliseconds limit = 30s) {
        ClaudeCodeLaunch launch;
        launch.argv = {"/usr/bin/python3", "-u", m_dir + "/fake.py"};
        launch.folder = m_dir;
        launch.environment = ClaudeCodeLaunch::buildEnvironment({{"PATH", "/usr/bin:/bin"}}, {});
        // Tags are per run: the sweep of an ended run kills whatever still carries its tag.
        launch.tag = "SESSION-TEST-" + std::to_string(::getpid()) + "-" + std::to_string(++m_runs);
        // The counter is atomic because the callback may run on the io thread while the test
        // thread reads it.
        auto made = ClaudeCodeSession::create(m_io.get_executor(), launch, limit, [this] { ++m_cleanups; });
        if (!made) {
            ADD_FAILURE() << made.status().message();
            return nullptr;
        }
        return std::move(made).value();
    }

    // Runs the coroutine on the io thread and blocks until it is done, so calling this from the io
    // thread would wait on itself. An empty result means the turn was accepted, which is why the
    // tests write EXPECT_FALSE around it.
    std::optional<AgentSeamError> send(ClaudeCodeSession& session, Turn turn) {
        return asio::co_spawn(m_io, session.send(std::move(turn)), asio::use_future).get();
    }
    void stop(ClaudeCodeSession& session) { asio::co_spawn(m_io, session.stop(), asio::use_future).get(); }

    // Events up to and including the next `ended`, or to the end of the stream.
    std::vector<AgentEvent> untilEnded(ClaudeCodeSession& session) {
        std::vector<AgentEvent> out;
        // An empty event also ends the loop, so the returned list need not close with an ended
        // event; endOf() copes with that.
        while (auto event = session.events()->nextFor(20s)) {
            out.push_back(*event);
            if (event->is<AgentEvent::Ended>()) break;
        }
        return out;
    }

    // Joins the text events in order and skips the other kinds, so separators between messages
    // show up only if the session put them into the stream.
    static std::string streamed(const std::vector<AgentEvent>& events) {
        std::string out;
        for (const auto& e : events)
            if (auto t = e.as<AgentEvent::Text>()) out += t->text;
        return out;
    }
    // Returns a reference into `events`, valid as long as that vector; a temporary passed in lives
    // until the end of the full expression. For an empty list, or one whose last event is another
    // kind, it gives a static failed end, so a comparison fails instead of reading something that
    // is not there.
    static const TurnEnd& endOf(const std::vector<AgentEvent>& events) {
        static const TurnEnd kNone{std::nullopt, TurnEnd::Reason::failed("no ended event"), ""};
        return events.empty() || !events.back().is<AgentEvent::Ended>()
                   ? kNone
                   : events.back().as<AgentEvent::Ended>()->end;
    }
    static int count(const std::vector<AgentEvent>& events, std::string_view name) {
        return int(std::count_if(events.begin(), events.end(),
                                 [&](const AgentEvent& e) { return e.caseName() == name; }));
    }

    // The loop also stops when 20 seconds pass without an event, so finished() is checked to tell
    // a closed stream from a silent one. The count is for the whole test, hence a test with
    // several sessions sets m_cleanups to 0 in between.
    void expectFinished(ClaudeCodeSession& session) {
        while (session.events()->nextFor(20s)) {
        }
        EXPECT_TRUE(session.events()->finished());
        EXPECT_EQ(m_cleanups.load(), 1);
    }

    std::string m_dir;
    asio::io_context m_io;
    // Declared after m_io because its initializer uses it, and members are initialized in
    // declaration order.
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_io);
    std::thread m_thread;
    std::atomic<int> m_cleanups{0};
    int m_runs = 0;
};

}  // namespace

TEST_F(SessionTest, TurnsShareOneProcessAndJoinTheirTextBlocks) {
    auto session = start();
    // The script sends "Hel" and "lo" as deltas and then "Hello" again as a whole block; the text
    // must appear once. The result line's own "ignored" must not replace what was streamed.
    EXPECT_FALSE(send(*session, {"hello", {}}));
    auto first = untilEnded(*session);
    EXPECT_EQ(count(first, "started"), 1);
    EXPECT_EQ(streamed(first), "Hello\n\nagain");  // two line feeds between messages, none before the first
    EXPECT_EQ(endOf(first), (TurnEnd{SessionID{"s1"}, TurnEnd::Reason::done(), "Hello\n\nagain"}));

    // No delta or block comes in this turn, so the final text is taken from the result line.
    EXPECT_FALSE(send(*session, {"result-only", {}}));  // right after the end
    auto second = untilEnded(*session);
    EXPECT_EQ(count(second, "started"), 0);  // one started for the whole session
    EXPECT_EQ(endOf(second).finalText, "R");

    // For "hang" the script goes back to reading its input without sending a result, so the turn
    // stays open. A second line that got through would be answered with "Hello", which the later
    // check for "working" alone would show.
    EXPECT_FALSE(send(*session, {"hang", {}}));
    EXPECT_EQ(send(*session, {"hello", {}}), AgentSeamError::busy());
    // Stopped once the agent is at work, so what it said before the stop is on the stream.
    std::vector<AgentEvent> third;
    while (auto event = session->events()->nextFor(20s)) {
        third.push_back(*event);
        if (streamed(third) == "working" || event->is<AgentEvent::Ended>()) break;
    }
    stop(*session);
    // What arrives after the stop is appended to what was read before it, so the checks see the
    // turn as a whole.
    auto rest = untilEnded(*session);
    third.insert(third.end(), rest.begin(), rest.end());
    EXPECT_EQ(streamed(third), "working");
    EXPECT_EQ(endOf(third).reason, TurnEnd::Reason::stopped());
    expectFinished(*session);
    EXPECT_EQ(send(*session, {"hello", {}}), AgentSeamError::startFailed("the agent is not running"));
    stop(*session);  // returns at once
}

// For "exit1" the script writes "first", "boom" and an empty line to stderr: the reason quotes
// "boom", the last line that is not empty. For "segv" it kills itself without writing there, so
// the reason ends after the signal number.
TEST_F(SessionTest, AnAgentThatDiesMidTurnEndsItWithItsStatusAndLastErrorLine) {
    struct Case {
        const char* turn;
        const char* why;
    } cases[] = {{"exit1", "the agent ended (exit 1): boom"}, {"segv", "the agent ended (signal 11)"}};
    for (const auto& c : cases) {
        m_cleanups = 0;
        auto session = start();
        EXPECT_FALSE(send(*session, {c.turn, {}}));
        auto events = untilEnded(*session);
        EXPECT_EQ(endOf(events).reason, TurnEnd::Reason::failed(c.why)) << c.turn;
        expectFinished(*session);
    }
}

TEST_F(SessionTest, StopAndTheTimeLimitEndTheTurnByForceWhenTermIsIgnored) {
    // "hang" never sends a result, so only the 400ms limit can end this turn, and the reason is
    // brake() rather than stopped().
    auto session = start(400ms);
    EXPECT_FALSE(send(*session, {"hang", {}}));
    auto braked = untilEnded(*session);
    EXPECT_EQ(endOf(braked).reason, TurnEnd::Reason::brake());
    expectFinished(*session);

    m_cleanups = 0;
    session = start();
    EXPECT_FALSE(send(*session, {"hang-ignore-term", {}}));
    // Under way once its first words come: they follow the line that ignores SIGTERM, while the
    // init event comes before it.
    bool working = false;
    while (!working) {
        auto event = session->events()->nextFor(20s);
        ASSERT_TRUE(event);
        working = event->is<AgentEvent::Text>();
    }
    auto before = std::chrono::steady_clock::now();
    stop(*session);
    // The script ignores SIGTERM, so stop() has to wait before it turns to force. The lower bound
    // shows that this wait is not cut short.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 2900ms);
    auto forced = untilEnded(*session);
    EXPECT_EQ(endOf(forced).reason, TurnEnd::Reason::failed("stopped by force (stop)"));
    expectFinished(*session);
}

TEST_F(SessionTest, StopWithoutATurnGivesNoEndedEventAndALateLimitDoesNothing) {
    // The later sleep of 1700ms starts after the turn's end and is longer than this limit, so the
    // limit has passed wherever in the turn it began to count.
    auto session = start(1500ms);
    EXPECT_FALSE(send(*session, {"result-only", {}}));
    EXPECT_EQ(endOf(untilEnded(*session)).reason, TurnEnd::Reason::done());
    // Real time: the turn limit is a boot-clock timer with no fake; it passes after the turn ended.
    std::this_thread::sleep_for(1700ms);
    stop(*session);
    // With no ended event to stop at, this reads to the end of the stream.
    auto rest = untilEnded(*session);
    EXPECT_EQ(count(rest, "ended"), 0);
    expectFinished(*session);
}

TEST_F(SessionTest, ImagesTravelInlineAndBadOnesAreRefusedBeforeAnythingStarts) {
    // Writes `size` bytes of 'i' and returns the full path. Known content makes the base64
    // predictable: three of them encode to "aWlp".
    auto write = [&](const std::string& name, std::size_t size) {
        std::ofstream(m_dir + "/" + name) << std::string(size, 'i');
        return m_dir + "/" + name;
    };
    // The upper-case extension shows that the media type is found whatever the case.
    std::string png = write("shot.PNG", 3), jpeg = write("photo.jpeg", 4);
    // One file has no bytes and the other has one byte more than the limit, the nearest sizes
    // outside the accepted range.
    std::string empty = write("empty.png", 0), big = write("big.png", ClaudeCodeSession::kMaxImageBytes + 1);
    std::string bmp = write("old.bmp", 3);
    fs::create_symlink(png, m_dir + "/link.png");
    fs::create_directory(m_dir + "/folder.png");

    auto line = ClaudeCodeSession::userLine({"look", {png, jpeg}});
    ASSERT_TRUE(std::holds_alternative<std::string>(line));
    auto json = nlohmann::json::parse(std::get<std::string>(line));
    EXPECT_EQ(json["type"], "user");
    EXPECT_EQ(json["message"]["content"][0], (nlohmann::json{{"type", "text"}, {"text", "look"}}));
    EXPECT_EQ(json["message"]["content"][1]["source"],
              (nlohmann::json{{"type", "base64"}, {"media_type", "image/png"}, {"data", "aWlp"}}));
    // The agent reads one message per line, so a line feed inside the JSON would cut the message
    // in two.
    EXPECT_EQ(std::get<std::string>(line).find('\n'), std::string::npos);

    // A good image comes first in each turn, so one bad image is enough to refuse all of it. The
    // error carries the file name alone, not its path.
    for (const auto& [path, name] : {std::pair{empty, "empty.png"},
                                     {big, "big.png"},
                                     {bmp, "old.bmp"},
                                     {m_dir + "/link.png", "link.png"},
                                     {m_dir + "/folder.png", "folder.png"},
                                     {m_dir + "/missing.gif", "missing.gif"}})
        EXPECT_EQ(std::get<AgentSeamError>(ClaudeCodeSession::userLine({"x", {png, path}})),
                  AgentSeamError::startFailed(std::string("an image Velmor cannot hand over: ") + name));

    auto session = start();
    EXPECT_EQ(send(*session, {"images", {empty}}),
              AgentSeamError::startFailed("an image Velmor cannot hand over: empty.png"));
    EXPECT_FALSE(send(*session, {"images", {png, jpeg}}));  // the refusal changed nothing
    // The script reports the length of the base64 text: 3 bytes become 4 characters, and 4 bytes
    // become 8 with padding.
    EXPECT_EQ(endOf(untilEnded(*session)).finalText, "image/png:4,image/jpeg:8");
    stop(*session);
    expectFinished(*session);
}
