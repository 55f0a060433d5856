/*
 * Pins the small value types that agent code passes around: the session secret, ids, powers,
 * brakes, tool kinds, seam errors and events. Most tests build a value, send it through its own
 * text form or comparison, and then feed in near misses that must be refused. The last two tests
 * drive the event stream, once with a coroutine reading while another thread pushes, and once with
 * a blocking read that has a timeout. In both, the reader gets what was pushed before the finish
 * and only then sees the end.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <unordered_set>

#include "shared/agent/AgentEventStream.h"
#include "shared/agent/AgentPower.h"
#include "shared/agent/AgentSeamError.h"
#include "shared/agent/Brake.h"
#include "shared/agent/LifeID.h"
#include "shared/agent/SessionID.h"
#include "shared/agent/SessionSecret.h"
#include "shared/agent/ShimHookup.h"
#include "shared/agent/ToolKind.h"
#include "shared/json/RecordCoding.h"

using namespace velmor;
using namespace std::chrono_literals;

// The hex form is the one way here to get the bytes out, 64 digits for 32 bytes. Reading back is
// strict: exact length, hex digits only, lowercase only.
TEST(SessionSecret, NeverShowsItsBytesAndRoundTripsThroughLowercaseHex) {
    SessionSecret secret = SessionSecret::generate();
    std::string hex = secret.hex();
    ASSERT_EQ(hex.size(), 64u);

    // Both printing routes are checked because a failed EXPECT prints its operands, which would
    // put a secret in the test log.
    std::ostringstream printed;
    printed << secret;
    EXPECT_EQ(printed.str(), "SessionSecret(hidden)");
    EXPECT_EQ(testing::PrintToString(secret), "SessionSecret(hidden)");
    // A hookup holding it prints no byte either, even through GoogleTest's fallback printer.
    ShimHookup hookup{"/run/shims.sock", secret, std::string(32, 'a')};
    EXPECT_EQ(testing::PrintToString(hookup).find(hex.substr(0, 8)), std::string::npos);

    auto back = SessionSecret::fromHex(hex);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, secret);
    EXPECT_NE(SessionSecret::generate(), secret);

    // A secret whose digits all happen to be 0 to 9 has no letter to raise, so its uppercase form
    // equals the valid hex. The list below then uses a 63-character string instead, which keeps
    // the test from failing by chance.
    std::string upper = hex;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& bad : {upper == hex ? std::string(63, 'a') : upper, hex.substr(1), hex + "0",
                                   std::string(64, 'g'), hex.substr(0, 63) + "\n", std::string()})
        EXPECT_FALSE(SessionSecret::fromHex(bad)) << bad.size();
}

// A record holding both ids, through their own coders.
struct HoldsIds {
    SessionID session;
    LifeID life;
    bool operator==(const HoldsIds&) const = default;
};

// One table serves both writing and reading, so a key, its member and its coder cannot drift apart
// between the two directions.
constexpr auto kHoldsIdsFields = std::tuple{record::field("session", &HoldsIds::session, kSessionIDCoder),
                                            record::field("life", &HoldsIds::life, kLifeIDCoder)};

TEST(AgentIds, EncodeAsBareStringsAndDecodeOnlyFromStrings) {
    const HoldsIds ids{SessionID{"s-1"}, LifeID{"l"}};
    const nlohmann::json embedded = record::write(ids, kHoldsIdsFields);
    // The keys come out sorted because nlohmann's default object is an ordered map, so "life"
    // comes first although the table lists "session" first.
    EXPECT_EQ(embedded.dump(), R"({"life":"l","session":"s-1"})");
    EXPECT_EQ(record::read<HoldsIds>(embedded, kHoldsIdsFields), ids);
    // An empty string is still a string, so it reads as an empty id and is not treated as missing.
    EXPECT_EQ(record::read<HoldsIds>(nlohmann::json{{"session", ""}, {"life", ""}}, kHoldsIdsFields),
              (HoldsIds{SessionID{""}, LifeID{""}}));

    // The last value is the shape an id would have if it were written as a wrapper object instead
    // of a bare string.
    for (const nlohmann::json& bad :
         {nlohmann::json(42), nlohmann::json(nullptr), nlohmann::json::array({"a"}),
          nlohmann::json::object({{"rawValue", "a"}})}) {
        SCOPED_TRACE(bad.dump());
        SessionID session;
        LifeID life;
        EXPECT_FALSE(kSessionIDCoder.read(bad, session));
        EXPECT_FALSE(kLifeIDCoder.read(bad, life));
        // Only one key is broken at a time while the other stays good, so each id alone is enough
        // to refuse the whole record.
        for (const char* key : {"session", "life"}) {
            nlohmann::json in = embedded;
            in[key] = bad;
            EXPECT_FALSE(record::read<HoldsIds>(in, kHoldsIdsFields)) << key;
        }
    }

    // Equal ids must hash alike as well as compare equal, or the second "a" would stay in the set
    // as a third element.
    std::unordered_set<SessionID> set{{"a"}, {"a"}, {"b"}};
    EXPECT_EQ(set.size(), 2u);
}

TEST(AgentPower, BuildsOnlyFromItsExactRawNames) {
    // The count and the first and last names pin the list, so adding or reordering powers means
    // changing these lines too.
    ASSERT_EQ(allAgentPowers().size(), 9u);
    for (AgentPower power : allAgentPowers()) EXPECT_EQ(agentPowerFromRaw(rawValue(power)), power);
    EXPECT_EQ(agentPowerFromRaw("cardsInVelmor"), AgentPower::cardsInVelmor);
    EXPECT_EQ(rawValue(allAgentPowers().front()), "offered");
    EXPECT_EQ(rawValue(allAgentPowers().back()), "listedSessions");
    for (const char* bad : {"CostBrake", "", "costbrake", " costBrake"})
        EXPECT_FALSE(agentPowerFromRaw(bad)) << bad;
}

TEST(AgentRecords, CompareEveryPayload) {
    // Brakes compare by value: 5 s equals 5000 ms once the units are converted, while no amount at
    // all differs from an amount of 0.0.
    EXPECT_EQ((Brake{std::nullopt, 5s}), (Brake{std::nullopt, 5000ms}));
    EXPECT_NE((Brake{std::nullopt, 5s}), (Brake{0.0, 5s}));
    EXPECT_NE((Brake{std::nullopt, 5s}), (Brake{std::nullopt, 6s}));
    EXPECT_NE(ToolKind::otherServer("a", "t"), ToolKind::otherServer("b", "t"));
    // The kind itself takes part in the comparison, so the same tool name under an empty server is
    // still not a door tool.
    EXPECT_NE(ToolKind::door("t"), ToolKind::otherServer("", "t"));
    EXPECT_EQ(AgentSeamError::startFailed("x"), AgentSeamError::startFailed("x"));
    EXPECT_NE(AgentSeamError::startFailed("x"), AgentSeamError::startFailed("y"));
    EXPECT_NE(AgentSeamError::powerMissing(AgentPower::offered),
              AgentSeamError::powerMissing(AgentPower::doorTools));
    EXPECT_EQ(AgentSeamError::startFailed("no").description(), "startFailed: no");
    EXPECT_NE(TurnEnd::Reason::failed("a"), TurnEnd::Reason::failed("b"));
    EXPECT_NE(TurnEnd::Reason::brake(), TurnEnd::Reason::stopped());
}

// A name starting with "mcp__" is split at the next double underscore into server and tool, and
// later ones stay in the tool: "mcp__srv__deep__tool" gives "srv" and "deep__tool". The server
// velmor-door becomes a door, even with an empty tool name. Without a second separator, or with an
// empty server, the name falls to other.
TEST(ToolKind, ReadsClaudeCodeToolNames) {
    struct Case {
        const char* name;
        ToolKind kind;
    } cases[] = {
        {"Read", ToolKind::readFile()},
        {"LS", ToolKind::readFile()},
        {"MultiEdit", ToolKind::writeFile()},
        {"Bash", ToolKind::command()},
        {"BashOutput", ToolKind::command()},
        {"Monitor", ToolKind::command()},
        {"WebFetch", ToolKind::webFetch()},
        {"WebSearch", ToolKind::webSearch()},
        {"Task", ToolKind::subAgent()},
        {"bash", ToolKind::other()},  // names are compared exactly
        {"mcp__velmor-door__recall", ToolKind::door("recall")},
        {"mcp__velmor-door__", ToolKind::door("")},
        {"mcp__github__create_issue", ToolKind::otherServer("github", "create_issue")},
        {"mcp__velmor-ask__approve", ToolKind::otherServer("velmor-ask", "approve")},
        {"mcp__srv__deep__tool", ToolKind::otherServer("srv", "deep__tool")},
        {"mcp__srv", ToolKind::other()},
        {"mcp____tool", ToolKind::other()},
        {"mcp__", ToolKind::other()},
        {"", ToolKind::other()},
    };
    for (const auto& c : cases) EXPECT_EQ(ToolKind::fromToolName(c.name), c.kind) << c.name;
}

TEST(AgentEvent, UnknownKeepsTheFirstTwoThousandCharactersWithoutSplittingOne) {
    EXPECT_EQ(AgentEvent::unknown(std::string(5000, 'x')).as<AgentEvent::Unknown>()->text,
              std::string(2000, 'x'));
    EXPECT_EQ(AgentEvent::unknown("").as<AgentEvent::Unknown>()->text, "");
    std::string wide;
    for (int i = 0; i < 2100; ++i) wide += "\xC3\xA9";  // é, two bytes each
    std::string cut = AgentEvent::unknown(wide).as<AgentEvent::Unknown>()->text;
    // The limit counts characters, not bytes: 2100 letters of two bytes are cut to 2000 letters,
    // which is 4000 bytes.
    EXPECT_EQ(cut.size(), 4000u);
    EXPECT_EQ(AgentEvent(AgentEvent::Ended{}).caseName(), "ended");
    EXPECT_EQ(AgentEvent(AgentEvent::Started{}).caseName(), "started");
}

// The coroutine runs on this thread inside io.run() and the pushes come from another, so the
// stream has to carry events across threads and wake a waiting reader. Only the reader touches the
// list of seen texts.
TEST(AgentEventStream, AwaitingReaderGetsEveryEventInOrderThenTheEnd) {
    auto stream = std::make_shared<AgentEventStream>();
    asio::io_context io;
    std::vector<std::string> seen;
    bool ended = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            while (auto event = co_await stream->next()) seen.push_back(event->as<AgentEvent::Text>()->text);
            ended = true;
        },
        asio::detached);
    std::thread producer([&] {
        for (int i = 0; i < 2000; ++i) {
            stream->push(AgentEvent::Text{std::to_string(i)});
            if (i % 500 == 0) std::this_thread::sleep_for(2ms);  // let the reader catch up and wait
        }
        // Without the finish, the reader would wait for a next event and io.run() would not
        // return.
        stream->finish();
    });
    io.run();  // returns only once the reader saw the end: a waiting read keeps the context busy
    // The join comes before the ASSERTs because a failed ASSERT leaves the test, and destroying a
    // thread that is still joinable ends the process.
    producer.join();
    ASSERT_TRUE(ended);
    ASSERT_EQ(seen.size(), 2000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(seen[i], std::to_string(i));
    // After the finish a push is refused and says so through its result.
    EXPECT_FALSE(stream->push(AgentEvent::Text{"late"}));
}

TEST(AgentEventStream, BlockingReaderDrainsBeforeTheEnd) {
    AgentEventStream stream;
    // On an open but empty stream the read gives up after its timeout.
    EXPECT_FALSE(stream.nextFor(1ms));
    stream.push(AgentEvent::Text{"a"});
    stream.finish();
    // A second finish must change nothing: the event already queued is still delivered below.
    stream.finish();
    auto first = stream.nextFor(1s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->as<AgentEvent::Text>()->text, "a");
    // Nothing is left and the stream has ended, so the empty result here means the end, which
    // finished() confirms.
    EXPECT_FALSE(stream.nextFor(1s));
    EXPECT_TRUE(stream.finished());
}
